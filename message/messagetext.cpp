/*
 * Decodes message bytes to text and readies text for display, in free functions that keep no state
 * between calls.
 */
#include "message/messagetext.h"

#include <QStringDecoder>

#include <algorithm>

QString DecodeMessageBytes(QByteArrayView bytes)
{
    // One invalid byte turns the whole text to Latin-1: C3 A9 alone gives "é", but C3 A9 FF gives
    // "Ã©ÿ".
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

qsizetype Utf8SliceEnd(QByteArrayView bytes, qsizetype from, qsizetype want)
{
    qsizetype end = std::min(bytes.size(), from + want);
    // A continuation byte at end means the cut splits a sequence. For "ab€" (61 62 E2 82 AC) with
    // want 4, end steps from 4 to 2, before E2.
    for (int back = 0; back < 3 && end < bytes.size() && end > from + 1
                       && (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80;
         ++back)
        --end;
    return end;
}

bool BreaksOrTurnsLine(QChar c)
{
    const char16_t code = c.unicode();
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029
           || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

QString WithoutControls(QString text)
{
    for (QChar &c : text) {
        // One unit replaces one, so the length stays; CR LF becomes two spaces.
        if (BreaksOrTurnsLine(c))
            c = u' ';
    }
    return text;
}

QString CutWithEllipsis(const QString &text, qsizetype characters)
{
    if (text.size() <= characters)
        return text;
    qsizetype end = characters;
    // text[end], the first unit dropped, exists because text is longer than characters.
    if (text[end].isLowSurrogate())
        --end;
    return text.first(end) + u'…';
}
