#include "reading/creadablemessage.h"

#include "reading/charsetlabels.h"
#include "reading/charsettext.h"
#include "reading/contentbytes.h"
#include "reading/encodedwords.h"
#include "reading/enrichedtext.h"
#include "reading/gmimeobjects.h"
#include "reading/htmlprescan.h"
#include "reading/htmltext.h"
#include "reading/linewalk.h"
#include "message/messagetext.h"
#include "reading/parsebudget.h"
#include "reading/partkinds.h"
#include "reading/readingstop.h"
#include "reading/uuencoded.h"
#include "reading/viewstream.h"

#include <QLocale>

#include <initializer_list>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString FromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// "1.2 MB", "30.0 kB", "12 bytes": powers of 1024, one decimal, in every locale.
QString SizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// The bytes a part's content decodes to, without decoding it: base64 carries
// three bytes in four characters, line breaks not counted.
qint64 ContentSize(GMimePart *part)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content)
        return 0;
    GMimeStream *stream = g_mime_data_wrapper_get_stream(content);
    const gint64 length = stream ? g_mime_stream_length(stream) : 0;
    if (length <= 0)
        return 0;
    switch (g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
        // Lines of 76 characters and a CR LF.
        return length * 76 / 78 * 3 / 4;
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
        return length;
    }
    return length;
}

QString MimeType(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (!type)
        return u"application/octet-stream"_s;
    const CGString mimeType(g_mime_content_type_get_mime_type(type));
    return FromUtf8(mimeType.get()).toLower();
}

// What follows a header value cut at kMaxHeaderChars.
constexpr QStringView kLeftOut(u" \u2026");

// The first kMaxHeaderChars characters of value, cut at the last white
// space among them when there is one, never inside a surrogate pair.
QStringView ShownPart(QStringView value)
{
    constexpr qsizetype kLimit = CReadableMessage::kMaxHeaderChars;
    if (value.size() <= kLimit)
        return value;
    for (qsizetype at = kLimit; at > 0; --at) {
        if (value[at] == u' ' || value[at] == u'\t')
            return value.first(at);
    }
    return value.first(value[kLimit - 1].isHighSurrogate() ? kLimit - 1 : kLimit);
}

// A header value as the list and the enclosed message's lines show it: its
// first kMaxHeaderChars characters (ShownPart, then kLeftOut), raw 8-bit
// text as windows-1252, encoded words decoded, a TAB (the white space of a
// fold, kept by unfolding) and any other control character read as a space.
QString ShownHeaderText(QStringView value)
{
    const QString shown = WithC1AsWindows1252(ShownPart(value).toString());
    QString text = WithoutControls(shown.contains(u"=?"_s) ? DecodeEncodedWords(shown) : shown);
    if (shown.size() < value.size())
        text += kLeftOut;
    return text;
}

// The raw value of a header field of object as GMime keeps it (folded,
// encoded words as typed), or null.
const char *RawHeader(GMimeObject *object, const char *name)
{
    GMimeHeaderList *headers = g_mime_object_get_header_list(object);
    GMimeHeader *header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
    return header ? g_mime_header_get_raw_value(header) : nullptr;
}

// A raw value unfolded (RFC 5322 section 2.2.3: each line break removed,
// the white space after it kept), read as UTF-8 or Latin-1, trimmed.
QString Unfolded(const char *raw)
{
    QByteArray bytes(raw);
    bytes.replace("\r", "").replace("\n", "");
    return DecodeMessageBytes(bytes).trimmed();
}

// GMime decodes encoded words in a parameter that is not RFC 2231 encoded
// with its own header decoder, which stops at a padded B word. The
// parameter is read here from the raw field with each "=?" hidden from
// GMime's parser (as "\x01\x02"; a "\x01" of the value as "\x01\x01"), then
// its words decoded word by word. RFC 2231 values are GMime's reading.
QByteArray HideEncodedWords(const char *raw)
{
    QByteArray hidden(raw);
    hidden.replace("\x01", "\x01\x01").replace("=?", "\x01\x02");
    return hidden;
}

