#include "message/cmessage.h"

#include "message/cerrorrecord.h"
#include "message/messagetext.h"

#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kEmptyLineLength = 4;
constexpr qsizetype kLineBreakLength = 2;

QString ToOwned(QStringView text) { return text.toString(); }
QByteArray ToOwned(QByteArrayView text) { return text.toByteArray(); }
qsizetype FindEmptyLine(QStringView text, qsizetype from = 0) { return text.indexOf(u"\r\n\r\n", from); }
// A general substring search costs far more than these few bytes need: look
// for the CR with memchr and compare what follows.
qsizetype FindCrLfPattern(QByteArrayView text, qsizetype from, QByteArrayView pattern)
{
    const char *data = text.data();
    const qsizetype last = text.size() - pattern.size();
    while (from <= last) {
        const void *found = std::memchr(data + from, '\r', static_cast<std::size_t>(last - from + 1));
        if (!found)
            return -1;
        const qsizetype at = static_cast<const char *>(found) - data;
        if (std::memcmp(data + at, pattern.data(), static_cast<std::size_t>(pattern.size())) == 0)
            return at;
        from = at + 1;
    }
    return -1;
}
qsizetype FindEmptyLine(QByteArrayView text, qsizetype from = 0) { return FindCrLfPattern(text, from, "\r\n\r\n"); }
qsizetype FindLineBreak(QStringView text, qsizetype from) { return text.indexOf(u"\r\n", from); }
qsizetype FindLineBreak(QByteArrayView text, qsizetype from) { return FindCrLfPattern(text, from, "\r\n"); }
void RemoveLineBreaks(QString &text) { text.remove(QLatin1StringView("\r\n")); }
void RemoveLineBreaks(QByteArray &text) { text.replace(QByteArrayView("\r\n"), QByteArrayView()); }

// Leading and trailing space characters only; tabs and other white space stay.
template<typename View>
View TrimSpaces(View text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.sliced(first, last - first);
}

template<typename View>
bool StartsWithFoldingSpace(View line)
{
    return !line.isEmpty() && (line.front() == u' ' || line.front() == u'\t');
}

// Header names in the order they are tried; the first match wins.
constexpr std::array<std::pair<QStringView, CMessage::Field>, 16> kNames{{
    {u"return-path", CMessage::Field::ReturnPath},
    {u"received", CMessage::Field::Received},
    {u"from", CMessage::Field::From},
    {u"sender", CMessage::Field::Sender},
    {u"reply-to", CMessage::Field::ReplyTo},
    {u"to", CMessage::Field::MessageTo},
    {u"cc", CMessage::Field::CC},
    {u"bcc", CMessage::Field::BCC},
    {u"message-id", CMessage::Field::MessageID},
    {u"in-reply-to", CMessage::Field::InReplyTo},
    {u"references", CMessage::Field::References},
    {u"keywords", CMessage::Field::Keywords},
    {u"subject", CMessage::Field::Subject},
    {u"comments", CMessage::Field::Comments},
    {u"encrypted", CMessage::Field::Encrypted},
    {u"date", CMessage::Field::SendDate},
}};
constexpr qsizetype kLongestName = 11;

char16_t Unit(QChar c) { return c.unicode(); }
char16_t Unit(char c) { return static_cast<unsigned char>(c); }

// The field a header name stands for: the first of the names that equals it
// turned into lower case. Names of ASCII alone are compared as they are,
// without making a string; any other is lowered as a whole, since some
// characters beyond ASCII lower to ASCII letters.
template<typename View, typename Decode>
std::optional<CMessage::Field> MatchName(View name, Decode decode)
{
    bool ascii = true;
    for (const auto c : name)
        ascii = ascii && Unit(c) < 0x80;
    if (!ascii) {
        const QString lowered = decode(name).toLower();
        for (const auto &[headerName, target] : kNames) {
            if (lowered == headerName)
                return target;
        }
        return std::nullopt;
    }
    for (const auto &[headerName, target] : kNames) {
        if (headerName.size() != name.size())
            continue;
        qsizetype at = 0;
        while (at < name.size()) {
            char16_t c = Unit(name[at]);
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != headerName[at].unicode())
                break;
            ++at;
        }
        if (at == name.size())
            return target;
    }
    return std::nullopt;
}

