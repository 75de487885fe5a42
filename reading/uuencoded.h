#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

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

// The blocks of a text's bytes (in a charset that writes ASCII as ASCII),
// in order: a begin line whose lines up to an end line are all lines of
// uuencode (white space after a line's characters allowed) makes one; any
// other line among them makes it none, and those lines stay text. One pass
// over the bytes, before they are decoded, so that the text between the
// blocks can be made a piece at a time.
[[nodiscard]] QList<CUuencodedBlock> FindUuencodedBlocks(QByteArrayView bytes);
