/*
 * Runs CMessage through table rows and hand-written sequences: texts and raw bytes go in, and the
 * header block, body, fields, size and hash that come out are compared. Texts enter by
 * CreateFromText or CreateFromHeaderText, and bytes by CreateFromBytes, which takes them with or
 * without facts that CUtf8Tally gathered beforehand. The text rows fix what parsing means, and the
 * byte tests then use a message made from the decoded text as their measure. Later tests reuse one
 * message for several inputs, because values set or parsed earlier are meant to outlive a new text
 * that does not name them.
 */
#include "message/cerrorrecord.h"
#include "message/cmessage.h"
#include "message/messagetext.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Header fields a row of the parsing table checks; others must stay empty.
using Expected = QList<std::pair<CMessage::Field, QString>>;
// QFETCH and addColumn carry this type through Qt's meta-type system. The macro takes the alias
// because the comma inside the pair would split its argument in two.
Q_DECLARE_METATYPE(Expected)

class TestCMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the
    // slot of the same name. Renaming one of the two without the other cuts the test off from its
    // rows.
    void parses_data();
    void parses();
    void refusesTextWithoutEmptyLine();
    void headerOnlyText();
    void gettersAndSettersRoundTrip();
    void sizeFollowsMessageText();
    void combineMessageIsEmpty();
    void memberTableDescribesEveryProperty();
    void decodesBytesWithoutLoss_data();
    void decodesBytesWithoutLoss();
    void decidesEachFieldOnItsOwn();
    void bytesParseLikeTheirText_data();
    void bytesParseLikeTheirText();
    void bytesKeepEarlierValues();
    void prefixReadsAsTheWholeValue_data();
    void prefixReadsAsTheWholeValue();
    void factsFoundInPiecesMakeTheSameMessage_data();
    void factsFoundInPiecesMakeTheSameMessage();
};

