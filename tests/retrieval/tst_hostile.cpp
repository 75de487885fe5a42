// What the user sees when a server misbehaves: a scripted server on loopback
// drives the real TCP client and the POP3 dialogue through bad input, and
// each row names the one box, the last status line, what stays stored and
// whether the list is filled. Nothing may hang: every row is bounded.

#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"
#include "message/messagetext.h"
#include "tests/support/recordinghost.h"
#include "tests/support/scriptedserver.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using S = CScriptedServer;

Q_DECLARE_METATYPE(CScriptedServer::Script)

namespace {

const QByteArray kUser = "ann";
// Chosen so that no server text below holds it by chance.
const QByteArray kPassword = "s3cr3t-Pw";

const QByteArray kOne = "Message-ID: <one@example.org>\r\nFrom: Ann\r\nSubject: First\r\n\r\nHello.\r\n";
const QByteArray kTwo = "Message-ID: <two@example.org>\r\nFrom: Bob\r\nSubject: Second\r\n\r\nBye.\r\n";

constexpr qint64 kMiB = 1024 * 1024;
// Long enough for any row on a loaded machine (a row takes well under a
// second), short enough that a row that hangs fails here, with its name,
// rather than at CTest's timeout.
constexpr int kRowTimeoutMs = 20000;
// The lowered reply timeout of the silence rows: long enough that the good
// replies before the silence never miss it on a loaded machine.
constexpr int kSilenceMs = 1000;

// Greeting, USER and PASS replies, and the STAT command.
S::Script LogIn(const QByteArray &greeting = "+OK ready\r\n")
{
    return {S::Send(greeting),          S::Expect("USER " + kUser), S::Send("+OK\r\n"),
            S::Expect("PASS " + kPassword), S::Send("+OK logged in\r\n"), S::Expect("STAT")};
}

S::Script WithGreeting(const QByteArray &greeting, S::Script script)
{
    script[0] = S::Send(greeting);
    return script;
}

QByteArray Retr(const QByteArray &message)
{
    return "+OK " + QByteArray::number(message.size()) + " octets\r\n" + S::OnTheWire(message);
}

// bytes sent in pieces of piece bytes, one every milliseconds.
S::Script Trickle(const QByteArray &bytes, int milliseconds, qsizetype piece = 1)
{
    S::Script script;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        script << S::Send(bytes.mid(at, piece)) << S::Pause(milliseconds);
    return script;
}

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void badServer_data();
    void badServer();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void nothingListening();
};