// Takes the recognised fields of a header block, as characters or as bytes
// (decode turns a piece of it into characters). A field is its first line
// with the continuation lines after it, unfolded: each CR LF that is
// followed by white space is removed (RFC 5322 section 2.2.3).
template<typename View, typename Decode>
void TakeHeaderFields(View headers, Decode decode, std::array<QString, CMessage::FieldCount> &fields)
{
    qsizetype lineStart = 0;
    const qsizetype end = headers.size();
    while (lineStart <= end) {
        qsizetype fieldEnd = FindLineBreak(headers, lineStart);
        if (fieldEnd < 0)
            fieldEnd = end;
        bool folded = false;
        while (fieldEnd < end) {
            const qsizetype next = fieldEnd + kLineBreakLength;
            if (next >= end || !StartsWithFoldingSpace(headers.sliced(next)))
                break;
            folded = true;
            fieldEnd = FindLineBreak(headers, next);
            if (fieldEnd < 0)
                fieldEnd = end;
        }

        const View raw = headers.sliced(lineStart, fieldEnd - lineStart);
        decltype(ToOwned(raw)) unfolded;
        if (folded) {
            unfolded = ToOwned(raw);
            RemoveLineBreaks(unfolded);
        }
        const View field = folded ? View(unfolded) : raw;

        const qsizetype colon = field.indexOf(u':');
        if (colon > 0 && colon <= kLongestName) {
            const std::optional<CMessage::Field> target = MatchName(field.first(colon), decode);
            if (target)
                fields[static_cast<std::size_t>(*target)] = decode(TrimSpaces(field.sliced(colon + 1)));
        }
        lineStart = fieldEnd + kLineBreakLength;
    }
}

// UTF-16 code units that valid UTF-8 bytes decode to: one per sequence, two
// for a four-byte sequence.
qsizetype Utf16Length(QByteArrayView utf8)
{
    const char *data = utf8.data();
    const qsizetype size = utf8.size();
    // Each byte counts on its own, so the text may be cut anywhere.
    auto count = [data](qsizetype from, qsizetype to) {
        qsizetype units = 0;
        for (qsizetype at = from; at < to; ++at) {
            const auto byte = static_cast<unsigned char>(data[at]);
            units += (byte & 0xC0) != 0x80;
            units += byte >= 0xF0;
        }
        return units;
    };
    // Mail is mostly ASCII: eight bytes of it at a time are eight units.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    qsizetype units = 0;
    qsizetype at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, sizeof word);
        units += (word & kHighBits) ? count(at, at + 8) : 8;
    }
    return units + count(at, size);
}

} // namespace

const std::array<CMessage::FieldInfo, CMessage::FieldCount> &CMessage::Fields()
{
    static const std::array<FieldInfo, FieldCount> table{{
        {Field::Headers, "Headers", "", "Headers text."},
        {Field::MessageBody, "MessageBody", "", "Message text without headers."},
        {Field::MessageText, "MessageText", "", "Message text with headers."},
        {Field::Encrypted, "Encrypted", "encrypted", "Value of Encrypted header field."},
        {Field::Comments, "Comments", "comments", "Value of Comments header field."},
        {Field::Keywords, "Keywords", "keywords", "Value of Keywords header field."},
        {Field::References, "References", "references", "Value of References header field."},
        {Field::InReplyTo, "InReplyTo", "in-reply-to", "Value of In-Reply-To header field."},
        {Field::BCC, "BCC", "bcc", "Value of BCC header field."},
        {Field::CC, "CC", "cc", "Value of CC header field."},
        {Field::Sender, "Sender", "sender", "Value of Sender header field."},
        {Field::ReplyTo, "ReplyTo", "reply-to", "Value of ReplyTo header field."},
        {Field::Subject, "Subject", "subject", "Value of Subject header field."},
        {Field::From, "From", "from", "Value of From header field."},
        {Field::MessageTo, "MessageTo", "to", "Value of To header field."},
        {Field::MessageID, "MessageID", "message-id", "Value of Message-ID header field."},
        {Field::SendDate, "SendDate", "date", "Value of Date hesder field."},
        {Field::Received, "Received", "received", "Value of Received header field."},
        {Field::ReturnPath, "ReturnPath", "return-path", "Value of Return-Path header field."},
    }};
    return table;
}

void CMessage::CreateFromText(const QString &strMessage)
{
    if (strMessage.startsWith(u"\r\n"_s)) {
        // An empty first line: the message has no header fields and its body
        // follows that line (RFC 5322 section 2.1).
        Parse(strMessage, 0, kLineBreakLength);
        return;
    }
    const qsizetype pos = FindEmptyLine(strMessage);
    if (pos < 0) {
        throw CErrorRecord(MessageErrors::InvalidMessageFormat, u"CMessage.CreateFromText"_s,
                           u"Invalid message format"_s);
    }
    Parse(strMessage, pos, pos + kEmptyLineLength);
}

