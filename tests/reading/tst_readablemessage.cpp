/*
 * Feeds whole messages, from fixture files or built in place, to CReadableMessage and compares the
 * sender, subject and body text a reader would get. FromBytes parses the bytes into a CMessage, a
 * CReadableMessage is made on it, and its accessors give the strings to compare; some tests call
 * DecodeHeaderText, DecodeCharset or HtmlDeclaredCharset directly. The tables move from real mail
 * shapes to single rules and then to input that costs much time or memory if handled badly.
 * Expected event times depend on the time zone that initTestCase sets, which Qt Test runs before
 * the rest.
 */
#include "message/cmessage.h"
#include "reading/charsettext.h"
#include "reading/creadablemessage.h"
#include "reading/htmlprescan.h"
#include "tests/reading/cmstestdata.h"
#include "tests/support/sourcefiles.h"

#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Takes the bytes by value and moves them on, so a test that still needs its array passes a copy.
// The result owns the message; in a call such as CReadableMessage(*FromBytes(bytes)).Body() it
// lives until the whole expression ends, so the reader does not outlast its message there.
CMessagePtr FromBytes(QByteArray bytes)
{
    auto message = std::make_shared<CMessage>();
    message->CreateFromBytes(std::move(bytes));
    return message;
}

// Lines joined with CR LF, each ended by one.
QString Lines(const QStringList &lines)
{
    // join puts an end between lines and the last one is added here, so a list of one empty string
    // gives a lone CR LF. An empty QString inside a list makes an empty line: "a", "", "b" becomes
    // a CR LF CR LF b CR LF. Texts expected to end otherwise are appended outside this call.
    return lines.join(u"\r\n"_s) + u"\r\n"_s;
}

// A message whose one part is an S/MIME part (application/pkcs7-mime,
// smime-type as given) of der, in base64.
QByteArray Pkcs7Message(const QByteArray &der, const QByteArray &smimeType = "signed-data")
{
    // The name smime.p7m is always given, so it turns up in the attachment line when the part
    // cannot be opened. The base64 is one unbroken line, however long der is.
    return "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=" + smimeType
           + "; name=smime.p7m\r\nContent-Transfer-Encoding: base64\r\n\r\n" + der.toBase64() + "\r\n";
}

// The size is reserved once, so building tens of megabytes does not grow and copy the array again
// and again. A piece given as a literal ends at its first NUL.
QByteArray Repeated(QByteArrayView piece, qsizetype count)
{
    QByteArray out;
    out.reserve(piece.size() * count);
    for (qsizetype i = 0; i < count; ++i)
        out += piece;
    return out;
}

} // namespace

// Qt Test runs initTestCase once before the others, then each test slot, calling the slot of the
// same name with _data first to get its rows. The pairing is by name alone: a test renamed without
// its table has no row to fetch from.
class TestReadableMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsRealShapes_data();
    void readsRealShapes();
    void plainMessagesReadAsTheirBody_data();
    void plainMessagesReadAsTheirBody();
    void decodesHeaderWords_data();
    void decodesHeaderWords();
    void decidesCharsetPerLine();
    void findsHtmlCharset_data();
    void findsHtmlCharset();
    void readsHtmlInItsCharset_data();
    void readsHtmlInItsCharset();
    void readsStructure_data();
    void readsStructure();
    void boundsNesting();
    void survivesHostileMessages_data();
    void survivesHostileMessages();
};

// Local time is Central European time in every run, whatever the
// machine's zone: a POSIX rule, which needs no zone files.
void TestReadableMessage::initTestCase()
{
    // The variable must be set before tzset, which makes the C library read it again. The rule is
    // CET at UTC+1 and CEST at UTC+2, with summer time from the last Sunday of March to the last
    // Sunday of October, so the rows below expect CEST for 1 June 2027 and CET for 1 March 2027.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
}