// Each text here must be one that CreateFromText accepts, since parses() catches no error.
void TestCMessage::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<QString>("body");
    QTest::addColumn<Expected>("fields");

    using F = CMessage::Field;
    // The header block keeps the spaces around "Hi", and only the field value loses them. The CR
    // LF that ends the last header line belongs to neither headers nor body.
    QTest::newRow("worked example")
        << u"From: Ann\r\nSubject:  Hi \r\n\r\nBody\r\n"_s << u"From: Ann\r\nSubject:  Hi "_s
        << u"Body\r\n"_s << Expected{{F::From, u"Ann"_s}, {F::Subject, u"Hi"_s}};
    // RFC 5322 section 2.1: a text that opens with CR LF has no header
    // fields, and its body is all that follows that first CR LF.
    QTest::newRow("empty header block")
        << u"\r\n\r\nFrom: not a header\r\n"_s << QString() << u"\r\nFrom: not a header\r\n"_s << Expected{};
    // The body starts at index 2, right after the first CR LF. The CR LF pair further on must not
    // be taken for the end of the headers, or From would be filled from body text.
    QTest::newRow("first line empty: body lines are not headers")
        << u"\r\nFrom: in body\r\n\r\nreal body"_s << QString() << u"From: in body\r\n\r\nreal body"_s
        << Expected{};
    // No two CR LF stand together here, yet the text is accepted: the leading CR LF alone ends an
    // empty header block.
    QTest::newRow("first line empty, no empty line after it")
        << u"\r\nSubject: body\r\n"_s << QString() << u"Subject: body\r\n"_s << Expected{};
    // The empty line may be the last thing in the text. This is a valid message with nothing in
    // its body, unlike a text without that line.
    QTest::newRow("empty line at the end: empty body")
        << u"Subject: x\r\n\r\n"_s << u"Subject: x"_s << QString() << Expected{{F::Subject, u"x"_s}};
    // The four characters after "A" end the header block, and the CR LF left over is the body. "A"
    // has no colon, so it yields no field.
    QTest::newRow("only the first empty line splits")
        << u"A\r\n\r\n\r\n"_s << u"A"_s << u"\r\n"_s << Expected{};
    // X-Mailer matches no known field, so its value is dropped while its line stays in the header
    // block.
    QTest::newRow("names ignore case")
        << u"SUBJECT: x\r\nfRoM: y\r\nX-Mailer: z\r\n\r\n"_s << u"SUBJECT: x\r\nfRoM: y\r\nX-Mailer: z"_s
        << QString() << Expected{{F::Subject, u"x"_s}, {F::From, u"y"_s}};
    // An empty value compares equal to a field that was not found, so this row cannot tell the two
    // apart. It shows that the parser accepts a line ending at its colon.
    QTest::newRow("empty value")
        << u"Subject:\r\n\r\n"_s << u"Subject:"_s << QString() << Expected{{F::Subject, QString()}};
    // The value runs to the end of the line, so the colons in 10:00:00 remain part of the date.
    QTest::newRow("only the first colon splits")
        << u"To: ann, bob\r\nDate: Mon, 2 Dec 02 10:00:00\r\n\r\n"_s
        << u"To: ann, bob\r\nDate: Mon, 2 Dec 02 10:00:00"_s << QString()
        << Expected{{F::MessageTo, u"ann, bob"_s}, {F::SendDate, u"Mon, 2 Dec 02 10:00:00"_s}};
    // Fields are taken in order and a later one overwrites: Received holds "one" first and ends as
    // "two".
    QTest::newRow("the last of repeated fields wins")
        << u"Received: one\r\nReceived: two\r\n\r\n"_s << u"Received: one\r\nReceived: two"_s << QString()
        << Expected{{F::Received, u"two"_s}};
    // The name is compared with its trailing space, and "Subject " is not "Subject".
    QTest::newRow("a space before the colon matches nothing")
        << u"Subject : x\r\n\r\n"_s << u"Subject : x"_s << QString() << Expected{};
    // Trimming stops at the first character that is not a space, so the outer spaces go and the
    // tabs next to "x" remain.
    QTest::newRow("only spaces are trimmed, tabs stay")
        << u"Subject: \tx\t \r\n\r\n"_s << u"Subject: \tx\t "_s << QString()
        << Expected{{F::Subject, u"\tx\t"_s}};
    // The values all differ, so a value stored under the wrong field shows up. Note the fields
    // whose names differ from their headers: To fills MessageTo and Date fills SendDate.
    QTest::newRow("all sixteen fields")
        << u"Return-Path: <a@b>\r\nReceived: r\r\nFrom: f\r\nSender: s\r\nReply-To: rt\r\nTo: t\r\n"
           "CC: c\r\nBCC: b\r\nMessage-ID: <id@x>\r\nIn-Reply-To: irt\r\nReferences: ref\r\n"
           "Keywords: k\r\nSubject: subj\r\nComments: com\r\nEncrypted: e\r\nDate: d\r\n\r\nx"_s
        << u"Return-Path: <a@b>\r\nReceived: r\r\nFrom: f\r\nSender: s\r\nReply-To: rt\r\nTo: t\r\n"
           "CC: c\r\nBCC: b\r\nMessage-ID: <id@x>\r\nIn-Reply-To: irt\r\nReferences: ref\r\n"
           "Keywords: k\r\nSubject: subj\r\nComments: com\r\nEncrypted: e\r\nDate: d"_s
        << u"x"_s
        << Expected{{F::ReturnPath, u"<a@b>"_s}, {F::Received, u"r"_s},   {F::From, u"f"_s},
                    {F::Sender, u"s"_s},         {F::ReplyTo, u"rt"_s},   {F::MessageTo, u"t"_s},
                    {F::CC, u"c"_s},             {F::BCC, u"b"_s},        {F::MessageID, u"<id@x>"_s},
                    {F::InReplyTo, u"irt"_s},    {F::References, u"ref"_s}, {F::Keywords, u"k"_s},
                    {F::Subject, u"subj"_s},     {F::Comments, u"com"_s}, {F::Encrypted, u"e"_s},
                    {F::SendDate, u"d"_s}};
    // RFC 5322 section 2.2.3: a line that starts with white space continues the field above.
    QTest::newRow("folded with a space")
        << u"Subject: Hello\r\n world\r\nFrom: Ann\r\n\r\n"_s << u"Subject: Hello\r\n world\r\nFrom: Ann"_s
        << QString() << Expected{{F::Subject, u"Hello world"_s}, {F::From, u"Ann"_s}};
    // Unfolding removes only the CR LF and keeps the white space after it, so the tab stays a tab:
    // "ann," and "\tbob," become "ann,\tbob,".
    QTest::newRow("folded with a tab, over three lines")
        << u"To: ann,\r\n\tbob,\r\n carl\r\n\r\n"_s << u"To: ann,\r\n\tbob,\r\n carl"_s << QString()
        << Expected{{F::MessageTo, u"ann,\tbob, carl"_s}};
    // White space at the start of a line decides before the colon is looked at, so From stays
    // empty.
    QTest::newRow("a continuation with a colon is not a field of its own")
        << u"Subject: a\r\n From: b\r\n\r\n"_s << u"Subject: a\r\n From: b"_s << QString()
        << Expected{{F::Subject, u"a From: b"_s}};
    // The last field has no header line after it to close it, so the end of the header block must
    // do so without losing the continuation.
    QTest::newRow("folded last header line")
        << u"Subject: a\r\n b\r\n\r\nbody"_s << u"Subject: a\r\n b"_s << u"body"_s
        << Expected{{F::Subject, u"a b"_s}};
    // The Kelvin sign lowers to an ASCII "k"; a dotted capital I lowers to two characters.
    QTest::newRow("a name beyond ASCII lowered whole")
        << u"\u212Aeywords: k\r\nMessage-\u0130D: x\r\n\r\n"_s << u"\u212Aeywords: k\r\nMessage-\u0130D: x"_s
        << QString() << Expected{{F::Keywords, u"k"_s}};
    // The whole block is one header line, so "From: b" stays inside the Subject value together
    // with the line feed.
    QTest::newRow("a bare line feed is not a line break")
        << u"Subject: a\nFrom: b\r\n\r\n"_s << u"Subject: a\nFrom: b"_s << QString()
        << Expected{{F::Subject, u"a\nFrom: b"_s}};

    // Positions beyond 16 bits: a header block of 40,000 characters.
    const QString longValue(40000, u'x');
    // Subject starts at index 40,012 and the header block ends at 40,026, both above 32,767, the
    // largest signed 16-bit value. A position cut to 16 bits would miss the second field and the
    // split.
    QTest::newRow("header block over 32 KB")
        << (u"Received: "_s + longValue + u"\r\nSubject: after\r\n\r\nb"_s)
        << (u"Received: "_s + longValue + u"\r\nSubject: after"_s) << u"b"_s
        << Expected{{F::Received, longValue}, {F::Subject, u"after"_s}};
}

