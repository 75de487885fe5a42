#include "reading/encodedwords.h"

#include "reading/charsetlabels.h"
#include "reading/charsettext.h"
#include "reading/gmimeobjects.h"
#include "message/messagetext.h"

#include <QByteArray>

#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

// The longest charset name taken (with its language), far above any real one.
constexpr qsizetype kMaxCharsetChars = 64;

bool IsWhiteSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The white space a Q word may hold as it is: a space, or the TAB of a fold.
bool IsSpace(QChar c)
{
    return c == u' ' || c == u'\t';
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

// One of GMime's decode steps (base64, quoted-printable) run over payload
// from its initial state; state and save are left as the step leaves them.
using CDecodeStep = std::size_t (*)(const unsigned char *, std::size_t, unsigned char *, int *, guint32 *);
QByteArray RunDecodeStep(CDecodeStep step, QByteArrayView payload, int &state, guint32 &save)
{
    // Neither step writes more than its input and a few held-back bytes.
    QByteArray bytes(payload.size() + 3, Qt::Uninitialized);
    state = 0;
    save = 0;
    const std::size_t written = step(reinterpret_cast<const unsigned char *>(payload.data()),
                                     static_cast<std::size_t>(payload.size()),
                                     reinterpret_cast<unsigned char *>(bytes.data()), &state, &save);
    bytes.truncate(static_cast<qsizetype>(written));
    return bytes;
}

// Whether the payload of a B word is base64: base64 characters, then up
// to two "=", and not one character past a multiple of four. It looks at
// the base64 characters and at most two more.
bool IsBase64Payload(QStringView payload)
{
    qsizetype data = 0;
    while (data < payload.size() && payload[data].unicode() < 0x80 && IsBase64Char(char(payload[data].unicode())))
        ++data;
    const qsizetype padding = payload.size() - data;
    if (padding > 2 || data % 4 == 1)
        return false;
    for (qsizetype at = data; at < payload.size(); ++at) {
        if (payload[at] != u'=')
            return false;
    }
    return true;
}

// The payload of a B word (IsBase64Payload) decoded into bytes; a payload
// left unpadded is padded here.
QByteArray DecodeBase64(QByteArray payload)
{
    while (payload.endsWith('='))
        payload.chop(1);
    if (payload.size() % 4 != 0)
        payload.append(4 - payload.size() % 4, '=');
    int state = 0;
    guint32 save = 0;
    return RunDecodeStep(g_mime_encoding_base64_decode_step, payload, state, save);
}

// The payload of a Q word decoded: "_" is a space (RFC 2047 section 4.2),
// "=XX" a byte; an "=" that begins no byte stays as it is.
QByteArray DecodeQ(QByteArray payload)
{
    payload.replace('_', ' ');
    int state = 0;
    guint32 save = 0;
    QByteArray bytes = RunDecodeStep(g_mime_encoding_quoted_decode_step, payload, state, save);
    // The step holds back an "=" (state 1), or an "=" and the character
    // after it (state 2), that the payload ends on: they are text here.
    if (state == 1 || state == 2)
        bytes += '=';
    if (state == 2)
        bytes += static_cast<char>(save & 0xff);
    return bytes;
}

// Finds the words of a value in one pass. The stretch scanned for a
// payload's "?=" is remembered, so that a later "=?" inside the same
// stretch (where a word turned out malformed) is not scanned again.
class CWordReader
{
public:
    explicit CWordReader(QStringView value) : mValue(value) {}

    // What begins at at ("=?"): a well-formed encoded word (word is set);
    // none; or, where the value ends before that can be told, what may be
    // the start of one.
    enum class Found : std::uint8_t { Word, None, ValueEnds };
    Found Read(qsizetype at, CEncodedWord &word)
    {
        const qsizetype size = mValue.size();
        qsizetype charsetEnd = at + 2;
        while (charsetEnd < size && charsetEnd - at - 2 <= kMaxCharsetChars && mValue[charsetEnd] != u'?'
               && IsWordChar(mValue[charsetEnd]))
            ++charsetEnd;
        // RFC 2231 section 5: "charset*language"; the charset is not empty.
        const QStringView charset = mValue.sliced(at + 2, charsetEnd - at - 2);
        const qsizetype star = charset.indexOf(u'*');
        if (star == 0)
            return Found::None;
        if (charsetEnd >= size)
            return Found::ValueEnds;
        if (charset.isEmpty() || mValue[charsetEnd] != u'?')
            return Found::None;
        if (charsetEnd + 1 >= size)
            return Found::ValueEnds;
        const QChar encoding = mValue[charsetEnd + 1];
        const bool base64 = encoding == u'B' || encoding == u'b';
        if (!base64 && encoding != u'Q' && encoding != u'q')
            return Found::None;
        if (charsetEnd + 2 >= size)
            return Found::ValueEnds;
        if (mValue[charsetEnd + 2] != u'?')
            return Found::None;
        const qsizetype payloadFrom = charsetEnd + 3;
        qsizetype close = PayloadEnd(payloadFrom);
        if (!base64 && close < size && IsSpace(mValue[close])) {
            const qsizetype spaced = SpacedPayloadEnd(close);
            if (spaced == close && mSpacedRanOut)
                return Found::ValueEnds;
            close = spaced;
        }
        if (close >= size || (close + 1 >= size && mValue[close] == u'?'))
            return Found::ValueEnds;
        if (mValue[close] != u'?')
            return Found::None;
        const QStringView payload = mValue.sliced(payloadFrom, close - payloadFrom);
        if (base64 && !IsBase64Payload(payload))
            return Found::None;
        word.bytes = base64 ? DecodeBase64(payload.toLatin1()) : DecodeQ(payload.toLatin1());
        word.charset = (star > 0 ? charset.first(star) : charset).toLatin1();
        word.end = close + 2;
        return Found::Word;
    }

private:
    // Where the payload that begins at from ends: at its "?=", or at the
    // first character that cannot be in a word (white space, 8-bit), or at
    // the end of the value.
    qsizetype PayloadEnd(qsizetype from)
    {
        if (from >= mScannedFrom && from < mScannedTo)
            return mScannedTo;
        const qsizetype size = mValue.size();
        qsizetype close = from;
        while (close < size && IsWordChar(mValue[close])
               && !(mValue[close] == u'?' && close + 1 < size && mValue[close + 1] == u'='))
            ++close;
        mScannedFrom = from;
        mScannedTo = close;
        return close;
    }

    // Where the payload of a Q word goes on past a space at from (PHP
    // writes raw spaces into them; Python's email reads them): at a "?="
    // after spaces and word characters other than "?", else (white space
    // other than a space or a TAB, 8-bit, a lone "?", the end of the value)
    // at from, where the word is malformed; mSpacedRanOut says whether the
    // value ended first. No "?" is passed, and each payload begins after a
    // "?": words whose payloads stop at one space share one scan (the last
    // is remembered), and no other stretch is scanned twice.
    qsizetype SpacedPayloadEnd(qsizetype from)
    {
        if (from == mSpacedFrom)
            return mSpacedTo;
        const qsizetype size = mValue.size();
        qsizetype close = from;
        while (close < size && (IsSpace(mValue[close]) || (IsWordChar(mValue[close]) && mValue[close] != u'?')))
            ++close;
        mSpacedFrom = from;
        mSpacedTo = close + 1 < size && mValue[close] == u'?' && mValue[close + 1] == u'=' ? close : from;
        mSpacedRanOut = close >= size || (close + 1 >= size && mValue[close] == u'?');
        return mSpacedTo;
    }

    QStringView mValue;
    qsizetype mScannedFrom = 0;
    qsizetype mScannedTo = 0;
    qsizetype mSpacedFrom = -1;
    qsizetype mSpacedTo = -1;
    bool mSpacedRanOut = false;
};

// Whether two charset names name one charset ("UTF8" and "utf-8",
// "shift_jis" and "windows-31j").
bool SameCharset(const QByteArray &one, const QByteArray &other)
{
    return one.compare(other, Qt::CaseInsensitive) == 0 || SameConverter(one.constData(), other.constData());
}

bool IsAllWhiteSpace(QStringView text)
{
    for (const QChar c : text) {
        if (!IsWhiteSpace(c))
            return false;
    }
    return true;
}

} // namespace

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
        if (reader.Read(at, word) != CWordReader::Found::Word) {
            ++at;
            continue;
        }
        const QStringView between = value.sliced(copied, at - copied);
        const bool adjacent = inRun && IsAllWhiteSpace(between);
        if (adjacent && SameCharset(word.charset, runCharset)) {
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

qsizetype EncodedWordCut(QStringView value, qsizetype cut, qsizetype most)
{
    CWordReader reader(value);
    CEncodedWord word;
    qsizetype at = 0;
    while ((at = value.indexOf(u"=?"_s, at)) >= 0 && at < cut) {
        switch (reader.Read(at, word)) {
        case CWordReader::Found::Word:
            if (word.end > cut)
                return word.end <= most ? word.end : at;
            at = word.end;
            break;
        case CWordReader::Found::None:
            ++at;
            break;
        case CWordReader::Found::ValueEnds:
            // Nothing after it can be a word: it has no "?=". In a value
            // that is all of its text, it is none; in the start of a longer
            // one, a word that ends past most.
            return value.size() > most ? at : cut;
        }
    }
    return cut;
}