QByteArray ShowEncodedWords(const char *hidden)
{
    QByteArray shown;
    for (const char *at = hidden; *at; ++at) {
        if (*at == '\x01' && (at[1] == '\x01' || at[1] == '\x02')) {
            shown += at[1] == '\x01' ? "\x01" : "=?";
            ++at;
        } else {
            shown += *at;
        }
    }
    return shown;
}

// The parameter of a parameter list read as above; null when there is none.
QString ParameterText(GMimeParamList *list, const char *name)
{
    GMimeParam *param = list ? g_mime_param_list_get_parameter(list, name) : nullptr;
    const char *value = param ? g_mime_param_get_value(param) : nullptr;
    if (!value)
        return {};
    const QString text = QString::fromUtf8(ShowEncodedWords(value));
    switch (g_mime_param_get_encoding_method(param)) {
    case GMIME_PARAM_ENCODING_METHOD_DEFAULT:
    case GMIME_PARAM_ENCODING_METHOD_RFC2047:
        return DecodeEncodedWords(text);
    case GMIME_PARAM_ENCODING_METHOD_RFC2231:
        return text;
    }
    return text;
}

// A part's name: Content-Disposition's filename, else Content-Type's name,
// as g_mime_part_get_filename takes them, control characters as spaces.
QString PartName(GMimePart *part)
{
    GMimeParserOptions *options = ParserOptions();
    GMimeObject *object = GMIME_OBJECT(part);
    QString name;
    if (const char *raw = RawHeader(object, "Content-Disposition")) {
        const CGObjectPtr<GMimeContentDisposition> disposition(
            g_mime_content_disposition_parse(options, HideEncodedWords(raw).constData()));
        if (disposition)
            name = ParameterText(g_mime_content_disposition_get_parameters(disposition.get()), "filename");
    }
    if (name.isNull()) {
        if (const char *raw = RawHeader(object, "Content-Type")) {
            const CGObjectPtr<GMimeContentType> type(
                g_mime_content_type_parse(options, HideEncodedWords(raw).constData()));
            if (type)
                name = ParameterText(g_mime_content_type_get_parameters(type.get()), "name");
        }
    }
    return WithoutControls(name).trimmed();
}

// "[Attachment: report.pdf, application/pdf, 1.2 MB]" and its line break.
QString AttachmentLine(const QStringList &facts)
{
    return u"[Attachment: "_s + facts.join(u", "_s) + u"]\r\n"_s;
}