void TestHostile::badServer_data()
{
    QTest::addColumn<S::Script>("script");
    QTest::addColumn<qint64>("maxMessageBytes"); // 0: the real limit
    QTest::addColumn<int>("replyTimeoutMs");     // 0: the real timeout
    QTest::addColumn<QString>("box");            // pattern of the one box; empty: no box
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("status"); // pattern of the last status line
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QByteArrayList>("stored"); // the texts kept, as bytes

    const int none = int(MessageIcon::None);
    const int exclamation = int(MessageIcon::Exclamation);
    const int information = int(MessageIcon::Information);
    const QString pop3Error = u"POP3 Error"_s;
    const QString closed = u"^The server closed the connection before it sent "_s;
    const QString silent = u"^The server did not send "_s;
    const QByteArrayList nothing;

    // The data arrives in any pieces.
    QTest::newRow("bytes one at a time")
        << S::Mailbox({kOne, kTwo}, kUser, kPassword, 1) << qint64(0) << 0 << QString() << none << QString()
        << u"^Done: 2 messages"_s << true << QByteArrayList{kOne, kTwo};
    QTest::newRow("terminator split over three arrivals")
        << LogIn() + S::Script{S::Send("+OK 1 0\r\n"), S::Expect("RETR 1"), S::Send(Retr(kOne).chopped(4)),
                               S::Pause(20), S::Send("\n."), S::Pause(20), S::Send("\r\n"), S::Expect("QUIT"),
                               S::Send("+OK\r\n")}
        << qint64(0) << 0 << QString() << none << QString() << u"^Done: 1 message"_s << true << QByteArrayList{kOne};

    // Odd bytes are kept as they came.
    const QByteArray controls = "From: \x01\x1b[2J\x7f\r\nSubject: nul\r\n\r\nA\0B\x07\r\n"_ba;
    QTest::newRow("NUL and control bytes")
        << S::Script{S::Send("+OK \0\x01\x1b[31m ready\r\n"_ba), S::Expect("USER " + kUser),
                     S::Send("+OK\0\r\n"_ba), S::Expect("PASS " + kPassword), S::Send("+OK\x08\x7f\r\n"),
                     S::Expect("STAT"), S::Send("+OK 1 0\r\n"), S::Expect("RETR 1"), S::Send(Retr(controls)),
                     S::Expect("QUIT"), S::Send("+OK\r\n")}
        << qint64(0) << 0 << QString() << none << QString() << u"^Done"_s << true << QByteArrayList{controls};
    QTest::newRow("binary greeting")
        << S::Script{S::Send("\xff\xfe\0garbage\r\n"_ba), S::Stall()} << qint64(0) << 0
        << u"^POP3 Error: \u00ff\u00fe garbage\r\n$"_s << exclamation << pop3Error << u"^POP3 Error"_s << false << nothing;
    const QByteArray dots = "Subject: dots\r\n\r\n.\r\n..two\r\n.\r\n";
    QTest::newRow("lines that begin with dots")
        << S::Mailbox({dots}, kUser, kPassword) << qint64(0) << 0 << QString() << none << QString() << u"^Done"_s
        << true << QByteArrayList{dots};
    QTest::newRow("empty message")
        << LogIn() + S::Script{S::Send("+OK 1 0\r\n"), S::Expect("RETR 1"), S::Send("+OK 0 octets\r\n.\r\n"),
                               S::Expect("QUIT"), S::Send("+OK\r\n")}
        << qint64(0) << 0 << QString() << none << QString() << u"^Done"_s << true << QByteArrayList{QByteArray()};

    // Lines that never end.
    QTest::newRow("20 MB greeting with no CR LF")
        << S::Script{S::Flood("A", 20 * kMiB), S::Stall()} << qint64(0) << 0
        << u"^The server sent a line of more than 64 KB that never ends, in place of its greeting"_s
        << exclamation << QString() << u"never ends"_s << false << nothing;
    QTest::newRow("20 MB RETR status line with no CR LF")
        << LogIn() + S::Script{S::Send("+OK 1 0\r\n"), S::Expect("RETR 1"), S::Flood("+OK ", 20 * kMiB), S::Stall()}
        << qint64(0) << 0 << u"^The server sent a line of more than 64 KB that never ends, in place of message 1 of 1 \\(RETR 1\\)"_s
        << exclamation << QString() << u"never ends"_s << false << nothing;
    QTest::newRow("status line with no CR LF, then silence")
        << S::Script{S::Send("+OK ready"), S::Stall()} << qint64(0) << kSilenceMs
        << silent + u"its greeting within \\d+ seconds, so the connection was closed. Try again later.$"_s << exclamation << QString()
        << u"^No answer"_s << false << nothing;
    QTest::newRow("status line with no CR LF, then close")
        << S::Script{S::Send("+OK ready"), S::Close()} << qint64(0) << 0 << closed + u"its greeting. Try again later.$"_s
        << exclamation << QString() << u"closed the connection"_s << false << nothing;
    QTest::newRow("STAT reply with no CR LF, then close")
        << LogIn() + S::Script{S::Send("+OK 2 100"), S::Close()} << qint64(0) << 0
        << closed + u"the reply to STAT. Try again later.$"_s << exclamation << QString() << u"closed the connection"_s << false << nothing;

    // Replies that are odd but good.
    QTest::newRow("+ alone")
        << S::Script{S::Send("+\r\n"),        S::Expect("USER " + kUser), S::Send("+\r\n"),
                     S::Expect("PASS " + kPassword), S::Send("+\r\n"),  S::Expect("STAT"),
                     S::Send("+OK 1\r\n"),    S::Expect("RETR 1"),        S::Send("+\r\n" + S::OnTheWire(kOne)),
                     S::Expect("QUIT"),       S::Send("+\r\n")}
        << qint64(0) << 0 << QString() << none << QString() << u"^Done"_s << true << QByteArrayList{kOne};
    QTest::newRow("+ alone as the STAT reply")
        << LogIn() + S::Script{S::Send("+\r\n"), S::Stall()} << qint64(0) << 0 << u"^POP3 Error: \\+\r\n$"_s
        << exclamation << pop3Error << u"^POP3 Error: \\+$"_s << false << nothing;
    QTest::newRow("lower-case replies")
        << S::Script{S::Send("+ok ready\r\n"), S::Expect("USER " + kUser), S::Send("+ok\r\n"),
                     S::Expect("PASS " + kPassword), S::Send("+ok\r\n"), S::Expect("STAT"), S::Send("+ok 1 9\r\n"),
                     S::Expect("RETR 1"), S::Send("+ok\r\n" + S::OnTheWire(kOne)), S::Expect("QUIT"),
                     S::Send("+ok\r\n")}
        << qint64(0) << 0 << QString() << none << QString() << u"^Done"_s << true << QByteArrayList{kOne};
    QTest::newRow("lower-case error")
        << S::Script{S::Send("+ok ready\r\n"), S::Expect("USER " + kUser), S::Send("-err who?\r\n"), S::Stall()}
        << qint64(0) << 0 << u"^POP3 Error: -err who\\?\r\n$"_s << exclamation << pop3Error << u"^POP3 Error"_s
        << false << nothing;
    QTest::newRow("LF-only one-line replies")
        << S::Script{S::Send("+OK ready\n"), S::Expect("USER " + kUser), S::Send("+OK\n"),
                     S::Expect("PASS " + kPassword), S::Send("+OK\n"), S::Expect("STAT"), S::Send("+OK 1 9\n"),
                     S::Expect("RETR 1"), S::Send("+OK\n" + S::OnTheWire(kOne)), S::Expect("QUIT"),
                     S::Send("+OK\n")}
        << qint64(0) << 0 << QString() << none << QString() << u"^Done"_s << true << QByteArrayList{kOne};
    // A multi-line reply ends with CR LF "." CR LF; one that ends with LF "."
    // LF has not ended, and the wait for it is bounded.
    QTest::newRow("LF-only message")
        << LogIn("+OK ready\n") + S::Script{S::Send("+OK 1 0\n"), S::Expect("RETR 1"),
                                            S::Send("+OK\nFrom: a\n\nbody\n.\n"), S::Stall()}
        << qint64(0) << kSilenceMs << silent + u"message 1 of 1 \\(RETR 1\\) within"_s << exclamation << QString()
        << u"^No answer"_s << false << nothing;
    QTest::newRow("extra line after the greeting")
        << WithGreeting("+OK ready\r\n+OK more\r\n", S::Mailbox({kOne}, kUser, kPassword)) << qint64(0) << 0
        << QString() << none << QString() << u"^Done"_s << true << QByteArrayList{kOne};
    QTest::newRow("extra data after a message")
        << LogIn() + S::Script{S::Send("+OK 2 0\r\n"), S::Expect("RETR 1"), S::Send(Retr(kOne) + "+OK junk\r\n"),
                               S::Expect("RETR 2"), S::Send(Retr(kTwo)), S::Expect("QUIT"), S::Send("+OK\r\n")}
        << qint64(0) << 0 << QString() << none << QString() << u"^Done: 2"_s << true << QByteArrayList{kOne, kTwo};
    QTest::newRow("extra data after the QUIT reply")
        << LogIn() + S::Script{S::Send("+OK 0 0\r\n"), S::Expect("QUIT"), S::Send("+OK bye\r\nGARBAGE\r\n-ERR")}
        << qint64(0) << 0 << u"^You have not mail.$"_s << information << QString() << u"^Done: 0 messages"_s << true << nothing;

    // Messages that never end.
    QTest::newRow("flood with no terminator")
        << LogIn() + S::Script{S::Send("+OK 1 0\r\n"), S::Expect("RETR 1"), S::Send("+OK\r\n"),
                               S::Flood("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n", 64 * kMiB), S::Stall()}
        << qint64(kMiB) << 0
        << u"^Message 1 of 1 is larger than 1 MB, more than any real mail, so it was not kept"_s << exclamation
        << QString() << u"too large"_s << false << nothing;
    QTest::newRow("flood after a message was stored")
        << LogIn() + S::Script{S::Send("+OK 2 0\r\n"), S::Expect("RETR 1"), S::Send(Retr(kOne)),
                               S::Expect("RETR 2"), S::Send("+OK\r\nSubject: big\r\n\r\n"),
                               S::Flood("y", 64 * kMiB), S::Stall()}
        << qint64(kMiB) << 0 << u"^Message 2 of 2 is larger than 1 MB"_s << exclamation << QString()
        << u"too large"_s << true << QByteArrayList{kOne};

    // Closes and silence.
    QTest::newRow("close before any greeting")
        << S::Script{S::Close()} << qint64(0) << 0 << closed + u"its greeting. Try again later.$"_s << exclamation << QString()
        << u"closed the connection"_s << false << nothing;
    QTest::newRow("close in the middle of a message")
        << LogIn() + S::Script{S::Send("+OK 2 0\r\n"), S::Expect("RETR 1"), S::Send(Retr(kOne)),
                               S::Expect("RETR 2"), S::Send(Retr(kTwo).first(40)), S::Close()}
        << qint64(0) << 0
        << closed + u"message 2 of 2 \\(RETR 2\\). 1 of 2 messages arrived and are kept. Try again later.$"_s << exclamation
        << QString() << u"closed the connection"_s << true << QByteArrayList{kOne};
    QTest::newRow("close instead of the QUIT reply")
        << LogIn() + S::Script{S::Send("+OK 1 0\r\n"), S::Expect("RETR 1"), S::Send(Retr(kOne)), S::Expect("QUIT"),
                               S::Close()}
        << qint64(0) << 0 << closed + u"the reply to QUIT. 1 of 1 messages arrived and are kept. Try again later.$"_s
        << exclamation << QString() << u"closed the connection"_s << true << QByteArrayList{kOne};
    QTest::newRow("silence before the greeting")
        << S::Script{S::Stall()} << qint64(0) << kSilenceMs << silent + u"its greeting within"_s << exclamation
        << QString() << u"^No answer"_s << false << nothing;
    QTest::newRow("silence after PASS")
        << S::Script{S::Send("+OK\r\n"), S::Expect("USER " + kUser), S::Send("+OK\r\n"),
                     S::Expect("PASS " + kPassword), S::Stall()}
        << qint64(0) << kSilenceMs << silent + u"the reply to PASS within"_s << exclamation << QString() << u"^No answer"_s
        << false << nothing;
    QTest::newRow("silence in the middle of a message")
        << LogIn() + S::Script{S::Send("+OK 2 0\r\n"), S::Expect("RETR 1"), S::Send(Retr(kOne).first(30)),
                               S::Stall()}
        << qint64(0) << kSilenceMs << silent + u"message 1 of 2 \\(RETR 1\\) within"_s << exclamation << QString()
        << u"^No answer"_s << false << nothing;

    // A byte now and then keeps a connection from falling silent: a line
    // must still be whole in time, and a message keep coming (a kilobyte in
    // every reply timeout).
    const QString tooSlow = u"^The server was sending "_s;
    QTest::newRow("a greeting that trickles")
        << Trickle("+OK " + QByteArray(60, 'x') + "\r\n", 50) << qint64(0) << kSilenceMs
        << tooSlow + u"its greeting too slowly: it had not all come within \\d+ seconds"_s << exclamation << QString()
        << u"too slowly"_s << false << nothing;
    QTest::newRow("a STAT reply that trickles")
        << LogIn() + Trickle("+OK 1 " + QByteArray(60, '0') + "\r\n", 50) << qint64(0) << kSilenceMs
        << tooSlow + u"the reply to STAT too slowly"_s << exclamation << QString() << u"too slowly"_s << false
        << nothing;
    QTest::newRow("a message that trickles")
        << LogIn() + S::Script{S::Send("+OK 1 0\r\n"), S::Expect("RETR 1"), S::Send("+OK\r\n")}
               + Trickle(S::OnTheWire(kOne), 50)
        << qint64(0) << kSilenceMs << tooSlow + u"message 1 of 1 \\(RETR 1\\) too slowly: less than 1 KB came in"_s
        << exclamation << QString() << u"too slowly"_s << false << nothing;
    // Slower than any one-line reply may be, but a kilobyte in each bound.
    const QByteArray long5k = "Subject: long\r\n\r\n" + QByteArray("0123456789abcdef0123456789abcdef\r\n").repeated(150);
    QTest::newRow("a message that keeps coming")
        << LogIn() + S::Script{S::Send("+OK 1 0\r\n"), S::Expect("RETR 1")} + Trickle(Retr(long5k), 250, 768)
               + S::Script{S::Expect("QUIT"), S::Send("+OK\r\n")}
        << qint64(0) << kSilenceMs << QString() << none << QString() << u"^Done: 1 message"_s << true
        << QByteArrayList{long5k};

    // Error replies and bad counts.
    // A message the server cannot return does not keep the others back.
    QTest::newRow("-ERR to RETR")
        << LogIn() + S::Script{S::Send("+OK 3 0\r\n"), S::Expect("RETR 1"), S::Send(Retr(kOne)),
                               S::Expect("RETR 2"), S::Send("-ERR no such message\r\n"), S::Expect("RETR 3"),
                               S::Send(Retr(kTwo)), S::Expect("QUIT"), S::Send("+OK\r\n")}
        << qint64(0) << 0
        << u"^POP3 Error: -ERR no such message\r\nMessage 2 of 3 could not be retrieved; the others are listed.$"_s
        << exclamation << pop3Error << u"^Done: 3 messages on the server; 2 listed. 1 could not be retrieved.$"_s << true
        << QByteArrayList{kOne, kTwo};
    for (const char *count : {"many 100", "-1 0", "1x 0", " 1 0", "0x10 0", "99999999999 0", ""}) {
        const QByteArray reply = "+OK " + QByteArray(count) + "\r\n";
        QTest::addRow("garbage STAT count \"%s\"", count)
            << LogIn() + S::Script{S::Send(reply), S::Stall()} << qint64(0) << 0
            << u"^POP3 Error: "_s + QRegularExpression::escape(QString::fromLatin1(reply)) + u'$' << exclamation
            << pop3Error << u"^POP3 Error"_s << false << nothing;
    }
    QTest::newRow("huge STAT count, then close")
        << LogIn() + S::Script{S::Send("+OK 2147483647 0\r\n"), S::Expect("RETR 1"), S::Send(Retr(kOne)),
                               S::Expect("RETR 2"), S::Close()}
        << qint64(0) << 0
        << closed + u"message 2 of 2147483647 \\(RETR 2\\). 1 of 2147483647 messages arrived and are kept. Try again later.$"_s
        << exclamation << QString() << u"closed the connection"_s << true << QByteArrayList{kOne};
    QTest::newRow("-ERR greeting")
        << S::Script{S::Send("-ERR too busy\r\n"), S::Stall()} << qint64(0) << 0 << u"^POP3 Error: -ERR too busy\r\n$"_s
        << exclamation << pop3Error << u"^POP3 Error"_s << false << nothing;
}