// The whole text must come back unchanged, and the split is checked before the fields so that a
// wrong header block is reported first.
void TestCMessage::parses()
{
    QFETCH(QString, text);
    QFETCH(QString, headers);
    QFETCH(QString, body);
    QFETCH(Expected, fields);

    CMessage message;
    message.CreateFromText(text);
    QCOMPARE(message.MessageText(), text);
    QCOMPARE(message.Headers(), headers);
    QCOMPARE(message.MessageBody(), body);
    QCOMPARE(message.Size(), text.size());

    for (const CMessage::FieldInfo &info : CMessage::Fields()) {
        // Table entries without a header name are not filled from a header line, so the row's
        // expectations say nothing about them.
        if (info.headerName.empty())
            continue;
        // Stays empty for a field the row does not list, so a value that turns up in the wrong
        // place fails too.
        QString expected;
        for (const auto &[field, value] : fields) {
            if (field == info.field)
                expected = value;
        }
        // The message names the field, because the loop would otherwise not show which one
        // differed.
        QVERIFY2(message.Get(info.field) == expected, info.name.data());
    }
}

// A refused text must leave the message as it was, both the parsed values and those set by hand.
void TestCMessage::refusesTextWithoutEmptyLine()
{
    CMessage message;
    message.CreateFromText(u"Subject: old\r\n\r\nold body"_s);
    message.setFrom(u"kept"_s);

    // One header block that ends in a single CR LF, one whose empty line is made of bare line
    // feeds, and an empty text.
    for (const QString &text : {u"Subject: new\r\nFrom: x\r\n"_s, u"Subject: new\n\nbody"_s, QString()}) {
        try {
            message.CreateFromText(text);
            QFAIL("no error raised");
        } catch (const CErrorRecord &error) {
            // Both checks look at the same 32 bits: 0x80040265 is 2147746405 unsigned, and less
            // 2^32 that gives -2147220891.
            QCOMPARE(error.Number(), -2147220891);
            QCOMPARE(static_cast<std::uint32_t>(error.Number()), 0x80040265u);
            QCOMPARE(error.Source(), u"CMessage.CreateFromText"_s);
            QCOMPARE(error.Description(), u"Invalid message format"_s);
        }
        // The first refused text holds both Subject and From, so filling fields before the empty
        // line is found would change these values.
        QCOMPARE(message.Subject(), u"old"_s);
        QCOMPARE(message.From(), u"kept"_s);
        QCOMPARE(message.MessageBody(), u"old body"_s);
        QCOMPARE(message.MessageText(), u"Subject: old\r\n\r\nold body"_s);
    }
}

