#pragma once

#include "reading/readingstop.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <vector>

// Text bytes made into characters in the charset they are declared in,
// converted by iconv (through GMime's charset names). No byte is dropped:
// what cannot be read in its charset is read as Latin-1.

// Bytes read line by line: a line that is valid UTF-8 as UTF-8, any other
// line as Latin-1. When all of bytes is valid UTF-8, that is its UTF-8.
[[nodiscard]] QString DecodeLines(QByteArrayView bytes);

// Bytes of text in charset (null or empty: none declared). No charset,
// US-ASCII or UTF-8, or a charset iconv does not know: DecodeLines. Text
// declared ISO-8859-1 (or one of its aliases) is read as windows-1252, its
// superset that such text most often is. A byte invalid in the charset is
// read as Latin-1; past kMaxRefusedBytes of those in one text, the rest of
// it is read by DecodeLines, so that time stays linear. Made until stop is
// due (CReadingStop), a slice at a time.
[[nodiscard]] QString DecodeInCharset(QByteArrayView bytes, const char *charset,
                                      const CReadingStop &stop = CReadingStop());

inline constexpr int kMaxRefusedBytes = 4096;

// DecodeInCharset for many short texts (the encoded words of one value):
// the converters opened are kept for the next text in the same charset, the
// last kKeptConverters of them, so that a run of texts costs one opening
// per charset rather than one per text.
class CCharsetDecoder
{
public:
    static constexpr std::size_t kKeptConverters = 8;

    CCharsetDecoder();
    ~CCharsetDecoder();
    CCharsetDecoder(const CCharsetDecoder &) = delete;
    CCharsetDecoder &operator=(const CCharsetDecoder &) = delete;

    [[nodiscard]] QString Decode(QByteArrayView bytes, const char *charset);

private:
    struct CKept;
    std::vector<CKept> mKept;
};