void CMessage::CreateFromHeaderText(const QString &strMessage)
{
    const qsizetype headersLength = strMessage.endsWith(u"\r\n"_s)
                                        ? strMessage.size() - kLineBreakLength
                                        : strMessage.size();
    Parse(strMessage, headersLength, strMessage.size());
}

void CMessage::Parse(const QString &strMessage, qsizetype headersLength, qsizetype bodyStart)
{
    mBytes.clear();
    mHoldsBytes = false;
    mFields[Index(Field::MessageText)] = strMessage;
    mFields[Index(Field::Headers)].clear();
    mFields[Index(Field::MessageBody)].clear();
    mHeadersRange = {0, headersLength};
    mBodyRange = {bodyStart, strMessage.size() - bodyStart};
    TakeHeaderFields(QStringView(strMessage).first(headersLength),
                     [](QStringView text) { return text.toString(); }, mFields);
}

void CMessage::CreateFromBytes(QByteArray bytes)
{
    const qsizetype pos = FindEmptyLine(bytes);
    qsizetype headersLength = pos;
    qsizetype bodyStart = pos + kEmptyLineLength;
    if (bytes.startsWith("\r\n")) {
        // No header fields: the body follows the empty first line.
        headersLength = 0;
        bodyStart = kLineBreakLength;
    } else if (pos < 0) {
        headersLength = bytes.endsWith("\r\n") ? bytes.size() - kLineBreakLength : bytes.size();
        bodyStart = bytes.size();
    }

    mBytesAreUtf8 = QByteArrayView(bytes).isValidUtf8();
    mCharacterCount = mBytesAreUtf8 ? Utf16Length(bytes) : bytes.size();
    mBytes = std::move(bytes);
    mHoldsBytes = true;
    mFields[Index(Field::MessageText)].clear();
    mFields[Index(Field::Headers)].clear();
    mFields[Index(Field::MessageBody)].clear();
    mHeadersRange = {0, headersLength};
    mBodyRange = {bodyStart, mBytes.size() - bodyStart};
    // Each field is read as UTF-8 or Latin-1 on its own: a header in UTF-8
    // stays readable when a Latin-1 byte elsewhere makes the whole message
    // read as Latin-1.
    TakeHeaderFields(QByteArrayView(mBytes).first(headersLength),
                     [](QByteArrayView text) { return DecodeMessageBytes(text); }, mFields);
}

QString CMessage::CombineMessage() const
{
    return {};
}

std::int32_t CMessage::Size() const
{
    return static_cast<std::int32_t>(mHoldsBytes ? mCharacterCount
                                                 : mFields[Index(Field::MessageText)].size());
}

bool CMessage::HasSameText(const CMessage &other) const
{
    if (mHoldsBytes && other.mHoldsBytes)
        return mBytesAreUtf8 == other.mBytesAreUtf8 && mBytes == other.mBytes;
    return Size() == other.Size() && MessageText() == other.MessageText();
}

QByteArray CMessage::RawBytes() const
{
    return mHoldsBytes ? mBytes : MessageText().toUtf8();
}

QByteArray CMessage::RawBodyBytes() const
{
    if (mHoldsBytes && mBodyRange.length >= 0)
        return mBytes.sliced(mBodyRange.start, mBodyRange.length);
    return MessageBody().toUtf8();
}

QString CMessage::Slice(qsizetype start, qsizetype length) const
{
    if (mHoldsBytes)
        return DecodeMessageBytesAs(QByteArrayView(mBytes).sliced(start, length), mBytesAreUtf8);
    return mFields[Index(Field::MessageText)].sliced(start, length);
}

QString CMessage::Get(Field field) const
{
    const Range *range = field == Field::Headers       ? &mHeadersRange
                         : field == Field::MessageBody ? &mBodyRange
                                                       : nullptr;
    if (range && range->length >= 0)
        return Slice(range->start, range->length);
    if (field == Field::MessageText && mHoldsBytes)
        return Slice(0, mBytes.size());
    return mFields[Index(field)];
}

void CMessage::Set(Field field, const QString &vData)
{
    switch (field) {
    case Field::MessageText:
        // Headers and MessageBody keep their values when the text changes.
        Detach(Field::Headers);
        Detach(Field::MessageBody);
        mBytes.clear();
        mHoldsBytes = false;
        break;
    case Field::Headers:
        mHeadersRange.length = -1;
        break;
    case Field::MessageBody:
        mBodyRange.length = -1;
        break;
    default:
        break;
    }
    mFields[Index(field)] = vData;
}

void CMessage::Detach(Field field)
{
    Range &range = field == Field::Headers ? mHeadersRange : mBodyRange;
    if (range.length < 0)
        return;
    mFields[Index(field)] = Slice(range.start, range.length);
    range.length = -1;
}
