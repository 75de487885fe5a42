/*
 * Has GMime decode the value as UTF-8, returning the value unchanged on a null result.
 */
#include "message/encodedwords.h"

#include "message/gmimeobjects.h"

QString DecodeEncodedWords(QStringView value)
{
    const QByteArray utf8 = value.toUtf8();
    const CGString decoded(g_mime_utils_header_decode_text(ParserOptions(), utf8.constData()));
    return decoded ? QString::fromUtf8(decoded.get()) : value.toString();
}
