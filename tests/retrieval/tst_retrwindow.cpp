// The RETR commands a check keeps outstanding: one at a time without
// PIPELINING; with it, up to the count and the bytes the window allows, and
// no more than the session's room can take.

#include "retrieval/cretrwindow.h"

#include <QTest>

#include <optional>

class TestRetrWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void commands_data();
    void commands();
    void fills_data();
    void fills();
    void answersOpenRoom();
    void retrBytes();
};

// What goes out as the replies come: the numbers asked for at the start,
// then after each reply (to the oldest outstanding), as "1 2 3" ("" for
// none).
void TestRetrWindow::commands_data()
{
    QTest::addColumn<bool>("pipelining");
    QTest::addColumn<std::int32_t>("count");
    QTest::addColumn<QList<std::int32_t>>("heldById"); // not fetched
    QTest::addColumn<std::int32_t>("maxCommands");
    QTest::addColumn<qsizetype>("maxBytes");
    QTest::addColumn<qint64>("room"); // what the session may still take; each outstanding takes 10 at least
    QTest::addColumn<QByteArrayList>("asked");

    using Numbers = QList<std::int32_t>;
    constexpr qint64 plenty = 1'000'000;
    QTest::newRow("one at a time") << false << 3 << Numbers{} << 100 << qsizetype(1000) << plenty
                                   << QByteArrayList{"1", "2", "3", ""};
    QTest::newRow("pipelining: the count bounds")
        << true << 5 << Numbers{} << 3 << qsizetype(1000) << plenty << QByteArrayList{"1 2 3", "4", "5", "", "", ""};
    // "RETR 1" and its CR LF are 8 bytes: two fit in 20, not three.
    QTest::newRow("pipelining: the bytes bound")
        << true << 4 << Numbers{} << 100 << qsizetype(20) << plenty << QByteArrayList{"1 2", "3", "4", "", ""};
    QTest::newRow("a command beyond the bytes goes out alone")
        << true << 2 << Numbers{} << 100 << qsizetype(5) << plenty << QByteArrayList{"1", "2", ""};
    // Room for the least of two more beside the first, not of three.
    QTest::newRow("the room bounds") << true << 5 << Numbers{} << 100 << qsizetype(1000) << qint64(25)
                                     << QByteArrayList{"1 2 3", "4", "5", "", "", ""};
    QTest::newRow("no room: one at a time still")
        << true << 3 << Numbers{} << 100 << qsizetype(1000) << qint64(0) << QByteArrayList{"1", "2", "3", ""};
    QTest::newRow("held by their ids: skipped")
        << true << 6 << Numbers{2, 3, 5} << 2 << qsizetype(1000) << plenty << QByteArrayList{"1 4", "6", "", ""};
    QTest::newRow("held by their ids, one at a time")
        << false << 4 << Numbers{1, 3} << 100 << qsizetype(1000) << plenty << QByteArrayList{"2", "4", ""};
    QTest::newRow("nothing to fetch") << true << 0 << Numbers{} << 100 << qsizetype(1000) << plenty
                                      << QByteArrayList{""};
}

void TestRetrWindow::commands()
{
    QFETCH(bool, pipelining);
    QFETCH(std::int32_t, count);
    QFETCH(QList<std::int32_t>, heldById);
    QFETCH(std::int32_t, maxCommands);
    QFETCH(qsizetype, maxBytes);
    QFETCH(qint64, room);
    QFETCH(QByteArrayList, asked);

    CMailboxFacts mailbox;
    mailbox.count = count;
    mailbox.heldById = heldById;
    const CFetchPlan plan = MakeFetchPlan(mailbox, std::nullopt, 0);
    CRetrWindow window(maxCommands, maxBytes);
    window.Reset(pipelining);
    QList<std::int32_t> outstanding;
    std::int32_t last = 0;
    QByteArrayList turns;
    for (qsizetype turn = 0; turn < asked.size(); ++turn) {
        if (turn > 0 && !outstanding.isEmpty())
            window.Answered(outstanding.takeFirst());
        QByteArrayList numbers;
        for (const std::int32_t number : window.ToAsk(plan, last, room, 10)) {
            window.Asked(number);
            numbers << QByteArray::number(number);
            outstanding << number;
            last = number;
        }
        turns << numbers.join(' ');
        QCOMPARE(window.Outstanding(), outstanding.size());
    }
    QCOMPARE(turns, asked);
    QCOMPARE(window.Outstanding(), 0);
    QCOMPARE(window.OutstandingBytes(), 0);
}

// The bounds a check has: one at a time, or the count's bound well before
// the bytes'.
void TestRetrWindow::fills_data()
{
    QTest::addColumn<bool>("pipelining");
    QTest::addColumn<int>("asked");

    QTest::newRow("one at a time") << false << 1;
    QTest::newRow("pipelining: the count bounds") << true << CRetrWindow::kMaxCommands;
}

void TestRetrWindow::fills()
{
    QFETCH(bool, pipelining);
    QFETCH(int, asked);
    CMailboxFacts mailbox;
    mailbox.count = 3 * CRetrWindow::kMaxCommands;
    const CFetchPlan plan = MakeFetchPlan(mailbox, std::nullopt, 0);
    CRetrWindow window;
    window.Reset(pipelining);
    const QList<std::int32_t> numbers = window.ToAsk(plan, 0, 1'000'000'000, 1);
    QCOMPARE(numbers.size(), asked);
    QCOMPARE(numbers.last(), asked);
    for (const std::int32_t number : numbers)
        window.Asked(number);
    QCOMPARE(window.Outstanding(), asked);
    QVERIFY(window.ToAsk(plan, asked, 1'000'000'000, 1).isEmpty());
    window.Reset(pipelining);
    QCOMPARE(window.Outstanding(), 0);
    QCOMPARE(window.ToAsk(plan, asked, 1'000'000'000, 1).size(), asked);
}

void TestRetrWindow::answersOpenRoom()
{
    // "RETR 10" and its CR LF: 9 bytes.
    CRetrWindow window;
    window.Reset(true);
    for (int i = 0; i < CRetrWindow::kMaxCommands; ++i)
        window.Asked(10);
    QVERIFY(!window.MayAsk(9));
    window.Answered(10);
    QVERIFY(window.MayAsk(9));
    QCOMPARE(window.OutstandingBytes(), (CRetrWindow::kMaxCommands - 1) * 9);
    // An answer with nothing outstanding changes nothing.
    CRetrWindow empty;
    empty.Reset(true);
    empty.Answered(10);
    QCOMPARE(empty.Outstanding(), 0);
    QCOMPARE(empty.OutstandingBytes(), 0);
}

void TestRetrWindow::retrBytes()
{
    QCOMPARE(CRetrWindow::RetrBytes(1), qsizetype(8));       // "RETR 1\r\n"
    QCOMPARE(CRetrWindow::RetrBytes(100000), qsizetype(13)); // "RETR 100000\r\n"
    // A full window of the largest numbers fits the bytes.
    QVERIFY(CRetrWindow::kMaxCommands * CRetrWindow::RetrBytes(999'999'999) <= CRetrWindow::kMaxBytes);
}

QTEST_GUILESS_MAIN(TestRetrWindow)
#include "tst_retrwindow.moc"
