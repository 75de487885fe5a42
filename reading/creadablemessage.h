#pragma once

#include "message/cmessage.h"
#include "reading/parsebudget.h"
#include "reading/readingstop.h"

#include <QByteArray>
#include <QString>

// A message as a person reads it, made from the bytes a CMessage keeps; the
// message itself is not changed. MIME (RFC 2045 to 2049) is read by GMime.
//
// - From and Subject (DecodeHeaderText): RFC 2047 encoded words decoded
//   word by word (see DecodeEncodedWords: adjacent words of one charset
//   joined as bytes, white space between adjacent encoded words dropped,
//   section 6.2; a malformed encoded word stays as typed). The values are
//   unfolded already; the TAB a fold leaves, and any other control
//   character, reads as a space. Only the first kMaxHeaderChars characters
//   are decoded.
// - Body: the text of the message.
//   - multipart/alternative: its text/plain part unless that is blank
//     (IsBlankText), else its text/html part as text, else its first
//     multipart, else the blank plain part; then what the others hold
//     beyond their texts: each calendar's summary, each attachment (a part
//     that is not text, or a text given as an attachment or with a name),
//     each enclosed message, as they are written anywhere; their text
//     parts are left out;
//   - multipart/encrypted and S/MIME enveloped data (IsEncrypted): one
//     line saying the message is encrypted;
//   - S/MIME opaque-signed data (application/pkcs7-mime or x-pkcs7-mime
//     whose DER or BER holds a SignedData with its content, Pkcs7Content,
//     whatever its smime-type says unless that names enveloped data): one
//     line saying the signature is not checked, then the MIME entity
//     inside read as any part, its structure judged first as a message's
//     is (below); three levels of these inside each other at most, the
//     next one an attachment. Its DER holding EnvelopedData: the
//     encrypted line;
//   - other multiparts (mixed, related, signed ...): their parts in order;
//     a multipart in which no boundary line comes (or with no boundary
//     declared) has no parts: its text as it travels, read as below;
//   - a text/* part (text/plain, text/html, text/x-diff, text/enriched ...;
//     but text/calendar, text/vcard, text/x-vcard and text/directory are
//     attachments): its text, transfer encoding decoded, charset
//     converted, text/html made into text (see HtmlToText), text/enriched
//     read for its text (EnrichedToText), each uuencoded block of
//     text/plain as its line "[Attachment: name, size]"
//     (NextUuencodedBlock), format=flowed text/plain joined
//     (FlowedToText), any other subtype as it is; so are a delivery-status
//     or disposition-notification report (IsReport), and a part whose
//     Content-Type is invalid, read as text/plain (PlainTypeOfInvalid). One
//     given as an attachment has its attachment line, then its text
//     straight under it;
//   - a calendar (IsCalendar): its summary lines (CalendarText), each
//     calendar's once, above its attachment line; every other part: one line such as
//     "[Attachment: report.pdf, application/pdf, 1.2 MB]", its name from
//     Content-Disposition or Content-Type (RFC 2231 names decoded by GMime,
//     RFC 2047 words in a name word by word, control characters read as
//     spaces), its size told from its encoded length: it is never decoded;
//   - message/rfc822: the enclosed message's From, Date and Subject lines,
//     those it has, unfolded, each cut at kMaxHeaderChars and decoded as
//     DecodeHeaderText decodes, an empty line after them, then its body,
//     read in the same way;
//   - parts nested deeper than kMaxDepth are shown as attachments.
//   Each charset is read by the converter its label names (charsetlabels.h:
//   as browsers read it; ISO-8859-1 as windows-1252, its superset that such
//   text most often is). Text with no charset, US-ASCII or UTF-8 declared,
//   or a charset that iconv does not know is read line by line as UTF-8
//   when the line is valid UTF-8, else as windows-1252; a byte that is
//   invalid in its declared charset is read as Latin-1, and past some
//   thousands of those in one text the rest of it is read line by line as
//   above. No byte is dropped; a NUL reads as U+FFFD, since it would end
//   the text for whatever takes it as a C string (the accessibility bus).
//
//   A message with no MIME structure and no transfer encoding (a plain text
//   body, charset undeclared, US-ASCII or UTF-8) reads as its body, line by
//   line as above, its uuencoded blocks as their lines: when the message is
//   all UTF-8 or all ASCII, that is MessageBody exactly but for those and
//   its NULs, unless its header block ends early (below).
//
// The header block is read as it ends for a reader, which may be before the
// store's split (inside CMessage::Headers): at an empty line (LF alone
// too), the body after it; or at the first line that is not a field (a
// name of printable ASCII, white space allowed before the colon), the fold
// of one or an mbox "From " line, which opens the body when no field
// follows it before a line that begins with "--": some mailers write no
// empty line between the fields and a multipart's preamble. A line that
// is no field with fields after it (a fold that lost its white space, a
// name in 8-bit bytes) is passed over. The body is parsed under the
// MIME-Version and Content-* fields of that block alone: the top-level
// From, Subject and the rest never reach the parser.
//
// Any bytes give a result; nothing is fetched and nothing is thrown. Time is
// linear in the size of the message: before the structure is parsed, one
// pass (ParseBudget) counts what the parser acts on, its Content-Type fields (the name in
// any case, white space allowed before the colon), their boundary
// parameters (B) and the lines that begin with "--" (D). A message with more
// than kMaxStructureLines Content-Type fields, or whose B x D or B x B
// passes kStructureBudget, or whose body holds more than kMaxEncodedWords
// "=?" (the parser decodes the encoded words of enclosed messages' header
// fields as it reads them), is shown as its body as it travels, read line by
// line as above, under a line saying why.
class CReadableMessage
{
public:
    static constexpr int kMaxDepth = 32;
    static constexpr qsizetype kMaxStructureLines = ParseBudget::kMaxStructureLines;
    static constexpr qint64 kStructureBudget = ParseBudget::kStructureBudget;
    static constexpr qsizetype kMaxHeaderChars = 16384;
    static constexpr qsizetype kMaxEncodedWords = ParseBudget::kMaxEncodedWords;

    // message must outlive this object.
    explicit CReadableMessage(const CMessage &message) : mMessage(message) {}

    // DecodeHeaderText of the message's From and Subject.
    [[nodiscard]] QString From() const { return DecodeHeaderText(mMessage.From()); }
    [[nodiscard]] QString Subject() const { return DecodeHeaderText(mMessage.Subject()); }
    // Made anew on each call.
    [[nodiscard]] QString Body() const;
    // The same, made until stop is due (see CReadingStop): up to its bound,
    // and to no end once superseded.
    [[nodiscard]] QString Body(const CReadingStop &stop) const;

    // The header value to show (the list's From and Subject cells): an
    // unstructured value with its encoded words decoded (RFC 2047) and its
    // control characters (a TAB above all) read as spaces, so that it shows
    // on one line. Raw 8-bit text that the store read as Latin-1 (it is not
    // UTF-8) is read as windows-1252: the characters U+0080 to U+009F are
    // its curly quotes, dashes and euro sign. A value holding no "=?" is
    // returned whole, only those characters changed. Only what can be shown is
    // decoded: of a value longer than kMaxHeaderChars, the characters up to
    // the last white space among its first kMaxHeaderChars, then " \u2026"
    // (an ellipsis) for what is left out.
    [[nodiscard]] static QString DecodeHeaderText(const QString &value);

    // Bytes of text in charset (empty or null: none declared), as above.
    [[nodiscard]] static QString DecodeCharset(QByteArrayView bytes, const char *charset);

private:
    const CMessage &mMessage;
};
