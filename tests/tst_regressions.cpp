// Faults found by fuzzing and by the hostile-server table, each kept as the
// smallest input that showed it. The dialogue runs on a scripted socket, so
// every arrival is exactly the piece given.

#include "retrieval/cpop3retrieval.h"
#include "tests/support/faketcpclient.h"
#include "tests/support/recordinghost.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class TestRegressions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hugeErrorReplyAtOnce_data();
    void hugeErrorReplyAtOnce();
    void hugeAnnouncedSize_data();
    void hugeAnnouncedSize();
};

// An error line far beyond the 512 octets a reply may have, that comes in one
// piece with its line break, was shown whole: a box of megabytes that the
// window cannot lay out.
void TestRegressions::hugeErrorReplyAtOnce_data()
{
    QTest::addColumn<int>("goodReplies"); // before the bad one
    QTest::addColumn<QByteArray>("reply");

    const QByteArray huge(4 * 1024 * 1024, 'x');
    QTest::newRow("greeting") << 0 << QByteArray("-ERR " + huge + "\r\n");
    QTest::newRow("STAT count") << 3 << QByteArray("+OK " + huge + "\r\n");
    QTest::newRow("RETR status line") << 4 << QByteArray("-ERR " + huge + "\r\n");
    // No password was sent yet, so the bytes are cut 1024 on: inside the second "é".
    QTest::newRow("UTF-8 cut in a character")
        << 0 << QByteArray("-ERR \xc3\xa9" + QByteArray(1016, 'x') + "\xc3\xa9\r\n" + QByteArray(10, 'x') + "\r\n");
}

void TestRegressions::hugeErrorReplyAtOnce()
{
    QFETCH(int, goodReplies);
    QFETCH(QByteArray, reply);
    const QList<QByteArray> good{"+OK\r\n", "+OK\r\n", "+OK\r\n", "+OK 1 0\r\n"};

    CFakeTcpClient winsock;
    CRecordingHost host;
    CPop3Retrieval retrieval(winsock, host);
    QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);
    retrieval.StartCheck();
    winsock.ServerAccepts();
    for (int i = 0; i < goodReplies; ++i)
        winsock.ServerSends(good[i]);
    winsock.ServerSends(reply);
    // An error reply to RETR is told once the check is through.
    if (goodReplies == 4)
        winsock.ServerSends("+OK bye\r\n");

    QCOMPARE(ended.count(), 1);
    QCOMPARE(host.boxes.size(), 1);
    const QString &text = host.boxes[0].text;
    QVERIFY2(text.startsWith(u"POP3 Error: "_s + QString::fromLatin1(reply.first(5))), qPrintable(text.left(80)));
    QVERIFY2(text.size() <= 2048, qPrintable(QString::number(text.size())));
    QVERIFY(text.contains(u"…"_s));
    // A character cut in two does not make the rest read as Latin-1.
    QVERIFY(!text.contains(u'\u00c3'));
    QVERIFY(host.statuses.last().size() <= 2048);
}

// The size a RETR reply announces sets aside room for the message; a size
// near the top of 32 bits overflowed the sum that adds room for stuffed dots.
void TestRegressions::hugeAnnouncedSize_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("largest 32-bit size") << QByteArray("+OK 2147483647 octets\r\n");
    QTest::newRow("just below it") << QByteArray("+OK 2129545912 octets\r\n");
    QTest::newRow("beyond 32 bits") << QByteArray("+OK 99999999999 octets\r\n");
}

void TestRegressions::hugeAnnouncedSize()
{
    QFETCH(QByteArray, status);
    CFakeTcpClient winsock;
    CRecordingHost host;
    CPop3Retrieval retrieval(winsock, host);
    retrieval.SetMaxMessageBytes(1024);
    retrieval.StartCheck();
    for (const char *reply : {"+OK\r\n", "+OK\r\n", "+OK\r\n", "+OK 1 0\r\n"})
        winsock.ServerSends(reply);
    (void)winsock.TakeWritten();
    // The size is only a hint: the message that comes is kept as it came.
    winsock.ServerSends(status + "Subject: small\r\n\r\nbody\r\n.\r\n");
    QCOMPARE(winsock.TakeWritten(), QByteArray("QUIT\r\n"));
    QCOMPARE(host.Messages().Count(), 1);
    QCOMPARE(host.Messages()[1]->MessageText(), u"Subject: small\r\n\r\nbody\r\n"_s);
    QVERIFY(host.boxes.isEmpty());
}

QTEST_GUILESS_MAIN(TestRegressions)
#include "tst_regressions.moc"