void TestReadableMessage::readsRealShapes_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");

    QTest::newRow("alternative: the plain part") << u"mime/alternative.eml"_s << u"Ann <ann@example.org>"_s
                                                 << u"Lunch"_s << u"Lunch at noon?"_s;
    // The files sent among the HTML alternative's parts are not in the
    // plain one: their lines follow its text, the HTML parts do not.
    QTest::newRow("alternative: the plain part, then the PDF among the HTML parts")
        << u"mime/alternative-mixed-pdf.eml"_s << u"Ann <ann@example.org>"_s << u"The contract"_s
        << Lines({u"Here is the contract."_s, QString(), u"Ann"_s, QString(),
                  u"[Attachment: contract.pdf, application/pdf, 20 bytes]"_s});
    QTest::newRow("alternative: the plain part, then the photo of the related HTML")
        << u"mime/alternative-related-photo.eml"_s << u"Ben <ben@example.org>"_s << u"The view"_s
        << Lines({u"The view from the top."_s, QString(), u"[Attachment: IMG_0042.jpeg, image/jpeg, 26 bytes]"_s});
    // The fields end at the first line that is not one: the multipart's
    // preamble, here.
    QTest::newRow("a line that is no field ends the header block")
        << u"mime/header-no-empty-line.eml"_s << u"Kai <kai@example.org>"_s << u"Photos"_s
        << Lines({u"The plain text."_s});
    // The text under the attachment line is expected with bare LF ends, so it is appended between
    // two Lines calls, which would ask for CR LF.
    QTest::newRow("a text attachment: its line, its text under it")
        << u"mime/text-attachment.eml"_s << u"Lea <lea@example.org>"_s << u"The build log"_s
        << (Lines({u"The log of last night's build."_s, QString(), u"[Attachment: build.log, text/plain, 65 bytes]"_s})
            + u"[build] step 1 of 2: ok\n[build] step 2 of 2: failed \u2014 see above\n"_s
            + Lines({QString(), u"[Attachment: core, application/octet-stream, 8 bytes]"_s}));
    QTest::newRow("html only") << u"mime/html-only.eml"_s << u"Shop <news@shop.example>"_s << u"Offers"_s
                               << Lines({u"This week"_s, u""_s, u"Tea & cake,\u00a0half price."_s, u""_s,
                                         u"* Green tea"_s, u"* Lemon cake"_s, u""_s,
                                         u"See all offers (https://shop.example/offers)"_s});
    QTest::newRow("base64 utf-8") << u"mime/base64-utf8.eml"_s << u"Jan <jan@example.de>"_s << u"Gruss"_s
                                  << u"Grüße aus Köln — bis bald.\n"_s;
    // Caf=E9 in the subject stays as written: it is not an encoded word, and a quoted-printable
    // transfer encoding applies to the body alone.
    QTest::newRow("quoted-printable latin-1, soft line break")
        << u"mime/qp-latin1.eml"_s << u"Zoe <zoe@example.fr>"_s << u"Caf=E9"_s
        << Lines({u"Un café crème, s'il vous plaît. Cette ligne est longue et se poursuit après un saut doux."_s});
    QTest::newRow("windows-1251") << u"mime/windows-1251.eml"_s << u"Ivan <ivan@example.ru>"_s << u"Privet"_s
                                  << Lines({u"Привет, мир!"_s});
    QTest::newRow("koi8-r") << u"mime/koi8-r.eml"_s << u"Ivan <ivan@example.ru>"_s << u"Privet"_s
                            << Lines({u"Привет, мир!"_s});
    QTest::newRow("iso-2022-jp body and subject") << u"mime/iso-2022-jp.eml"_s << u"Taro <taro@example.jp>"_s
                                                  << u"こんにちは"_s << Lines({u"こんにちは、世界。"_s});
    // Japanese with the rows Windows adds to JIS X 0208 (NEC's ①, Ⅰ, ㈱,
    // №; an NEC-selected IBM kanji), half-width katakana, JIS X 0212.
    QTest::newRow("iso-2022-jp: NEC's row 13, half-width katakana")
        << u"mime/iso-2022-jp-nec.eml"_s << u"㈱サンプル商事 <info@sample.example.jp>"_s << u"㈱サンプル商事より"_s
        << Lines({u"㈱サンプル商事の① ② ⑳、Ⅰ Ⅹ、№ 12。"_s, u"ｶﾀｶﾅ ﾃｽﾄ"_s});
    QTest::newRow("windows-31j: Shift_JIS as Windows writes it")
        << u"mime/windows-31j.eml"_s << u"Sample <info@sample.example.jp>"_s << u"㈱サンプル商事 ①"_s
        << Lines({u"㈱サンプル商事の① Ⅰ №、ｶﾀｶﾅ。纊"_s});
    QTest::newRow("euc-jp: NEC's row 13, half-width katakana, JIS X 0212")
        << u"mime/euc-jp-nec.eml"_s << u"Sample <info@sample.example.jp>"_s << u"㈱サンプル商事"_s
        << Lines({u"㈱サンプル商事の① Ⅹ №、ｶﾅ、丂"_s});
    QTest::newRow("gb2312 over GB18030: the euro sign, a four-byte character")
        << u"mime/gb2312-gb18030.eml"_s << u"Shop <shop@example.cn>"_s << u"价格 €5"_s
        << u"价格：€5，\U00020000 ǹ"_s;
    QTest::newRow("unicode-1-1-utf-7 in the body and in an encoded word")
        << u"mime/utf-7.eml"_s << u"Exchange <postmaster@example.org>"_s << u"Grüße aus Köln"_s
        << Lines({u"Grüße aus Köln – bis bald."_s});
    // 0x80 to 0x9F as windows-1252: in a raw Subject, in text labelled
    // us-ascii, in HTML with no charset, in UTF-8 that is not.
    QTest::newRow("8-bit Western text: no charset, us-ascii, invalid UTF-8")
        << u"mime/western-8bit.eml"_s << u"Müller <m@example.de>"_s << u"Rechnung – 240 €"_s
        << Lines({u"“Preis” – 5 €"_s, QString(), u"total 240 €."_s, QString()}) + u"it’s café"_s;
    QTest::newRow("Q words holding raw spaces, as PHP writes them")
        << u"mime/q-raw-spaces.eml"_s << u"Müller GmbH <shop@example.de>"_s << u"Ihre Bestellung für März"_s
        << Lines({u"Danke."_s});
    // The attachment lines of a run follow each other; an inline image is one too.
    QTest::newRow("attachments: an RFC 2231 name, an RFC 2047 name")
        << u"mime/attachment-rfc2231.eml"_s << u"Ann <ann@example.org>"_s << u"The report"_s
        << Lines({u"The report is attached."_s, QString(),
                  u"[Attachment: Bericht März.pdf, application/pdf, 52 bytes]"_s,
                  u"[Attachment: Grüße.png, image/png, 8 bytes]"_s});
    // An enclosed message shows as a few of its fields, an empty line and its text. The last line
    // is added outside Lines because no line end is expected after it.
    QTest::newRow("forwarded message/rfc822")
        << u"mime/forwarded.eml"_s << u"Bob <bob@example.net>"_s << u"Fwd: Minutes"_s
        << (Lines({u"See below."_s, QString(), u"From: Carl <carl@example.com>"_s,
                   u"Date: Mon, 3 Mar 2025 09:00:00 +0000"_s, u"Subject: Minutes of März"_s, QString()})
            + u"All agreed. Grüße"_s);
    QTest::newRow("forwarded message/rfc822 with no Date or Subject")
        << u"mime/forwarded-sparse.eml"_s << u"Bob <bob@example.net>"_s << u"Fwd: a note"_s
        << (Lines({u"See below."_s, QString(), u"From: Carl <carl@example.com>"_s, QString()})
            + u"No date, no subject."_s);
    QTest::newRow("signed: the text, the signature as an attachment")
        << u"mime/signed.eml"_s << u"Dora <dora@example.org>"_s << u"Signed note"_s
        << Lines({u"This note is signed."_s, QString(),
                  u"[Attachment: signature.asc, application/pgp-signature, 83 bytes]"_s});
    QTest::newRow("an inline diff is text, a calendar an attachment")
        << u"mime/inline-diff.eml"_s << u"Eve <eve@example.org>"_s << u"[PATCH] Fix the count"_s
        << Lines({u"The patch follows."_s, QString(), u"-  int n = 0;"_s, u"+  int n = 1;"_s, QString(),
                  u"[Attachment: text/calendar, 30 bytes]"_s});
    // Labelled ISO-8859-1, read as windows-1252: 0x80 to 0x9F are its characters.
    QTest::newRow("iso-8859-1 declared, as windows-1252")
        << u"latin1-body.eml"_s << u"Françoise <francoise@example.fr>"_s << u"Latin-1 body"_s
        << Lines({u"Déjà vu: naïve café, £ 10, µ, ÿ and \u00a0 a no-break space."_s,
                  u"Bytes from 0x80 to 0x9f too: \u20ac\u2026\u0178."_s});
    // Local time is Central European time (initTestCase).
    QTest::newRow("invitation: summary lines above the attachment line, in the calendar's charset")
        << u"mime/invitation.eml"_s << u"Ann Example <ann@example.org>"_s << u"Invitation: Planning"_s
        << Lines({u"You are invited."_s, QString(), u"Invitation: Planungsrunde Köln"_s,
                  u"When: Tue 1 Jun 2027 09:30 – 10:30 CEST"_s, u"Where: Raum 4"_s,
                  u"Organizer: Ann Example <ann@example.org>"_s,
                  u"Repeats: FREQ=MONTHLY;UNTIL=20271231T235959Z;BYDAY=1TU"_s,
                  u"[Attachment: invite.ics, text/calendar, 811 bytes]"_s});
    QTest::newRow("invitation reply, the whole message")
        << u"mime/invitation-reply.eml"_s << u"Bob <bob@example.org>"_s << u"Accepted: Planning"_s
        << Lines({u"Reply: Planning"_s, u"Answer: Bob <bob@example.org> accepted"_s,
                  u"When: Tue 1 Jun 2027 09:30 – 10:30 CEST"_s, u"Organizer: Ann Example <ann@example.org>"_s,
                  u"[Attachment: text/calendar, 347 bytes]"_s});
    QTest::newRow("cancellation as an application/ics attachment in base64")
        << u"mime/invitation-cancel.eml"_s << u"Carl <carl@example.org>"_s << u"Cancelled: Dinner"_s
        << Lines({u"Dinner is off."_s, QString(), u"Cancelled: Dinner"_s, u"When: Tue 5 Jan 2027 (all day)"_s,
                  u"Organizer: carl@example.org"_s, u"[Attachment: cancel.ics, application/ics, 293 bytes]"_s});
    // Both calendar parts are listed, the second with no summary of its own, so the same event is
    // not told twice. The date is in March before the change of clocks, hence CET.
    QTest::newRow("invitation as an alternative and as an attachment: summed up once")
        << u"mime/invitation-alternative.eml"_s << u"Kim <kim@example.org>"_s << u"Invitation: Review"_s
        << Lines({u"Review on Monday."_s, QString(), u"Invitation: Review"_s,
                  u"When: Mon 1 Mar 2027 15:00 – 16:00 CET"_s, u"Organizer: Kim <kim@example.org>"_s,
                  u"[Attachment: text/calendar, 277 bytes]"_s,
                  u"[Attachment: invite.ics, application/ics, 277 bytes]"_s});
    QTest::newRow("a calendar libical refuses: the attachment line only")
        << u"mime/calendar-refused.eml"_s << u"Dan <dan@example.org>"_s << u"Broken invitation"_s
        << Lines({u"See the invitation."_s, QString(), u"[Attachment: broken.ics, text/calendar, 42 bytes]"_s});
    // With delsp=yes the space that marks a soft break is deleted when lines are joined, so words
    // need a space of their own before it. Lines join only within one quote depth, and "-- " is
    // the signature mark: it ends in a space but is not joined to the line after it.
    QTest::newRow("format=flowed, delsp=yes: paragraphs joined, quote depth kept")
        << u"mime/flowed.eml"_s << u"Eve <eve@example.org>"_s << u"Re: Plans"_s
        << Lines({u"Ann wrote:"_s, u"> We could meet on Tuesday and talk it over."_s,
                  u">> Or next week? Either works."_s, QString(),
                  u"Tuesday suits me; the room is booked from nine to ten, and coffee will be there."_s,
                  u"From the kitchen, of course."_s, QString(), u"-- "_s, u"Eve"_s});
    QTest::newRow("alternative whose plain part is blank: the HTML part")
        << u"mime/alternative-blank-plain.eml"_s << u"Fay <fay@example.org>"_s << u"News"_s
        << Lines({u"The real news."_s});
    QTest::newRow("Content-Type with no subtype reads as text/plain")
        << u"mime/invalid-content-type.eml"_s << u"Gus <gus@example.org>"_s << u"Old mailer"_s
        << Lines({u"Sent by a mailer that forgot the subtype."_s});
    QTest::newRow("bounce: its delivery-status report is text")
        << u"mime/delivery-status.eml"_s << u"Mail Delivery System <MAILER-DAEMON@mx.example.org>"_s
        << u"Undelivered Mail Returned to Sender"_s
        << (Lines({u"Your message could not be delivered."_s, QString(), u"Reporting-MTA: dns; mx.example.org"_s,
                   QString(), u"Final-Recipient: rfc822; nobody@example.net"_s, u"Action: failed"_s,
                   u"Status: 5.1.1"_s, u"Diagnostic-Code: smtp; 550 5.1.1 User unknown"_s, QString(),
                   u"From: Ann <ann@example.org>"_s})
            + u"Subject: Hello"_s);
    QTest::newRow("read receipt: its disposition-notification is text")
        << u"mime/disposition-notification.eml"_s << u"Bob <bob@example.org>"_s << u"Read: Hello"_s
        << (Lines({u"Your message was displayed."_s, QString(), u"Reporting-UA: mail.example.org; Mailer"_s,
                   u"Final-Recipient: rfc822; bob@example.org"_s, u"Original-Message-ID: <1@example.org>"_s})
            + u"Disposition: manual-action/MDN-sent-manually; displayed"_s);
    QTest::newRow("OpenPGP multipart/encrypted: one line")
        << u"mime/encrypted-pgp.eml"_s << u"Hal <hal@example.org>"_s << u"Secret"_s
        << Lines({u"[This message is encrypted and cannot be read here.]"_s});
    QTest::newRow("S/MIME enveloped-data: one line")
        << u"mime/encrypted-smime.eml"_s << u"Ida <ida@example.org>"_s << u"Secret"_s
        << Lines({u"[This message is encrypted and cannot be read here.]"_s});
    // With no smime-type, what the bytes hold must tell the two kinds apart: this row reads as
    // encrypted, while the BER row below, also named .p7m without smime-type, opens as signed.
    QTest::newRow("S/MIME with no smime-type, named .p7m: one line")
        << u"mime/encrypted-smime-noparam.eml"_s << u"Jo <jo@example.org>"_s << u"Secret"_s
        << Lines({u"[This message is encrypted and cannot be read here.]"_s});
    // Made with: openssl cms -sign -nodetach -binary -in entity -signer cert.pem -inkey key.pem -outform SMIME
    // (a self-signed P-256 certificate), the entity a multipart/mixed.
    QTest::newRow("S/MIME opaque-signed: the entity inside, under one line")
        << u"mime/smime-opaque-signed.eml"_s << u"Ida <ida@example.org>"_s << u"Signed terms"_s
        << Lines({u"[This message is signed; the signature is not checked.]"_s, QString(), u"The signed text."_s,
                  QString(), u"[Attachment: terms.pdf, application/pdf, 8 bytes]"_s});
    // Made with: openssl smime -sign -nodetach -binary -stream ... (BER: the
    // content in pieces, indefinite lengths), then its smime-type removed.
    QTest::newRow("S/MIME opaque-signed in BER, x-pkcs7-mime named .p7m, no smime-type")
        << u"mime/smime-opaque-signed-ber.eml"_s << u"Ida <ida@example.org>"_s << u"Signed note"_s
        << Lines({u"[This message is signed; the signature is not checked.]"_s, QString(),
                  u"Signed and sealed: Grüße from Ida."_s});
    // Each B word padded on its own; a character split across two words:
    // in the header, in an enclosed message, in an attachment's name.
    QTest::newRow("encoded words read word by word")
        << u"mime/encoded-words.eml"_s << u"Jür <s@example.de>"_s << u"Payment received - no action needed"_s
        << Lines({u"Forwarded below."_s, QString(), u"From: Jür <s@example.de>"_s, u"Subject: Payment received ok"_s,
                  QString(), u"Paid."_s, QString(), u"[Attachment: Rechnung März.pdf, application/pdf, 8 bytes]"_s});
    // The list shows one line: the TAB of the fold reads as a space.
    QTest::newRow("a subject folded with a TAB") << u"mime/tab-folded.eml"_s << u"Ann <ann@example.org>"_s
                                                  << u"Quarterly report"_s << Lines({u"See the numbers."_s});
    // 256 byte values eight times are 2,048 bytes, shown as 2.0 kB. Units go by 1,024, as the
    // calendar of 5 << 20 letters shown as 5.0 MB also tells.
    QTest::newRow("mixed with a base64 attachment")
        << u"multipart-base64.eml"_s << u"Ann Example <ann@example.org>"_s << u"Multipart with a base64 part"_s
        << Lines({u"The attachment holds every byte value eight times."_s, QString(),
                  u"[Attachment: bytes.bin, application/octet-stream, 2.0 kB]"_s});
}

