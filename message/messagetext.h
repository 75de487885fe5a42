#pragma once

#include <QByteArray>
#include <QString>

// Turns the bytes of a message or a server reply into characters without
// losing or replacing any byte: bytes that are valid UTF-8 are read as UTF-8,
// any other bytes as Latin-1, one character per byte.
[[nodiscard]] QString DecodeMessageBytes(QByteArrayView bytes);