// CreateFromHeaderText takes what CreateFromText refuses, a text without an empty line. The final
// CR LF is left out of Headers() but kept in MessageText().
void TestCMessage::headerOnlyText()
{
    CMessage message;
    message.CreateFromHeaderText(u"Subject: only\r\nMessage-ID: <a@b>\r\n"_s);
    QCOMPARE(message.Headers(), u"Subject: only\r\nMessage-ID: <a@b>"_s);
    QCOMPARE(message.MessageBody(), QString());
    QCOMPARE(message.MessageText(), u"Subject: only\r\nMessage-ID: <a@b>\r\n"_s);
    QCOMPARE(message.Subject(), u"only"_s);
    QCOMPARE(message.MessageID(), u"<a@b>"_s);
}

// Each field receives its own name, and reading starts again only after all are set, so two fields
// sharing one place would show.
void TestCMessage::gettersAndSettersRoundTrip()
{
    CMessage message;
    for (const CMessage::FieldInfo &info : CMessage::Fields()) {
        // Checked just before the field is set, so a Set that spills into a later field is caught
        // here.
        QCOMPARE(message.Get(info.field), QString());
        message.Set(info.field, QString::fromLatin1(info.name.data(), qsizetype(info.name.size())));
    }
    for (const CMessage::FieldInfo &info : CMessage::Fields())
        QCOMPARE(message.Get(info.field), QString::fromLatin1(info.name.data(), qsizetype(info.name.size())));

    // Parsed parts stay what they were when the whole text is replaced.
    message.CreateFromText(u"Subject: s\r\n\r\nbody"_s);
    message.setMessageText(u"other"_s);
    QCOMPARE(message.Headers(), u"Subject: s"_s);
    QCOMPARE(message.MessageBody(), u"body"_s);
    // Setting the body changes neither the header block nor the fields parsed from it.
    message.setMessageBody(u"new body"_s);
    QCOMPARE(message.MessageBody(), u"new body"_s);
    QCOMPARE(message.Headers(), u"Subject: s"_s);
}

void TestCMessage::sizeFollowsMessageText()
{
    CMessage message;
    QCOMPARE(message.Size(), 0);
    // "A: b" and two CR LF make 8 characters, and 979 more give 987.
    message.CreateFromText(u"A: b\r\n\r\n"_s + QString(979, u'z'));
    QCOMPARE(message.Size(), 987);
    message.setMessageText(u"abc"_s);
    QCOMPARE(message.Size(), 3);
    // Size counts the message text alone, so a body set separately leaves it at 3.
    message.setMessageBody(u"longer body"_s);
    QCOMPARE(message.Size(), 3);
}