void TestReadableMessage::readsRealShapes()
{
    QFETCH(QString, fixture);
    QFETCH(QString, from);
    QFETCH(QString, subject);
    QFETCH(QString, body);

    // The message is held in a local so that it outlives the reader made on it. QCOMPARE leaves
    // the function at the first difference, so a wrong sender hides what the subject and body
    // would give.
    const CMessagePtr message = FromBytes(FixtureBytes(fixture));
    const CReadableMessage readable(*message);
    QCOMPARE(readable.From(), from);
    QCOMPARE(readable.Subject(), subject);
    QCOMPARE(readable.Body(), body);
}

// These rows hold no expected text: for a message that is plain text throughout,
// CReadableMessage::Body must give exactly what CMessage::MessageBody gives, and the two are
// compared with each other. A change that alters both alike goes unseen here.
void TestReadableMessage::plainMessagesReadAsTheirBody_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("utf-8 fixture") << FixtureBytes(u"utf8-body.eml"_s);
    QTest::newRow("dot lines") << FixtureBytes(u"dot-lines.eml"_s);
    QTest::newRow("folded headers") << FixtureBytes(u"folded-headers.eml"_s);
    QTest::newRow("us-ascii declared, 7bit")
        << QByteArray("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                      "Content-Transfer-Encoding: 7bit\r\n\r\nplain\r\n\r\n--not-a-boundary\r\n");
    // The first empty line ends the header block, so the later Content-Type line is text and the
    // <b> tags are shown as written.
    QTest::newRow("LF line ends and a header-like body")
        << QByteArray("Subject: x\r\n\r\nFrom: in body\n\nContent-Type: text/html\n<b>x</b>");
    QTest::newRow("no header fields") << QByteArray("\r\nFrom: in body\r\n\r\nreal body");
    QTest::newRow("no empty line") << QByteArray("Subject: only headers\r\n");
}

