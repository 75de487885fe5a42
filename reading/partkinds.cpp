/*
 * Sorts MIME parts into kinds that need their own reading (encrypted, perhaps signed, report,
 * flowed, blank, calendar) and makes the text or bytes some of them are shown from. The type tests
 * go by headers alone, while Pkcs7Content, IsBlankText and CalendarLines also decode the content.
 * IsEncrypted and MayBeOpaqueSigned can both hold for one part, a pkcs7-mime one named .p7m with
 * no smime-type, and then only Pkcs7Content, which reads the bytes, can settle it. No state is
 * kept between calls.
 */
#include "reading/partkinds.h"

#include "reading/calendartext.h"
#include "reading/charsettext.h"
#include "reading/contentbytes.h"
#include "reading/gmimeobjects.h"
#include "reading/viewstream.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// Works on the raw header, not GMime's parsed type. Null means either a valid type or no
// Content-Type header.
CGObjectPtr<GMimeContentType> PlainTypeOfInvalid(GMimeObject *object)
{
    const char *raw = g_mime_object_get_header(object, "Content-Type");
    if (!raw)
        return nullptr;
    const QByteArrayView value(raw);
    const qsizetype semicolon = value.indexOf(';');
    const QByteArrayView type = (semicolon < 0 ? value : value.first(semicolon)).trimmed();
    const qsizetype slash = type.indexOf('/');
    if (slash > 0 && !type.sliced(slash + 1).trimmed().isEmpty() && !type.first(slash).trimmed().isEmpty())
        return nullptr;
    // The slice starts at the semicolon itself, so "text; charset=us-ascii" becomes "text/plain;
    // charset=us-ascii".
    const QByteArray plain = "text/plain" + (semicolon < 0 ? QByteArray() : value.sliced(semicolon).toByteArray());
    return CGObjectPtr<GMimeContentType>(g_mime_content_type_parse(ParserOptions(), plain.constData()));
}

namespace {

bool IsPkcs7Mime(GMimeContentType *type)
{
    return type
           && (g_mime_content_type_is_type(type, "application", "pkcs7-mime")
               || g_mime_content_type_is_type(type, "application", "x-pkcs7-mime"));
}

// False for null, so a part without smime-type is not ruled out by MayBeOpaqueSigned.
bool NamesEnvelopedData(const char *smimeType)
{
    return smimeType
           && (g_ascii_strcasecmp(smimeType, "enveloped-data") == 0
               || g_ascii_strcasecmp(smimeType, "authenticated-enveloped-data") == 0);
}

} // namespace

bool IsEncrypted(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (!type)
        return false;
    if (g_mime_content_type_is_type(type, "multipart", "encrypted"))
        return true;
    if (!IsPkcs7Mime(type))
        return false;
    // A smime-type, when present, decides alone: signed-data in a file named "smime.p7m" is not
    // encrypted. The name counts only without one.
    if (const char *smimeType = g_mime_content_type_get_parameter(type, "smime-type"))
        return NamesEnvelopedData(smimeType);
    const char *name = GMIME_IS_PART(object) ? g_mime_part_get_filename(GMIME_PART(object)) : nullptr;
    return name && QByteArray(name).trimmed().toLower().endsWith(".p7m");
}

QString EncryptedLine()
{
    return u"[This message is encrypted and cannot be read here.]"_s;
}

bool MayBeOpaqueSigned(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    // IsPkcs7Mime is false for a null type, so it must come before the parameter lookup.
    return GMIME_IS_PART(object) && IsPkcs7Mime(type)
           && !NamesEnvelopedData(g_mime_content_type_get_parameter(type, "smime-type"));
}

std::optional<CCmsContent> Pkcs7Content(GMimeObject *object, const CReadingStop &stop)
{
    if (!MayBeOpaqueSigned(object))
        return std::nullopt;
    QByteArray held;
    std::optional<QByteArray> der = CContentBytes::Whole(EncodedContentOf(GMIME_PART(object), held), stop);
    if (!der || stop.Superseded())
        return std::nullopt;
    CCmsContent cms = ReadCmsContent(*der, stop);
    // Done once ReadCmsContent has finished with the bytes and before the return that would free
    // them here. Unless superseded, der stays as it is.
    stop.LeaveIfSuperseded(*der);
    if (stop.Superseded())
        return std::nullopt;
    return cms;
}