void TestCMessage::combineMessageIsEmpty()
{
    CMessage message;
    QCOMPARE(message.CombineMessage(), QString());
    message.CreateFromText(u"A: b\r\n\r\nc"_s);
    QCOMPARE(message.CombineMessage(), QString());
}

// Entry i must describe the field whose enum value is i, because a cast field serves as the index
// into the table, as it does below. Adding a field means keeping both orders the same.
void TestCMessage::memberTableDescribesEveryProperty()
{
    const auto &fields = CMessage::Fields();
    QCOMPARE(fields.size(), CMessage::FieldCount);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        QCOMPARE(static_cast<std::size_t>(fields[i].field), i);
        QVERIFY(!fields[i].description.empty());
    }
    // Header names are held in lower case, the form in which names that ignore case are compared.
    QCOMPARE(fields[static_cast<std::size_t>(CMessage::Field::MessageID)].headerName, "message-id");
    QCOMPARE(fields[static_cast<std::size_t>(CMessage::Field::SendDate)].description,
             "Value of Date hesder field.");
}

void TestCMessage::decodesBytesWithoutLoss_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QByteArray("Subject: hi\r\n") << u"Subject: hi\r\n"_s;
    // The literal is split before "e" because a \x escape takes all hex digits that follow, and
    // "\x9fe" would be read as one escape.
    QTest::newRow("utf-8") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac") << u"Grüße €"_s;
    QTest::newRow("latin-1, not utf-8") << QByteArray("Gr\xfc\xdf" "e") << u"Grüße"_s;
    QTest::newRow("utf-8 byte order mark is kept")
        << QByteArray("\xef\xbb\xbfhi") << (QString(QChar(0xfeff)) + u"hi"_s);
    // The length is given on both sides because a NUL would otherwise end the string after "a".
    QTest::newRow("nul and control bytes") << QByteArray("a\0b\x01\x7f", 5)
                                           << QString::fromLatin1("a\0b\x01\x7f", 5);
    // One incomplete sequence makes the whole text Latin-1, so its two bytes become the two
    // characters U+00E2 and U+0082 and nothing is replaced or lost.
    QTest::newRow("truncated utf-8 sequence") << QByteArray("ok \xe2\x82") << u"ok \u00e2\u0082"_s;
}

void TestCMessage::decodesBytesWithoutLoss()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString decoded = DecodeMessageBytes(bytes);
    QCOMPARE(decoded, text);
    // Encodes with the same choice that decoding made: valid UTF-8 goes back as UTF-8, anything
    // else as Latin-1. Equal bytes prove that no character was dropped or replaced.
    const QByteArray back = bytes.isValidUtf8() ? decoded.toUtf8() : decoded.toLatin1();
    QCOMPARE(back, bytes);
}

void TestCMessage::decidesEachFieldOnItsOwn()
{
    // Raw UTF-8 header fields, one Latin-1 byte in the body: the message's
    // texts read as Latin-1, each field as what its own bytes are.
    const QByteArray bytes("From: J\xc3\xbcrgen <j@x>\r\nSubject: Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\n"
                           "Comments: caf\xe9\r\n\r\nPreis: 5 \x80\r\n");
    CMessage message;
    message.CreateFromBytes(bytes);
    QCOMPARE(message.From(), u"Jürgen <j@x>"_s);
    QCOMPARE(message.Subject(), u"Grüße aus Köln"_s);
    QCOMPARE(message.Comments(), u"café"_s);
    // The same two bytes C3 BC are one "ü" in From() and two characters here, because the encoding
    // is chosen for the whole message in one case and for the field in the other.
    QCOMPARE(message.MessageText(), QString::fromLatin1(bytes));
    QCOMPARE(message.MessageBody(), u"Preis: 5 \u0080\r\n"_s);
    // Latin-1 gives one character per byte, so the two sizes agree here. They would not for a text
    // read as UTF-8.
    QCOMPARE(message.Size(), bytes.size());
    QCOMPARE(message.RawBytes(), bytes);
}

