#include "cmessage.h"

#include "cerrorrecord.h"

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kEmptyLine = u"\r\n\r\n";
constexpr QStringView kLineBreak = u"\r\n";

// Leading and trailing space characters only; tabs and other white space stay.
QStringView TrimSpaces(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.sliced(first, last - first);
}

bool StartsWithFoldingSpace(QStringView line)
{
    return !line.isEmpty() && (line.front() == u' ' || line.front() == u'\t');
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
    const qsizetype pos = strMessage.indexOf(kEmptyLine);
    if (pos < 0) {
        throw CErrorRecord(MessageErrors::InvalidMessageFormat, u"CMessage.CreateFromText"_s,
                           u"Invalid message format"_s);
    }
    Parse(strMessage, pos, pos + kEmptyLine.size());
}

void CMessage::CreateFromHeaderText(const QString &strMessage)
{
    const qsizetype headersLength = strMessage.endsWith(kLineBreak)
                                        ? strMessage.size() - kLineBreak.size()
                                        : strMessage.size();
    Parse(strMessage, headersLength, strMessage.size());
}

void CMessage::Parse(const QString &strMessage, qsizetype headersLength, qsizetype bodyStart)
{
    mFields[Index(Field::MessageText)] = strMessage;
    mFields[Index(Field::Headers)].clear();
    mFields[Index(Field::MessageBody)].clear();
    mHeadersRange = {0, headersLength};
    mBodyRange = {bodyStart, strMessage.size() - bodyStart};
    TakeHeaderFields(QStringView(strMessage).first(headersLength));
}

void CMessage::TakeHeaderFields(QStringView headers)
{
    // Header names in the order they are tried; the first match wins.
    static constexpr std::array<std::pair<QStringView, Field>, 16> kNames{{
        {u"return-path", Field::ReturnPath},
        {u"received", Field::Received},
        {u"from", Field::From},
        {u"sender", Field::Sender},
        {u"reply-to", Field::ReplyTo},
        {u"to", Field::MessageTo},
        {u"cc", Field::CC},
        {u"bcc", Field::BCC},
        {u"message-id", Field::MessageID},
        {u"in-reply-to", Field::InReplyTo},
        {u"references", Field::References},
        {u"keywords", Field::Keywords},
        {u"subject", Field::Subject},
        {u"comments", Field::Comments},
        {u"encrypted", Field::Encrypted},
        {u"date", Field::SendDate},
    }};
    constexpr qsizetype kLongestName = 11;

    qsizetype lineStart = 0;
    const qsizetype end = headers.size();
    while (lineStart <= end) {
        // One field: its first line and the continuation lines that follow it.
        qsizetype fieldEnd = headers.indexOf(kLineBreak, lineStart);
        if (fieldEnd < 0)
            fieldEnd = end;
        bool folded = false;
        while (fieldEnd < end) {
            const qsizetype next = fieldEnd + kLineBreak.size();
            if (next >= end || !StartsWithFoldingSpace(headers.sliced(next)))
                break;
            folded = true;
            fieldEnd = headers.indexOf(kLineBreak, next);
            if (fieldEnd < 0)
                fieldEnd = end;
        }

        const QStringView raw = headers.sliced(lineStart, fieldEnd - lineStart);
        QString unfolded;
        if (folded) {
            // Unfolding removes each CR LF that is followed by white space.
            unfolded = raw.toString();
            unfolded.remove(QLatin1StringView("\r\n"));
        }
        const QStringView field = folded ? QStringView(unfolded) : raw;

        const qsizetype colon = field.indexOf(u':');
        if (colon > 0 && colon <= kLongestName) {
            const QString name = field.first(colon).toString().toLower();
            for (const auto &[headerName, target] : kNames) {
                if (name == headerName) {
                    mFields[Index(target)] = TrimSpaces(field.sliced(colon + 1)).toString();
                    break;
                }
            }
        }
        lineStart = fieldEnd + kLineBreak.size();
    }
}

QString CMessage::CombineMessage() const
{
    return {};
}

std::int32_t CMessage::Size() const
{
    return static_cast<std::int32_t>(mFields[Index(Field::MessageText)].size());
}

QString CMessage::Get(Field field) const
{
    const Range *range = field == Field::Headers       ? &mHeadersRange
                         : field == Field::MessageBody ? &mBodyRange
                                                       : nullptr;
    if (range && range->length >= 0)
        return mFields[Index(Field::MessageText)].sliced(range->start, range->length);
    return mFields[Index(field)];
}

void CMessage::Set(Field field, const QString &vData)
{
    switch (field) {
    case Field::MessageText:
        // Headers and MessageBody keep their values when the text changes.
        Detach(Field::Headers);
        Detach(Field::MessageBody);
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
    mFields[Index(field)] = mFields[Index(Field::MessageText)].sliced(range.start, range.length);
    range.length = -1;
}
