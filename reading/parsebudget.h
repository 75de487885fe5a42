#pragma once

#include <QByteArrayView>

// The work the MIME parser would do on a message, told before it runs, in
// one pass over the bytes, so that the time to read any message stays
// linear in its size. The parser compares each line that begins with "--"
// with every boundary open above it, each boundary opened with those
// already open, and decodes the encoded words of an enclosed message's
// header fields as it reads them, opening a converter for each.
namespace ParseBudget {

// More Content-Type fields than this: the structure is not followed.
inline constexpr qsizetype kMaxStructureLines = 20000;
// The bound on boundaries x "--" lines and on boundaries x boundaries.
inline constexpr qint64 kStructureBudget = qint64(1) << 24;
// More "=?" than this in a body: its parts are not read one by one.
inline constexpr qsizetype kMaxEncodedWords = 2048;

// What the parser acts on, counted over the lines.
struct CStructureCount {
    // Content-Type fields: a line whose name is content-type, in any case,
    // white space allowed before the colon.
    qint64 types = 0;
    // "boundary" (in any case) among those fields, folded lines included.
    qint64 boundaries = 0;
    // Lines that begin with "--" (other than a Content-Type field's own).
    qint64 dashLines = 0;

    friend bool operator==(const CStructureCount &, const CStructureCount &) = default;
};

[[nodiscard]] CStructureCount CountStructure(QByteArrayView bytes);

// The "=?" among bytes, counted up to limit + 1 (then counting stops).
[[nodiscard]] qsizetype CountEncodedWords(QByteArrayView bytes, qsizetype limit);

enum class Verdict {
    Within,              // parse it
    TooManyParts,        // the structure passes kMaxStructureLines or kStructureBudget
    TooManyEncodedWords, // the body holds more than kMaxEncodedWords "=?"
};

// The verdict on a message: its structure counted over the whole message,
// its encoded words over its body.
[[nodiscard]] Verdict Judge(QByteArrayView message, QByteArrayView body);

} // namespace ParseBudget