// factsFoundInPiecesMakeTheSameMessage_data() calls this function too, so a row added here runs in
// both tests.
void TestCMessage::bytesParseLikeTheirText_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ascii") << QByteArray("From: Ann\r\nSubject:  Hi \r\n\r\nBody\r\n");
    QTest::newRow("folded") << QByteArray("Subject: a\r\n\tb\r\n c\r\nTo: x\r\n\r\n.body\r\n");
    QTest::newRow("utf-8 header and body")
        << QByteArray("Subject: Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80\r\n\r\n\xe2\x82\xac\r\n");
    QTest::newRow("latin-1 header and body") << QByteArray("Subject: Gr\xfc\xdf" "e\r\n\r\n\xa4\r\n");
    QTest::newRow("non-ascii header name") << QByteArray("Subj\xc3\xa9" "ct: x\r\nFrom: y\r\n\r\n");
    // The first name starts with the three bytes of the Kelvin sign, so comparing raw bytes with
    // "keywords" would miss it. Such names must be decoded and lowered first.
    QTest::newRow("a name beyond ASCII that lowers to a known one")
        << QByteArray("\xe2\x84\xaa" "eywords: k\r\nMessage-\xc4\xb0" "D: x\r\n\r\n");
    // A lone CR breaks no line. The line that holds just one CR is therefore not empty, and the
    // header block ends only after it.
    QTest::newRow("CR without LF") << QByteArray("Subject: a\rb\r\r\nFrom: c\r\n\r\r\n\r\nbody");
    QTest::newRow("byte order mark first") << QByteArray("\xef\xbb\xbf" "From: a\r\nFrom: b\r\n\r\nx");
    QTest::newRow("no empty line") << QByteArray("Subject: only\r\nMessage-ID: <a@b>\r\n");
    QTest::newRow("no empty line, no final line break") << QByteArray("Subject: only");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("empty header block") << QByteArray("\r\n\r\nbody");
    // The literal has 17 bytes, and the length of 18 takes in its terminating NUL too, so the body
    // is two NUL bytes.
    QTest::newRow("nul bytes") << QByteArray("Subject: a\0b\r\n\r\n\0", 18);
}

void TestCMessage::bytesParseLikeTheirText()
{
    QFETCH(QByteArray, bytes);
    const QString text = DecodeMessageBytes(bytes);

    CMessage fromText;
    // CreateFromBytes takes bytes with or without an empty line, while the text side has a method
    // for each. The refusal picks the second one.
    try {
        fromText.CreateFromText(text);
    } catch (const CErrorRecord &) {
        fromText.CreateFromHeaderText(text);
    }
    CMessage fromBytes;
    fromBytes.CreateFromBytes(bytes);

    for (const CMessage::FieldInfo &info : CMessage::Fields())
        QVERIFY2(fromBytes.Get(info.field) == fromText.Get(info.field), info.name.data());
    QCOMPARE(fromBytes.Size(), fromText.Size());
    // Asked both ways because one message was made from bytes and the other from a string, and the
    // answer must not depend on which side asks.
    QVERIFY(fromBytes.HasSameText(fromText));
    QVERIFY(fromText.HasSameText(fromBytes));

    // The parsed parts survive a new text, as they do for a text.
    fromBytes.setMessageText(u"new"_s);
    QCOMPARE(fromBytes.Headers(), fromText.Headers());
    QCOMPARE(fromBytes.MessageBody(), fromText.MessageBody());
    QCOMPARE(fromBytes.Size(), 3);
}

