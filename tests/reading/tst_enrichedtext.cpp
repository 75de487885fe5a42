/*
 * Checks the turning of enriched text, with its <command> markup, into plain text. The table feeds
 * EnrichedToText() directly, a fixture message then goes through CReadableMessage to show that its
 * body comes out converted, and a deeply nested text shows that quote marks cannot swell the
 * result without bound.
 */
#include "message/cmessage.h"
#include "reading/creadablemessage.h"
#include "reading/enrichedtext.h"
#include "tests/support/sourcefiles.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestEnrichedText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsItsText_data();
    void readsItsText();
    void readsAnEnrichedMessage();
    void boundsItsMarks();
};

void TestEnrichedText::readsItsText_data()
{
    QTest::addColumn<QString>("enriched");
    QTest::addColumn<QString>("text");

    QTest::newRow("commands dropped, in any case; << is <")
        << u"<bold>bold</BOLD> and <x-unknown-1>kept</x-unknown-1> a <<b> c"_s << u"bold and kept a <b> c"_s;
    // A single break at the very end stays a line break instead of becoming a space.
    QTest::newRow("a single line break is a space, n of them n - 1 line breaks")
        << u"This is\r\na single\r\nline\r\n\r\nThis is the\r\nnext line.\r\n\r\n\r\nNext section.\r\n"_s
        << u"This is a single line\r\nThis is the next line.\r\n\r\nNext section.\r\n"_s;
    QTest::newRow("LF and CR alone are line breaks too") << u"a\nb\n\nc\r\rd"_s << u"a b\r\nc\r\nd"_s;
    // The break after </nofill> is filled again, so it becomes the space before "four".
    QTest::newRow("nofill keeps each line break")
        << u"<nofill>one\r\ntwo\r\n\r\nthree</nofill>\r\nfour\r\n"_s << u"one\r\ntwo\r\n\r\nthree four\r\n"_s;
    QTest::newRow("what param holds is not shown")
        << u"<color><param>red</param>Red</color> <fontfamily><param>Times\r\n\r\nRoman</param>text</fontfamily>"_s
        << u"Red text"_s;
    // Three breaks after "We met." leave one empty line, marked ">" with no space after it. Marks
    // are added per line, one "> " for each open excerpt.
    QTest::newRow("excerpt lines quoted, nested ones twice")
        << u"Ann wrote:\r\n\r\n<excerpt>We met.\r\n\r\n\r\n<excerpt>Older.\r\n\r\n</excerpt></excerpt>Me.\r\n"_s
        << u"Ann wrote:\r\n> We met.\r\n>\r\n> > Older.\r\nMe.\r\n"_s;
    // A space in the name, a name of 61 characters and a missing ">" each make the "<" plain text.
    QTest::newRow("a < that starts no command is itself")
        << u"1 < 2, <a b>, <"_s + QString(61, u'x') + u">, <x"_s
        << u"1 < 2, <a b>, <"_s + QString(61, u'x') + u">, <x"_s;
    // Ends without a start must not count below zero, or later text would be handled wrongly.
    QTest::newRow("an end with no start, an empty text") << u"</nofill></param>"_s << QString();
}

void TestEnrichedText::readsItsText()
{
    QFETCH(QString, enriched);
    QFETCH(QString, text);
    QCOMPARE(EnrichedToText(enriched), text);
}

void TestEnrichedText::readsAnEnrichedMessage()
{
    auto message = std::make_shared<CMessage>();
    message->CreateFromBytes(FixtureBytes(u"mime/enriched.eml"_s));
    QCOMPARE(CReadableMessage(*message).Body(),
             u"Now is the time for all good men (and <women>) to come\r\n"
             "to the aid of their\r\nbeloved country.\r\n"_s);
}

void TestEnrichedText::boundsItsMarks()
{
    // 32 levels of quote marks at most, and no more of them than twice the
    // text: a line break of two characters costs at most four of marks.
    const QString deep = u"<excerpt>"_s.repeated(100000) + u"x"_s + u"\r\n\r\n"_s.repeated(100000);
    const QString text = EnrichedToText(deep);
    QVERIFY(text.startsWith(u"> "_s.repeated(32) + u"x\r\n"_s + u">"_s));
    QVERIFY(!text.startsWith(u"> "_s.repeated(33)));
    // The input has 1,300,001 characters, so the limit is 3,900,003. Full marks of 32 levels on
    // each of nearly 200,000 lines would come to about 13 million, so the depth limit alone would
    // not pass.
    QVERIFY2(text.size() <= 3 * deep.size(), qPrintable(QString::number(text.size())));
}

QTEST_GUILESS_MAIN(TestEnrichedText)
#include "tst_enrichedtext.moc"
