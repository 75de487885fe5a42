#include "message/messagetext.h"

#include <QStringDecoder>

QString DecodeMessageBytes(QByteArrayView bytes)
{
    return DecodeMessageBytesAs(bytes, bytes.isValidUtf8());
}

QString DecodeMessageBytesAs(QByteArrayView bytes, bool utf8)
{
    if (utf8) {
        // A leading byte order mark is a character of the message like any other.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decoder(bytes);
    }
    return QString::fromLatin1(bytes);
}
