#pragma once

#include <QByteArray>
#include <QString>

// Turns the bytes of a message or a server reply into characters without
// losing or replacing any byte: bytes that are valid UTF-8 are read as UTF-8,
// any other bytes as Latin-1, one character per byte.
[[nodiscard]] QString DecodeMessageBytes(QByteArrayView bytes);

// Bytes decoded as UTF-8 (utf8 true; they must be valid) or as Latin-1. A
// piece of a text takes the decision made for the whole text.
[[nodiscard]] QString DecodeMessageBytesAs(QByteArrayView bytes, bool utf8);

// Where a slice of bytes that starts at from and should hold want bytes
// may end so that no UTF-8 sequence is cut in two: before a byte that does
// not continue a sequence, at most three bytes short of want (bytes that
// are not UTF-8 may be cut anywhere), and never before from + 1.
[[nodiscard]] qsizetype Utf8SliceEnd(QByteArrayView bytes, qsizetype from, qsizetype want);

// Whether c breaks a line or turns the text after it around where it is
// shown: a C0 or C1 control character or DEL (CR, LF, TAB, NEL ...), the
// line and paragraph separators (U+2028, U+2029, which the body box breaks
// lines at), or a bidi embedding, override or isolate (U+202A to U+202E,
// U+2066 to U+2069: "invoice<U+202E>fdp.exe" reads as "invoiceexe.pdf").
[[nodiscard]] bool BreaksOrTurnsLine(QChar c);

// text with each character that BreaksOrTurnsLine as a space, so that a
// header value, a name or a server's reply shows on one line, in the order
// it is written.
[[nodiscard]] QString WithoutControls(QString text);

// text as it is where it has at most characters UTF-16 units; else its
// first characters units, one fewer where they would end between the two
// halves of a surrogate pair, and "…".
[[nodiscard]] QString CutWithEllipsis(const QString &text, qsizetype characters);
