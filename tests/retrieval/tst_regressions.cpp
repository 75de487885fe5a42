// Faults found by fuzzing and by the hostile-server table, each kept as the
// smallest input that showed it. The dialogue runs on a scripted socket, so
// every arrival is exactly the piece given.

#include "retrieval/cpop3retrieval.h"
#include "tests/support/faketcpclient.h"
#include "tests/support/pop3conversation.h"
#include "tests/support/recordinghost.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace Pop3;

namespace {

// One check: the connection is made, and the conversation played.
void RunCheck(CPop3Retrieval &retrieval, CFakeTcpClient &winsock, const CPop3Conversation &conversation)
{
    retrieval.StartCheck();
    winsock.ServerAccepts();
    (void)winsock.TakeWritten();
    Play(winsock, conversation);
}

// A server that knows no extensions, up to the reply to PASS.
CPop3Conversation UpToPass(const QString &password, const QByteArray &passReply)
{
    return Greeting("+OK") + NoCapa() + Login("ann", password.toUtf8(), passReply);
}

} // namespace

class TestRegressions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hugeErrorReplyAtOnce_data();
    void hugeErrorReplyAtOnce();
    void hugeAnnouncedSize_data();
    void hugeAnnouncedSize();
    void announcedGigabyteUnderAnAddressLimit();
    void echoedPasswordMasked_data();
    void echoedPasswordMasked();
    void passwordMaskedInAnyReply_data();
    void passwordMaskedInAnyReply();
    void reasonCodeUnderMask_data();
    void reasonCodeUnderMask();
};

// An error line far beyond the 512 octets a reply may have, that comes in one
// piece with its line break, is shown cut: a box of megabytes is one the
// window cannot lay out.
void TestRegressions::hugeErrorReplyAtOnce_data()
{
    QTest::addColumn<QByteArray>("command"); // whose reply it is; empty: the greeting
    QTest::addColumn<QByteArray>("reply");

    const QByteArray huge(4 * 1024 * 1024, 'x');
    QTest::newRow("greeting") << QByteArray() << QByteArray("-ERR " + huge + "\r\n");
    QTest::newRow("STAT count") << QByteArray("STAT") << QByteArray("+OK " + huge + "\r\n");
    QTest::newRow("RETR status line") << QByteArray("RETR 1") << QByteArray("-ERR " + huge + "\r\n");
    // The line is cut 1024 characters on, before the second "é", a
    // character of two bytes: it is not cut in two.
    QTest::newRow("UTF-8 cut in a character")
        << QByteArray()
        << QByteArray("-ERR \xc3\xa9" + QByteArray(1018, 'x') + "\xc3\xa9\r\n" + QByteArray(10, 'x') + "\r\n");
}

void TestRegressions::hugeErrorReplyAtOnce()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);

    CFakeTcpClient winsock;
    CRecordingHost host;
    CPop3Retrieval retrieval(winsock, host);
    QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);
    CPop3Conversation conversation =
        Until(UpToPass(host.password, "+OK") + Stat(1, 0) + Client("RETR 1"), command) + Server(reply);
    // An error reply to RETR is told once the check is through.
    if (command.startsWith("RETR "))
        conversation += Quit();
    RunCheck(retrieval, winsock, conversation);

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
// near the top of 32 bits must not overflow the sum that adds room for
// stuffed dots.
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
    // The size is only a hint: the message that comes is kept as it came.
    RunCheck(retrieval, winsock,
             UpToPass(host.password, "+OK") + Stat(1, 0) + Client("RETR 1")
                 + Server(status + "Subject: small\r\n\r\nbody\r\n.\r\n") + Client("QUIT"));
    QCOMPARE(host.Messages().Count(), 1);
    QCOMPARE(host.Messages()[1]->MessageText(), u"Subject: small\r\n\r\nbody\r\n"_s);
    QVERIFY(host.boxes.isEmpty());
}