// A message made from bytes holds its header values as pieces of them;
// values survive a new text, and setters replace a piece.
void TestCMessage::bytesKeepEarlierValues()
{
    CMessage message;
    message.CreateFromBytes("From: Ann\r\nSubject: Gr\xc3\xbc\xc3\x9f" "e\r\n\r\nbody\r\n");
    message.CreateFromBytes("Subject: second\r\n\r\nnew\r\n");
    QCOMPARE(message.From(), u"Ann"_s); // not in the second text: kept
    QCOMPARE(message.Subject(), u"second"_s);
    message.setSubject(u"set"_s);
    QCOMPARE(message.Subject(), u"set"_s);
    // The third text has no Subject, so the value set by hand stays, while From is replaced.
    message.CreateFromBytes("From: Bob\r\n\r\nthird\r\n");
    QCOMPARE(message.Subject(), u"set"_s);
    QCOMPARE(message.From(), u"Bob"_s);
    message.setMessageText(u"replaced"_s);
    QCOMPARE(message.From(), u"Bob"_s);
    QCOMPARE(message.MessageBody(), u"third\r\n"_s);
    // The header block is that of the last parsed text, although Subject still holds an older
    // value.
    QCOMPARE(message.Headers(), u"From: Bob"_s);
    QCOMPARE(message.Size(), 8);
    QVERIFY(message.HeldBytes() >= 8);

    CMessage again;
    again.CreateFromText(u"Subject: Grüße\r\n\r\nx\r\n"_s);
    CMessage fromBytes;
    fromBytes.CreateFromBytes(u"Subject: Grüße\r\n\r\nx\r\n"_s.toUtf8());
    // The hash follows the characters and not the bytes: "ü" is two bytes in UTF-8 and one in
    // Latin-1, yet the hashes agree.
    QCOMPARE(again.TextHash(), fromBytes.TextHash());
    CMessage latin1;
    latin1.CreateFromBytes("Subject: Gr\xfc\xdf" "e\r\n\r\nx\r\n");
    QCOMPARE(latin1.TextHash(), again.TextHash());
    QVERIFY(latin1.HasSameText(again));
}

// GetPrefix gives the start of what Get gives, whatever the field's bytes:
// the decision between UTF-8 and Latin-1 is the whole value's.
void TestCMessage::prefixReadsAsTheWholeValue_data()
{
    QTest::addColumn<QByteArray>("message");
    // Each repeat is 9 bytes in sequences of two, three and four, and 4 UTF-16 units, as the last
    // character takes two. In all that is 18,000 bytes and 8,000 units.
    const QByteArray long8 = QByteArray("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80").repeated(2000);
    QTest::newRow("ASCII") << "From: " + QByteArray(40000, 'a') + "\r\n\r\nx\r\n";
    QTest::newRow("short") << QByteArray("From: \xC3\xBC\r\n\r\nx\r\n");
    QTest::newRow("UTF-8, characters across the cut") << "From: " + long8 + "\r\n\r\nx\r\n";
    QTest::newRow("UTF-8 value, Latin-1 elsewhere in the message")
        << "From: " + long8 + "\r\nSubject: \xFC\r\n\r\nx\r\n";
    // The byte after 18,000 valid ones turns the whole value into Latin-1, so even a prefix of one
    // character must be "Ã" and not "ü".
    QTest::newRow("valid start, a Latin-1 byte far on") << "From: " + long8 + "\xFC\r\n\r\nx\r\n";
    QTest::newRow("Latin-1 from the start") << "From: \xFC" + long8 + "\r\n\r\nx\r\n";
    QTest::newRow("ASCII start, a UTF-8 tail") << "From: " + QByteArray(40000, 'a') + long8 + "\r\n\r\nx\r\n";
    // The value is two parts joined by a space, 16,001 units long, so a prefix can run across the
    // fold.
    QTest::newRow("folded") << "From: " + long8 + "\r\n " + long8 + "\r\n\r\nx\r\n";
}

void TestCMessage::prefixReadsAsTheWholeValue()
{
    QFETCH(QByteArray, message);
    CMessage held;
    held.CreateFromBytes(message);
    const QString whole = held.From();
    for (const qsizetype chars : {qsizetype(1), qsizetype(1000), qsizetype(16385)}) {
        const QString prefix = held.GetPrefix(CMessage::Field::From, chars);
        // The prefix may be longer than asked but not shorter, unless the value itself is: 8,000
        // units are enough when 16,385 are asked for.
        QVERIFY(prefix.size() >= std::min(chars, whole.size()));
        QVERIFY(whole.startsWith(prefix));
    }
}

