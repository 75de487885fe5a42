/*
 * Checks the counts that decide whether a message is cheap enough to parse: its line walk, its
 * structure lines, its encoded words, and the verdict drawn from them. The tests come in pairs of
 * slots, where the one ending in _data fills a table and Qt Test calls the other once per row. The
 * first three tables pin down what the counters see; the last puts Judge at its bounds and one
 * past them, so a bound that moves by one fails a row. Column names and types must match the
 * QFETCH lines, as they are looked up at run time.
 */
#include "reading/linewalk.h"
#include "reading/parsebudget.h"

#include <QTest>

using namespace ParseBudget;

// Lets a Verdict be stored in a table column, which Qt Test holds as a QVariant. It has to stand
// at global scope with the full name, before addColumn<Verdict> is used.
Q_DECLARE_METATYPE(ParseBudget::Verdict)

class TestParseBudget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void walksLines_data();
    void walksLines();
    void countsStructure_data();
    void countsStructure();
    void countsEncodedWords_data();
    void countsEncodedWords();
    void judges_data();
    void judges();
};

void TestParseBudget::walksLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("lines");

    QTest::newRow("nothing") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("CR LF lines keep their ends") << QByteArray("a\r\nb\r\n") << QList<QByteArray>{"a\r\n", "b\r\n"};
    QTest::newRow("a last line with no LF") << QByteArray("a\nb") << QList<QByteArray>{"a\n", "b"};
    QTest::newRow("empty lines") << QByteArray("\n\r\n\n") << QList<QByteArray>{"\n", "\r\n", "\n"};
    QTest::newRow("a bare CR is inside a line") << QByteArray("a\rb\n") << QList<QByteArray>{"a\rb\n"};
}

void TestParseBudget::walksLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, lines);
    QList<QByteArray> seen;
    // The view does not own its bytes, so each line is copied before it is kept. Joined again, the
    // expected lines give the input back: nothing is dropped or added at a line end.
    ForEachLine(bytes, [&](QByteArrayView line) { seen << line.toByteArray(); });
    QCOMPARE(seen, lines);
}

void TestParseBudget::countsStructure_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("types");
    QTest::addColumn<qint64>("boundaries");
    QTest::addColumn<qint64>("dashLines");

    QTest::newRow("nothing") << QByteArray() << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("a multipart")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                      "x\r\n--b--\r\n")
        << qint64(2) << qint64(1) << qint64(2);
    QTest::newRow("the name in any case, white space before the colon")
        << QByteArray("CONTENT-TYPE :a\ncontent-type\t: b\nContent-Typo: c\nX-Content-Type: d\n") << qint64(2)
        << qint64(0) << qint64(0);
    // Both spellings of the parameter sit on a fold of one field, so the counts are one type and
    // two boundaries; the line --a adds the one dash line.
    QTest::newRow("boundary on a folded line, in any case, twice")
        << QByteArray("Content-Type: multipart/mixed;\r\n\tBOUNDARY=a; boundary=b\r\n--a\r\n") << qint64(1)
        << qint64(2) << qint64(1);
    QTest::newRow("boundary outside a Content-Type field is not counted")
        << QByteArray("Subject: boundary\r\n boundary\r\n") << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("a folded line starting with -- is the field's")
        << QByteArray("Content-Type: a\r\n --b\r\n--c\r\n") << qint64(1) << qint64(0) << qint64(1);
    QTest::newRow("a line with no LF at the end")
        << QByteArray("--a\r\nContent-Type: x; boundary=y") << qint64(1) << qint64(1) << qint64(1);
}

void TestParseBudget::countsStructure()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, types);
    QFETCH(qint64, boundaries);
    QFETCH(qint64, dashLines);
    const CStructureCount count = CountStructure(bytes);
    QCOMPARE(count.types, types);
    QCOMPARE(count.boundaries, boundaries);
    QCOMPARE(count.dashLines, dashLines);
}

void TestParseBudget::countsEncodedWords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<qsizetype>("count");

    QTest::newRow("none") << QByteArray("a = b ? c") << qsizetype(10) << qsizetype(0);
    QTest::newRow("two words") << QByteArray("=?a?Q?b?= x =?c?B?d?=") << qsizetype(10) << qsizetype(2);
    QTest::newRow("=?= counts once") << QByteArray("=?=?") << qsizetype(10) << qsizetype(2);
    QTest::newRow("a last = alone") << QByteArray("x=") << qsizetype(10) << qsizetype(0);
    // The count stops at the first one over the limit: with 100 in the input and a limit of 5 the
    // result is 6, which says that the limit is passed and not how many there are.
    QTest::newRow("stops past the limit") << QByteArray("=?").repeated(100) << qsizetype(5) << qsizetype(6);
}

void TestParseBudget::countsEncodedWords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, limit);
    QFETCH(qsizetype, count);
    QCOMPARE(CountEncodedWords(bytes, limit), count);
}

void TestParseBudget::judges_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Verdict>("verdict");

    const QByteArray typeLine("Content-Type: text/plain\r\n");
    const QByteArray boundaryLine("Content-Type: m; boundary=b\r\n");
    QTest::newRow("a plain message") << QByteArray("Subject: x\r\n\r\nhi\r\n") << QByteArray("hi\r\n")
                                     << Verdict::Within;
    // typeLine names no boundary, so the products stay at zero and this row and the next test the
    // bound on Content-Type lines alone.
    QTest::newRow("Content-Type lines at the bound") << typeLine.repeated(kMaxStructureLines) << QByteArray()
                                                     << Verdict::Within;
    QTest::newRow("Content-Type lines past the bound") << typeLine.repeated(kMaxStructureLines + 1) << QByteArray()
                                                       << Verdict::TooManyParts;
    // 4,096 boundaries: their square is the budget exactly; one more passes it.
    QTest::newRow("boundaries x boundaries at the budget")
        << boundaryLine.repeated(4096) << QByteArray() << Verdict::Within;
    // 4,097 squared is 16,785,409, against a budget of 4,096 squared, 16,777,216. The row tests
    // the product only while kMaxStructureLines is at least 4,097; below that the line count alone
    // would give the same verdict.
    QTest::newRow("boundaries x boundaries past it")
        << boundaryLine.repeated(4097) << QByteArray() << Verdict::TooManyParts;
    // 4,096 boundaries times 4,097 dash lines is 16,781,312, over the budget though the boundaries
    // alone are within it.
    QTest::newRow("boundaries x \"--\" lines past it")
        << boundaryLine.repeated(4096) + QByteArray("--b\r\n").repeated(4097) << QByteArray()
        << Verdict::TooManyParts;
    QTest::newRow("encoded words in the body at the bound")
        << QByteArray() << QByteArray("=?").repeated(kMaxEncodedWords) << Verdict::Within;
    QTest::newRow("encoded words in the body past the bound")
        << QByteArray() << QByteArray("=?").repeated(kMaxEncodedWords + 1) << Verdict::TooManyEncodedWords;
}

void TestParseBudget::judges()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, body);
    QFETCH(Verdict, verdict);
    QCOMPARE(Judge(message, body), verdict);
}

QTEST_GUILESS_MAIN(TestParseBudget)
#include "tst_parsebudget.moc"
