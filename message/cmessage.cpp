#include "message/cmessage.h"

#include "message/cerrorrecord.h"
#include "message/messagetext.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <limits>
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

// Takes the recognised fields of a header block, as characters or as bytes,
// and hands each value to store with whether it was unfolded (then it is a
// piece of a copy, not of headers); store.decode turns a piece of the block
// into characters. A field is its first line
// with the continuation lines after it, unfolded: each CR LF that is
// followed by white space is removed (RFC 5322 section 2.2.3).
template<typename View, typename Store>
void TakeHeaderFields(View headers, Store store)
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
            const std::optional<CMessage::Field> target =
                MatchName(field.first(colon), [&store](View text) { return store.decode(text); });
            if (target)
                store(*target, TrimSpaces(field.sliced(colon + 1)), folded);
        }
        lineStart = fieldEnd + kLineBreakLength;
    }
}

// Whether every byte is ASCII, eight at a time.
bool IsAscii(QByteArrayView bytes)
{
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    qsizetype at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, sizeof word);
        if (word & kHighBits)
            return false;
    }
    for (; at < size; ++at) {
        if (static_cast<unsigned char>(data[at]) >= 0x80)
            return false;
    }
    return true;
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
    DetachSpans();
    mBytes.clear();
    mBytesHeld = 0;
    mHoldsBytes = false;
    SetOwned(Field::MessageText, strMessage);
    mOwnedMask &= ~(Bit(Field::Headers) | Bit(Field::MessageBody));
    mHeadersLength = headersLength;
    mBodyStart = bodyStart;
    struct {
        CMessage *message;
        QString decode(QStringView text) const { return text.toString(); }
        void operator()(Field field, QStringView value, bool) const { message->StoreValue(field, value.toString()); }
    } store{this};
    TakeHeaderFields(QStringView((*mOwned)[Index(Field::MessageText)]).first(headersLength), store);
}

void CMessage::CreateFromBytes(QByteArray bytes)
{
    const CUtf8Facts facts = CUtf8Tally::Of(bytes);
    CreateFromBytes(std::move(bytes), facts);
}

void CMessage::CreateFromBytes(QByteArray bytes, const CUtf8Facts &facts)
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

    DetachSpans();
    mBytesAreUtf8 = facts.valid;
    mCharacterCount = facts.valid ? facts.utf16Length : bytes.size();
    mBytes = std::move(bytes);
    mBytesHeld = HeldBytesOf(mBytes);
    mHoldsBytes = true;
    if (mOwned)
        (*mOwned)[Index(Field::MessageText)].clear();
    mOwnedMask &= ~(Bit(Field::MessageText) | Bit(Field::Headers) | Bit(Field::MessageBody));
    mHeadersLength = headersLength;
    mBodyStart = bodyStart;
    // Each header field is read as UTF-8 or Latin-1 on its own: a header in
    // UTF-8 stays readable when a Latin-1 byte elsewhere makes the whole
    // message read as Latin-1.
    struct {
        CMessage *message;
        static QString decode(QByteArrayView text) { return DecodeMessageBytes(text); }
        void operator()(Field field, QByteArrayView value, bool unfolded) const
        {
            if (unfolded)
                message->StoreValue(field, decode(value));
            else
                message->StoreSpan(field, value.data() - message->mBytes.constData(), value.size());
        }
    } store{this};
    TakeHeaderFields(QByteArrayView(mBytes).first(headersLength), store);
    mSpans.shrink_to_fit();
}

void CMessage::StoreValue(Field field, QString value)
{
    DropSpan(field);
    SetOwned(field, value);
}

void CMessage::DropSpan(Field field)
{
    // A field has one range at most.
    const auto it = std::find_if(mSpans.begin(), mSpans.end(),
                                 [field](const Span &span) { return span.field == field; });
    if (it != mSpans.end())
        mSpans.erase(it);
}

void CMessage::StoreSpan(Field field, qsizetype start, qsizetype length)
{
    constexpr qsizetype kMax = std::numeric_limits<std::uint32_t>::max();
    if (start + length > kMax) {
        StoreValue(field, FieldSlice(start, length));
        return;
    }
    mOwnedMask &= ~Bit(field);
    if (mOwned)
        (*mOwned)[Index(field)].clear();
    const Span span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), field};
    // The last line of a name wins.
    for (Span &held : mSpans) {
        if (held.field == field) {
            held = span;
            return;
        }
    }
    mSpans.push_back(span);
}

void CMessage::DetachSpans()
{
    std::vector<Span> spans;
    spans.swap(mSpans);
    for (const Span &span : spans)
        SetOwned(span.field, FieldSlice(span.start, span.length));
}

void CMessage::SetOwned(Field field, const QString &value)
{
    if (!mOwned)
        mOwned = std::make_unique<std::array<QString, FieldCount>>();
    (*mOwned)[Index(field)] = value;
    mOwnedMask |= Bit(field);
}

QString CMessage::CombineMessage() const
{
    return {};
}

qsizetype CMessage::TextLength() const
{
    if (mHoldsBytes)
        return mBytes.size();
    return (mOwnedMask & Bit(Field::MessageText)) ? (*mOwned)[Index(Field::MessageText)].size() : 0;
}

std::int32_t CMessage::Size() const
{
    return static_cast<std::int32_t>(mHoldsBytes ? mCharacterCount : TextLength());
}

namespace {

// A block's header (QArrayData, aligned) and what the allocator adds to it.
constexpr qsizetype kBlockHeader = 32;

} // namespace

qsizetype CMessage::HeldBytesOf(const QString &text)
{
    // A block that is no one's (empty, or raw data) costs nothing.
    if (text.capacity() == 0)
        return 0;
    return kBlockHeader + (text.capacity() + 1) * qsizetype(sizeof(QChar));
}