void TestReadableMessage::plainMessagesReadAsTheirBody()
{
    QFETCH(QByteArray, bytes);
    const CMessagePtr message = FromBytes(bytes);
    QCOMPARE(CReadableMessage(*message).Body(), message->MessageBody());
}

void TestReadableMessage::decodesHeaderWords_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("B") << u"=?UTF-8?B?R3LDvMOfZQ==?= aus K\u00f6ln"_s << u"Grüße aus Köln"_s;
    QTest::newRow("Q, underscores as spaces") << u"=?ISO-8859-1?Q?Caf=E9_cr=E8me?="_s << u"Café crème"_s;
    QTest::newRow("adjacent words: the space between them goes")
        << u"=?UTF-8?Q?Gr=C3=BC?= =?UTF-8?Q?=C3=9Fe?= und mehr"_s << u"Grüße und mehr"_s;
    // C3 and A4 are the two bytes of ä in UTF-8, and neither is a character alone. Bytes of
    // neighbouring words in one charset have to be joined before the charset is applied; word by
    // word they would give two wrong characters.
    QTest::newRow("a character split over two words") << u"=?UTF-8?Q?=C3?= =?UTF-8?Q?=A4?="_s << u"ä"_s;
    // The words differ in charset, so each is decoded in its own; the TAB between them still goes,
    // which is why the result has no gap. The space before ok stays, because plain text follows
    // it.
    QTest::newRow("from a folded field: words and text")
        << u"Re: =?koi8-r?B?8NLJ18XU?=\t=?windows-1251?Q?=EC=E8=F0?= ok"_s << u"Re: Приветмир ok"_s;
    QTest::newRow("address with an encoded name")
        << u"=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@example.de>"_s << u"Jürgen Müller <j@example.de>"_s;
    QTest::newRow("malformed: unknown encoding stays") << u"=?UTF-8?X?abc?= x"_s << u"=?UTF-8?X?abc?= x"_s;
    QTest::newRow("malformed: never closed stays") << u"Hi =?UTF-8?Q?abc"_s << u"Hi =?UTF-8?Q?abc"_s;
    QTest::newRow("no encoded word: as it is") << u"Plain = text ?"_s << u"Plain = text ?"_s;
    QTest::newRow("a TAB reads as a space") << u"Quarterly\treport"_s << u"Quarterly report"_s;
    // The space between the two words is dropped, so the one seen before txt.exe stands for the
    // override itself. Left in, U+202E would turn the text after it round on the screen.
    QTest::newRow("a line separator or an override decoded reads as a space")
        << u"=?UTF-8?Q?Bob=E2=80=A8Fake?= =?UTF-8?Q?=E2=80=AEtxt.exe?="_s << u"Bob Fake txt.exe"_s;
    QTest::newRow("a TAB beside encoded words") << u"=?UTF-8?Q?a?=\tb\t=?UTF-8?Q?c?="_s << u"a b c"_s;
    // The base64 of each word is padded for itself, so it must be decoded word by word. The bytes
    // are then joined, as ü starts in the first word and ends in the second, and only then read as
    // UTF-8.
    QTest::newRow("From: a character split across two B words")
        << u"=?UTF-8?B?SsM=?= =?UTF-8?B?vHI=?= <s@example.de>"_s << u"Jür <s@example.de>"_s;
    // The space after Payment is inside the first word and survives; the one between the words is
    // dropped.
    QTest::newRow("Subject: each B word padded on its own")
        << u"=?UTF-8?B?UGF5bWVudCA=?= =?UTF-8?B?cmVjZWl2ZWQgLSBubyBhY3Rpb24gbmVlZGVk?="_s
        << u"Payment received - no action needed"_s;
    // Uncut, the text has 2 + (kMaxHeaderChars - 20) + 1 + 40 characters, 23 over the bound. A cut
    // at the bound itself would fall among the b's, so it goes back to the white space before
    // them, and a space and an ellipsis follow.
    QTest::newRow("long: cut at white space, the rest left out")
        << u"=?UTF-8?Q?x?= "_s + QString(CReadableMessage::kMaxHeaderChars - 20, u'a') + u" "_s + QString(40, u'b')
        << u"x "_s + QString(CReadableMessage::kMaxHeaderChars - 20, u'a') + u" \u2026"_s;
}

void TestReadableMessage::decodesHeaderWords()
{
    QFETCH(QString, value);
    QFETCH(QString, decoded);
    QCOMPARE(CReadableMessage::DecodeHeaderText(value), decoded);

    // The same value taken from a message, folded where it has white space.
    QString folded = value;
    // Each space becomes a line end plus a space, the form a folded field has in a message.
    // Unfolding must undo this, so both routes are held to the same expected text. Characters
    // outside ASCII go in as raw UTF-8.
    folded.replace(u' ', u"\r\n "_s);
    const CMessagePtr message =
        FromBytes((u"Subject: "_s + folded + u"\r\nFrom: "_s + folded + u"\r\n\r\nb"_s).toUtf8());
    const CReadableMessage readable(*message);
    QCOMPARE(readable.Subject(), decoded);
    QCOMPARE(readable.From(), decoded);
}