// A NUL in a text would end it for whatever takes it as a C string (the
// accessibility bus among them): it reads as U+FFFD, the character that
// stands for one that cannot be shown.
QString WithoutNul(QString text)
{
    const qsizetype first = text.indexOf(QChar(u'\0'));
    if (first < 0)
        return text;
    for (auto it = text.begin() + first; it != text.end(); ++it) {
        if (it->isNull())
            *it = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

// Plain text bytes in charset, each uuencoded block among them
// (NextUuencodedBlock) as its attachment line, "[Attachment: name, size]",
// made until stop is due: the block is never decoded.
QString DecodePlain(QByteArrayView bytes, const char *charset, const CReadingStop &stop)
{
    QString text;
    qsizetype from = 0;
    while (const std::optional<CUuencodedBlock> block = NextUuencodedBlock(bytes, from, stop)) {
        text += DecodeInCharset(bytes.sliced(from, block->start - from), charset, stop.After(text.size()));
        if (stop.Due(text.size()))
            return text;
        QStringList facts;
        if (const QString name = WithoutControls(block->name).trimmed(); !name.isEmpty())
            facts << name;
        facts << SizeText(block->size);
        text += AttachmentLine(facts);
        from = block->end;
    }
    QString rest = DecodeInCharset(bytes.sliced(from), charset, stop.After(text.size()));
    if (text.isEmpty())
        return rest;
    return text + rest;
}

// What is shown of a body whose structure is not followed (ParseBudget):
// a line saying why, then the body as it travels, made until stop is due;
// null for one within.
QString SourceInstead(ParseBudget::Verdict verdict, QByteArrayView body, const CReadingStop &stop)
{
    QString why;
    switch (verdict) {
    case ParseBudget::Verdict::Within:
        return {};
    case ParseBudget::Verdict::TooManyParts:
        why = u"[This message has too many parts to show them one by one; its source follows.]\r\n\r\n"_s;
        break;
    case ParseBudget::Verdict::TooManyEncodedWords:
        why = u"[This message holds too many encoded words to show it part by part; its source follows.]\r\n\r\n"_s;
        break;
    }
    return why + WithoutNul(DecodeByLineSlices(body, stop.After(why.size()), DecodeLines));
}

// Builds the readable body from the parts, each piece starting on a line of its own.
class CBodyWriter
{
public:
    explicit CBodyWriter(const CReadingStop &stop) : mStop(stop) {}

    void Write(GMimeObject *object, int depth)
    {
        // Past the bound, or no longer wanted: nothing more is read.
        if (!object || mStop.Due(mText.size()))
            return;
        if (depth > CReadableMessage::kMaxDepth) {
            WriteAttachment(object);
            return;
        }
        if (GMIME_IS_PART(object)) {
            if (const CGObjectPtr<GMimeContentType> plain = PlainTypeOfInvalid(object)) {
                WritePart(GMIME_PART(object), plain.get());
                return;
            }
        }
        if (mSignedLevels >= kMaxSignedLevels && MayBeOpaqueSigned(object)) {
            // Not opened, so not known to be encrypted either.
            WriteAttachment(object);
            return;
        }
        if (std::optional<CCmsContent> cms = Pkcs7Content(object, mStop)) {
            switch (cms->kind) {
            case CCmsContent::Kind::Signed:
                WriteSigned(std::move(cms->content), depth);
                return;
            case CCmsContent::Kind::Encrypted:
                WriteEncrypted();
                return;
            case CCmsContent::Kind::Other:
                break;
            }
        }
        if (IsEncrypted(object)) {
            WriteEncrypted();
        } else if (GMIME_IS_MULTIPART(object)) {
            WriteMultipart(GMIME_MULTIPART(object), depth);
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            WriteEnclosed(GMIME_MESSAGE_PART(object), depth);
        } else if (IsCalendar(object)) {
            WriteCalendar(GMIME_PART(object));
        } else if (GMIME_IS_PART(object)) {
            WritePart(GMIME_PART(object));
        } else {
            WriteAttachment(object);
        }
    }

    QString Take() { return std::move(mText); }

    // Text bytes of type, its transfer encoding decoded already; set apart
    // from what comes before it, or straight under its attachment line.
    void WriteTextBytes(QByteArrayView bytes, GMimeContentType *type, bool separate = true)
    {
        StartPiece(separate);
        const char *charset = type ? g_mime_content_type_get_parameter(type, "charset") : nullptr;
        const bool html = type && g_mime_content_type_is_type(type, "text", "html");
        const bool plain = !type || g_mime_content_type_is_type(type, "text", "plain");
        // HTML whose header names no charset may name its own in a <meta>.
        const QByteArray declared = html && (!charset || !*charset) ? HtmlDeclaredCharset(bytes) : QByteArray();
        if (!declared.isEmpty())
            charset = declared.constData();
        const CReadingStop stop = mStop.After(mText.size());
        const bool enriched = !html && type && g_mime_content_type_is_type(type, "text", "enriched");
        const std::optional<CFlowedDelSp> delsp = FlowedFormat(type);
        const auto decode = [&](const CReadingStop &decodeStop) {
            return plain ? DecodePlain(bytes, charset, decodeStop) : DecodeInCharset(bytes, charset, decodeStop);
        };
        if (!html && !enriched && !delsp) {
            mText += WithoutNul(decode(stop));
            return;
        }
        // The source of a converted text may hold far more than its text:
        // it is read whole, and the text cut as it is made.
        QString source = decode(stop.WithoutBound());
        if (html)
            mText += WithoutNul(HtmlToText(source, stop));
        else if (enriched)
            mText += WithoutNul(EnrichedToText(source, stop));
        else
            mText += WithoutNul(FlowedToText(source, *delsp, stop));
        stop.LeaveIfSuperseded(source);
    }

    // A text/* part or a report (IsReport), other than the calendar and
    // contact cards that are data for another program; under its own type,
    // or the one given.
    static bool IsText(GMimeObject *object, GMimeContentType *readAs = nullptr)
    {
        GMimeContentType *type = readAs ? readAs : g_mime_object_get_content_type(object);
        if (!type || !(g_mime_content_type_is_type(type, "text", "*") || IsReport(type)))
            return false;
        for (const char *data : {"calendar", "vcard", "x-vcard", "directory"}) {
            if (g_mime_content_type_is_type(type, "text", data))
                return false;
        }
        return true;
    }

    static bool IsAttachment(GMimeObject *object)
    {
        GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(object);
        return disposition && g_mime_content_disposition_is_attachment(disposition);
    }

    // A text (IsText) not given as an attachment.
    static bool IsReadableText(GMimeObject *object, GMimeContentType *readAs = nullptr)
    {
        return IsText(object, readAs) && !IsAttachment(object);
    }

    void WriteMessage(GMimeMessage *message, int depth)
    {
        Write(g_mime_message_get_mime_part(message), depth);
    }

private:
    // A text is set apart from what comes before it by an empty line, and
    // so is the first of a run of attachment lines.
    void StartPiece(bool separate)
    {
        mAfterAttachment = false;
        if (mText.isEmpty())
            return;
        if (!mText.endsWith(u'\n'))
            mText += u"\r\n"_s;
        if (separate && !mText.endsWith(u"\n\r\n"_s))
            mText += u"\r\n"_s;
    }

    void WriteMultipart(GMimeMultipart *multipart, int depth)
    {
        const int count = g_mime_multipart_get_count(multipart);
        if (count == 0) {
            // No boundary line came (or none was declared): the parser keeps
            // everything in the prologue, and that is the text.
            WriteLooseText(g_mime_multipart_get_prologue(multipart));
            WriteLooseText(g_mime_multipart_get_epilogue(multipart));
            return;
        }
        GMimeContentType *type = g_mime_object_get_content_type(GMIME_OBJECT(multipart));
        if (type && g_mime_content_type_is_type(type, "multipart", "alternative")) {
            // The plain part, unless it is blank beside an HTML part or a
            // multipart that holds the text.
            GMimeObject *chosen = nullptr;
            GMimeObject *blankPlain = nullptr;
            for (const char *subtype : {"plain", "html"}) {
                for (int i = 0; i < count && !chosen; ++i) {
                    GMimeObject *part = g_mime_multipart_get_part(multipart, i);
                    GMimeContentType *partType = g_mime_object_get_content_type(part);
                    if (!GMIME_IS_PART(part) || !partType || !g_mime_content_type_is_type(partType, "text", subtype))
                        continue;
                    if (subtype[0] == 'p' && IsBlankText(GMIME_PART(part)))
                        blankPlain = blankPlain ? blankPlain : part;
                    else
                        chosen = part;
                }
            }
            for (int i = 0; i < count && !chosen; ++i) {
                GMimeObject *part = g_mime_multipart_get_part(multipart, i);
                if (GMIME_IS_MULTIPART(part))
                    chosen = part;
            }
            if (!chosen)
                chosen = blankPlain;
            if (chosen) {
                Write(chosen, depth + 1);
                // What the alternatives not shown hold beyond their text
                // follows it: an invitation sent as one of them (as some
                // calendars send it), the attachments of an HTML
                // alternative (as some mailers send a text and an HTML
                // part with the files among it).
                for (int i = 0; i < count; ++i) {
                    GMimeObject *part = g_mime_multipart_get_part(multipart, i);
                    if (part != chosen)
                        WriteHidden(part, depth + 1);
                }
                return;
            }
        }
        for (int i = 0; i < count; ++i)
            Write(g_mime_multipart_get_part(multipart, i), depth + 1);
    }

    void WriteEnclosed(GMimeMessagePart *part, int depth)
    {
        GMimeMessage *message = g_mime_message_part_get_message(part);
        if (!message) {
            WriteAttachment(GMIME_OBJECT(part));
            return;
        }
        StartPiece(true);
        GMimeObject *headers = GMIME_OBJECT(message);
        // The fields the enclosed message has, and an empty line after them.
        bool wroteField = false;
        for (const auto &[name, label] : {std::pair{"From", u"From: "}, std::pair{"Date", u"Date: "},
                                          std::pair{"Subject", u"Subject: "}}) {
            const char *raw = RawHeader(headers, name);
            if (!raw)
                continue;
            wroteField = true;
            mText += QStringView(label);
            mText += ShownHeaderText(Unfolded(raw));
            mText += u"\r\n"_s;
        }
        if (wroteField)
            mText += u"\r\n"_s;
        WriteMessage(message, depth + 1);
    }

    // A part that is not a multipart, an enclosed message or a calendar,
    // under its own type or the one given: a text's text; an attachment's
    // line, and under it the text of a text attachment, since there is no
    // other way to read it here.
    void WritePart(GMimePart *part, GMimeContentType *readAs = nullptr)
    {
        GMimeObject *object = GMIME_OBJECT(part);
        if (!IsText(object, readAs))
            WriteAttachment(object);
        else if (IsAttachment(object))
            WriteTextAttachment(part, readAs);
        else
            WriteText(part, readAs);
    }

    void WriteTextAttachment(GMimePart *part, GMimeContentType *readAs)
    {
        WriteAttachment(GMIME_OBJECT(part));
        WriteText(part, readAs, false);
    }

    // What an alternative not shown holds beyond its text (see
    // WriteMultipart): each attachment as it is written anywhere (its line,
    // a text attachment's text under it), each calendar's summary, each
    // enclosed message; its texts, the alternative's own rendering of the
    // message shown, are left out: a text part that is not an attachment
    // and has no name.
    void WriteHidden(GMimeObject *object, int depth)
    {
        if (!object || mStop.Due(mText.size()))
            return;
        if (depth > CReadableMessage::kMaxDepth) {
            WriteAttachment(object);
        } else if (GMIME_IS_MULTIPART(object) && !IsEncrypted(object)) {
            GMimeMultipart *multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i)
                WriteHidden(g_mime_multipart_get_part(multipart, i), depth + 1);
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            WriteEnclosed(GMIME_MESSAGE_PART(object), depth);
        } else if (IsCalendar(object)) {
            WriteCalendar(GMIME_PART(object));
        } else if (GMIME_IS_PART(object)) {
            GMimePart *part = GMIME_PART(object);
            const CGObjectPtr<GMimeContentType> plain = PlainTypeOfInvalid(object);
            if (!IsReadableText(object, plain.get()))
                WritePart(part, plain.get());
            else if (!PartName(part).isEmpty())
                WriteTextAttachment(part, plain.get());
        } else {
            WriteAttachment(object);
        }
    }

    void WriteEncrypted()
    {
        StartPiece(true);
        mText += EncryptedLine() + u"\r\n"_s;
    }

    // The MIME entity an opaque-signed part holds (RFC 8551 section 3.5.2),
    // under the line that says its signature is not checked, read as any
    // other part; its structure is judged before it is parsed, as a
    // message's is.
    void WriteSigned(QByteArray entity, int depth)
    {
        if (mStop.Superseded()) {
            mStop.LeaveIfSuperseded(entity);
            return;
        }
        StartPiece(true);
        mText += SignedLine() + u"\r\n"_s;
        const QString instead =
            SourceInstead(ParseBudget::Judge(entity, entity), entity, mStop.After(mText.size()));
        if (!instead.isNull()) {
            StartPiece(true);
            mText += instead;
            return;
        }
        {
            // The stream holds the entity, and the parts keep views of it.
            const CGObjectPtr<GMimeStream> stream = ViewStream({CHeldBytes{entity, 0, entity.size()}}, mStop);
            const CGObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
            const CGObjectPtr<GMimeObject> part(g_mime_parser_construct_part(parser.get(), ParserOptions()));
            ++mSignedLevels;
            Write(part.get(), depth + 1);
            --mSignedLevels;
        }
        // The stream and the parts are gone: this is the entity's last hold.
        mStop.LeaveIfSuperseded(entity);
    }

    // The text of part, read under its own type or the one given.
    // Content in no transfer encoding is read where the message is. Plain
    // text read line by line (WriteDecodedLines) is decoded a slice at a
    // time, as its text is made; other content is decoded into one array.
    void WriteText(GMimePart *part, GMimeContentType *readAs = nullptr, bool separate = true)
    {
        QByteArray held;
        const CEncodedContent content = EncodedContentOf(part, held);
        GMimeContentType *type = readAs ? readAs : g_mime_object_get_content_type(GMIME_OBJECT(part));
        if (!CContentBytes::Decodes(content.encoding)) {
            WriteTextBytes(content.bytes, type, separate);
            return;
        }
        if (IsReadByLines(type) && WriteDecodedLines(content, separate))
            return;
        QByteArray decoded = CContentBytes::Whole(content);
        WriteTextBytes(decoded, type, separate);
        mStop.LeaveIfSuperseded(decoded);
    }

    // text/plain, not format=flowed, in a charset read line by line as
    // UTF-8 or windows-1252 (none, US-ASCII, UTF-8 ...): its text is each
    // line's, whatever the lines around it.
    static bool IsReadByLines(GMimeContentType *type)
    {
        if (type && !g_mime_content_type_is_type(type, "text", "plain"))
            return false;
        const char *charset = type ? g_mime_content_type_get_parameter(type, "charset") : nullptr;
        return !FlowedFormat(type) && ConverterForCharset(charset).reader == CCharsetReader::Utf8Lines;
    }

    // Whether a uuencoded block may begin among lines (a begin line is
    // read only with the lines after it, up to its end line).
    static bool MayBeginUuencoded(QByteArrayView lines)
    {
        return lines.startsWith("begin ") || lines.indexOf("\nbegin ") >= 0;
    }

    // Content read by lines (IsReadByLines), decoded a slice at a time and
    // made into text whole lines at a time, until the stop is due, so that
    // no more of it is decoded than its text needs: the text WriteTextBytes
    // makes of it decoded whole. False, with nothing written, when a
    // uuencoded block may begin in it: that is read from the whole.
    bool WriteDecodedLines(const CEncodedContent &content, bool separate)
    {
        StartPiece(separate);
        const CReadingStop stop = mStop.After(mText.size());
        const bool bounded = stop.MaxChars() != CReadingStop::kNoBound;
        QString text;
        QByteArray pending;
        const auto decode = [&](QByteArrayView lines) {
            if (MayBeginUuencoded(lines))
                return false;
            text += DecodeByLineSlices(lines, stop.After(text.size()), DecodeLines);
            return true;
        };
        CContentBytes reader(content, kSliceBytes);
        while (!stop.Due(text.size())) {
            const std::optional<QByteArrayView> slice = reader.Next();
            if (!slice)
                break;
            pending += *slice;
            const qsizetype lineFeed = slice->lastIndexOf('\n');
            qsizetype take = lineFeed < 0 ? 0 : pending.size() - slice->size() + lineFeed + 1;
            // A line with more bytes than its text can need before the bound
            // (three bytes of UTF-8 make one character at most) is cut
            // within them.
            if (take == 0 && bounded && pending.size() > 4 * (stop.MaxChars() - text.size() + 1) + 8)
                take = pending.size();
            if (take == 0)
                continue;
            if (!decode(QByteArrayView(pending).first(take)))
                return false;
            pending.remove(0, take);
        }
        if (!stop.Due(text.size()) && !pending.isEmpty() && !decode(pending))
            return false;
        mText += WithoutNul(std::move(text));
        return true;
    }

    // A calendar's summary lines, if it has any, straight above its
    // attachment line. A calendar summed up already (the same invitation
    // as an alternative and as an attachment) gets its attachment line only.
    void WriteCalendar(GMimePart *part)
    {
        const QStringList lines = CalendarLines(part);
        if (!lines.isEmpty() && !mCalendarsShown.contains(lines)) {
            mCalendarsShown.append(lines);
            StartPiece(true);
            mText += lines.join(u"\r\n"_s) + u"\r\n"_s;
            // No empty line between them and the attachment line.
            mAfterAttachment = true;
        }
        WriteAttachment(GMIME_OBJECT(part));
    }

    // Raw text outside any part. The parser keeps it with its line ends as
    // bare LF: they are given back as CR LF, like the rest of the body.
    void WriteLooseText(const char *text)
    {
        if (!text || !*text)
            return;
        StartPiece(true);
        QString loose = DecodeLines(QByteArrayView(text));
        if (!loose.contains(u'\r'))
            loose.replace(u'\n', u"\r\n"_s);
        mText += WithoutNul(std::move(loose));
    }

    void WriteAttachment(GMimeObject *object)
    {
        StartPiece(!mAfterAttachment);
        QStringList facts;
        if (GMIME_IS_PART(object)) {
            const QString name = PartName(GMIME_PART(object));
            if (!name.isEmpty())
                facts << name;
        }
        facts << MimeType(object);
        if (GMIME_IS_PART(object))
            facts << SizeText(ContentSize(GMIME_PART(object)));
        mText += AttachmentLine(facts);
        mAfterAttachment = true;
    }

    // Opaque-signed parts inside each other that are opened, at most: each
    // holds its content decoded while the ones inside it are read.
    static constexpr int kMaxSignedLevels = 3;

    CReadingStop mStop;
    QString mText;
    // The opaque-signed parts being read, one inside the other.
    int mSignedLevels = 0;
    // Whether the last piece written is an attachment line.
    bool mAfterAttachment = false;
    // The summaries of the calendars written.
    QList<QStringList> mCalendarsShown;
};

// Whether a header field of this name shapes the MIME structure.
bool IsMimeField(QByteArrayView name)
{
    static constexpr QByteArrayView kContent("content-");
    return name.compare("mime-version", Qt::CaseInsensitive) == 0
           || (name.size() > kContent.size()
               && name.first(kContent.size()).compare(kContent, Qt::CaseInsensitive) == 0);
}

// The MIME-Version and Content-* fields of a header block, folded lines
// with them, each line ended by CR LF or LF, and then the empty line that
// ends a header block. The other fields (From, Subject ...) are left to the
// caller: the parser would decode their encoded words, which costs time
// and is not needed for the body.
QByteArray MimeHeaderBlock(QByteArrayView header)
{
    QByteArray kept;
    bool keeping = false;
    ForEachLine(header, [&](QByteArrayView line) {
        if (line[0] != ' ' && line[0] != '\t') {
            const qsizetype colon = line.indexOf(':');
            keeping = colon > 0 && IsMimeField(line.first(colon).trimmed());
        }
        if (keeping) {
            kept += line;
            if (!line.endsWith('\n'))
                kept += "\r\n";
        }
    });
    return kept + "\r\n";
}

// A field: "Name: value", white space allowed before the colon, the name
// printable ASCII.
bool IsField(QByteArrayView line)
{
    qsizetype at = 0;
    while (at < line.size() && line[at] > ' ' && line[at] < 0x7f && line[at] != ':')
        ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at < line.size() && line[at] == ':';
}

// A line of a header block: a field, the fold of one (it starts with white
// space), or an mbox "From " line.
bool IsHeaderLine(QByteArrayView line)
{
    return line.startsWith(' ') || line.startsWith('\t') || line.startsWith("From ") || IsField(line);
}

// The line of bytes that starts at at, without its line break, and where
// the next one starts.
QByteArrayView LineAt(QByteArrayView bytes, qsizetype at, qsizetype &next)
{
    const qsizetype lineFeed = bytes.indexOf('\n', at);
    next = lineFeed < 0 ? bytes.size() : lineFeed + 1;
    QByteArrayView line = bytes.sliced(at, next - at);
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Where the first field (IsField) among the lines of header from at on
// starts, or -1 when an empty line, a line that begins with "--" (a
// boundary: the body's structure has begun) or the end comes first.
qsizetype NextField(QByteArrayView header, qsizetype at)
{
    while (at < header.size()) {
        qsizetype next = 0;
        const QByteArrayView line = LineAt(header, at, next);
        if (line.isEmpty() || line.startsWith("--"))
            return -1;
        if (IsField(line))
            return at;
        at = next;
    }
    return -1;
}

// Where a header block ends, as a reader reads it, when that is inside
// the store's Headers: at an empty line of LF alone; or at a line that is
// not a header line (IsHeaderLine), which then opens the body, as some
// mailers write a multipart with no empty line between its fields and its
// preamble, when no field follows it before a boundary. A line that is no
// field with fields after it (a fold that lost its white space, a name of
// 8-bit bytes) is passed over, and the fields after it still count.
// Nothing when the store's Headers are the header block.
struct CHeaderEnd {
    qsizetype headerSize = 0;
    qsizetype bodyStart = 0;
};
std::optional<CHeaderEnd> HeaderEndWithin(QByteArrayView header)
{
    // The lines that are no field before here are passed over: a field
    // follows them. Each line is looked at twice at most.
    qsizetype passedUntil = 0;
    qsizetype at = 0;
    while (at < header.size()) {
        qsizetype next = 0;
        const QByteArrayView line = LineAt(header, at, next);
        if (line.isEmpty())
            return CHeaderEnd{at, next};
        if (at >= passedUntil && !IsHeaderLine(line)) {
            const qsizetype field = line.startsWith("--") ? -1 : NextField(header, next);
            if (field < 0)
                return CHeaderEnd{at, at};
            passedUntil = field;
        }
        at = next;
    }
    return std::nullopt;
}

} // namespace

QString CReadableMessage::DecodeHeaderText(const QString &value)
{
    if (!value.contains(u"=?"_s))
        return WithoutControls(WithC1AsWindows1252(value));
    return ShownHeaderText(value);
}

QString CReadableMessage::DecodeCharset(QByteArrayView bytes, const char *charset)
{
    return DecodeInCharset(bytes, charset);
}

// A single text part in no transfer encoding: its body is its content. A
// text/plain part, or another readable text whose Content-Type is valid.
bool IsTextAsItTravels(GMimeObject *top)
{
    if (!GMIME_IS_PART(top) || GMIME_IS_MULTIPART(top) || GMIME_IS_MESSAGE_PART(top))
        return false;
    GMimeContentType *type = g_mime_object_get_content_type(top);
    if (type && !g_mime_content_type_is_type(type, "text", "plain")
        && !(g_mime_content_type_is_type(type, "text", "*") && !PlainTypeOfInvalid(top)))
        return false;
    switch (g_mime_part_get_content_encoding(GMIME_PART(top))) {
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
        return CBodyWriter::IsReadableText(top);
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE:
        return false;
    }
    return false;
}

QString CReadableMessage::Body() const
{
    return Body(CReadingStop());
}

QString CReadableMessage::Body(const CReadingStop &stop) const
{
    GMimeParserOptions *options = ParserOptions();
    CMessage::RawBodyRef body = mMessage.RawBody();
    const QByteArray header = mMessage.RawHeaderBytes();
    QByteArrayView fields = header;
    if (const std::optional<CHeaderEnd> end = HeaderEndWithin(header)) {
        // The rest of the message is the body, when it is the bytes that
        // follow the header block (always, unless a text was set).
        const QByteArray bytes = mMessage.RawBytes();
        if (bytes.startsWith(header)) {
            fields = fields.first(end->headerSize);
            body = {bytes, end->bodyStart};
        }
    }
    const QByteArray head = MimeHeaderBlock(fields);
    // Most mail is one text part as it travels. The header block alone says
    // so, and then the body is read as it is, never parsed, however large.
    {
        const CGObjectPtr<GMimeStream> stream(
            g_mime_stream_mem_new_with_buffer(head.constData(), static_cast<std::size_t>(head.size())));
        const CGObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
        const CGObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
        GMimeObject *top = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
        if (top && IsTextAsItTravels(top)) {
            CBodyWriter writer(stop);
            writer.WriteTextBytes(body.View(), g_mime_object_get_content_type(top));
            return writer.Take();
        }
    }
    if (stop.Superseded())
        return {};

    if (QString instead = SourceInstead(ParseBudget::Judge(mMessage.RawBytes(), body.View()), body.View(), stop);
        !instead.isNull())
        return instead;

    // The body under the MIME fields alone, read where the store keeps it;
    // the parse ends at its next read once stop is superseded.
    const CGObjectPtr<GMimeStream> stream = ViewStream(
        {CHeldBytes{head, 0, head.size()}, CHeldBytes{body.holder, body.start, body.holder.size() - body.start}}, stop);
    const CGObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    const CGObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    if (!message)
        return WithoutNul(DecodeByLineSlices(body.View(), stop, DecodeLines));
    CBodyWriter writer(stop);
    writer.WriteMessage(message.get(), 0);
    return writer.Take();
}