QString SignedLine()
{
    return u"[This message is signed; the signature is not checked.]"_s;
}

// GMime compares types without regard to case. The multipart/report that encloses such a part does
// not match.
bool IsReport(GMimeContentType *type)
{
    for (const char *report : {"delivery-status", "disposition-notification", "global-delivery-status",
                               "global-disposition-notification"}) {
        if (g_mime_content_type_is_type(type, "message", report))
            return true;
    }
    return false;
}

// Takes no stop, so the content is decoded to its end, unlike in Pkcs7Content.
QByteArray DecodedContent(GMimePart *part)
{
    QByteArray held;
    return CContentBytes::Whole(EncodedContentOf(part, held));
}

bool IsBlankText(GMimePart *part)
{
    const auto asciiSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    // A byte of ASCII text other than white space settles it, in whichever
    // slice it comes; only a part of white space and 8-bit bytes (the
    // no-break space some senders leave alone in it) is read in its charset.
    const auto asciiText = [&](char c) { return !asciiSpace(c) && static_cast<unsigned char>(c) < 0x80; };
    QByteArray held;
    const CEncodedContent content = EncodedContentOf(part, held);
    bool allSpace = true;
    CContentBytes reader(content, kSliceBytes);
    while (const std::optional<QByteArrayView> slice = reader.Next()) {
        if (std::any_of(slice->cbegin(), slice->cend(), asciiText))
            return false;
        allSpace = allSpace && std::all_of(slice->cbegin(), slice->cend(), asciiSpace);
    }
    // Also the way out for an empty part, which yields no slice to clear allSpace.
    if (allSpace)
        return true;
    const char *charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    // Reached only when 8-bit bytes were seen and no ASCII text. In ISO-8859-1, the bytes A0 0D 0A
    // decode to a no-break space and a line break, so the part is blank; E9 would decode to a
    // letter, so it is not.
    const QString text = DecodeInCharset(CContentBytes::Whole(content), charset);
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

std::optional<CFlowedDelSp> FlowedFormat(GMimeContentType *type)
{
    if (!type || !g_mime_content_type_is_type(type, "text", "plain"))
        return std::nullopt;
    const char *format = g_mime_content_type_get_parameter(type, "format");
    if (!format || g_ascii_strcasecmp(format, "flowed") != 0)
        return std::nullopt;
    const char *delsp = g_mime_content_type_get_parameter(type, "delsp");
    // A missing delsp, or any value but "yes", gives No; nullopt is kept for text that is not
    // flowed.
    return delsp && g_ascii_strcasecmp(delsp, "yes") == 0 ? CFlowedDelSp::Yes : CFlowedDelSp::No;
}

bool IsCalendar(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    return GMIME_IS_PART(object) && type
           && (g_mime_content_type_is_type(type, "text", "calendar")
               || g_mime_content_type_is_type(type, "application", "ics"));
}

QStringList CalendarLines(GMimePart *part)
{
    // A transfer encoding never makes a text longer (base64 carries three
    // bytes in four characters): a part that travels as more than twice the
    // bound is refused before it is decoded.
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    GMimeStream *stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    // GMime gives -1 for a length it cannot tell, which passes this test and leaves the bound to
    // the check after decoding.
    if (stream && g_mime_stream_length(stream) > 2 * CalendarText::kMaxCalendarBytes)
        return {CalendarText::TooLargeLine()};
    const char *charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    const QByteArray utf8 = DecodeInCharset(DecodedContent(part), charset).toUtf8();
    // Measured again as UTF-8, since that may be longer than the part's own bytes: a Latin-1 "é"
    // grows from one byte to two. A text of exactly the bound is still summarized.
    if (utf8.size() > CalendarText::kMaxCalendarBytes)
        return {CalendarText::TooLargeLine()};
    return CalendarText::Summary(utf8);
}