void TestReadableMessage::decidesCharsetPerLine()
{
    // Raw UTF-8 headers and a body with one windows-1252 byte: each field
    // and each line of the body reads in its own way; the stored bytes stay.
    const QByteArray bytes("From: J\xc3\xbcrgen <j@x>\r\nSubject: Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\n\r\n"
                           "Preis: 5 \x80\r\nGr\xc3\xbc\xc3\x9f" "e\r\n");
    // The literals above are broken before an e because a \x escape takes every hex digit that
    // follows: \x9f and e run together would be one value too large for a char.
    const CMessagePtr message = FromBytes(bytes);
    QCOMPARE(message->From(), u"Jürgen <j@x>"_s);
    QCOMPARE(message->Subject(), u"Grüße aus Köln"_s);
    QCOMPARE(message->RawBytes(), bytes);
    const CReadableMessage readable(*message);
    QCOMPARE(readable.Subject(), u"Grüße aus Köln"_s);
    // The line with 0x80 is not valid UTF-8 and reads as windows-1252, where the byte is the euro
    // sign; the next line is valid UTF-8 and reads as that. One choice for the whole body would
    // spoil one of them.
    QCOMPARE(readable.Body(), u"Preis: 5 €\r\nGrüße\r\n"_s);

    // A declared charset with bytes that are not of it: those bytes as Latin-1.
    QCOMPARE(CReadableMessage::DecodeCharset("ok \xff\xfe end", "utf-8"), u"ok \u00ff\u00fe end"_s);
    // The escape sequences switch to two-byte Japanese and back to ASCII; the 0x80 after them
    // belongs to neither. It becomes U+0080 and not the euro sign, because a declared charset is
    // in force.
    QCOMPARE(CReadableMessage::DecodeCharset("\x1b$B$3$s\x1b(B \x80", "iso-2022-jp"), u"こん \u0080"_s);
    // Bytes refused again and again: past a few thousand, the rest is read line by line.
    QCOMPARE(CReadableMessage::DecodeCharset(Repeated("\x80", 10000) + "\x1b$B$3\x1b(B caf\xe9", "iso-2022-jp"),
             QString(kMaxRefusedBytes, u'\u0080') + QString(10000 - kMaxRefusedBytes, u'€')
                 + u"\u001b$B$3\u001b(B café"_s);
    // An unknown charset name is no error: the text is still read, and the lone 0xE9 becomes é.
    QCOMPARE(CReadableMessage::DecodeCharset("caf\xe9", "x-no-such-charset"), u"café"_s);
    QCOMPARE(CReadableMessage::DecodeCharset("\xe4\xf6", "iso-8859-1"), u"äö"_s);
    // ISO-8859-1 read as windows-1252; a byte that has no character there as Latin-1.
    QCOMPARE(CReadableMessage::DecodeCharset("\x93quoted\x94 5 \x80 \x81", "ISO-8859-1"),
             u"\u201cquoted\u201d 5 \u20ac \u0081"_s);
    QCOMPARE(CReadableMessage::DecodeCharset("it\x92s", "latin1"), u"it\u2019s"_s);
}

void TestReadableMessage::findsHtmlCharset_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("charset");

    QTest::newRow("http-equiv Content-Type")
        << QByteArray("<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Windows-1251\">")
        << QByteArray("windows-1251");
    QTest::newRow("meta charset") << QByteArray("<!doctype html><meta charset='iso-8859-15'/>")
                                  << QByteArray("iso-8859-15");
    QTest::newRow("quoted in content, attributes in any order")
        << QByteArray("<meta content='text/html;charset=\"koi8-r\"' http-equiv=content-type>") << QByteArray("koi8-r");
    QTest::newRow("content with no http-equiv does not count")
        << QByteArray("<meta content=\"text/html; charset=koi8-r\"><meta charset=utf-8>") << QByteArray("utf-8");
    QTest::newRow("a meta inside a comment does not count")
        << QByteArray("<!-- <meta charset=koi8-r> --><meta charset=windows-1250>") << QByteArray("windows-1250");
    // <!--> is a whole comment in HTML, opened and closed at once, so the meta after it is live. A
    // scan that looked for the next --> would miss it.
    QTest::newRow("a meta inside <!--> counts") << QByteArray("<!--><meta charset=koi8-r>") << QByteArray("koi8-r");
    QTest::newRow("a meta in an attribute does not count")
        << QByteArray("<div title=\"<meta charset=koi8-r>\"></div>") << QByteArray();
    // 1,020 spaces leave room for four bytes of the tag, <met, within the 1,024 looked at; a tag
    // cut by that bound declares nothing.
    QTest::newRow("past the first 1,024 bytes")
        << (QByteArray(1020, ' ') + "<meta charset=koi8-r>") << QByteArray();
    QTest::newRow("a comment never closed") << QByteArray("<!-- <meta charset=koi8-r>") << QByteArray();
    // A meta tag that can be read byte by byte as ASCII cannot stand in a UTF-16 page, so the name
    // is taken to mean utf-8.
    QTest::newRow("utf-16 named reads as utf-8") << QByteArray("<meta charset=UTF-16LE>") << QByteArray("utf-8");
    QTest::newRow("us-ascii named reads as windows-1252")
        << QByteArray("<meta charset=US-ASCII>") << QByteArray("windows-1252");
    QTest::newRow("a byte order mark comes first")
        << QByteArray("\xef\xbb\xbf<meta charset=koi8-r>") << QByteArray("utf-8");
    QTest::newRow("a name no charset has") << QByteArray("<meta charset=\"a;b c\">") << QByteArray();
    QTest::newRow("none") << QByteArray("<p>caf\xe9</p>") << QByteArray();
}

void TestReadableMessage::findsHtmlCharset()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, charset);
    QCOMPARE(HtmlDeclaredCharset(html), charset);
}

void TestReadableMessage::readsHtmlInItsCharset_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("body");

    const QByteArray html("MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n");
    QTest::newRow("windows-1251 in http-equiv, 8-bit")
        << (html + "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
                   "</head><body>\xc2\xe0\xf8 \xe7\xe0\xea\xe0\xe7 \xee\xf2\xef\xf0\xe0\xe2\xeb\xe5\xed.</body>")
        << u"Ваш заказ отправлен.\r\n"_s;
    // The transfer encoding comes off first: until =3D is turned into =, the meta has no proper
    // charset to find. Byte A4 is the euro sign in iso-8859-15 and another sign in Latin-1, so the
    // row fails if the meta is missed.
    QTest::newRow("iso-8859-15 in meta charset, in an alternative")
        << QByteArray("MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
                      "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                      "<meta charset=3D\"iso-8859-15\"><p>Preis: 10 =A4</p>\r\n--b--\r\n")
        << u"Preis: 10 €\r\n"_s;
    // 0xA0 is a no-break space in windows-1252 and no valid UTF-8 by itself. The part is properly
    // found blank only if its bytes are read in its own charset before looking for text.
    QTest::newRow("beside a plain part of no-break spaces alone, in its charset")
        << QByteArray("MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
                      "Content-Type: text/plain; charset=windows-1252\r\n\r\n\xa0 \xa0\r\n--b\r\n"
                      "Content-Type: text/html; charset=utf-8\r\n\r\n<p>The real news.</p>\r\n--b--\r\n")
        << u"The real news.\r\n"_s;
    QTest::newRow("beside a plain part with 8-bit text in it, the plain part")
        << QByteArray("MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
                      "Content-Type: text/plain; charset=windows-1252\r\n\r\n\xa0\xe9\r\n--b\r\n"
                      "Content-Type: text/html; charset=utf-8\r\n\r\n<p>html</p>\r\n--b--\r\n")
        << u"\u00a0é"_s;
    QTest::newRow("the MIME charset comes first")
        << QByteArray("MIME-Version: 1.0\r\nContent-Type: text/html; charset=koi8-r\r\n\r\n"
                      "<meta charset=windows-1251><p>\xf0\xd2\xc9\xd7\xc5\xd4</p>")
        << u"Привет\r\n"_s;
}

void TestReadableMessage::readsHtmlInItsCharset()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, body);
    QCOMPARE(CReadableMessage(*FromBytes(bytes)).Body(), body);
}

