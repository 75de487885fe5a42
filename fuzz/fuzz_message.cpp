// libFuzzer target: the header parser, the byte decoding and the reading
// layer, fed any bytes: CreateFromText, CreateFromHeaderText,
// CreateFromBytes, DecodeMessageBytes, CReadableMessage, DecodeEncodedWords.
//
// The first byte picks how the rest becomes characters: as message bytes
// through DecodeMessageBytes (what the retrieval does), or as raw 16-bit
// characters, lone surrogates and all (what a caller holding any QString
// may pass). Both parsers run on the text and their results are checked
// against what the header promises.

#include "message/cerrorrecord.h"
#include "message/cmessage.h"
#include "reading/charsettext.h"
#include "reading/creadablemessage.h"
#include "reading/encodedwords.h"
#include "message/messagetext.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// A broken promise: say which, and stop so that libFuzzer keeps the input.
void Fail(int line)
{
    std::fprintf(stderr, "%s:%d: requirement failed\n", __FILE__, line);
    std::abort();
}
#define Require(condition) ((condition) ? void() : Fail(__LINE__))

// The promises CreateFromText and CreateFromHeaderText both keep: the text is
// held unchanged, Size follows it, Headers is a leading part of it and
// MessageBody a trailing one.
void CheckParsed(const CMessage &message, const QString &text)
{
    Require(message.MessageText() == text);
    Require(message.Size() == text.size());
    Require(text.startsWith(message.Headers()));
    Require(text.endsWith(message.MessageBody()));
    Require(message.Headers().size() + message.MessageBody().size() <= text.size());
    for (const CMessage::FieldInfo &info : CMessage::Fields()) {
        if (info.headerName.empty())
            continue;
        const QString value = message.Get(info.field);
        // A value is taken from one (unfolded) header line: trimmed of
        // spaces, and never holding a line break.
        Require(!value.startsWith(u' ') && !value.endsWith(u' '));
        Require(!value.contains(u"\r\n"_s));
    }
}

// Whether each line of a header block is a field (white space allowed
// before the colon), the fold of one, or an mbox "From " line: then the
// reading layer's header block is the store's.
bool AllHeaderLines(const QString &headers)
{
    static const QRegularExpression kHeaderLine(u"^(From |[!-9;-~]*[ \t]*:|[ \t])"_s);
    if (headers.isEmpty())
        return true;
    for (QString line : headers.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty() || !kHeaderLine.match(line).hasMatch())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool raw16 = data[0] & 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype length = static_cast<qsizetype>(size - 1);

    QString text;
    if (raw16) {
        text.resize(length / 2);
        std::memcpy(text.data(), bytes, static_cast<std::size_t>(text.size()) * sizeof(char16_t));
    } else {
        const QByteArrayView view(bytes, length);
        text = DecodeMessageBytes(view);
        // No byte is lost or replaced: Latin-1 text round-trips exactly,
        // valid UTF-8 text too.
        if (view.isValidUtf8())
            Require(text.toUtf8() == view);
        else
            Require(text.toLatin1() == view);
    }

    CMessage message;
    message.setSubject(u"before"_s);
    // A text that opens with CR LF has no header fields and its body follows.
    const bool noHeaders = text.startsWith(u"\r\n"_s);
    const bool hasEmptyLine = noHeaders || text.contains(u"\r\n\r\n"_s);
    try {
        message.CreateFromText(text);
        Require(hasEmptyLine);
        CheckParsed(message, text);
        Require(message.Headers() == (noHeaders ? QString() : text.first(text.indexOf(u"\r\n\r\n"_s))));
    } catch (const CErrorRecord &error) {
        Require(!hasEmptyLine);
        Require(error.Number() == MessageErrors::InvalidMessageFormat);
        // Nothing changed.
        Require(message.Subject() == u"before"_s);
        Require(message.MessageText().isEmpty());
    }

    CMessage headersOnly;
    headersOnly.CreateFromHeaderText(text);
    CheckParsed(headersOnly, text);
    Require(headersOnly.MessageBody().isEmpty());

    // Made from the bytes themselves, a message reads the same as one made
    // from their decoded text.
    if (!raw16) {
        CMessage fromBytes;
        fromBytes.CreateFromBytes(QByteArray(bytes, length));
        CMessage same;
        if (hasEmptyLine)
            same.CreateFromText(text);
        else
            same.CreateFromHeaderText(text);
        // Each header field is read as UTF-8 or Latin-1 on its own bytes:
        // the same as the whole text when that is all UTF-8.
        const bool utf8 = QByteArrayView(bytes, length).isValidUtf8();
        for (const CMessage::FieldInfo &info : CMessage::Fields()) {
            if (utf8 || info.headerName.empty())
                Require(fromBytes.Get(info.field) == same.Get(info.field));
        }
        Require(fromBytes.Size() == same.Size());
        Require(fromBytes.RawBytes() == QByteArrayView(bytes, length));

        // The reading layer gives a text for any bytes; a value with no
        // encoded word reads as it is, U+0080 to U+009F as windows-1252,
        // its control characters as spaces.
        const CReadableMessage readable(fromBytes);
        const QString body = readable.Body();
        // With no MIME header in its header block, every line of that block
        // a header line, no uuencoded block and all of it UTF-8, a message
        // reads as its MessageBody, each NUL as U+FFFD; no NUL is ever read.
        if (utf8 && !fromBytes.Headers().contains(u"content-"_s, Qt::CaseInsensitive)
            && AllHeaderLines(fromBytes.Headers()) && !fromBytes.MessageBody().contains(u"begin "_s)) {
            QString expected = fromBytes.MessageBody();
            expected.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
            Require(body == expected);
        }
        Require(!body.contains(QChar(u'\0')));
        const QString subject = readable.Subject();
        if (!fromBytes.Subject().contains(u"=?"_s)) {
            QString expected = WithC1AsWindows1252(fromBytes.Subject());
            for (QChar &c : expected) {
                if (BreaksOrTurnsLine(c))
                    c = u' ';
            }
            Require(subject == expected);
        }
        // A decoded value shows on one line, however its words decode.
        const QString from = readable.From();
        for (const QString &shown : {subject, from})
            Require(!shown.contains(u'\n') && !shown.contains(u'\r') && !shown.contains(u'\t'));
        // The encoded-word decoder alone, on the raw text: any text gives
        // a result, and one with no "=?" is that text.
        const QStringView sample = QStringView(text).first(std::min<qsizetype>(text.size(), 1 << 16));
        const QString words = DecodeEncodedWords(sample);
        if (!sample.contains(u"=?"_s))
            Require(words == sample);
        // Setting a field afterwards changes that field only.
        fromBytes.setMessageText(u"x"_s);
        Require(fromBytes.Headers() == same.Headers() && fromBytes.MessageBody() == same.MessageBody());
        Require(fromBytes.Size() == 1);
    }

    // Setting the text later keeps what the parser found.
    const QString headers = message.Headers();
    const QString body = message.MessageBody();
    message.setMessageText(u"x"_s);
    Require(message.Headers() == headers && message.MessageBody() == body);
    return 0;
}