void TestHostile::badServer()
{
    QFETCH(S::Script, script);
    QFETCH(qint64, maxMessageBytes);
    QFETCH(int, replyTimeoutMs);
    QFETCH(QString, box);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, status);
    QFETCH(bool, listed);
    QFETCH(QByteArrayList, stored);

    CScriptedServer server;
    QVERIFY(server.Listen());
    server.SetScript(script);
    CQtTcpClient winsock;
    winsock.SetPortOverride(server.Port());
    CRecordingHost host;
    host.host = u"127.0.0.1"_s;
    host.userName = QString::fromLatin1(kUser);
    host.password = QString::fromLatin1(kPassword);
    CPop3Retrieval retrieval(winsock, host);
    if (maxMessageBytes > 0)
        retrieval.SetMaxMessageBytes(maxMessageBytes);
    if (replyTimeoutMs > 0)
        retrieval.SetReplyTimeout(std::chrono::milliseconds(replyTimeoutMs));
    QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);

    retrieval.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kRowTimeoutMs);
    // The status line told what was awaited while the check ran.
    QVERIFY2(host.statuses.size() >= 2, qPrintable(host.statuses.join(u" | "_s)));
    QVERIFY(host.statuses.first().startsWith(u"Connecting to 127.0.0.1"_s));
    // The connection is closed once the check has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!server.ClientConnected(), kRowTimeoutMs);
    QCOMPARE(server.Connections(), 1);
    QVERIFY2(server.Failures().isEmpty(), qPrintable(server.Failures().join(u"; "_s)));

    if (box.isEmpty()) {
        QVERIFY2(host.boxes.isEmpty(), qPrintable(host.boxes.value(0).text));
    } else {
        QCOMPARE(host.boxes.size(), 1);
        const QRegularExpression pattern(box);
        QVERIFY2(pattern.match(host.boxes[0].text).hasMatch(), qPrintable(host.boxes[0].text));
        QCOMPARE(int(host.boxes[0].icon), icon);
        QCOMPARE(host.boxes[0].title, title);
    }
    QVERIFY2(QRegularExpression(status).match(host.statuses.last()).hasMatch(), qPrintable(host.statuses.last()));
    QCOMPARE(host.listCount, listed ? 1 : 0);
    QStringList texts;
    if (host.HasMessages()) {
        for (const CMessagePtr &message : host.Messages())
            texts << message->MessageText();
    }
    QStringList expected;
    for (const QByteArray &text : std::as_const(stored))
        expected << DecodeMessageBytes(text);
    QCOMPARE(texts, expected);

    for (const CRecordingHost::Box &shown : std::as_const(host.boxes))
        QVERIFY(!shown.text.contains(host.password) && !shown.title.contains(host.password));
    for (const QString &line : std::as_const(host.statuses))
        QVERIFY(!line.contains(host.password));
}