void TestReadableMessage::readsStructure_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("body");

    const QByteArray mime("MIME-Version: 1.0\r\n");
    const QByteArray alternative = mime + "Content-Type: multipart/alternative; boundary=a\r\n\r\n";
    const QByteArray mixed = mime + "Content-Type: multipart/mixed; boundary=m\r\n\r\n";

    // What an alternative not shown holds beyond its texts.
    QTest::newRow("alternative: a blank plain part, the HTML in a related: its image once")
        << (alternative
            + "--a\r\nContent-Type: text/plain\r\n\r\n \r\n--a\r\n"
              "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
              "<p>Look:<img src=\"cid:i\"></p>\r\n--r\r\nContent-Type: image/png; name=i.png\r\n"
              "Content-ID: <i>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n--a--\r\n")
        << Lines({u"Look:"_s, QString(), u"[Attachment: i.png, image/png, 8 bytes]"_s});
    // The plain text is chosen, so the two HTML parts go. The notes and the forwarded message have
    // no copy in it and follow in their order; notes.txt counts as an attachment although its
    // disposition is inline.
    QTest::newRow("alternative: a text attachment and a forwarded message among the HTML parts")
        << (alternative + "--a\r\nContent-Type: text/plain\r\n\r\nHi.\r\n--a\r\n"
                          "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n"
                          "<p>Hi.</p>\r\n--m\r\nContent-Type: text/plain; name=notes.txt\r\n"
                          "Content-Disposition: inline; filename=notes.txt\r\n\r\nNote one.\r\n--m\r\n"
                          "Content-Type: message/rfc822\r\n\r\nFrom: Carl <c@example.org>\r\nSubject: Old\r\n\r\n"
                          "Old text.\r\n--m\r\nContent-Type: text/html\r\n\r\n<p>Bye</p>\r\n--m--\r\n--a--\r\n")
        << Lines({u"Hi."_s, QString(), u"[Attachment: notes.txt, text/plain, 9 bytes]"_s, u"Note one."_s, QString(),
                  u"From: Carl <c@example.org>"_s, u"Subject: Old"_s, QString()})
            + u"Old text."_s;
    QTest::newRow("alternative: of an alternative inside the one not shown, the image, not the texts")
        << (alternative
            + "--a\r\nContent-Type: text/plain\r\n\r\nHi.\r\n--a\r\n"
              "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
              "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
              "Hi again.\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>Hi</p>\r\n--b--\r\n--r\r\n"
              "Content-Type: image/gif\r\n\r\nGIF89a\r\n--r--\r\n--a--\r\n")
        << Lines({u"Hi."_s, QString(), u"[Attachment: image/gif, 6 bytes]"_s});

    // A NUL would end the text for a screen reader.
    QTest::newRow("a NUL in a plain body") << QByteArray("Subject: x\r\n\r\nbefore\0after\r\n", 28)
                                           << u"before\ufffdafter\r\n"_s;
    // In HTML a NUL leaves nothing, as a browser shows it.
    QTest::newRow("a NUL in a base64 part, and in HTML")
        << (mixed + "--m\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nYQBi\r\n--m\r\n"
                    "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nPHA+YwBkPC9wPg==\r\n--m--\r\n")
        << (u"a\ufffdb\r\n"_s + Lines({QString(), u"cd"_s}));

    // Where the header block ends.
    QTest::newRow("a line that is no field, no MIME fields: it opens the body")
        << QByteArray("Subject: x\r\nhello there\r\n\r\nbody\r\n") << u"hello there\r\n\r\nbody\r\n"_s;
    QTest::newRow("an empty line of LF alone ends the header block")
        << QByteArray("Subject: x\nContent-Type: text/html\n\n<p>hi</p>\n") << u"hi\r\n"_s;
    // None of the three may end the block early, or the Content-Type would be lost and the tags
    // shown as text.
    QTest::newRow("an mbox From line, a fold and a space before the colon are header lines")
        << QByteArray("From ann@example.org Mon Jan  1 00:00:00 2024\r\nSubject: a\r\n b\r\nMIME-Version: 1.0\r\n"
                      "Content-Type : text/html\r\n\r\n<p>hi</p>")
        << u"hi\r\n"_s;
    // In the first row of this group such a line opens the body; here MIME fields come after it,
    // so it is skipped and the fields below still count. Stopping at it would show the multipart's
    // source as text.
    QTest::newRow("a fold that lost its white space, before the MIME fields: passed over")
        << QByteArray("Subject: a long subject\r\ncontinued on a line of its own\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\n"
                      "part one\r\n--m\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nPDF\r\n--m--\r\n")
        << Lines({u"part one"_s, QString(), u"[Attachment: a.pdf, application/pdf, 3 bytes]"_s});
    QTest::newRow("a quoted From line, an 8-bit name and a name with spaces among fields: passed over")
        << QByteArray(">From ann@example.org Mon Jan  1 00:00:00 2024\r\nX-\xc3\x9cnicode: 1\r\nX Bad Name: y\r\n"
                      "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n<p>hi</p>")
        << u"hi\r\n"_s;

    // Text attachments: there is no other way to read them here.
    QTest::newRow("an HTML attachment: its line, its text under it; a contact card: its line")
        << (mixed + "--m\r\nContent-Type: text/html; name=page.html\r\nContent-Disposition: attachment\r\n\r\n"
                    "<p>A <b>page</b>.</p>\r\n--m\r\nContent-Type: text/vcard; name=ann.vcf\r\n"
                    "Content-Disposition: attachment\r\n\r\nBEGIN:VCARD\r\nEND:VCARD\r\n--m--\r\n")
        << Lines({u"[Attachment: page.html, text/html, 21 bytes]"_s, u"A page."_s, QString(),
                  u"[Attachment: ann.vcf, text/vcard, 22 bytes]"_s});

    // A file uuencoded in a plain text: its line, never its lines of uuencode.
    const QByteArray uuencoded("Here:\r\n\r\nbegin 644 hi.txt\r\n#2&DA\r\n`\r\nend\r\n\r\nBye\r\n");
    // The # that opens the encoded line carries its length, 35 - 32 = 3, the 3 bytes in the
    // attachment line. The lines from begin to end turn into that one line, and the text around
    // them stays.
    const QString uuencodedRead =
        Lines({u"Here:"_s, QString(), u"[Attachment: hi.txt, 3 bytes]"_s, QString(), u"Bye"_s});
    QTest::newRow("uuencode in a plain body") << ("Subject: x\r\n\r\n" + uuencoded) << uuencodedRead;
    // uuencoded is const and replace works in place, hence the copy; quoted-printable needs each =
    // of the text written as =3D. The last CR LF belongs to the closing boundary and not to the
    // part, so the expected text loses its last two characters.
    QTest::newRow("uuencode in a plain part, in quoted-printable")
        << (mixed + "--m\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            + QByteArray(uuencoded).replace("=", "=3D") + "--m--\r\n")
        << uuencodedRead.chopped(2);

    // Opaque-signed: what the bytes hold decides.
    using namespace CmsTestData;
    const QString signedLine = u"[This message is signed; the signature is not checked.]"_s;
    QTest::newRow("signed-data holding EnvelopedData: encrypted")
        << Pkcs7Message(Enveloped()) << Lines({u"[This message is encrypted and cannot be read here.]"_s});
    QTest::newRow("signed-data with no content (detached): its line")
        << Pkcs7Message(SignedWith({})) << Lines({u"[Attachment: smime.p7m, application/pkcs7-mime, 39 bytes]"_s});
    QTest::newRow("signed-data that is no DER: its line")
        << Pkcs7Message("not DER at all") << Lines({u"[Attachment: smime.p7m, application/pkcs7-mime, 15 bytes]"_s});
    // Here the label decides: a part called enveloped-data is not opened, even though these bytes
    // are signed data with readable text in them.
    QTest::newRow("enveloped-data is not decoded")
        << Pkcs7Message(Signed("Content-Type: text/plain\r\n\r\nx"), "enveloped-data")
        << Lines({u"[This message is encrypted and cannot be read here.]"_s});
    // The entity starts with its empty line, so its header block is empty and it reads as plain
    // text, the MIME default.
    QTest::newRow("an entity with no header fields") << Pkcs7Message(Signed("\r\nJust text.\r\n"))
                                                     << Lines({signedLine, QString(), u"Just text."_s});
    // The inner levels labelled as given.
    const auto fourDeep = [](const QByteArray &label) {
        QByteArray entity("Content-Type: text/plain\r\n\r\ninnermost\r\n");
        // Three rounds wrap the text in three signed levels, and the return wraps the result once
        // more, four in all. label reaches the inner three; the outermost gets its label from
        // Pkcs7Message. Three are opened, so the innermost text does not show and the last level
        // is named as an attachment.
        for (int level = 0; level < 3; ++level)
            entity = "Content-Type: application/pkcs7-mime; " + label + "\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                     + Signed(entity).toBase64() + "\r\n";
        return Pkcs7Message(Signed(entity));
    };
    QTest::newRow("signed four deep: three opened, the fourth its line")
        << fourDeep("smime-type=signed-data")
        << Lines({signedLine, QString(), signedLine, QString(), signedLine, QString(),
                  u"[Attachment: application/pkcs7-mime, 80 bytes]"_s});
    // With no smime-type a .p7m part could be either kind, and telling them apart takes opening
    // it. Past the depth bound it is not opened, so it must be listed and not called encrypted.
    QTest::newRow("signed four deep, named .p7m with no smime-type: the fourth its line, not said encrypted")
        << fourDeep("name=smime.p7m")
        << Lines({signedLine, QString(), signedLine, QString(), signedLine, QString(),
                  u"[Attachment: smime.p7m, application/pkcs7-mime, 80 bytes]"_s});
}

