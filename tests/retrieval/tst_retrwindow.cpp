// The RETR commands a check keeps outstanding: one at a time without
// PIPELINING; with it, up to the count and the bytes the window allows.

#include "retrieval/cretrwindow.h"

#include <QTest>

class TestRetrWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fills_data();
    void fills();
    void answersOpenRoom();
    void retrBytes();
};

void TestRetrWindow::fills_data()
{
    QTest::addColumn<bool>("pipelining");
    QTest::addColumn<qsizetype>("bytes"); // each command's
    QTest::addColumn<int>("asked");       // before MayAsk says no

    QTest::newRow("one at a time") << false << qsizetype(8) << 1;
    QTest::newRow("pipelining, short commands: the count bounds") << true << qsizetype(8) << CRetrWindow::kMaxCommands;
    QTest::newRow("pipelining, long commands: the bytes bound") << true << qsizetype(64)
                                                                << int(CRetrWindow::kMaxBytes / 64);
    // One command goes out however long it is.
    QTest::newRow("a command beyond the bytes") << true << CRetrWindow::kMaxBytes + 1 << 1;
}

void TestRetrWindow::fills()
{
    QFETCH(bool, pipelining);
    QFETCH(qsizetype, bytes);
    QFETCH(int, asked);
    CRetrWindow window;
    window.Reset(pipelining);
    int count = 0;
    while (window.MayAsk(bytes) && count <= CRetrWindow::kMaxCommands) {
        window.Asked(bytes);
        ++count;
    }
    QCOMPARE(count, asked);
    QCOMPARE(window.Outstanding(), asked);
    QCOMPARE(window.OutstandingBytes(), asked * bytes);
    window.Reset(pipelining);
    QCOMPARE(window.Outstanding(), 0);
    QVERIFY(window.MayAsk(bytes));
}

void TestRetrWindow::answersOpenRoom()
{
    CRetrWindow window;
    window.Reset(true);
    for (int i = 0; i < CRetrWindow::kMaxCommands; ++i)
        window.Asked(9);
    QVERIFY(!window.MayAsk(9));
    window.Answered(9);
    QVERIFY(window.MayAsk(9));
    QCOMPARE(window.OutstandingBytes(), (CRetrWindow::kMaxCommands - 1) * 9);
    // An answer with nothing outstanding changes nothing.
    CRetrWindow empty;
    empty.Reset(true);
    empty.Answered(9);
    QCOMPARE(empty.Outstanding(), 0);
    QCOMPARE(empty.OutstandingBytes(), 0);
}

void TestRetrWindow::retrBytes()
{
    QCOMPARE(CRetrWindow::RetrBytes(1), qsizetype(8));          // "RETR 1\r\n"
    QCOMPARE(CRetrWindow::RetrBytes(100000), qsizetype(13));    // "RETR 100000\r\n"
    // A full window of the largest numbers fits the bytes.
    QVERIFY(CRetrWindow::kMaxCommands * CRetrWindow::RetrBytes(999'999'999) <= CRetrWindow::kMaxBytes);
}

QTEST_GUILESS_MAIN(TestRetrWindow)
#include "tst_retrwindow.moc"