// The facts a reader finds as the bytes come, in pieces cut anywhere (also
// inside a sequence), are those of the whole text, and a message made with
// them is the message made without.
void TestCMessage::factsFoundInPiecesMakeTheSameMessage_data()
{
    // Called first because it also adds the "bytes" column that the rows below fill.
    bytesParseLikeTheirText_data();
    // Outside the Basic Multilingual Plane, so these four bytes count as two units of text.
    QTest::newRow("a four-byte sequence in the body") << QByteArray("Subject: x\r\n\r\n\xf0\x9f\x93\xa8 mail\r\n");
    QTest::newRow("a sequence cut short before a line break") << QByteArray("Subject: x\r\n\r\nA\xe2\x82\r\n");
    QTest::newRow("a sequence cut short at the end") << QByteArray("Subject: x\r\n\r\nA\xe2\x82");
    QTest::newRow("a continuation byte alone") << QByteArray("Subject: x\r\n\r\n\x80");
    // Two bytes for a character that fits in one, which UTF-8 forbids although the bit pattern
    // looks regular.
    QTest::newRow("overlong form") << QByteArray("Subject: x\r\n\r\n\xc0\xaf");
    // These bytes would be U+D800, a surrogate, which UTF-8 may not encode.
    QTest::newRow("a surrogate in UTF-8") << QByteArray("Subject: x\r\n\r\n\xed\xa0\x80");
    // These bytes would be U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("Subject: x\r\n\r\n\xf4\x90\x80\x80");
    QTest::newRow("five continuation bytes") << QByteArray("Subject: x\r\n\r\n\xe2\x82\xac\x80\x80\x80\x80\x80");
}

void TestCMessage::factsFoundInPiecesMakeTheSameMessage()
{
    QFETCH(QByteArray, bytes);
    const bool valid = bytes.isValidUtf8();
    // The second fact is the length of the decoded text in UTF-16 units, and 0 when the bytes are
    // not valid UTF-8. The four-byte row has 25 bytes and gives 23.
    const CUtf8Facts expected{valid, valid ? DecodeMessageBytes(bytes).size() : 0};
    QCOMPARE(CUtf8Tally::Of(bytes), expected);

    CMessage plain;
    plain.CreateFromBytes(bytes);
    // Two pieces cut at every place, and pieces of one byte.
    for (qsizetype cut = 0; cut <= bytes.size() + 1; ++cut) {
        CUtf8Tally tally;
        if (cut <= bytes.size()) {
            // The tally must remember an unfinished sequence between the two calls, since the cut
            // can fall inside one.
            tally.Add(QByteArrayView(bytes).first(cut));
            tally.Add(QByteArrayView(bytes).sliced(cut));
        } else {
            for (qsizetype at = 0; at < bytes.size(); ++at)
                tally.Add(QByteArrayView(bytes).sliced(at, 1));
        }
        const QByteArray where = "cut at " + QByteArray::number(cut);
        QVERIFY2(tally.Facts() == expected, where.constData());

        CMessage known;
        // Facts passed in are those of exactly these bytes, and the message must then equal the
        // one that had to find them itself.
        known.CreateFromBytes(bytes, tally.Facts());
        for (const CMessage::FieldInfo &info : CMessage::Fields())
            QVERIFY2(known.Get(info.field) == plain.Get(info.field), (where + ' ' + info.name.data()).constData());
        QCOMPARE(known.Size(), plain.Size());
        QVERIFY(known.HasSameText(plain));
        QCOMPARE(known.TextHash(), plain.TextHash());
    }
}

// Runs the tests without a GUI. The moc file included below holds the meta-object code for the
// class, which is declared in this source file.
QTEST_GUILESS_MAIN(TestCMessage)
#include "tst_cmessage.moc"