void TestReadableMessage::readsStructure()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, body);
    QCOMPARE(CReadableMessage(*FromBytes(bytes)).Body(), body);
}

void TestReadableMessage::boundsNesting()
{
    // 40 nested multiparts: the 32 first are followed, the rest is one line.
    QByteArray bytes("Subject: deep\r\nMIME-Version: 1.0\r\n");
    const int depth = 40;
    // Each round writes the header fields of one multipart and its opening boundary, so the next
    // round's fields are those of its first part. The boundaries b0 to b39 differ, which keeps
    // each closing line tied to its own level.
    for (int i = 0; i < depth; ++i)
        bytes += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\r\n\r\n--b"
                 + QByteArray::number(i) + "\r\n";
    bytes += "Content-Type: text/plain\r\n\r\ninnermost\r\n";
    for (int i = depth - 1; i >= 0; --i)
        bytes += "--b" + QByteArray::number(i) + "--\r\n";
    const CMessagePtr message = FromBytes(bytes);
    // The innermost text is past the bound and does not appear, nor do the other levels leave a
    // trace. The line has no name and no size.
    QCOMPARE(CReadableMessage(*message).Body(), u"[Attachment: multipart/mixed]\r\n"_s);
}

// The rows ask only that a certain text is in the body, as the whole of it may be many megabytes.
// No row sets a time, but Qt Test has a time limit of its own, which work that grows with the
// square of the input can run into.
void TestReadableMessage::survivesHostileMessages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("contains");

    const QByteArray mixed("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n");
    QTest::newRow("boundary never comes") << (mixed + "just text\r\nmore text\r\n")
                                          << u"just text\r\nmore text"_s;
    QTest::newRow("no closing boundary")
        << (mixed + "--b\r\nContent-Type: text/plain\r\n\r\nfirst part\r\n") << u"first part"_s;
    QTest::newRow("content-type without a boundary")
        << QByteArray("Content-Type: multipart/mixed\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\nhi\r\n--x--\r\n")
        << u"--x\r\nContent-Type: text/plain\r\n\r\nhi\r\n--x--"_s;
    QTest::newRow("invalid base64")
        << QByteArray("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n!!!@@@\r\naGk=***\r\n")
        << u"hi"_s;
    QTest::newRow("invalid quoted-printable")
        << QByteArray("Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=ZZ=4 =\r\nok=")
        << u"ok"_s;
    QTest::newRow("unknown charset") << QByteArray(
        "Content-Type: text/plain; charset=x-klingon\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n")
                                     << u"café"_s;
    // 0x82 0xA0 is one character; 0x81 opens another that is not completed. The bad byte must not
    // take the good character before it along.
    QTest::newRow("bytes invalid in their charset")
        << QByteArray("Content-Type: text/plain; charset=shift_jis\r\n\r\n\x82\xa0 \x81\r\n") << u"\u3042"_s;
    // 4 << 20 copies of five bytes are 20,971,520 bytes. The expected text is met at the start,
    // where refused bytes still turn into Latin-1 characters one by one; past kMaxRefusedBytes the
    // rest is read line by line.
    QTest::newRow("20 MB of bytes refused by their charset")
        << ("Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n" + Repeated("\x80\x81\x82\x83\x84", 4 << 20))
        << u"\u0080\u0081\u0082\u0083\u0084"_s;
    QTest::newRow("encoded word of 1 MB")
        << ("Subject: =?UTF-8?B?" + Repeated("w6TDtsO8", 1 << 18) + "?=\r\n\r\nbody\r\n") << u"body"_s;
    // 1 + i % 9 runs through iso-8859-1 to iso-8859-9, so neighbouring words never share a charset
    // and no run of them can be joined. The words stand in the outer header, where only a limited
    // length is decoded, so the body is still read as usual.
    QTest::newRow("200,000 encoded words in nine charsets") << [] {
        QByteArray subject;
        for (int i = 0; i < 200000; ++i)
            subject += "=?iso-8859-" + QByteArray::number(1 + i % 9) + "?Q?caf=E9?= ";
        return "Subject: " + subject + "\r\nFrom: " + subject
               + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                 "--b\r\n\r\nbody\r\n--b--\r\n";
    }() << u"body"_s;
    QTest::newRow("100,000 adjacent padded B words in one charset")
        << ("Subject: " + Repeated("=?UTF-8?B?w6Q=?= ", 100000) + "\r\nFrom: " + Repeated("=?UTF-8?B?w6Q=?=", 100000)
            + "\r\n\r\nbody\r\n")
        << u"body"_s;
    // CR and LF each become a space, hence the two spaces after a and b. If they came through, a
    // file name could write a line of its own that looks like a real attachment. The size is 4
    // because QUJD has no transfer encoding and counts as it stands.
    QTest::newRow("an attachment name that decodes to a line break")
        << QByteArray("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                      "Content-Type: application/octet-stream\r\n"
                      "Content-Disposition: attachment; filename*=UTF-8''a%0D%0A%5BAttachment%3A%20x\r\n\r\n"
                      "QUJD\r\n--b\r\n"
                      "Content-Type: application/octet-stream; name=\"=?UTF-8?Q?b=0D=0A[Attachment:_y?=\"\r\n\r\n"
                      "QUJD\r\n--b--\r\n")
        << u"[Attachment: a  [Attachment: x, application/octet-stream, 4 bytes]\r\n"
           "[Attachment: b  [Attachment: y, application/octet-stream, 4 bytes]\r\n"_s;
    // U+2028, U+202E, U+0085, U+2029 and U+2067 each read as one space. The last of them stands
    // before a real space, so two show before <x@y>.
    QTest::newRow("names and an enclosed From that break or turn the line")
        << QByteArray("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                      "Content-Type: application/octet-stream\r\n"
                      "Content-Disposition: attachment; filename*=UTF-8''a%E2%80%A8%5BAttachment%3A%20x\r\n\r\n"
                      "QUJD\r\n--b\r\n"
                      "Content-Type: application/octet-stream; name=\"=?UTF-8?Q?invoice=E2=80=AEfdp.exe?=\"\r\n\r\n"
                      "QUJD\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n"
                      "From: =?UTF-8?Q?a=C2=85b=E2=80=A9[Attachment:_z=E2=81=A7?= <x@y>\r\n\r\nhi\r\n--b--\r\n")
        << u"[Attachment: a [Attachment: x, application/octet-stream, 4 bytes]\r\n"
           "[Attachment: invoice fdp.exe, application/octet-stream, 4 bytes]\r\n\r\n"
           "From: a b [Attachment: z  <x@y>\r\n\r\nhi"_s;
    // The same words as in the outer header above, now in the body as the header of an enclosed
    // message. There they count against the bound on encoded words, and the body says so.
    QTest::newRow("an enclosed message's 200,000 encoded words") << [] {
        QByteArray subject;
        for (int i = 0; i < 200000; ++i)
            subject += "=?iso-8859-" + QByteArray::number(1 + i % 9) + "?Q?caf=E9?= ";
        return "MIME-Version: 1.0\r\nContent-Type: message/rfc822\r\n\r\nSubject: " + subject + "\r\n\r\nbody\r\n";
    }() << u"too many encoded words"_s;
    QTest::newRow("a calendar over 4 MB: not read, the attachment line says so")
        << ("MIME-Version: 1.0\r\nContent-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:"
            + Repeated("x", 5 << 20) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
        << u"[Calendar not read: over 4.0 MB]\r\n[Attachment: text/calendar, 5.0 MB]"_s;
    // Three events are written out and 100,000 - 3 = 99,997 are counted, so the summary stays
    // short however many there are.
    QTest::newRow("a calendar of 100,000 events: the first three and a count")
        << ("MIME-Version: 1.0\r\nContent-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\n"
            + Repeated("BEGIN:VEVENT\r\nSUMMARY:E\r\nEND:VEVENT\r\n", 100000) + "END:VCALENDAR\r\n")
        << u"Event: E\r\nEvent: E\r\nEvent: E\r\nand 99997 more events\r\n[Attachment: text/calendar"_s;
    // The line has 25 bytes, so 50 << 20 bytes hold 2,097,152 of them. Each ends in a space before
    // its CR LF, so all are joined into one paragraph, which closes with "end.", the only line
    // without that space.
    QTest::newRow("a flowed body of one 50 MB paragraph")
        << ("MIME-Version: 1.0\r\nContent-Type: text/plain; format=flowed\r\n\r\n"
            + Repeated("flowed words on a line \r\n", (50 << 20) / 25) + "end.\r\n")
        << u"line flowed words on a line end.\r\n"_s;
    // Found by fuzz_message: GMime, asked to write such a header anew,
    // never ends.
    QTest::newRow("an invalid Content-Type with 8-bit bytes in a parameter")
        << QByteArray::fromBase64(
               "AEk2NHNpb246IDEuMA0KQ29udGVudC1UeXBlOjg7IGZPcqampqampqampqampqampqampqampqampqampqampqamb"
               "WF0PWZsuG93ZWQNCgouCWMAAAAAAGQNCg0KPj4NCmNvbW1lbnRzOgllAFJlPiA=")
               .mid(1)
        << u">>\r\ncomments:\te"_s;
    // The shifts work from left to right: 20 << 20 is 20,971,520, and >> 5 leaves 655,360 copies.
    // The space at the end of each copy parts it from the next in the expected text.
    QTest::newRow("20 MB of HTML on one line")
        << ("Content-Type: text/html\r\n\r\n<p>" + Repeated("word <b>bold</b> &amp; ", 20 << 20 >> 5)
            + "</p>")
        << u"word bold & word"_s;
    // </scripty> does not end a script, as the tag name must stop after script; only the last
    // </script> does. Searching to the end of the input anew at each false end would take time
    // with the square of their number.
    QTest::newRow("200,000 false ends of a script")
        << ("Content-Type: text/html\r\n\r\n<script>" + Repeated("x</scripty><script>", 200000) + "</script>after")
        << u"after"_s;
    // No level is closed, and each adds a Content-Type line and a boundary. Following them all
    // would go 10,000 levels deep, so the structure is given up and the body says so.
    QTest::newRow("10,000 nested multiparts") << [] {
        QByteArray bytes("MIME-Version: 1.0\r\n");
        for (int i = 0; i < 10000; ++i)
            bytes += "Content-Type: multipart/mixed; boundary=\"" + QByteArray::number(i) + "\"\r\n\r\n--"
                     + QByteArray::number(i) + "\r\n";
        return bytes + "Content-Type: text/plain\r\n\r\nlost\r\n";
    }() << u"too many parts"_s;
    // Each "--" line is compared with every open boundary.
    QTest::newRow("1,000 nested multiparts and 1 M \"--\" lines") << [] {
        // 1,000 boundaries against 1,048,576 lines come to over a thousand million comparisons.
        // --99999 is none of the boundaries 0 to 999, so no line closes a level and all of them
        // stay open to the end.
        QByteArray bytes("MIME-Version: 1.0\r\n");
        for (int i = 0; i < 1000; ++i)
            bytes += "Content-Type: multipart/mixed; boundary=\"" + QByteArray::number(i) + "\"\r\n\r\n--"
                     + QByteArray::number(i) + "\r\n";
        return bytes + "Content-Type: text/plain\r\n\r\n" + Repeated("--99999\r\n", 1 << 20);
    }() << u"too many parts"_s;
    QTest::newRow("nested multiparts, a space before the colon") << [] {
        QByteArray bytes("MIME-Version: 1.0\r\n");
        for (int i = 0; i < 20000; ++i)
            bytes += "Content-Type :multipart/mixed; boundary=\"" + QByteArray::number(i) + "\"\r\n\r\n--"
                     + QByteArray::number(i) + "\r\n";
        return bytes + "Content-Type: text/plain\r\n\r\nlost\r\n";
    }() << u"too many parts"_s;
    QTest::newRow("an opaque-signed entity with more structure than is followed")
        <<
        [] {
            // The outer message shows a single Content-Type line, as the rest is inside the
            // base64; the structure has to be counted again once the entity is decoded. Its own
            // Content-Type and one for each of the kMaxStructureLines parts make one more than the
            // bound.
            const QByteArray entity =
                "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                + Repeated("--b\r\nContent-Type: text/plain\r\n\r\nx\r\n", CReadableMessage::kMaxStructureLines);
            return Pkcs7Message(CmsTestData::Signed(entity));
        }()
        << u"[This message is signed; the signature is not checked.]\r\n\r\n"
           "[This message has too many parts to show them one by one; its source follows.]\r\n\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"_s;
    QTest::newRow("more structure than is followed") << [] {
        QByteArray bytes("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n");
        return bytes + Repeated("--b\r\nContent-Type: text/plain\r\n\r\nx\r\n", CReadableMessage::kMaxStructureLines);
    }() << u"too many parts"_s;
}

void TestReadableMessage::survivesHostileMessages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, contains);
    const CMessagePtr message = FromBytes(bytes);
    const CReadableMessage readable(*message);
    const QString body = readable.Body();
    QVERIFY2(body.contains(contains), qPrintable(body.left(200)));
    // Only what can be shown is decoded.
    QVERIFY(readable.Subject().size() <= CReadableMessage::kMaxHeaderChars + 2);
    // The 2 leaves room for the space and the ellipsis put after a text that was cut.
    QVERIFY(readable.From().size() <= CReadableMessage::kMaxHeaderChars + 2);
}

// The main made here starts no GUI, so the test runs where there is no display. The moc include
// below must stay, because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestReadableMessage)
#include "tst_readablemessage.moc"