qsizetype CMessage::HeldBytesOf(const QByteArray &bytes)
{
    if (bytes.capacity() == 0)
        return 0;
    return kBlockHeader + bytes.capacity() + 1;
}

qsizetype CMessage::HeldBytes() const
{
    qsizetype held = mHoldsBytes ? mBytesHeld : 0;
    if (mOwned) {
        held += qsizetype(sizeof(*mOwned));
        for (const QString &owned : *mOwned)
            held += HeldBytesOf(owned);
    }
    held += qsizetype(mSpans.capacity() * sizeof(Span));
    return held;
}

bool CMessage::HasSameText(const CMessage &other) const
{
    if (SharesBytesWith(other))
        return true;
    if (mHoldsBytes && other.mHoldsBytes)
        return mBytesAreUtf8 == other.mBytesAreUtf8 && mBytes == other.mBytes;
    return Size() == other.Size() && MessageText() == other.MessageText();
}

bool CMessage::SharesBytesWith(const CMessage &other) const
{
    return mHoldsBytes && other.mHoldsBytes && mBytes.size() == other.mBytes.size()
           && mBytes.constData() == other.mBytes.constData();
}

std::size_t CMessage::TextHash() const
{
    // Texts are hashed as UTF-8: bytes that are valid UTF-8 are that already.
    if (mHoldsBytes && mBytesAreUtf8)
        return qHash(mBytes);
    return qHash(MessageText().toUtf8());
}

QByteArray CMessage::RawBytes() const
{
    return mHoldsBytes ? mBytes : MessageText().toUtf8();
}

QByteArray CMessage::RawHeaderBytes() const
{
    if (mHoldsBytes && !(mOwnedMask & Bit(Field::Headers)))
        return mBytes.first(std::min(mHeadersLength, mBytes.size()));
    return Headers().toUtf8();
}

QByteArray CMessage::RawBodyBytes() const
{
    if (mHoldsBytes && !(mOwnedMask & Bit(Field::MessageBody)))
        return mBytes.sliced(std::min(mBodyStart, mBytes.size()));
    return MessageBody().toUtf8();
}

CMessage::RawBodyRef CMessage::RawBody() const
{
    if (mHoldsBytes && !(mOwnedMask & Bit(Field::MessageBody)))
        return {mBytes, std::min(mBodyStart, mBytes.size())};
    return {MessageBody().toUtf8(), 0};
}

QString CMessage::Slice(qsizetype start, qsizetype length) const
{
    if (mHoldsBytes) {
        // Header values are read for every row of the list: ASCII, which
        // most are, reads the same either way and much faster as Latin-1.
        const QByteArrayView bytes = QByteArrayView(mBytes).sliced(start, length);
        return IsAscii(bytes) ? QString::fromLatin1(bytes) : DecodeMessageBytesAs(bytes, mBytesAreUtf8);
    }
    return (mOwnedMask & Bit(Field::MessageText)) ? (*mOwned)[Index(Field::MessageText)].sliced(start, length)
                                                   : QString();
}

QString CMessage::FieldSlice(qsizetype start, qsizetype length) const
{
    // Header values are read for every row of the list: ASCII, which most
    // are, reads the same either way and much faster as Latin-1.
    const QByteArrayView bytes = QByteArrayView(mBytes).sliced(start, length);
    return IsAscii(bytes) ? QString::fromLatin1(bytes) : DecodeMessageBytes(bytes);
}

QString CMessage::Get(Field field) const
{
    if (mOwnedMask & Bit(field))
        return (*mOwned)[Index(field)];
    if (field == Field::Headers)
        return Slice(0, std::min(mHeadersLength, TextLength()));
    if (field == Field::MessageBody) {
        const qsizetype start = std::min(mBodyStart, TextLength());
        return Slice(start, TextLength() - start);
    }
    if (field == Field::MessageText)
        return mHoldsBytes ? Slice(0, mBytes.size()) : QString();
    for (const Span &span : mSpans) {
        if (span.field == field)
            return FieldSlice(span.start, span.length);
    }
    return {};
}

QString CMessage::GetPrefix(Field field, qsizetype chars) const
{
    const auto span =
        std::find_if(mSpans.cbegin(), mSpans.cend(), [field](const Span &held) { return held.field == field; });
    // A UTF-8 character takes at most three bytes for each UTF-16 unit it
    // gives; a Latin-1 byte gives one.
    const qsizetype most = 3 * chars + 3;
    if ((mOwnedMask & Bit(field)) || span == mSpans.cend() || span->length <= most)
        return Get(field);
    const QByteArrayView bytes = QByteArrayView(mBytes).sliced(span->start, span->length);
    const QByteArrayView prefix = bytes.first(Utf8SliceEnd(bytes, 0, most));
    // The value reads as UTF-8 when all of its bytes are valid UTF-8, which
    // they are when all of the message's are (a field ends at a line
    // break); a prefix that is not valid UTF-8, or is ASCII, reads the same
    // as Latin-1 either way. Only the rest is left to check.
    if (IsAscii(prefix))
        return QString::fromLatin1(prefix);
    const bool utf8 = mBytesAreUtf8 || (prefix.isValidUtf8() && bytes.isValidUtf8());
    return DecodeMessageBytesAs(prefix, utf8);
}

void CMessage::Set(Field field, const QString &vData)
{
    if (field == Field::MessageText) {
        // Headers, MessageBody and the header fields keep their values when
        // the text changes.
        SetOwned(Field::Headers, Get(Field::Headers));
        SetOwned(Field::MessageBody, Get(Field::MessageBody));
        DetachSpans();
        mBytes.clear();
        mBytesHeld = 0;
        mHoldsBytes = false;
    } else {
        DropSpan(field);
    }
    SetOwned(field, vData);
}
