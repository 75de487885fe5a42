#include "message/encodedwords.h"

#include "message/charsettext.h"
#include "message/gmimeobjects.h"

#include <QByteArray>

using namespace Qt::StringLiterals;

namespace {

// The longest charset name taken (with its language), far above any real one.
constexpr qsizetype kMaxCharsetChars = 64;

bool IsWhiteSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool IsWordChar(QChar c)
{
    return c.unicode() > 0x20 && c.unicode() < 0x7f;
}

bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// One encoded word: where it ends in the value, its charset (the language
// left out) and the bytes its payload decodes to.
struct CEncodedWord {
    qsizetype end = 0;
    QByteArray charset;
    QByteArray bytes;
};

// The payload of a B word decoded: base64 characters, then up to two "=";
// a payload left unpadded is padded here. Empty when it is not base64.
bool DecodeBase64(QByteArray payload, QByteArray &bytes)
{
    qsizetype data = 0;
    while (data < payload.size() && IsBase64Char(payload[data]))
        ++data;
    const qsizetype padding = payload.size() - data;
    if (padding > 2 || payload.sliced(data).count('=') != padding)
        return false;
    payload.truncate(data);
    if (data % 4 == 1)
        return false;
    if (data % 4 != 0)
        payload.append(4 - data % 4, '=');
    bytes.resize(payload.size() / 4 * 3 + 3);
    int state = 0;
    guint32 save = 0;
    const std::size_t written = g_mime_encoding_base64_decode_step(
        reinterpret_cast<const unsigned char *>(payload.constData()), static_cast<std::size_t>(payload.size()),
        reinterpret_cast<unsigned char *>(bytes.data()), &state, &save);
    bytes.truncate(static_cast<qsizetype>(written));
    return true;
}

// The payload of a Q word decoded: "_" is a space (RFC 2047 section 4.2),
// "=XX" a byte; an "=" that begins no byte stays as it is.
QByteArray DecodeQ(QByteArray payload)
{
    payload.replace('_', ' ');
    QByteArray bytes(payload.size() + 3, Qt::Uninitialized);
    int state = 0;
    guint32 save = 0;
    const std::size_t written = g_mime_encoding_quoted_decode_step(
        reinterpret_cast<const unsigned char *>(payload.constData()), static_cast<std::size_t>(payload.size()),
        reinterpret_cast<unsigned char *>(bytes.data()), &state, &save);
    bytes.truncate(static_cast<qsizetype>(written));
    // The decoder holds back an "=" (state 1), or an "=" and the character
    // after it (state 2), that the payload ends on: they are text here.
    if (state == 1 || state == 2)
        bytes += '=';
    if (state == 2)
        bytes += static_cast<char>(save & 0xff);
    return bytes;
}

// Finds the words of a value in one pass: a payload that has no "?=" before
// the next white space is remembered, so that a later "=?" inside the same
// stretch is refused without looking again.
class CWordReader
{
public:
    explicit CWordReader(QStringView value) : mValue(value) {}

    // The encoded word that begins at at ("=?"), when there is a well-formed one.
    bool Read(qsizetype at, CEncodedWord &word)
    {
        const qsizetype size = mValue.size();
        qsizetype charsetEnd = at + 2;
        while (charsetEnd < size && charsetEnd - at - 2 <= kMaxCharsetChars && mValue[charsetEnd] != u'?'
               && IsWordChar(mValue[charsetEnd]))
            ++charsetEnd;
        if (charsetEnd == at + 2 || charsetEnd + 2 >= size || mValue[charsetEnd] != u'?'
            || mValue[charsetEnd + 2] != u'?')
            return false;
        const QChar encoding = mValue[charsetEnd + 1];
        const bool base64 = encoding == u'B' || encoding == u'b';
        if (!base64 && encoding != u'Q' && encoding != u'q')
            return false;
        const qsizetype payloadFrom = charsetEnd + 3;
        if (payloadFrom >= mNoCloseFrom && payloadFrom < mNoCloseTo)
            return false;
        qsizetype close = payloadFrom;
        while (close < size && IsWordChar(mValue[close])
               && !(mValue[close] == u'?' && close + 1 < size && mValue[close + 1] == u'='))
            ++close;
        if (close + 1 >= size || mValue[close] != u'?') {
            mNoCloseFrom = payloadFrom;
            mNoCloseTo = close;
            return false;
        }
        const QByteArray payload = mValue.sliced(payloadFrom, close - payloadFrom).toLatin1();
        if (base64) {
            if (!DecodeBase64(payload, word.bytes))
                return false;
        } else {
            word.bytes = DecodeQ(payload);
        }
        QByteArray charset = mValue.sliced(at + 2, charsetEnd - at - 2).toLatin1();
        // RFC 2231 section 5: "charset*language".
        const qsizetype star = charset.indexOf('*');
        if (star == 0)
            return false;
        if (star > 0)
            charset.truncate(star);
        word.charset = std::move(charset);
        word.end = close + 2;
        return true;
    }

private:
    QStringView mValue;
    qsizetype mNoCloseFrom = 0;
    qsizetype mNoCloseTo = 0;
};

bool IsAllWhiteSpace(QStringView text)
{
    for (const QChar c : text) {
        if (!IsWhiteSpace(c))
            return false;
    }
    return true;
}

} // namespace

QString WithoutControls(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    return text;
}

QString DecodeEncodedWords(QStringView value)
{
    (void)ParserOptions();
    QString text;
    text.reserve(value.size());
    CWordReader reader(value);
    CCharsetDecoder decoder;
    // The run of adjacent words in one charset not yet converted.
    QByteArray runCharset;
    QByteArray runBytes;
    bool inRun = false;
    const auto endRun = [&] {
        if (inRun)
            text += WithoutControls(decoder.Decode(runBytes, runCharset.constData()));
        inRun = false;
        runBytes.clear();
    };
    // The end of the last word, where the text not yet copied begins.
    qsizetype copied = 0;
    qsizetype at = 0;
    CEncodedWord word;
    while ((at = value.indexOf(u"=?"_s, at)) >= 0) {
        if (!reader.Read(at, word)) {
            ++at;
            continue;
        }
        const QStringView between = value.sliced(copied, at - copied);
        const bool adjacent = inRun && IsAllWhiteSpace(between);
        if (adjacent && word.charset.compare(runCharset, Qt::CaseInsensitive) == 0) {
            runBytes += word.bytes;
        } else {
            endRun();
            if (!adjacent)
                text += between;
            runCharset = word.charset;
            runBytes = word.bytes;
            inRun = true;
        }
        at = copied = word.end;
    }
    endRun();
    text += value.sliced(copied);
    return text;
}
