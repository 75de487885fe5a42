#pragma once

#include "reading/readingstop.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// A file uuencoded inside a text, as mailers before MIME sent one: a line
// "begin <mode> <name>" (the mode in octal), lines of uuencode (each opens
// with a character that gives its count of bytes, 0 to 45, then its bytes
// in characters from space to "`"), and a line "end".
struct CUuencodedBlock {
    // Where its begin line starts in the bytes, and just past its end line
    // and that line's line break.
    qsizetype start = 0;
    qsizetype end = 0;
    // As UTF-8 where it is valid UTF-8, else as Latin-1.
    QString name;
    // The bytes it decodes to.
    qint64 size = 0;
};

// The first block of a text's bytes (in a charset that writes ASCII as
// ASCII) that begins at or after from: a begin line whose lines up to an
// end line are all lines of uuencode (white space after a line's
// characters allowed) makes one; any other line among them makes it none,
// and those lines stay text. The bytes are looked at once from there, before
// they are decoded, so that the text between the blocks can be made a piece
// at a time, and the next search starts at the block's end. Nothing when no
// block follows, or once stop is superseded: it is looked at every
// CReadingStop::kSlice lines.
[[nodiscard]] std::optional<CUuencodedBlock> NextUuencodedBlock(QByteArrayView bytes, qsizetype from,
                                                                const CReadingStop &stop = {});