// A server may echo what it was sent; the password is still never shown.
void TestHostile::passwordNeverShown_data()
{
    QTest::addColumn<QByteArray>("reply"); // the reply to PASS

    QTest::newRow("-ERR echoing the password") << QByteArray("-ERR wrong password " + kPassword + "\r\n");
    QTest::newRow("-ERR echoing the PASS line") << QByteArray("-ERR PASS " + kPassword + " refused\r\n");
}

void TestHostile::passwordNeverShown()
{
    QFETCH(QByteArray, reply);
    CScriptedServer server;
    QVERIFY(server.Listen());
    server.SetScript({S::Send("+OK\r\n"), S::Expect("USER " + kUser), S::Send("+OK\r\n"),
                      S::Expect("PASS " + kPassword), S::Send(reply), S::Stall()});
    CQtTcpClient winsock;
    winsock.SetPortOverride(server.Port());
    CRecordingHost host;
    host.host = u"127.0.0.1"_s;
    host.password = QString::fromLatin1(kPassword);
    CPop3Retrieval retrieval(winsock, host);
    QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);
    retrieval.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kRowTimeoutMs);

    QCOMPARE(host.boxes.size(), 1);
    QVERIFY(host.boxes[0].text.startsWith(u"POP3 Error: -ERR"_s));
    QVERIFY2(!host.boxes[0].text.contains(host.password), qPrintable(host.boxes[0].text));
    for (const QString &line : std::as_const(host.statuses))
        QVERIFY2(!line.contains(host.password), qPrintable(line));
}

void TestHostile::nothingListening()
{
    // A port that was free a moment ago.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    CQtTcpClient winsock;
    winsock.SetPortOverride(port);
    CRecordingHost host;
    host.host = u"127.0.0.1"_s;
    CPop3Retrieval retrieval(winsock, host);
    QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);
    retrieval.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kRowTimeoutMs);
    QCOMPARE(host.boxes.size(), 1);
    QVERIFY2(host.boxes[0].text.startsWith(u"Winsock Error: #%1\r\n"_s.arg(SocketErrors::ConnectionRefused)),
             qPrintable(host.boxes[0].text));
    QCOMPARE(host.boxes[0].icon, MessageIcon::None);
    QCOMPARE(host.listCount, 0);
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