namespace {

// The address space this process takes now, from /proc/self/status.
qint64 AddressSpaceBytes()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.sliced(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The check of one small message announced as a gigabyte, in this process:
// 0 when it was stored and QUIT went out.
int CheckAnnouncedGigabyte()
{
    CFakeTcpClient winsock;
    CRecordingHost host;
    CPop3Retrieval retrieval(winsock, host);
    const QByteArray message = "Subject: small\r\n\r\n" + QByteArray(82, 'x') + "\r\n";
    RunCheck(retrieval, winsock,
             UpToPass(host.password, "+OK") + Stat(1, 101) + Client("RETR 1")
                 + Server("+OK 1073741823 octets\r\n" + message + ".\r\n"));
    const bool stored = host.HasMessages() && host.Messages().Count() == 1 && host.Messages()[1]->RawBytes() == message;
    return stored && winsock.TakeWritten() == "QUIT\r\n" ? 0 : 2;
}

} // namespace

// The size announced is a hint: under a limit of the address space far
// below it (512 MiB beyond what the process takes), a check of a message
// announced as 1 GiB runs, in a child process of its own, as any other.
void TestRegressions::announcedGigabyteUnderAnAddressLimit()
{
    const qint64 taken = AddressSpaceBytes();
    QVERIFY2(taken > 0, "no /proc/self/status here");
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // A crash ends the child at once, without the test library's
        // handler, which would look for a debugger.
        for (const int fatal : {SIGABRT, SIGSEGV, SIGBUS})
            std::signal(fatal, SIG_DFL);
        const rlimit limit{rlim_t(taken + (qint64(512) << 20)), rlim_t(taken + (qint64(512) << 20))};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        _exit(CheckAnnouncedGigabyte());
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 60000 && (done = waitpid(child, &status, WNOHANG)) == 0; waited += 20)
        QTest::qSleep(20);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        QFAIL("the check under the limit did not end within a minute");
    }
    QVERIFY2(WIFEXITED(status), qPrintable(u"ended by signal %1"_s.arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// An echoed password is masked in the reply's bytes, as UTF-8 and as
// Latin-1, before the reply is decoded or cut: a non-ASCII password in a
// reply read as Latin-1 (which would read "pÃ¤sswÃ¶rd"), one after
// multi-byte characters in a reply over 1 KB, and the rest of an echo whose
// first bytes were dropped show none of its characters.
void TestRegressions::echoedPasswordMasked_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("reply"); // to PASS

    const QString umlauts = u"pässwörd"_s;
    QTest::newRow("UTF-8 echo in a reply read as Latin-1")
        << umlauts << QByteArray("-ERR \xff refused " + umlauts.toUtf8() + "\r\n");
    QTest::newRow("Latin-1 echo") << umlauts << QByteArray("-ERR refused " + umlauts.toLatin1() + "\r\n");
    QTest::newRow("UTF-8 echo read as UTF-8") << umlauts << QByteArray("-ERR " + umlauts.toUtf8() + "\r\n");
    // The echo begins 1076 bytes, 362 characters on.
    const QByteArray wide = QString(357, u'€').toUtf8();
    QTest::newRow("over 1 KB, wide characters before the echo")
        << u"hunter2hunter2"_s << QByteArray("-ERR " + wide + "hunter2hunter2 " + QByteArray(700, 'x') + "\r\n");
    QTest::newRow("echo across the byte cut")
        << u"hunter2hunter2"_s << QByteArray("-ERR " + QByteArray(1012, 'x') + "hunter2hunter2\r\n");
    QTest::newRow("beyond Latin-1") << u"Grüße€Ω"_s << QByteArray("-ERR \xfe " + u"Grüße€Ω"_s.toUtf8() + "\r\n");
    // The echo's first bytes came before PASS was sent and were dropped as
    // no reply to it; the reply begins with the rest.
    QTest::newRow("the rest of a split echo, Latin-1") << umlauts << QByteArray(u"ässwörd refused\r\n"_s.toLatin1());
    QTest::newRow("the rest of a split echo, UTF-8") << u"Grüße€Ω"_s << QByteArray(u"üße€Ω refused\r\n"_s.toUtf8());
}

void TestRegressions::echoedPasswordMasked()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, reply);
    CFakeTcpClient winsock;
    CRecordingHost host;
    host.password = password;
    CPop3Retrieval retrieval(winsock, host);
    RunCheck(retrieval, winsock, UpToPass(password, reply.chopped(2)));
    QCOMPARE(host.boxes.size(), 1);
    // No three characters of it, in any reading.
    QStringList shown{host.boxes[0].text};
    shown << host.statuses;
    for (qsizetype at = 0; at + 3 <= password.size(); ++at) {
        const QString piece = password.sliced(at, 3);
        for (const QString &text : std::as_const(shown))
            QVERIFY2(!text.contains(piece), qPrintable(piece + u" in "_s + text.left(80)));
    }
    const QString latin1Reading = QString::fromLatin1(password.toUtf8());
    for (const QString &text : std::as_const(shown))
        QVERIFY(!text.contains(latin1Reading.first(3)));
}

