/*
 * Checks the joining of format=flowed text, in which a line that ends in a space goes on in the
 * next. FlowedToText() takes the body and a CFlowedDelSp that says whether that space is dropped
 * at the join. The table covers quote depth, space-stuffing and signature separators, which decide
 * where a paragraph ends, and the last test joins one huge paragraph.
 */
#include "reading/flowedtext.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Lets the enum be a column of the test data.
Q_DECLARE_METATYPE(CFlowedDelSp)

class TestFlowedText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void joinsFlowedLines_data();
    void joinsFlowedLines();
    void oneLongParagraphIsLinear();
};

void TestFlowedText::joinsFlowedLines_data()
{
    QTest::addColumn<QString>("flowed");
    QTest::addColumn<CFlowedDelSp>("delsp");
    QTest::addColumn<QString>("text");

    const CFlowedDelSp no = CFlowedDelSp::No;
    const CFlowedDelSp yes = CFlowedDelSp::Yes;
    QTest::newRow("soft breaks joined, the space kept")
        << u"The quick brown \r\nfox jumps over \r\nthe lazy dog.\r\nNext line.\r\n"_s << no
        << u"The quick brown fox jumps over the lazy dog.\r\nNext line.\r\n"_s;
    QTest::newRow("an empty line between paragraphs stays")
        << u"One \r\ntwo.\r\n\r\nThree \r\nfour.\r\n"_s << no << u"One two.\r\n\r\nThree four.\r\n"_s;
    QTest::newRow("delsp=yes: a word broken in two reads whole")
        << u"Die Verabre \r\ndung steht.\r\n"_s << yes << u"Die Verabredung steht.\r\n"_s;
    QTest::newRow("delsp=no: the same lines keep the space")
        << u"Die Verabre \r\ndung steht.\r\n"_s << no << u"Die Verabre dung steht.\r\n"_s;
    // One leading space goes from each line, so two leave one. Quote marks have to be counted
    // before that, or " >not a quote" would become a quoted line.
    QTest::newRow("space-stuffing removed")
        << u" From the start\r\n  two spaces\r\n >not a quote\r\n"_s << no
        << u"From the start\r\n two spaces\r\n>not a quote\r\n"_s;
    QTest::newRow("quoted paragraphs joined, their depth marked")
        << u"> Quoted \r\n> text.\r\n>> Deeper \r\n>> still.\r\nMine.\r\n"_s << no
        << u"> Quoted text.\r\n>> Deeper still.\r\nMine.\r\n"_s;
    // The trailing space marks the line as flowed, but the next line has another depth, so the
    // break stays and the space goes.
    QTest::newRow("a change of depth ends a flowed paragraph")
        << u"> Quoted and flowed \r\nMy answer.\r\n"_s << yes << u"> Quoted and flowed\r\nMy answer.\r\n"_s;
    QTest::newRow("an empty quoted line has no trailing space")
        << u"> First.\r\n>\r\n> Second.\r\n"_s << no << u"> First.\r\n>\r\n> Second.\r\n"_s;
    // "-- " ends in a space but neither joins the next line nor is joined to "Bye ". The lines
    // after it flow as usual, and with delsp=yes "Ann " and "Example" meet without a space.
    QTest::newRow("the signature separator stays hard")
        << u"Bye \r\n-- \r\nAnn \r\nExample\r\n"_s << yes << u"Bye\r\n-- \r\nAnnExample\r\n"_s;
    QTest::newRow("a quoted signature separator stays hard")
        << u"> Text\r\n> -- \r\n> Bob\r\n"_s << no << u"> Text\r\n> -- \r\n> Bob\r\n"_s;
    // With no break after it, the last line keeps its space and gets no line break added.
    QTest::newRow("bare LF lines, a flowed last line with no break")
        << u"a \nb \nc "_s << no << u"a b c "_s;
    QTest::newRow("a flowed last line ended by a break") << u"a \r\nb \r\n"_s << yes << u"ab\r\n"_s;
    QTest::newRow("fixed lines as they are") << u"a\r\nb\r\n"_s << no << u"a\r\nb\r\n"_s;
    QTest::newRow("empty") << QString() << no << QString();
}

void TestFlowedText::joinsFlowedLines()
{
    QFETCH(QString, flowed);
    QFETCH(CFlowedDelSp, delsp);
    QFETCH(QString, text);

    QCOMPARE(FlowedToText(flowed, delsp), text);
}

// A body of one 50 MB paragraph: joined into one line in one pass (a
// quadratic join would not end within the test's time).
void TestFlowedText::oneLongParagraphIsLinear()
{
    const QString line = u"word word word word word word word word word word word word word word word "_s;
    // The 2 is for the CR and LF after each line.
    const qsizetype lines = (qsizetype(50) << 20) / (line.size() + 2);
    QString flowed;
    flowed.reserve(lines * (line.size() + 2) + 8);
    for (qsizetype i = 0; i < lines; ++i)
        flowed += line + u"\r\n"_s;
    flowed += u"end.\r\n"_s;

    const QString text = FlowedToText(flowed, CFlowedDelSp::No);
    // Each join drops the two characters of the break and keeps the space, so the lines keep their
    // full size; the 6 is "end." with its CR and LF.
    QCOMPARE(text.size(), lines * line.size() + 6);
    QVERIFY(text.endsWith(u"word end.\r\n"_s));
    QCOMPARE(text.count(u'\n'), 1);
}

QTEST_GUILESS_MAIN(TestFlowedText)
#include "tst_flowedtext.moc"
