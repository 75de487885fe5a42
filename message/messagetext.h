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