// Echoes that showed the password: in the greeting of a later check (the
// password of the check before had been forgotten), cut short, in upper
// case, the later words of a password with spaces, and in an error reply to
// RETR. No run of 4 of its characters is shown, in any letter case.
void TestRegressions::passwordMaskedInAnyReply_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<CPop3Conversation>("firstCheck");
    QTest::addColumn<QString>("secondPassword"); // in the field for a second check; none when null
    QTest::addColumn<CPop3Conversation>("secondCheck");

    const QString secret = u"hunter2-Secret!"_s;
    const CPop3Conversation refused = UpToPass(secret, "-ERR [AUTH] no");
    const CPop3Conversation welcomeBack = Greeting("-ERR welcome back; last time you sent hunter2-Secret!");
    QTest::newRow("a second check's greeting, the same password") << secret << refused << secret << welcomeBack;
    QTest::newRow("a second check's greeting, the field changed since")
        << secret << refused << u"another-one"_s << welcomeBack;
    QTest::newRow("the greeting, the field's password")
        << secret << Greeting("-ERR hello hunter2-Secret!") << QString() << CPop3Conversation{};
    QTest::newRow("an echo cut to 10 of 15")
        << secret << UpToPass(secret, "-ERR bad password hunter2-Se") << QString() << CPop3Conversation{};
    QTest::newRow("an upper-cased echo") << secret << UpToPass(secret, "-ERR HUNTER2-SECRET! refused") << QString()
                                         << CPop3Conversation{};
    const QString spaces = u"correct horse battery staple"_s;
    QTest::newRow("the later words of a password with spaces")
        << spaces << UpToPass(spaces, "-ERR battery staple is wrong") << QString() << CPop3Conversation{};
    QTest::newRow("an error reply to RETR")
        << secret << UpToPass(secret, "+OK") + Stat(1, 10) + Err("RETR 1", "-ERR you are Hunter2-Secret") + Quit()
        << QString() << CPop3Conversation{};
}

void TestRegressions::passwordMaskedInAnyReply()
{
    QFETCH(QString, password);
    QFETCH(CPop3Conversation, firstCheck);
    QFETCH(QString, secondPassword);
    QFETCH(CPop3Conversation, secondCheck);
    CFakeTcpClient winsock;
    CRecordingHost host;
    host.password = password;
    CPop3Retrieval retrieval(winsock, host);
    RunCheck(retrieval, winsock, firstCheck);
    if (!secondPassword.isNull()) {
        host.password = secondPassword;
        RunCheck(retrieval, winsock, secondCheck);
    }
    QVERIFY(!host.boxes.isEmpty());
    QStringList shown = host.statuses;
    for (const CRecordingHost::Box &box : std::as_const(host.boxes))
        shown << box.text << box.title;
    for (const QString &text : std::as_const(shown)) {
        const QString folded = text.toCaseFolded();
        for (const QString &secret : {password, secondPassword}) {
            const QString pieces = secret.toCaseFolded();
            for (qsizetype at = 0; at + 4 <= pieces.size(); ++at)
                QVERIFY2(!folded.contains(pieces.sliced(at, 4)), qPrintable(text));
        }
    }
}

// A reason code whose letters are a run of the password is masked in the
// box, and its sentence still follows: the code is read from the reply as it
// came, not from the words shown.
void TestRegressions::reasonCodeUnderMask_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<CPop3Conversation>("conversation");
    QTest::addColumn<QString>("box");

    QTest::newRow("[SYS/TEMP] in the greeting, a password holding \"temp\"")
        << u"Temp2024!"_s << Greeting("-ERR [SYS/TEMP] try later")
        << u"POP3 Error: -ERR [SYS/********] try later\r\nThe server has a temporary problem. Try again later."_s;
    QTest::newRow("[AUTH] to PASS, a one-letter password")
        << u"a"_s << UpToPass(u"a"_s, "-ERR [AUTH] no")
        << u"POP3 Error: -ERR [********UTH] no\r\nThe server refused this user name or password. Check both; if "
           "your provider gives app passwords, use one."_s;
    QTest::newRow("[IN-USE] to RETR, a password holding \"in-use\"")
        << u"In-Use-Box"_s
        << UpToPass(u"In-Use-Box"_s, "+OK") + Stat(1, 10) + Err("RETR 1", "-ERR [IN-USE] locked") + Quit()
        << u"POP3 Error: -ERR [********] locked\r\nAnother program is reading this mailbox. Try again when it is "
           "done.\r\nMessage 1 of 1 could not be retrieved."_s;
}

void TestRegressions::reasonCodeUnderMask()
{
    QFETCH(QString, password);
    QFETCH(CPop3Conversation, conversation);
    QFETCH(QString, box);
    CFakeTcpClient winsock;
    CRecordingHost host;
    host.password = password;
    CPop3Retrieval retrieval(winsock, host);
    RunCheck(retrieval, winsock, conversation);
    QCOMPARE(host.boxes.size(), 1);
    QCOMPARE(host.boxes[0].text, box);
}

QTEST_GUILESS_MAIN(TestRegressions)
#include "tst_regressions.moc"
