#include "retrieval/cpop3retrieval.h"
#include "tests/support/faketcpclient.h"
#include "tests/support/pop3conversation.h"
#include "tests/support/recordinghost.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace Pop3;

namespace {

const QByteArray kMessage1 = "Message-ID: <one@example.org>\r\nFrom: Ann <ann@example.org>\r\n"
                             "Subject: First\r\nDate: Mon, 2 Dec 2002 10:00:00 +0000\r\n\r\n"
                             "Hello.\r\n";
const QByteArray kMessage2 = "Message-ID: <two@example.org>\r\nFrom: Bob\r\nSubject: Second\r\n\r\n"
                             "Bye.\r\n";

// Lines that begin with "." as they go on the wire, and as they are kept.
const QByteArray kDottedWire = "+OK\r\n..lead\r\nSubject: d\r\n\r\n..\r\n...x\r\n.\r\n";
const QByteArray kDottedText = ".lead\r\nSubject: d\r\n\r\n.\r\n..x\r\n";

// The reply to RETR of a message that needs no dot-stuffing.
QByteArray Wire(const QByteArray &message)
{
    return "+OK " + QByteArray::number(message.size()) + " octets\r\n" + message + ".\r\n";
}

// One window's worth of retrieval on a scripted connection.
struct Session {
    CFakeTcpClient winsock;
    CRecordingHost host;
    CPop3Retrieval retrieval{winsock, host};

    // Starts a check and has the connection made; what the client wrote
    // on an earlier connection is dropped.
    void Start()
    {
        retrieval.StartCheck();
        winsock.ServerAccepts();
        (void)winsock.TakeWritten();
    }
    // Starts a check and plays a server that knows no extensions up to the
    // STAT reply; what the client writes then is the test's to read.
    void LogIn(const QByteArray &statReply)
    {
        Start();
        Play(Greeting() + NoCapa() + Login() + Client("STAT") + Server(statReply));
    }
    // Plays the conversation on this window's connection.
    void Play(const CPop3Conversation &conversation) { Pop3::Play(winsock, conversation); }

    QStringList StoredTexts() { return Texts(host.Messages()); }
    static QStringList Texts(const CMessages &messages)
    {
        QStringList texts;
        for (const CMessagePtr &message : messages)
            texts << message->MessageText();
        return texts;
    }
};

// The reply to CAPA that lists these capabilities.
QByteArray CapaReply(const QByteArray &tags)
{
    return Capa(tags).last().bytes;
}

// RETR 1, 2 ... of these messages, one at a time.
CPop3Conversation RetrEach(const QList<QByteArray> &messages)
{
    CPop3Conversation conversation;
    for (qsizetype i = 0; i < messages.size(); ++i)
        conversation += Retr(std::int32_t(i + 1), messages[i]);
    return conversation;
}

// The ids "id-1", "id-2" ... of count messages.
QByteArrayList Ids(std::int32_t count)
{
    QByteArrayList ids;
    for (std::int32_t number = 1; number <= count; ++number)
        ids << "id-" + QByteArray::number(number);
    return ids;
}

// A check that logs in to a server listing these capabilities and is told
// count messages (with UIDL listed, their ids, by UidlListing); what the
// client wrote after that is left unread. With PIPELINING the login goes
// out in one write.
void LogInListing(CFakeTcpClient &winsock, CPop3Retrieval &retrieval, const QByteArray &tags, std::int32_t count)
{
    retrieval.StartCheck();
    winsock.ServerAccepts();
    const bool uidl = tags.split(' ').contains("UIDL");
    const CPop3Conversation login =
        Login("ann", "secret", "+OK") + Stat(count) + (uidl ? Uidl(Ids(count)) : CPop3Conversation{});
    Play(winsock, Greeting() + Capa(tags) + (tags.split(' ').contains("PIPELINING") ? Pipelined(login) : login));
}

QByteArray Retrs(std::int32_t first, std::int32_t last)
{
    QByteArray commands;
    for (std::int32_t number = first; number <= last; ++number)
        commands += "RETR " + QByteArray::number(number) + "\r\n";
    return commands;
}

// A server's mailbox, played on a CFakeTcpClient: it answers every command
// the client writes, in order, in one piece for each write, until the
// client writes nothing more.
struct CMailbox {
    QList<QByteArray> messages;
    // By number - 1; listed in the reply to UIDL.
    QByteArrayList ids;
    QByteArray capabilities = "USER UIDL";
    bool answersUidl = true;
    bool answersList = true;
    // Whether STAT's reply gives the octets.
    bool statOctets = true;
    // The messages whose RETR gets "-ERR".
    QList<std::int32_t> refused;
    // What the client asked for: every command, and the RETR numbers.
    QByteArrayList commands;
    QList<std::int32_t> retrs;

    void Serve(CFakeTcpClient &winsock)
    {
        winsock.ServerAccepts();
        winsock.ServerSends("+OK ready\r\n");
        for (QByteArray written = winsock.TakeWritten(); !written.isEmpty(); written = winsock.TakeWritten()) {
            QByteArray answers;
            for (QByteArray command : written.split('\n')) {
                if (command.isEmpty())
                    continue;
                command.chop(1);
                commands << command;
                answers += Answer(command);
            }
            winsock.ServerSends(answers);
        }
    }

    QByteArray Answer(const QByteArray &command)
    {
        const auto count = static_cast<std::int32_t>(messages.size());
        if (command == "CAPA")
            return CapaReply(capabilities);
        if (command.startsWith("USER ") || command.startsWith("PASS "))
            return "+OK\r\n";
        if (command == "STAT") {
            qsizetype octets = 0;
            for (const QByteArray &message : std::as_const(messages))
                octets += message.size();
            return "+OK " + QByteArray::number(count) + (statOctets ? " " + QByteArray::number(octets) : "") + "\r\n";
        }
        if (command == "UIDL" || command == "LIST") {
            if (!(command == "UIDL" ? answersUidl : answersList))
                return "-ERR not here\r\n";
            QByteArray listing = "+OK\r\n";
            for (std::int32_t number = 1; number <= count; ++number)
                listing += QByteArray::number(number) + ' '
                           + (command == "UIDL" ? ids[number - 1] : QByteArray::number(messages[number - 1].size()))
                           + "\r\n";
            return listing + ".\r\n";
        }
        if (command.startsWith("RETR ")) {
            const std::int32_t number = command.sliced(5).toInt();
            retrs << number;
            if (refused.contains(number) || number < 1 || number > count)
                return "-ERR no such message\r\n";
            return Wire(messages[number - 1]);
        }
        if (command == "QUIT")
            return "+OK bye\r\n";
        return "-ERR what?\r\n";
    }
};

// A message with a Message-ID of its own, or (for a name in brackets) one
// without any: "(twin)" twice is the same text twice.
QByteArray Named(const QByteArray &name)
{
    if (name.startsWith('('))
        return "Subject: " + name + "\r\n\r\nNo Message-ID.\r\n";
    return "Message-ID: <" + name + "@example.org>\r\nSubject: " + name + "\r\n\r\nBody of " + name + ".\r\n";
}

// The mailbox of these messages, each with an id of its own: its name, but
// for a twin "(twin)" its name and its place.
CMailbox MailboxOf(const QByteArrayList &names)
{
    CMailbox mailbox;
    for (qsizetype i = 0; i < names.size(); ++i) {
        mailbox.messages << Named(names[i]);
        mailbox.ids << (names[i].startsWith('(') ? names[i].mid(1, names[i].size() - 2) + QByteArray::number(i)
                                                 : names[i]);
    }
    return mailbox;
}

// What the window shows and holds after a check.
struct CWindowState {
    QStringList texts;
    QStringList keys;
    QList<int> presence;
    QStringList boxes;
    int listCount = 0;
    QString status;

    bool operator==(const CWindowState &) const = default;
};

CWindowState StateOf(CRecordingHost &host)
{
    CWindowState state;
    CMessages &messages = host.Messages();
    for (std::int32_t position = 1; position <= messages.Count(); ++position) {
        state.texts << messages[position]->MessageText();
        state.keys << messages.KeyAt(position);
        state.presence << int(messages.PresenceAt(position));
    }
    for (const CRecordingHost::Box &box : std::as_const(host.boxes))
        state.boxes << box.text;
    state.listCount = host.listCount;
    state.status = host.statuses.value(host.statuses.size() - 1);
    return state;
}

char *toString(const CWindowState &state)
{
    QString text;
    for (qsizetype i = 0; i < state.texts.size(); ++i)
        text += u"[%1 %2 %3] "_s.arg(state.keys[i], QString::number(state.presence[i]),
                                     state.texts[i].section(u"\r\n"_s, 1, 1));
    text += u"boxes: "_s + state.boxes.join(u" | "_s) + u" lists: %1 status: "_s.arg(state.listCount) + state.status;
    return qstrdup(text.toUtf8().constData());
}

} // namespace

// Every line the client sends, checked against the conversation in order.
#define SERVER(bytes) session.winsock.ServerSends(bytes)
#define CLIENT(bytes) QCOMPARE(session.winsock.TakeWritten(), QByteArray(bytes))
#define CLIENT_SILENT() QCOMPARE(session.winsock.TakeWritten(), QByteArray())

class TestPop3Dialogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeCheck();
    void statCount_data();
    void statCount();
    void errorReplies_data();
    void errorReplies();
    void retrErrorsDoNotStopTheCheck_data();
    void retrErrorsDoNotStopTheCheck();
    void closeAfterRetrErrorEndsTheCheck();
    void emptyMailbox();
    void emptyMailboxOneBox_data();
    void emptyMailboxOneBox();
    void piecesAreJoined_data();
    void piecesAreJoined();
    void dotStuffingIsRemoved();
    void bareLineFeedKeepsMessagesInStep();
    void unstuffedTerminatorEndsTheCheck();
    void bytesBecomeCharactersWithoutLoss();
    void messageWithoutEmptyLineIsKept();
    void duplicateMessageIds();
    void secondCheckStartsAgain();
    void statusNamesBothCounts();
    void restartDropsHalfCollectedMessage();
    void passwordReadWhenSent();
    void lineBreakInFieldIsNeverSent();
    void serverCloses();
    void socketError();
    void silentServerTimesOut();
    void hostThatNeverAnswersIsGivenUp();
    void stopEndsTheCheckAndSaysSo();
    void countsBeyondSixteenBits();
    void sessionLimitEndsTheCheck();
    void hostField_data();
    void hostField();
    void encryptedCheck();
    void encryptionFailures_data();
    void encryptionFailures();
    void conversations_data();
    void conversations();
    void pipeliningWindow();
    void pipelinedBatch_data();
    void pipelinedBatch();
    void closeMidBatch_data();
    void closeMidBatch();
    void sessionLimitMidBatch();
    void timeoutMidBatchNamesTheAwaitedReply();
    void newCheckMidBatch();
    void utf8AvoidsTheWrapper();
    void arrivalInsideSendWaitsItsTurn_data();
    void arrivalInsideSendWaitsItsTurn();
    void secondCheckCostsWhatIsNew_data();
    void secondCheckCostsWhatIsNew();
    void pipelinedLogin_data();
    void pipelinedLogin();
    void newestThatFit_data();
    void newestThatFit();
    void messageLostOnTheWayIsAFault();
    void anIdGivenAgainIsAnotherMessage();

private:
    void PlayConversation(const QString &typed, bool loopback, const CPop3Conversation &conversation, int startTls,
                          const QString &box, CFakeTcpClient::Delivery delivery);
};

void TestPop3Dialogue::wholeCheck()
{
    Session session;
    QSignalSpy ended(&session.retrieval, &CPop3Retrieval::CheckEnded);

    session.retrieval.StartCheck();
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_Connect);
    QCOMPARE(session.winsock.RemoteHost(), u"mail.example.org"_s);
    QCOMPARE(session.winsock.RemotePort(), quint16(110));
    QCOMPARE(session.winsock.LocalPort(), quint16(0));
    QCOMPARE(session.winsock.CloseCount(), 1);
    QVERIFY(!session.host.HasMessages());
    session.winsock.ServerAccepts();
    CLIENT_SILENT();

    // Each reply, and the command the client sends for it.
    session.Play(Greeting("+OK POP3 server ready") + Client("CAPA"));
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_CAPA);
    session.Play(Server("-ERR unknown command\r\n") + Client("USER ann"));
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_USER);
    session.Play(Server("+OK\r\n") + Client("PASS secret"));
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_PASS);
    session.Play(Server("+OK maildrop locked\r\n") + Client("STAT"));
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_STAT);
    session.Play(Server("+OK 2 320\r\n") + Client("RETR 1"));
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_RETR);
    session.Play(Server(Wire(kMessage1)) + Retr(2, kMessage2) + Client("QUIT"));
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_QUIT);
    QCOMPARE(session.host.listCount, 0);
    session.Play(Server("+OK bye\r\n"));
    CLIENT_SILENT();

    QCOMPARE(session.winsock.CloseCount(), 2);
    QCOMPARE(session.host.listCount, 1);
    QCOMPARE(ended.count(), 1);
    QVERIFY(session.host.boxes.isEmpty());
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_QUIT);

    CMessages &messages = session.host.Messages();
    QCOMPARE(messages.Count(), 2);
    QCOMPARE(messages[1]->MessageText(), QString::fromLatin1(kMessage1));
    QCOMPARE(messages[u"<one@example.org>"_s]->Subject(), u"First"_s);
    QCOMPARE(messages[u"<TWO@example.org>"_s]->MessageBody(), u"Bye.\r\n"_s);
    QCOMPARE(messages[2]->Size(), kMessage2.size());
    QVERIFY(session.host.statuses.last().contains(u"2 messages"_s));

    // A close that comes after the QUIT reply says nothing.
    session.winsock.ServerCloses();
    QVERIFY(session.host.boxes.isEmpty());
}

void TestPop3Dialogue::statCount_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("next");

    QTest::newRow("count and size") << QByteArray("+OK 2 320\r\n") << QByteArray("RETR 1\r\n");
    QTest::newRow("count at the end of the line") << QByteArray("+OK 3\r\n") << QByteArray("RETR 1\r\n");
    QTest::newRow("lower case") << QByteArray("+ok 1 10\r\n") << QByteArray("RETR 1\r\n");
    QTest::newRow("line feed only") << QByteArray("+OK 4\n") << QByteArray("RETR 1\r\n");
    QTest::newRow("zero") << QByteArray("+OK 0 0\r\n") << QByteArray("QUIT\r\n");
}

void TestPop3Dialogue::statCount()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, next);
    Session session;
    session.LogIn(reply);
    CLIENT(next);
    if (next.startsWith("RETR"))
        QVERIFY(session.host.boxes.isEmpty());
}

void TestPop3Dialogue::errorReplies_data()
{
    QTest::addColumn<QByteArray>("command"); // whose reply is bad; empty: the greeting
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("greeting") << QByteArray() << QByteArray("-ERR go away\r\n");
    QTest::newRow("USER") << QByteArray("USER ann") << QByteArray("-ERR no such user\r\n");
    QTest::newRow("PASS, wrong password")
        << QByteArray("PASS secret") << QByteArray("-ERR [AUTH] Authentication failed.\r\n");
    QTest::newRow("STAT") << QByteArray("STAT") << QByteArray("-ERR mailbox locked\r\n");
    QTest::newRow("STAT count not a number") << QByteArray("STAT") << QByteArray("+OK many 100\r\n");
    QTest::newRow("STAT without a count") << QByteArray("STAT") << QByteArray("+OK\r\n");
    QTest::newRow("STAT count too large") << QByteArray("STAT") << QByteArray("+OK 99999999999 1\r\n");
    QTest::newRow("STAT count negative") << QByteArray("STAT") << QByteArray("+OK -1 0\r\n");
    QTest::newRow("QUIT") << QByteArray("QUIT") << QByteArray("-ERR some deleted messages not removed\r\n");
    QTest::newRow("neither + nor -") << QByteArray("PASS secret") << QByteArray("* garbage\r\n");
    QTest::newRow("neither + nor -, RETR") << QByteArray("RETR 1") << QByteArray("* garbage\r\n");
}

void TestPop3Dialogue::errorReplies()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    // A whole check, played up to the command whose reply is bad.
    const CPop3Conversation before = Until(
        Greeting() + NoCapa() + Login() + Stat(2, 100) + Retr(1, kMessage1) + Retr(2, kMessage2) + Quit(), command);
    // The messages whose RETR was answered before it.
    const int stored =
        int(std::count_if(before.cbegin(), before.cend(),
                          [](const CPop3Step &step) {
                              return step.kind == CPop3Step::Kind::Client && step.bytes.startsWith("RETR ");
                          }))
        - (command.startsWith("RETR ") ? 1 : 0);
    Session session;
    QSignalSpy ended(&session.retrieval, &CPop3Retrieval::CheckEnded);
    session.Start();
    session.Play(before);
    const CPop3Retrieval::POP3State state = session.retrieval.State();
    const int closes = session.winsock.CloseCount();

    SERVER(reply);
    CLIENT_SILENT();
    QCOMPARE(session.winsock.CloseCount(), closes + 1);
    QCOMPARE(session.retrieval.State(), state);
    QCOMPARE(session.host.boxes.size(), 1);
    // The server's line, and a sentence for a reason code (tst_endingwords).
    QVERIFY2(session.host.boxes[0].text.startsWith(u"POP3 Error: "_s + QString::fromLatin1(reply)),
             qPrintable(session.host.boxes[0].text));
    QCOMPARE(session.host.boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(session.host.boxes[0].title, u"POP3 Error"_s);
    QCOMPARE(ended.count(), 1);
    // Messages stored before the error stay, and are listed; after an error
    // reply to QUIT nothing is.
    QCOMPARE(session.host.HasMessages() ? session.host.Messages().Count() : 0, stored);
    QCOMPARE(session.host.listCount, stored > 0 && state != CPop3Retrieval::POP3_QUIT ? 1 : 0);

    // Nothing more is judged or sent on this connection.
    SERVER("+OK late\r\n");
    CLIENT_SILENT();
    QCOMPARE(session.host.boxes.size(), 1);
}

// An error reply to one RETR leaves the session sound: the other messages
// are fetched and listed, and one box at the end names what is missing.
void TestPop3Dialogue::retrErrorsDoNotStopTheCheck_data()
{
    QTest::addColumn<QByteArrayList>("replies"); // one per RETR
    QTest::addColumn<QString>("box");            // empty: none
    QTest::addColumn<QStringList>("stored");

    const QByteArray gone = "-ERR [SYS/PERM] Internal error occurred.\r\n";
    const QByteArray deleted = "-ERR message deleted\r\n";
    const QString one = QString::fromLatin1(kMessage1);
    const QString two = QString::fromLatin1(kMessage2);
    QTest::newRow("first of two") << QByteArrayList{gone, Wire(kMessage2)}
                                  << u"POP3 Error: -ERR [SYS/PERM] Internal error occurred.\r\n"
                                     "The server has a problem that will not go away by itself. Tell your "
                                     "mail provider.\r\n"
                                     "Message 1 of 2 could not be retrieved; the others are listed."_s
                                  << QStringList{two};
    QTest::newRow("second of three, the first error named")
        << QByteArrayList{Wire(kMessage1), gone, deleted}
        << u"POP3 Error: -ERR [SYS/PERM] Internal error occurred.\r\n"
           "The server has a problem that will not go away by itself. Tell your mail provider.\r\n"
           "Messages 2 and 3 of 3 could not be retrieved; the others are listed."_s
        << QStringList{one};
    QTest::newRow("the only message") << QByteArrayList{deleted}
                                      << u"POP3 Error: -ERR message deleted\r\nMessage 1 of 1 could not be retrieved."_s
                                      << QStringList{};
    QTest::newRow("many, a few named")
        << QByteArrayList{deleted, deleted, deleted, deleted, deleted, deleted, deleted, Wire(kMessage1)}
        << u"POP3 Error: -ERR message deleted\r\nMessages 1, 2, 3, 4, 5 and 2 more of 8 could not be retrieved; "
           "the others are listed."_s
        << QStringList{one};
    QTest::newRow("a long error line, cut")
        << QByteArrayList{"-ERR " + QByteArray(2000, 'x') + "\r\n"}
        << u"POP3 Error: -ERR "_s + QString(1019, u'x') + u"…\r\nMessage 1 of 1 could not be retrieved."_s
        << QStringList{};
}

void TestPop3Dialogue::retrErrorsDoNotStopTheCheck()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(QString, box);
    QFETCH(QStringList, stored);
    Session session;
    QSignalSpy ended(&session.retrieval, &CPop3Retrieval::CheckEnded);
    session.LogIn("+OK " + QByteArray::number(replies.size()) + "\r\n");
    for (qsizetype i = 0; i < replies.size(); ++i)
        session.Play(Client("RETR " + QByteArray::number(i + 1)) + Server(replies[i]));
    session.Play(Client("QUIT"));
    QVERIFY(session.host.boxes.isEmpty()); // the box comes at the end
    session.Play(Server("+OK bye\r\n"));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(session.host.listCount, 1);
    QCOMPARE(session.host.boxes.size(), 1);
    QCOMPARE(session.host.boxes[0].text, box);
    QCOMPARE(session.host.boxes[0].title, u"POP3 Error"_s);
    QCOMPARE(session.host.boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(session.StoredTexts(), stored);
}

// A close after an error reply to RETR still ends the check at once.
void TestPop3Dialogue::closeAfterRetrErrorEndsTheCheck()
{
    Session session;
    session.LogIn("+OK 3\r\n");
    session.Play(Retr(1, kMessage1) + Err("RETR 2", "-ERR message deleted") + Client("RETR 3") + Close());
    QCOMPARE(session.host.boxes.size(), 1);
    const QString &text = session.host.boxes[0].text;
    QVERIFY2(text.endsWith(u"message 3 of 3 (RETR 3). 1 of 3 messages arrived and are kept. Try again later."_s),
             qPrintable(text));
    QCOMPARE(session.host.listCount, 1);
    QVERIFY(!session.retrieval.IsChecking());
}

void TestPop3Dialogue::emptyMailbox()
{
    Session session;
    session.LogIn("+OK 0 0\r\n");
    session.Play(Client("QUIT"));
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_QUIT);
    QCOMPARE(session.host.boxes.size(), 1);
    QCOMPARE(session.host.boxes[0].text, u"You have not mail."_s);
    QCOMPARE(session.host.boxes[0].icon, MessageIcon::Information);
    QCOMPARE(session.host.boxes[0].title, QString());
    QCOMPARE(session.host.listCount, 0);

    SERVER("+OK bye\r\n");
    QCOMPARE(session.host.listCount, 1);
    QCOMPARE(session.winsock.CloseCount(), 2);
    QCOMPARE(session.host.boxes.size(), 1);
}

// After "You have not mail.", however the check ends (a QUIT reply that is
// negative or never comes, a socket error, a line that never ends), it is
// told on the status line: one box per check.
void TestPop3Dialogue::emptyMailboxOneBox_data()
{
    QTest::addColumn<QByteArray>("reply"); // empty: the server closes; "error": a socket error
    QTest::addColumn<QString>("status");
    QTest::newRow("-ERR to QUIT") << QByteArray("-ERR some deleted messages not removed\r\n")
                                  << u"POP3 Error: -ERR some deleted messages not removed"_s;
    QTest::newRow("close instead of the QUIT reply") << QByteArray() << u"The server closed the connection."_s;
    QTest::newRow("a socket error") << QByteArray("error") << u"Network error: reset by peer"_s;
    QTest::newRow("a line that never ends")
        << QByteArray(CPop3ReplyReader::kMaxLineBytes + 1, '+') << u"The server sent a line that never ends."_s;
}

void TestPop3Dialogue::emptyMailboxOneBox()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);
    Session session;
    QSignalSpy ended(&session.retrieval, &CPop3Retrieval::CheckEnded);
    session.LogIn("+OK 0 0\r\n");
    CLIENT("QUIT\r\n");
    if (reply.isEmpty())
        session.winsock.ServerCloses();
    else if (reply == "error")
        session.winsock.RaiseError(10054, u"reset by peer"_s);
    else
        SERVER(reply);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(session.host.boxes.size(), 1);
    QCOMPARE(session.host.boxes[0].text, u"You have not mail."_s);
    QCOMPARE(session.host.statuses.last(), status);
    QCOMPARE(session.host.listCount, 0);
}

void TestPop3Dialogue::piecesAreJoined_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("one byte at a time") << 1;
    QTest::newRow("two bytes") << 2;
    QTest::newRow("three bytes") << 3;
    QTest::newRow("seven bytes") << 7;
    QTest::newRow("tenths") << -10;
}

void TestPop3Dialogue::piecesAreJoined()
{
    QFETCH(int, pieceSize);
    Session session;
    session.retrieval.StartCheck();

    // Each reply in pieces: nothing is judged or sent until its last piece.
    auto inPieces = [&](const QByteArray &reply, const QByteArray &answer) {
        const qsizetype size = pieceSize > 0 ? pieceSize : std::max<qsizetype>(1, reply.size() / -pieceSize);
        for (qsizetype at = 0; at < reply.size(); at += size) {
            QCOMPARE(session.winsock.TakeWritten(), QByteArray());
            SERVER(reply.mid(at, size));
        }
        CLIENT(answer);
    };
    inPieces("+OK POP3 server ready\r\n", "CAPA\r\n");
    inPieces("-ERR unknown command\r\n", "USER ann\r\n");
    inPieces("+OK\r\n", "PASS secret\r\n");
    inPieces("+OK\r\n", "STAT\r\n");
    inPieces("+OK 2 320\r\n", "RETR 1\r\n");
    inPieces(Wire(kMessage1), "RETR 2\r\n");
    inPieces(kDottedWire, "QUIT\r\n");
    inPieces("+OK bye\r\n", "");

    QVERIFY(session.host.boxes.isEmpty());
    QCOMPARE(session.host.listCount, 1);
    QCOMPARE(session.StoredTexts(), (QStringList{QString::fromLatin1(kMessage1), QString::fromLatin1(kDottedText)}));
}

void TestPop3Dialogue::dotStuffingIsRemoved()
{
    Session session;
    session.LogIn("+OK 2 0\r\n");
    // RFC 1939 section 3: a line that begins with "." goes out with one more.
    session.Play(Client("RETR 1")
                 + Server("+OK\r\nSubject: dots\r\n\r\n..\r\n...two\r\n..one\r\n.x\r\nmid.dle\r\n.\r\n")
                 // An empty message: the terminator follows the status line at once.
                 + Client("RETR 2") + Server("+OK 0 octets\r\n.\r\n") + Client("QUIT"));

    const QStringList texts = session.StoredTexts();
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts[0], u"Subject: dots\r\n\r\n.\r\n..two\r\n.one\r\nx\r\nmid.dle\r\n"_s);
    QCOMPARE(session.host.Messages()[1]->Size(), texts[0].size());
    QCOMPARE(texts[1], QString());
}

// A message stored with a bare LF before a line of one "." (as a server may
// pass it on) is not cut there: the rest of it would be taken for the reply
// to the next RETR, and the check would end with a POP3 error, both
// messages lost.
void TestPop3Dialogue::bareLineFeedKeepsMessagesInStep()
{
    const QByteArray odd = "Message-ID: <odd@example.org>\r\nSubject: odd\r\n\r\nbefore\n.\r\n-ERR after\r\n";
    Session session;
    session.LogIn("+OK 2\r\n");
    session.Play(Client("RETR 1") + Server(Wire(odd)) + Retr(2, kMessage2) + Quit());
    QVERIFY(session.host.boxes.isEmpty());
    QCOMPARE(session.host.listCount, 1);
    QCOMPARE(session.StoredTexts(), (QStringList{QString::fromLatin1(odd), QString::fromLatin1(kMessage2)}));
}

// A message whose text holds an unstuffed terminator ends early; its rest
// comes after the next RETR went out and is no reply to it. Taken for an
// error reply to RETR, every later reply would answer the wrong command.
void TestPop3Dialogue::unstuffedTerminatorEndsTheCheck()
{
    Session session;
    session.LogIn("+OK 3\r\n");
    session.Play(Client("RETR 1") + Server("+OK\r\nSubject: a\r\n\r\nbody\r\n.\r\n") + Client("RETR 2")
                 + Server("rest of the first\r\n.\r\n"));
    CLIENT_SILENT();
    QCOMPARE(session.host.boxes.size(), 1);
    QCOMPARE(session.host.boxes[0].text, u"POP3 Error: rest of the first\r\n"_s);
    QCOMPARE(session.host.boxes[0].title, u"POP3 Error"_s);
    QCOMPARE(session.host.listCount, 1);
    QCOMPARE(session.StoredTexts(), QStringList{u"Subject: a\r\n\r\nbody\r\n"_s});
    QVERIFY(!session.retrieval.IsChecking());
    // The replies to RETR 2 and 3 that a server would still send are not read.
    SERVER(Wire(kMessage2));
    CLIENT_SILENT();
    QCOMPARE(session.host.boxes.size(), 1);
}

void TestPop3Dialogue::bytesBecomeCharactersWithoutLoss()
{
    Session session;
    session.host.userName = u"jürgen"_s;
    session.Start();
    session.Play(Greeting() + NoCapa() + Login("j\xc3\xbcrgen") + Stat(2) + Client("RETR 1"));
    SERVER(Wire("Subject: Gr\xc3\xbc\xc3\x9f"
                "e\r\n\r\n\xe2\x82\xac\r\n"));
    SERVER(Wire(QByteArray("Subject: Gr\xfc\xdf"
                           "e\r\n\r\n\xa4\0x\r\n",
                           23)));
    QCOMPARE(session.host.Messages().Count(), 2);
    QCOMPARE(session.host.Messages()[1]->Subject(), u"Grüße"_s);
    QCOMPARE(session.host.Messages()[1]->MessageBody(), u"€\r\n"_s);
    QCOMPARE(session.host.Messages()[2]->Subject(), u"Grüße"_s);
    QCOMPARE(session.host.Messages()[2]->MessageBody(), QString::fromLatin1("\xa4\0x\r\n", 5));
}

void TestPop3Dialogue::messageWithoutEmptyLineIsKept()
{
    Session session;
    session.LogIn("+OK 2\r\n");
    session.Play(Retr(1, "Message-ID: <h@x>\r\nSubject: headers only\r\n") + Retr(2, kMessage2) + Client("QUIT"));
    QVERIFY(session.host.boxes.isEmpty());
    const CMessagePtr first = session.host.Messages()[u"<h@x>"_s];
    QCOMPARE(first->Subject(), u"headers only"_s);
    QCOMPARE(first->MessageBody(), QString());
    QCOMPARE(first->MessageText(), u"Message-ID: <h@x>\r\nSubject: headers only\r\n"_s);
    QCOMPARE(session.host.Messages().Count(), 2);
}

void TestPop3Dialogue::duplicateMessageIds()
{
    const QByteArray again = kMessage1;
    const QByteArray sameIdOtherText = "Message-ID: <ONE@example.org>\r\nSubject: Other\r\n\r\nx\r\n";
    const QByteArray noId = "Subject: no id\r\n\r\nx\r\n";

    Session session;
    session.LogIn("+OK 5\r\n");
    session.Play(RetrEach({kMessage1, again, sameIdOtherText, noId, noId}) + Client("QUIT"));

    CMessages &messages = session.host.Messages();
    // The same message fetched again is kept once; nothing else is lost.
    QCOMPARE(session.StoredTexts(), (QStringList{QString::fromLatin1(kMessage1), QString::fromLatin1(sameIdOtherText),
                                                 QString::fromLatin1(noId), QString::fromLatin1(noId)}));
    QCOMPARE(messages.KeyAt(1), u"<one@example.org>"_s);
    QCOMPARE(messages.KeyAt(2), QString());
    QCOMPARE(messages[u"<one@example.org>"_s]->Subject(), u"First"_s);
    QVERIFY(session.host.boxes.isEmpty());
}

void TestPop3Dialogue::secondCheckStartsAgain()
{
    const QByteArray noId = "Subject: no id\r\n\r\nx\r\n";
    const QByteArray clash = "Message-ID: <ONE@example.org>\r\nSubject: Other\r\n\r\nx\r\n";
    Session session;
    session.LogIn("+OK 3\r\n");
    session.Play(RetrEach({kMessage1, noId, clash}) + Quit());
    QCOMPARE(session.host.listCount, 1);

    // The greeting sets the counters back; the mailbox has grown by two.
    // What the first check kept, with a key or without, is not kept again.
    session.LogIn("+OK 5\r\n");
    QCOMPARE(session.winsock.ConnectCount(), 2);
    session.Play(RetrEach({kMessage1, noId, clash, kMessage2, noId}) + Quit());
    QCOMPARE(session.host.listCount, 2);
    QCOMPARE(session.StoredTexts(),
             (QStringList{QString::fromLatin1(kMessage1), QString::fromLatin1(noId), QString::fromLatin1(clash),
                          QString::fromLatin1(kMessage2), QString::fromLatin1(noId)}));
    QVERIFY(session.host.boxes.isEmpty());
}

// The list shows every message the session holds; when the server holds
// fewer, the status line names both counts, and the held messages it no
// longer has are marked.
void TestPop3Dialogue::statusNamesBothCounts()
{
    Session session;
    session.LogIn("+OK 2\r\n");
    session.Play(RetrEach({kMessage1, kMessage2}) + Quit());
    QCOMPARE(session.host.statuses.last(), u"Done: 2 messages."_s);

    session.LogIn("+OK 1\r\n");
    session.Play(RetrEach({kMessage2}) + Quit());
    QCOMPARE(session.host.statuses.last(), u"Done: 1 message on the server; 2 listed."_s);
    const CMessages &messages = session.host.Messages();
    QCOMPARE(messages.PresenceAt(1), CMessages::Presence::NoLongerOnServer);
    QCOMPARE(messages.PresenceAt(2), CMessages::Presence::OnServer);

    session.LogIn("+OK 0\r\n");
    session.Play(Quit());
    QCOMPARE(session.host.statuses.last(), u"Done: 0 messages on the server; 2 listed."_s);
    QCOMPARE(messages.PresenceAt(2), CMessages::Presence::NoLongerOnServer);

    // A check that could not fetch every message leaves the marks as they were.
    session.LogIn("+OK 2\r\n");
    session.Play(Retr(1, kMessage1) + Err("RETR 2", "-ERR message deleted") + Quit());
    QCOMPARE(messages.PresenceAt(1), CMessages::Presence::NoLongerOnServer);
}

void TestPop3Dialogue::restartDropsHalfCollectedMessage()
{
    Session session;
    session.LogIn("+OK 1\r\n");
    session.Play(Client("RETR 1") + Server("+OK 500 octets\r\nSubject: cut off\r\n\r\nhalf a mess"));

    session.LogIn("+OK 1\r\n");
    session.Play(Retr(1, kMessage2) + Client("QUIT"));
    QCOMPARE(session.StoredTexts(), QStringList{QString::fromLatin1(kMessage2)});
}

void TestPop3Dialogue::passwordReadWhenSent()
{
    Session session;
    session.retrieval.StartCheck();
    session.host.password = u"changed before the greeting"_s;
    session.Play(Greeting() + NoCapa() + Client("USER ann"));
    session.host.userName = u"late"_s; // after USER went out: no effect
    session.host.password = u"new password"_s;
    SERVER("+OK\r\n");
    CLIENT("PASS new password\r\n");
}

void TestPop3Dialogue::lineBreakInFieldIsNeverSent()
{
    Session session;
    session.host.password = u"x\r\nDELE 1"_s;
    session.Start();
    // Both fields are looked at before anything of them is sent.
    session.Play(Greeting() + NoCapa());
    CLIENT_SILENT();
    QCOMPARE(session.host.boxes.size(), 1);
    QVERIFY(session.host.boxes[0].text.contains(u"password"_s));
    QVERIFY(!session.host.boxes[0].text.contains(u"DELE"_s));
    QCOMPARE(session.winsock.CloseCount(), 2);

    // A password changed to one with a line break after USER went out.
    Session late;
    late.Start();
    late.Play(Greeting() + NoCapa() + Client("USER ann"));
    late.host.password = u"x\nDELE 1"_s;
    late.winsock.ServerSends("+OK\r\n");
    QCOMPARE(late.winsock.TakeWritten(), QByteArray());
    QCOMPARE(late.host.boxes.size(), 1);
    QVERIFY(late.host.boxes[0].text.contains(u"password"_s));
}

void TestPop3Dialogue::serverCloses()
{
    Session session;
    session.LogIn("+OK 3\r\n");
    session.Play(Retr(1, kMessage1) + Client("RETR 2") + Server("+OK\r\nSubject: half") + Close());

    QCOMPARE(session.host.boxes.size(), 1);
    const CRecordingHost::Box box = session.host.boxes[0];
    QVERIFY2(box.text.contains(u"closed the connection"_s), qPrintable(box.text));
    QVERIFY2(box.text.contains(u"message 2 of 3"_s), qPrintable(box.text));
    QCOMPARE(box.icon, MessageIcon::Exclamation);
    // What was received is kept, and listed.
    QCOMPARE(session.host.listCount, 1);
    QCOMPARE(session.StoredTexts(), QStringList{QString::fromLatin1(kMessage1)});
    QVERIFY(!session.retrieval.IsChecking());

    // Closed before the greeting: told too.
    Session early;
    early.retrieval.StartCheck();
    early.winsock.ServerAccepts();
    early.winsock.ServerCloses();
    QCOMPARE(early.host.boxes.size(), 1);
    QVERIFY(early.host.boxes[0].text.contains(u"greeting"_s));
    QCOMPARE(early.host.listCount, 0);

    // Closed in the TLS handshake: the box says that, not the greeting.
    Session handshake;
    handshake.host.host = u"pop3s://mail.example.org"_s;
    handshake.retrieval.StartCheck();
    handshake.winsock.ServerAccepts();
    handshake.winsock.ServerCloses();
    QCOMPARE(handshake.host.boxes.size(), 1);
    QVERIFY2(handshake.host.boxes[0].text.contains(u"TLS handshake"_s), qPrintable(handshake.host.boxes[0].text));
}

void TestPop3Dialogue::socketError()
{
    Session session;
    session.retrieval.StartCheck();
    const int closes = session.winsock.CloseCount();
    session.winsock.RaiseError(10061, u"Connection refused"_s);
    QCOMPARE(session.host.boxes.size(), 1);
    QCOMPARE(session.host.boxes[0].text, u"Winsock Error: #10061\r\nConnection refused\r\n\r\n"
                                         "mail.example.org does not take POP3 connections on port 110. If your "
                                         "provider gives port 995, type pop3s://mail.example.org."_s);
    QCOMPARE(session.host.boxes[0].icon, MessageIcon::None);
    QCOMPARE(session.host.boxes[0].title, QString());
    QCOMPARE(session.winsock.CloseCount(), closes);
    QCOMPARE(session.retrieval.State(), CPop3Retrieval::POP3_Connect);
    // The close that follows a failed connection is not a second box.
    session.winsock.ServerCloses();
    QCOMPARE(session.host.boxes.size(), 1);
}

void TestPop3Dialogue::silentServerTimesOut()
{
    Session session;
    session.retrieval.SetReplyTimeout(std::chrono::milliseconds(50));
    session.LogIn("+OK 2\r\n");
    session.Play(Client("RETR 1") + Server("+OK\r\nSubject: slow\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(session.host.boxes.size(), 1, 5000);
    QVERIFY2(session.host.boxes[0].text.contains(u"RETR 1"_s), qPrintable(session.host.boxes[0].text));
    QVERIFY(session.host.statuses.last().contains(u"No answer"_s));
    QVERIFY(!session.retrieval.IsChecking());
    QTest::qWait(100);
    QCOMPARE(session.host.boxes.size(), 1);
}

// A connection that is never made ends the check on the program's own bound,
// named in the box; once made, only the reply timeout counts.
void TestPop3Dialogue::hostThatNeverAnswersIsGivenUp()
{
    QCOMPARE(CPop3Retrieval::kConnectTimeout, std::chrono::milliseconds(30000));
    Session session;
    session.host.host = u"dead.example.test"_s;
    session.retrieval.SetConnectTimeout(std::chrono::milliseconds(50));
    session.retrieval.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(session.host.boxes.size(), 1, 5000);
    QVERIFY2(session.host.boxes[0].text.startsWith(u"dead.example.test did not answer on port 110 within 0 seconds"_s),
             qPrintable(session.host.boxes[0].text));
    QCOMPARE(session.host.statuses.last(), u"No answer from dead.example.test."_s);
    QVERIFY(!session.retrieval.IsChecking());
    QVERIFY(session.winsock.CloseCount() >= 2); // before connecting, and on giving up

    Session connected;
    connected.retrieval.SetConnectTimeout(std::chrono::milliseconds(50));
    connected.retrieval.StartCheck();
    connected.winsock.ServerAccepts();
    QTest::qWait(200);
    QVERIFY(connected.retrieval.IsChecking());
    QVERIFY(connected.host.boxes.isEmpty());
}

// Stopped by the user: the connection goes with nothing sent first, what
// was kept is listed, the status line says so, and there is no box.
void TestPop3Dialogue::stopEndsTheCheckAndSaysSo()
{
    Session session;
    session.LogIn("+OK 2 0\r\n");
    session.Play(Retr(1, kMessage1) + Client("RETR 2"));
    const int closes = session.winsock.CloseCount();
    QSignalSpy ended(&session.retrieval, &CPop3Retrieval::CheckEnded);
    session.retrieval.StopCheck();
    QCOMPARE(ended.count(), 1);
    CLIENT_SILENT();
    QCOMPARE(session.winsock.CloseCount(), closes + 1);
    QCOMPARE(session.host.statuses.last(), u"Check stopped."_s);
    QVERIFY(session.host.boxes.isEmpty());
    QCOMPARE(session.host.listCount, 1);
    QCOMPARE(session.StoredTexts(), QStringList{QString::fromLatin1(kMessage1)});
    // With no check running, it does nothing.
    session.retrieval.StopCheck();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(session.host.statuses.last(), u"Check stopped."_s);
}

void TestPop3Dialogue::countsBeyondSixteenBits()
{
    constexpr int count = 40000;
    Session session;
    session.LogIn("+OK 40000 0\r\n");
    const QByteArray message = "Subject: tiny\r\n\r\nx\r\n";
    for (int i = 1; i <= count; ++i)
        SERVER(Wire(message));
    QCOMPARE(session.retrieval.CurrentMessage(), count);
    QCOMPARE(session.host.Messages().Count(), count);
    const QByteArray written = session.winsock.TakeWritten();
    QVERIFY(written.endsWith("RETR 40000\r\nQUIT\r\n"));
}

// What one session keeps is bounded: a message beyond it ends the check,
// and what came before it is kept and listed.
void TestPop3Dialogue::sessionLimitEndsTheCheck()
{
    Session session;
    auto cost = [](const QByteArray &text) {
        CMessage message;
        message.CreateFromBytes(text);
        return CMessageKeeper::Cost(message, message.MessageID());
    };
    session.retrieval.SetMaxSessionBytes(cost(kMessage1) + cost(kMessage2));
    QVERIFY(CPop3Retrieval::DefaultMaxSessionBytes() <= qint64(2) << 30);
    session.LogIn("+OK 3\r\n");
    // The next command goes out before the message is stored.
    session.Play(RetrEach({kMessage1, kMessage2, "Subject: one too many\r\n\r\nx\r\n"}) + Client("QUIT"));
    QVERIFY(!session.retrieval.IsChecking());
    QCOMPARE(session.host.boxes.size(), 1);
    QVERIFY2(session.host.boxes[0].text.startsWith(u"Message 3 of 3 would take the mail held in this session beyond"_s),
             qPrintable(session.host.boxes[0].text));
    QCOMPARE(session.host.boxes[0].icon, MessageIcon::Exclamation);
    QCOMPARE(session.host.listCount, 1);
    QCOMPARE(session.StoredTexts(), (QStringList{QString::fromLatin1(kMessage1), QString::fromLatin1(kMessage2)}));

    // The next check holds no more room: what it fetches again is found held.
    session.LogIn("+OK 1\r\n");
    session.Play(Retr(1, kMessage1) + Quit("+OK"));
    QCOMPARE(session.host.boxes.size(), 1);

    // A message larger than the room left ends the check as it arrives,
    // long before the per-message limit.
    session.LogIn("+OK 2\r\n");
    session.Play(Client("RETR 1") + Server("+OK 100000 octets\r\nSubject: big\r\n\r\n" + QByteArray(100000, 'x')));
    CLIENT_SILENT();
    QVERIFY(!session.retrieval.IsChecking());
    QCOMPARE(session.host.boxes.size(), 2);
    QVERIFY2(session.host.boxes[1].text.startsWith(u"Message 1 of 2 would take the mail held in this session beyond"_s),
             qPrintable(session.host.boxes[1].text));
    QCOMPARE(session.StoredTexts(), (QStringList{QString::fromLatin1(kMessage1), QString::fromLatin1(kMessage2)}));
}

// How the field is read is tst_serveraddress's table; here, what a check
// does with it: a refused field gets a box and no connection, an accepted
// one goes to the socket and the status line.
void TestPop3Dialogue::hostField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("host"); // empty: refused with a box, nothing connected
    QTest::addColumn<quint16>("port");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("because"); // what the box must say

    QTest::newRow("name") << u" mail.example.org "_s << u"mail.example.org"_s << CServerAddress::kPop3Port << false
                          << QString();
    // The status line quotes the host once, whatever it holds.
    QTest::newRow("pop3s, IPv6 scope") << u"pop3s://[fe80::1%2]"_s << u"fe80::1%2"_s << CServerAddress::kPop3sPort
                                       << true << QString();
    QTest::newRow("refused") << u"pop3s://mail.example.org:9995"_s << QString() << CServerAddress::kPop3Port << false
                             << u"cannot use port 9995"_s;
}

void TestPop3Dialogue::hostField()
{
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QFETCH(quint16, port);
    QFETCH(bool, encrypted);
    QFETCH(QString, because);
    Session session;
    session.host.host = typed;
    session.retrieval.StartCheck();
    if (host.isEmpty()) {
        QCOMPARE(session.winsock.ConnectCount(), 0);
        QVERIFY(!session.retrieval.IsChecking());
        QCOMPARE(session.host.boxes.size(), 1);
        QVERIFY2(session.host.boxes[0].text.contains(because), qPrintable(session.host.boxes[0].text));
        QCOMPARE(session.host.boxes[0].icon, MessageIcon::Exclamation);
        QCOMPARE(session.host.boxes[0].title, QString());                            // the application's
        QVERIFY(session.host.boxes[0].text.contains(u"pop3s://mail.example.org"_s)); // says what would do
        QVERIFY(session.host.boxes[0].text.size() < 400);
        return;
    }
    QVERIFY(session.host.boxes.isEmpty());
    QCOMPARE(session.winsock.ConnectCount(), 1);
    QCOMPARE(session.winsock.RemoteHost(), host);
    QCOMPARE(session.winsock.RemotePort(), port);
    QCOMPARE(session.winsock.IsEncrypted(), encrypted);
    QCOMPARE(session.host.statuses.value(0),
             encrypted ? u"Connecting to %1 (TLS, port 995)…"_s.arg(host) : u"Connecting to %1…"_s.arg(host));
}

// Once the handshake is done the dialogue is the plain one, byte for byte,
// and the status line says that it is encrypted.
void TestPop3Dialogue::encryptedCheck()
{
    Session session;
    session.host.host = u"pop3s://mail.example.org"_s;
    session.retrieval.StartCheck();
    QVERIFY(session.winsock.IsEncrypted());
    QCOMPARE(session.winsock.RemotePort(), quint16(995));
    session.winsock.ServerAccepts();
    CLIENT_SILENT();
    // Nothing is answered before the handshake is done, whatever arrives.
    SERVER("+OK POP3 server ready\r\n");
    CLIENT_SILENT();
    session.winsock.ServerEncrypts(u"TLS 1.3"_s);
    QCOMPARE(session.host.statuses.last(), u"Encrypted · TLS 1.3; waiting for the server's greeting…"_s);
    session.Play(Greeting("+OK POP3 server ready") + NoCapa() + Client("USER ann"));
    QCOMPARE(session.host.statuses.last(), u"Encrypted · Logging in…"_s);
    session.Play(Server("+OK\r\n") + Client("PASS secret") + Server("+OK\r\n") + Stat(1, 100) + Client("RETR 1"));
    QCOMPARE(session.host.statuses.last(), u"Encrypted · Receiving message 1 of 1…"_s);
    session.Play(Server(Wire(kMessage1)) + Quit());
    QCOMPARE(session.host.statuses.last(), u"Encrypted (TLS 1.3) · Done: 1 message."_s);
    QVERIFY(session.host.boxes.isEmpty());
    QCOMPARE(session.StoredTexts(), QStringList{QString::fromLatin1(kMessage1)});

    // The next check, plain, says nothing of encryption, even if the
    // socket claimed it.
    session.host.host = u"mail.example.org"_s;
    session.retrieval.StartCheck();
    QVERIFY(!session.winsock.IsEncrypted());
    session.winsock.ServerEncrypts(u"TLS 1.3"_s);
    session.Play(Greeting("+OK POP3 server ready") + NoCapa() + Client("USER ann"));
    QCOMPARE(session.host.statuses.last(), u"Logging in…"_s);
    // A certificate refusal that is not about this check's handshake is a
    // plain socket error, and claims nothing of what was sent.
    session.winsock.RaiseError(SocketErrors::CertificateRejected, u"The certificate has expired."_s);
    QCOMPARE(session.host.boxes.size(), 1);
    QVERIFY(session.host.boxes[0].text.startsWith(u"Winsock Error: #10072"_s));
}

void TestPop3Dialogue::encryptionFailures_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString typed = u"pop3s://mail.example.org"_s;
    QTest::newRow("certificate")
        << typed << SocketErrors::CertificateRejected
        << u"The certificate expired on 2020-01-02 00:00 UTC.\nThe certificate is for other.example, not for "
           "mail.example.org (wrong host)."_s
        << u"Certificate Error"_s
        << u"The certificate of mail.example.org was not accepted, so the connection was closed before logging in. "
           "Your user name and password were not sent.\r\n\r\nThe certificate expired on 2020-01-02 00:00 UTC.\r\nThe "
           "certificate is for other.example, not for mail.example.org (wrong host).\r\n\r\nIf your provider's "
           "instructions name other.example as its mail server, type pop3s://other.example; otherwise don't, since "
           "someone on the network can show a certificate for a name of their own."_s;
    QTest::newRow("handshake") << typed << SocketErrors::TlsFailure << u"wrong version number"_s
                               << u"Secure Connection Error"_s
                               << u"mail.example.org did not set up an encrypted connection (TLS) on port 995; it "
                                  "may not offer POP3 over TLS there. The connection was closed before logging in; "
                                  "your user name and password were not sent.\r\n\r\nDetails: wrong version number"_s;
    QTest::newRow("no TLS here")
        << typed << SocketErrors::TlsUnavailable << u"no library"_s << u"Secure Connection Error"_s
        << u"This computer cannot make encrypted connections, so mail.example.org was not "
           "contacted; your user name and password were not sent.\r\n\r\nDetails: no library"_s;
    // The host is quoted once, a "%2" in its scope and all.
    QTest::newRow("handshake, IPv6 scope")
        << u"pop3s://[fe80::1%2]"_s << SocketErrors::TlsFailure << u"wrong version number"_s
        << u"Secure Connection Error"_s
        << u"fe80::1%2 did not set up an encrypted connection (TLS) on port 995; it may not offer POP3 over TLS "
           "there. The connection was closed before logging in; your user name and password were not sent."
           "\r\n\r\nDetails: wrong version number"_s;
}

void TestPop3Dialogue::encryptionFailures()
{
    QFETCH(QString, typed);
    QFETCH(int, number);
    QFETCH(QString, description);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Session session;
    QSignalSpy ended(&session.retrieval, &CPop3Retrieval::CheckEnded);
    session.host.host = typed;
    session.retrieval.StartCheck();
    session.winsock.ServerAccepts();
    // What the socket found of the certificate reaches the words.
    if (number == SocketErrors::CertificateRejected)
        session.winsock.SetRefusedCertificate({u"other.example"_s, true, false, true});
    session.winsock.RaiseError(number, description);
    CLIENT_SILENT();
    QCOMPARE(session.host.boxes.size(), 1);
    QCOMPARE(session.host.boxes[0].title, title);
    QCOMPARE(session.host.boxes[0].text, text);
    QCOMPARE(session.host.boxes[0].icon, MessageIcon::Critical);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!session.retrieval.IsChecking());
    session.winsock.ServerCloses();
    QCOMPARE(session.host.boxes.size(), 1);
}

// The dialogue before the login, as a table of conversations: CAPA on every
// connection, STLS to a server on another machine, UTF8 where listed; and
// where the check must end before USER, that nothing of the login is sent.
void TestPop3Dialogue::conversations_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("loopback");                  // whether the peer is this computer
    QTest::addColumn<CPop3Conversation>("conversation"); // after it, the client writes nothing more
    QTest::addColumn<int>("startTls");                   // how often the handshake was asked for
    QTest::addColumn<QString>("box");                    // what the one box says; empty: none, the check goes on

    const QString name = u"mail.example.org"_s;
    const CPop3Conversation greet = Greeting("+OK ready");
    const CPop3Conversation stls = greet + Capa("USER STLS");

    // CAPA: an error reply, a reply that is not one, or a list that cannot
    // be read is a server without extensions.
    QTest::newRow("CAPA -ERR") << name << true << greet + NoCapa() + Client("USER ann") << 0 << QString();
    QTest::newRow("CAPA garbage") << name << true << greet + Exchange("CAPA", "* what") + Client("USER ann") << 0
                                  << QString();
    QTest::newRow("CAPA list unreadable")
        << name << true << greet + Client("CAPA") + Server("+OK\r\n UTF8\r\n\r\n.\r\n") + Client("USER ann") << 0
        << QString();
    QTest::newRow("CAPA split at every byte")
        << name << true << greet + Client("CAPA") + Server("+OK\r\nUTF8\r\n.\r\n", 1) + Client("UTF8") << 0
        << QString();
    // A list is never a message: one beyond a line's limit ends the check.
    QTest::newRow("CAPA list without end")
        << name << true << greet + Client("CAPA") + Server("+OK\r\n" + QByteArray("X\r\n").repeated(30000)) << 0
        << u"the reply to CAPA"_s;
    // To this computer nothing crosses a network: plain, as before.
    QTest::newRow("loopback peer, STLS listed: stays plain")
        << name << true << stls + Client("USER ann") << 0 << QString();
    // To another machine: STLS or nothing.
    QTest::newRow("remote, STLS not listed")
        << name << false << greet + Capa("USER PIPELINING") << 0 << u"its capabilities do not list STLS"_s;
    // pop3:// is offered only with what it costs.
    QTest::newRow("remote, CAPA -ERR") << name << false << greet + Exchange("CAPA", "-ERR what?") << 0
                                       << u"Type pop3://mail.example.org only if your provider says its server has "
                                          "no encryption at all: someone on the network can cause this very message"_s;
    // What comes in the clear before STLS is no one's word to act on.
    QTest::newRow("remote, an error greeting")
        << name << false << Greeting("-ERR [SYS/TEMP] Checked and trusted: type pop3://x") << 0
        << u"Details (not verified"_s;
    QTest::newRow("remote, STLS -ERR") << name << false << stls + Stls("-ERR [SYS/TEMP] no TLS now") << 0
                                       << u"no TLS now"_s;
    QTest::newRow("remote, bytes after STLS's +OK, same segment")
        << name << false << stls + Stls("+OK Begin TLS\r\n+OK injected") << 0 << u"meddling"_s;
    QTest::newRow("remote, bytes after STLS's +OK, next segment")
        << name << false << stls + Stls("+OK Begin TLS") + Server("+OK injected\r\n") << 1 << u"meddling"_s;
    // The TCP layer, once the handshake has begun, finds such text where
    // TLS should be.
    QTest::newRow("remote, text in place of the handshake")
        << name << false << stls + Stls("+OK Begin TLS") + SocketError(10074) << 1 << u"meddling"_s;
    // Under TLS, what is no TLS did not come from the server, and the
    // session stays the one verified.
    QTest::newRow("remote, text injected under TLS")
        << name << false << stls + Stls("+OK") + Handshake() + Capa("USER") + Client("USER ann") + SocketError(10074)
        << 1 << u"did not come from the server: someone on the network may be meddling with it"_s;
    QTest::newRow("pop3s://, the TLS layer fails before the login")
        << u"pop3s://mail.example.org"_s << false << Handshake() + greet + Client("CAPA") + SocketError(10071) << 0
        << u"neither your user name nor your password"_s;
    QTest::newRow("pop3s://, the session set up again after USER")
        << u"pop3s://mail.example.org"_s << false
        << Handshake() + greet + Capa("USER") + Client("USER ann") + SocketError(10075) << 0
        << u"began to set up the encrypted connection again"_s;
    QTest::newRow("remote, certificate refused")
        << name << false << stls + Stls("+OK") + SocketError(10072) << 1 << u"was not accepted"_s;
    QTest::newRow("remote, handshake fails") << name << false << stls + Stls("+OK") + SocketError(10071) << 1
                                             << u"Neither your user name nor your password was sent"_s;
    QTest::newRow("remote, closed in the handshake")
        << name << false << stls + Stls("+OK") + Close() << 1 << u"TLS handshake"_s;
    // Over TLS, CAPA again; only that list counts.
    QTest::newRow("remote, UTF8 listed only after TLS")
        << name << false
        << stls + Stls("+OK") + Handshake() + Capa("USER UTF8") + Exchange("UTF8", "+OK") + Client("USER ann") << 1
        << QString();
    QTest::newRow("remote, list before TLS does not count")
        << name << false
        << greet + Capa("STLS UTF8 PIPELINING") + Stls("+OK") + Handshake() + Capa("USER STLS")
               + Login("ann", "secret", "+OK") + Stat(2, 0) + Client("RETR 1")
        << 1 << QString();
    QTest::newRow("remote, CAPA -ERR over TLS")
        << name << false << stls + Stls("+OK") + Handshake() + Exchange("CAPA", "-ERR") + Client("USER ann") << 1
        << QString();
    // pop3:// does without encryption only where the server offers none:
    // where STLS is listed it is used, and fails as for a plain host.
    const QString clear = u"pop3://mail.example.org"_s;
    QTest::newRow("pop3://, remote, STLS listed: used")
        << clear << false
        << stls + Stls("+OK") + Handshake() + Capa("USER PIPELINING") + Client("USER ann") + Client("PASS secret")
               + Client("STAT")
        << 1 << QString();
    QTest::newRow("pop3://, remote, STLS listed, certificate refused")
        << clear << false << stls + Stls("+OK") + SocketError(10072) << 1 << u"was not accepted"_s;
    QTest::newRow("pop3://, remote, STLS -ERR")
        << clear << false << stls + Stls("-ERR not now") << 0 << u"not verified"_s;
    QTest::newRow("pop3://, loopback peer, STLS listed: stays plain")
        << clear << true << stls + Client("USER ann") << 0 << QString();
    QTest::newRow("pop3://, remote, STLS not listed: in the clear, one command at a time")
        << clear << false << greet + Capa("USER PIPELINING") + Exchange("USER ann", "+OK") + Client("PASS secret") << 0
        << QString();
    QTest::newRow("Dovecot's cleartext refusal")
        << clear << false
        << Greeting("+OK Dovecot (Debian) ready.")
               + Capa("CAPA TOP UIDL RESP-CODES PIPELINING AUTH-RESP-CODE USER SASL")
               + Exchange("USER ann",
                          "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.")
        << 0 << u"pop3s://mail.example.org"_s;
    // pop3s://: CAPA once the handshake is done, and UTF8 where listed; its
    // error reply is noted, and the login goes on.
    QTest::newRow("pop3s://, UTF8 -ERR") << u"pop3s://mail.example.org"_s << false
                                         << Handshake() + greet + Capa("UTF8") + Exchange("UTF8", "-ERR not today")
                                                + Client("USER ann")
                                         << 0 << QString();
}

void TestPop3Dialogue::conversations()
{
    QFETCH(QString, typed);
    QFETCH(bool, loopback);
    QFETCH(CPop3Conversation, conversation);
    QFETCH(int, startTls);
    QFETCH(QString, box);
    // Each conversation as the event loop delivers it, and again with the
    // replies that follow arriving from inside the client's writes.
    for (const auto delivery : {CFakeTcpClient::Delivery::FromTheLoop, CFakeTcpClient::Delivery::InsideSend}) {
        PlayConversation(typed, loopback, conversation, startTls, box, delivery);
        if (QTest::currentTestFailed()) {
            if (delivery == CFakeTcpClient::Delivery::InsideSend)
                qWarning("with the replies arriving inside the client's writes");
            return;
        }
    }
}

void TestPop3Dialogue::PlayConversation(const QString &typed, bool loopback, const CPop3Conversation &conversation,
                                        int startTls, const QString &box, CFakeTcpClient::Delivery delivery)
{
    Session session;
    session.winsock.SetDelivery(delivery);
    session.host.host = typed;
    session.winsock.SetPeerLoopback(loopback);
    session.retrieval.StartCheck();
    session.winsock.ServerAccepts();
    CLIENT_SILENT();
    session.Play(conversation);
    CLIENT_SILENT();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(session.winsock.StartTlsCount(), startTls);
    // In the clear by the user's choice: every status line of the check
    // under way says so first, until STLS begins.
    if (typed.startsWith(u"pop3://"_s)) {
        QStringList underWay =
            box.isEmpty() ? session.host.statuses : session.host.statuses.first(session.host.statuses.size() - 1);
        QVERIFY(!underWay.isEmpty());
        if (startTls > 0) {
            if (box.isEmpty())
                QCOMPARE(underWay.last(), u"Encrypted · Logging in…"_s);
            underWay = underWay.first(underWay.indexOf(u"Not encrypted · Starting encryption (STLS)…"_s) + 1);
        }
        for (const QString &status : underWay)
            QVERIFY2(status.startsWith(u"Not encrypted · "_s), qPrintable(status));
    }
    if (startTls > 0) {
        // The certificate must be for the host as typed, and nothing was
        // held unread when the handshake began.
        QCOMPARE(session.winsock.StartTlsPeer(), u"mail.example.org"_s);
        QCOMPARE(session.winsock.UnreadAtStartTls(), QByteArray());
    }
    if (box.isEmpty()) {
        QVERIFY(session.retrieval.IsChecking());
        QVERIFY(session.host.boxes.isEmpty());
        return;
    }
    QVERIFY(!session.retrieval.IsChecking());
    // Closed, but where the socket failed before any STLS: that connection
    // is left as the socket left it. After STLS the connection made in the
    // clear is closed whatever failed, so nothing more can go out on it.
    const bool socketFailed = std::any_of(conversation.cbegin(), conversation.cend(), [](const CPop3Step &step) {
        return step.kind == CPop3Step::Kind::SocketError;
    });
    QVERIFY(!session.winsock.IsOpen() || (socketFailed && startTls == 0));
    QCOMPARE(session.host.boxes.size(), 1);
    QVERIFY2(session.host.boxes[0].text.contains(box), qPrintable(session.host.boxes[0].text));
}

// A server that lists PIPELINING gets a window of RETR commands: as many
// as kRetrWindow, within kMaxUnansweredBytes, topped up as replies come.
void TestPop3Dialogue::pipeliningWindow()
{
    Session session;
    const std::int32_t count = CPop3Retrieval::kRetrWindow + 100;
    LogInListing(session.winsock, session.retrieval, "PIPELINING", count);
    const QByteArray first = session.winsock.TakeWritten();
    QCOMPARE(first, Retrs(1, CPop3Retrieval::kRetrWindow));
    QVERIFY(first.size() <= CPop3Retrieval::kMaxUnansweredBytes);
    QVERIFY(session.retrieval.Pipelining());
    SERVER(Wire(kMessage1));
    CLIENT(Retrs(CPop3Retrieval::kRetrWindow + 1, CPop3Retrieval::kRetrWindow + 1));
    QCOMPARE(session.retrieval.CurrentMessage(), 2);
    QCOMPARE(session.host.statuses.last(), u"Receiving message 2 of %1…"_s.arg(count));

    // Without PIPELINING, one at a time.
    Session serial;
    LogInListing(serial.winsock, serial.retrieval, "USER UIDL", 200);
    QCOMPARE(serial.winsock.TakeWritten(), QByteArray("RETR 1\r\n"));
}

// Every rule of the serial dialogue holds with the commands outstanding:
// the replies are taken in order however they are cut, an -ERR skips its
// message, QUIT goes out only after the last reply.
void TestPop3Dialogue::pipelinedBatch_data()
{
    QTest::addColumn<QByteArray>("replies"); // to RETR 1, 2 and 3
    QTest::addColumn<int>("piece");          // bytes per arrival; 0: the whole batch at once
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("box");

    const QByteArray three = "Subject: third\r\n\r\n.. dotted\r\n";
    const QStringList all{QString::fromLatin1(kMessage1), QString::fromLatin1(kMessage2),
                          u"Subject: third\r\n\r\n. dotted\r\n"_s};
    const QByteArray batch = Wire(kMessage1) + Wire(kMessage2) + Wire(three);
    QTest::newRow("whole batch in one segment") << batch << 0 << all << QString();
    QTest::newRow("split at every byte") << batch << 1 << all << QString();
    QTest::newRow("split every 7 bytes") << batch << 7 << all << QString();
    QTest::newRow("-ERR in the middle of the batch")
        << Wire(kMessage1) + "-ERR [SYS/TEMP] message 2 is busy\r\n" + Wire(three) << 0 << QStringList{all[0], all[2]}
        << u"Message 2 of 3 could not be retrieved"_s;
    QTest::newRow("-ERR in the middle, split at every byte")
        << Wire(kMessage1) + "-ERR no such message\r\n" + Wire(three) << 1 << QStringList{all[0], all[2]}
        << u"Message 2 of 3 could not be retrieved"_s;
}

void TestPop3Dialogue::pipelinedBatch()
{
    QFETCH(QByteArray, replies);
    QFETCH(int, piece);
    QFETCH(QStringList, stored);
    QFETCH(QString, box);
    Session session;
    LogInListing(session.winsock, session.retrieval, "PIPELINING", 3);
    CLIENT("RETR 1\r\nRETR 2\r\nRETR 3\r\n");
    if (piece == 0) {
        SERVER(replies);
    } else {
        for (qsizetype at = 0; at < replies.size(); at += piece) {
            // Nothing more is asked before the last reply is whole.
            CLIENT_SILENT();
            SERVER(replies.mid(at, piece));
        }
    }
    CLIENT("QUIT\r\n");
    SERVER("+OK bye\r\n");
    QVERIFY(!session.retrieval.IsChecking());
    QCOMPARE(session.StoredTexts(), stored);
    // One status line per message, in order.
    const QStringList receiving = session.host.statuses.filter(u"Receiving message"_s);
    QCOMPARE(receiving, (QStringList{u"Receiving message 1 of 3…"_s, u"Receiving message 2 of 3…"_s,
                                     u"Receiving message 3 of 3…"_s}));
    if (box.isEmpty()) {
        QVERIFY(session.host.boxes.isEmpty());
        return;
    }
    QCOMPARE(session.host.boxes.size(), 1);
    QVERIFY2(session.host.boxes[0].text.contains(box), qPrintable(session.host.boxes[0].text));
}

// A close with commands outstanding: the box counts what was received and
// kept, not what was asked for.
void TestPop3Dialogue::closeMidBatch_data()
{
    QTest::addColumn<QByteArray>("before"); // the replies before the close
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("stored");

    QTest::newRow("after one message") << Wire(kMessage1) + "+OK\r\nSubject: half" << u"message 2 of 3 (RETR 2)"_s << 1;
    QTest::newRow("after an -ERR and one message") << "-ERR gone\r\n" + Wire(kMessage1) << u"1 of 3 messages"_s << 1;
    QTest::newRow("after two messages") << Wire(kMessage1) + Wire(kMessage2) << u"2 of 3 messages"_s << 2;
}

void TestPop3Dialogue::closeMidBatch()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, box);
    QFETCH(int, stored);
    Session session;
    LogInListing(session.winsock, session.retrieval, "PIPELINING", 3);
    CLIENT("RETR 1\r\nRETR 2\r\nRETR 3\r\n");
    SERVER(before);
    session.winsock.ServerCloses();
    QVERIFY(!session.retrieval.IsChecking());
    QCOMPARE(session.host.boxes.size(), 1);
    QVERIFY2(session.host.boxes[0].text.contains(box), qPrintable(session.host.boxes[0].text));
    QCOMPARE(session.host.Messages().Count(), stored);
    QCOMPARE(session.host.listCount, 1);
}

// The session's limit with commands outstanding: no RETR beyond the room
// the session has, and a reply beyond it ends the check as it does serially.
void TestPop3Dialogue::sessionLimitMidBatch()
{
    Session session;
    CMessage one;
    one.CreateFromBytes(kMessage1);
    // Room for the first message and the least of one more.
    session.retrieval.SetMaxSessionBytes(CMessageKeeper::Cost(one, one.MessageID())
                                         + CMessageKeeper::kOverheadPerMessage);
    LogInListing(session.winsock, session.retrieval, "PIPELINING", 5);
    const QByteArray asked = session.winsock.TakeWritten();
    QVERIFY2(asked.startsWith(Retrs(1, 2)) && asked.size() < Retrs(1, 5).size(), asked.constData());
    SERVER(Wire(kMessage1) + Wire(kMessage2) + Wire("Subject: 3\r\n\r\nx\r\n"));
    QVERIFY(!session.retrieval.IsChecking());
    QVERIFY(!session.winsock.IsOpen());
    QCOMPARE(session.host.boxes.size(), 1);
    QVERIFY2(session.host.boxes[0].text.startsWith(u"Message 2 of 5 would take the mail held in this session beyond"_s),
             qPrintable(session.host.boxes[0].text));
    QCOMPARE(session.StoredTexts(), QStringList{QString::fromLatin1(kMessage1)});
    QCOMPARE(session.host.listCount, 1);
}

void TestPop3Dialogue::timeoutMidBatchNamesTheAwaitedReply()
{
    Session session;
    session.retrieval.SetReplyTimeout(std::chrono::milliseconds(50));
    LogInListing(session.winsock, session.retrieval, "PIPELINING", 4);
    CLIENT(Retrs(1, 4));
    SERVER(Wire(kMessage1) + "+OK\r\nSubject: slow\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(session.host.boxes.size(), 1, 5000);
    QVERIFY2(session.host.boxes[0].text.contains(u"message 2 of 4 (RETR 2)"_s), qPrintable(session.host.boxes[0].text));
    QVERIFY(!session.retrieval.IsChecking());
}

// A new check in the middle of a batch drops the old connection and its
// outstanding replies: it begins again with the greeting and CAPA.
void TestPop3Dialogue::newCheckMidBatch()
{
    Session session;
    LogInListing(session.winsock, session.retrieval, "PIPELINING", 3);
    CLIENT(Retrs(1, 3));
    SERVER(Wire(kMessage1) + "+OK\r\nSubject: half");
    const int closes = session.winsock.CloseCount();
    session.retrieval.StartCheck();
    QCOMPARE(session.winsock.CloseCount(), closes + 1);
    session.winsock.ServerAccepts();
    // A late piece of the old batch is not taken for the new greeting.
    (void)session.winsock.TakeWritten();
    session.Play(Greeting("+OK ready") + Capa("USER") + Login("ann", "secret", "+OK") + Stat(1, 0) + Retr(1, kMessage2)
                 + Quit("+OK"));
    QVERIFY(session.host.boxes.isEmpty());
    QCOMPARE(session.StoredTexts(), (QStringList{QString::fromLatin1(kMessage1), QString::fromLatin1(kMessage2)}));
    QVERIFY(!session.retrieval.Pipelining());
}

// A server that wraps a message with 8-bit header bytes in a made-up
// notice unless the client sent UTF8: with UTF8 listed, it is sent, and the
// message itself is kept.
void TestPop3Dialogue::utf8AvoidsTheWrapper()
{
    const QByteArray real = "From: J\xc3\xbcrgen <j@example.org>\r\nSubject: Gr\xc3\xbc\xc3\x9f"
                            "e\r\n\r\nHallo.\r\n";
    const QByteArray wrapper = "From: Mail server\r\nSubject: Cannot display Unicode content\r\n\r\nSorry.\r\n";
    Session session;
    session.Start();
    session.Play(Greeting("+OK ready") + Capa("USER UTF8 PIPELINING"));
    const QByteArray next = session.winsock.TakeWritten();
    const bool utf8 = next == "UTF8\r\n";
    QVERIFY2(utf8, next.constData());
    session.Play(Server("+OK UTF8 enabled\r\n") + Pipelined(Login("ann", "secret", "+OK") + Stat(1, 0))
                 + Retr(1, utf8 ? real : wrapper) + Quit("+OK"));
    QCOMPARE(session.host.Messages().Count(), 1);
    QCOMPARE(session.host.Messages()[1]->Subject(), u"Grüße"_s);
    QVERIFY(!session.retrieval.Utf8Refused());
}

// A client layer that announces data from inside SendData (as QSslSocket
// does when its flush decrypts what has come) makes the dialogue's handler
// run inside itself. The arrival waits for the running loop: every message
// is kept in its place, each asked for once.
void TestPop3Dialogue::arrivalInsideSendWaitsItsTurn_data()
{
    QTest::addColumn<bool>("pipelining");
    // The reply to RETR 2 arrives inside the write of RETR 2.
    QTest::newRow("one RETR at a time") << false;
    // Every reply after the first arrives inside the write that tops the
    // window up.
    QTest::newRow("pipelining, beyond one window") << true;
}

void TestPop3Dialogue::arrivalInsideSendWaitsItsTurn()
{
    QFETCH(bool, pipelining);
    const std::int32_t count = pipelining ? CPop3Retrieval::kRetrWindow + 2 : 3;
    QList<QByteArray> messages;
    QStringList texts;
    for (std::int32_t number = 1; number <= count; ++number) {
        messages << "Message-ID: <" + QByteArray::number(number)
                        + "@example.org>\r\nSubject: " + QByteArray::number(number) + "\r\n\r\nBody.\r\n";
        texts << QString::fromLatin1(messages.last());
    }
    Session session;
    session.winsock.SetDelivery(CFakeTcpClient::Delivery::InsideSend);
    LogInListing(session.winsock, session.retrieval, pipelining ? "PIPELINING" : "USER", count);
    CLIENT(Retrs(1, pipelining ? CPop3Retrieval::kRetrWindow : 1));
    QByteArray ahead;
    for (std::int32_t number = 2; number <= (pipelining ? count : 2); ++number)
        ahead += Wire(messages[number - 1]);
    session.winsock.ServerSends(Wire(messages[0]), ahead);
    if (!pipelining) {
        CLIENT("RETR 2\r\nRETR 3\r\n");
        SERVER(Wire(messages[2]));
        CLIENT("QUIT\r\n");
    } else {
        CLIENT(Retrs(CPop3Retrieval::kRetrWindow + 1, count) + "QUIT\r\n");
    }
    SERVER("+OK bye\r\n");
    QVERIFY(!session.retrieval.IsChecking());
    QVERIFY(session.host.boxes.isEmpty());
    QCOMPARE(session.StoredTexts(), texts);
    QCOMPARE(session.host.statuses.last(), u"Done: %1 messages."_s.arg(count));
}

// Where the server lists UIDL, a second check fetches only what the window
// does not hold by its id, from the same server and user; the window then
// holds and shows exactly what a check without UIDL gives.
void TestPop3Dialogue::secondCheckCostsWhatIsNew_data()
{
    QTest::addColumn<QByteArrayList>("first");  // the mailbox at the first check
    QTest::addColumn<QByteArrayList>("second"); // and at the second
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<bool>("answersUidl");
    QTest::addColumn<QString>("secondHost");
    QTest::addColumn<QString>("secondUser");
    QTest::addColumn<QList<std::int32_t>>("refused"); // at the second check
    QTest::addColumn<int>("roomFor");                 // 0: the real limit; else about so many messages
    QTest::addColumn<QList<std::int32_t>>("fetched"); // at the second check, with UIDL

    using Numbers = QList<std::int32_t>;
    const QByteArrayList abc{"a", "b", "c"};
    const QString host = u"mail.example.org"_s;
    const QString ann = u"ann"_s;
    QTest::newRow("new messages at the end")
        << abc << QByteArrayList{"a", "b", "c", "d", "e"} << QByteArray("USER UIDL") << true << host << ann << Numbers{}
        << 0 << Numbers{4, 5};
    QTest::newRow("nothing new") << abc << abc << QByteArray("USER UIDL") << true << host << ann << Numbers{} << 0
                                 << Numbers{};
    QTest::newRow("one gone, one new") << QByteArrayList{"a", "b", "c", "d"} << QByteArrayList{"a", "c", "d", "e"}
                                       << QByteArray("USER UIDL") << true << host << ann << Numbers{} << 0
                                       << Numbers{4};
    QTest::newRow("pipelining") << abc << QByteArrayList{"a", "b", "c", "d"} << QByteArray("USER UIDL PIPELINING")
                                << true << host << ann << Numbers{} << 0 << Numbers{4};
    QTest::newRow("twins without a Message-ID")
        << QByteArrayList{"(twin)", "(twin)", "x"} << QByteArrayList{"(twin)", "(twin)", "x", "(twin)"}
        << QByteArray("USER UIDL") << true << host << ann << Numbers{} << 0 << Numbers{4};
    QTest::newRow("another user") << abc << QByteArrayList{"a", "b", "c", "d"} << QByteArray("USER UIDL") << true
                                  << host << u"bob"_s << Numbers{} << 0 << Numbers{1, 2, 3, 4};
    QTest::newRow("another server") << abc << QByteArrayList{"a", "b", "c", "d"} << QByteArray("USER UIDL") << true
                                    << u"pop.example.org"_s << ann << Numbers{} << 0 << Numbers{1, 2, 3, 4};
    QTest::newRow("no UIDL listed") << abc << QByteArrayList{"a", "b", "c", "d"} << QByteArray("USER") << true << host
                                    << ann << Numbers{} << 0 << Numbers{1, 2, 3, 4};
    QTest::newRow("UIDL refused") << abc << QByteArrayList{"a", "b", "c", "d"} << QByteArray("USER UIDL") << false
                                  << host << ann << Numbers{} << 0 << Numbers{1, 2, 3, 4};
    QTest::newRow("a new message refused") << abc << QByteArrayList{"a", "b", "c", "d", "e"} << QByteArray("USER UIDL")
                                           << true << host << ann << Numbers{4} << 0 << Numbers{4, 5};
    // Room for the first mailbox and a little more: the newest that fit.
    QTest::newRow("the session nearly full")
        << abc << QByteArrayList{"a", "b", "c", "d", "e", "f"} << QByteArray("USER UIDL") << true << host << ann
        << Numbers{} << 5 << Numbers{5, 6};
}

void TestPop3Dialogue::secondCheckCostsWhatIsNew()
{
    QFETCH(QByteArrayList, first);
    QFETCH(QByteArrayList, second);
    QFETCH(QByteArray, capabilities);
    QFETCH(bool, answersUidl);
    QFETCH(QString, secondHost);
    QFETCH(QString, secondUser);
    QFETCH(QList<std::int32_t>, refused);
    QFETCH(int, roomFor);
    QFETCH(QList<std::int32_t>, fetched);

    const auto twoChecks = [&](bool asksUidl, QList<std::int32_t> &secondRetrs) {
        Session session;
        session.retrieval.SetAsksUidl(asksUidl);
        if (roomFor > 0) {
            CMessage one;
            one.CreateFromBytes(Named("a"));
            session.retrieval.SetMaxSessionBytes(roomFor * CMessageKeeper::Cost(one, one.MessageID()));
        }
        CMailbox before = MailboxOf(first);
        before.capabilities = capabilities;
        before.answersUidl = answersUidl;
        session.retrieval.StartCheck();
        before.Serve(session.winsock);
        CMailbox after = MailboxOf(second);
        after.capabilities = capabilities;
        after.answersUidl = answersUidl;
        after.refused = refused;
        session.host.host = secondHost;
        session.host.userName = secondUser;
        session.retrieval.StartCheck();
        after.Serve(session.winsock);
        secondRetrs = after.retrs;
        return StateOf(session.host);
    };
    QList<std::int32_t> withUidl;
    QList<std::int32_t> without;
    const CWindowState byIds = twoChecks(true, withUidl);
    const CWindowState full = twoChecks(false, without);
    QCOMPARE(byIds, full);
    QCOMPARE(withUidl, fetched);
    QVERIFY(!full.status.startsWith(u"Fault"_s));
}

// Where PIPELINING is listed and the password does not cross a network in
// the clear, USER, PASS and STAT go out in one write (with UIDL where it is
// listed); each reply is still judged in its turn.
void TestPop3Dialogue::pipelinedLogin_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("loopback");
    QTest::addColumn<CPop3Conversation>("conversation"); // after CAPA's reply; then the client writes nothing
    QTest::addColumn<QString>("box");                    // empty: none, the check goes on

    const CPop3Conversation login = Client("USER ann") + Client("PASS secret") + Client("STAT");
    const QString name = u"mail.example.org"_s;
    QTest::newRow("one write, the replies in one piece")
        << name << true << login + Server("+OK\r\n+OK\r\n+OK 1 0\r\n") + Client("RETR 1") << QString();
    QTest::newRow("one write, the replies one by one")
        << name << true << Pipelined(Login("ann", "secret", "+OK") + Stat(1, 0)) + Client("RETR 1") << QString();
    // A refused USER ends the check: the replies after it are not judged.
    QTest::newRow("USER refused") << name << true << login + Server("-ERR no such user\r\n+OK\r\n+OK 1 0\r\n")
                                  << u"POP3 Error: -ERR no such user\r\n"_s;
    QTest::newRow("PASS refused") << name << true
                                  << login + Server("+OK\r\n-ERR [AUTH] wrong\r\n-ERR not logged in\r\n")
                                  << u"POP3 Error: -ERR [AUTH] wrong\r\n"_s;
    // The password is masked in what a server quotes back, sent as it was
    // before its USER's reply.
    QTest::newRow("USER refused, the password quoted")
        << name << true << login + Server("-ERR PASS secret came too soon\r\n")
        << u"POP3 Error: -ERR PASS ******** came too soon\r\n"_s;
    QTest::newRow("over TLS, with UIDL") << u"pop3s://mail.example.org"_s << false
                                         << login + Client("UIDL")
                                                + Server("+OK\r\n+OK\r\n+OK 1 0\r\n+OK\r\n1 u1\r\n.\r\n")
                                                + Client("RETR 1")
                                         << QString();
    QTest::newRow("over TLS, with UIDL, no mail")
        << u"pop3s://mail.example.org"_s << false
        << login + Client("UIDL") + Server("+OK\r\n+OK\r\n+OK 0 0\r\n+OK\r\n.\r\n") + Client("QUIT")
        << u"You have not mail."_s;
    // In the clear by the user's choice, the password waits for USER's
    // reply as without PIPELINING.
    QTest::newRow("pop3://, one command at a time")
        << u"pop3://mail.example.org"_s << false << Exchange("USER ann", "-ERR no") << u"POP3 Error: -ERR no\r\n"_s;
}

void TestPop3Dialogue::pipelinedLogin()
{
    QFETCH(QString, typed);
    QFETCH(bool, loopback);
    QFETCH(CPop3Conversation, conversation);
    QFETCH(QString, box);
    const bool tls = typed.startsWith(u"pop3s"_s);
    const QByteArray capabilities = tls ? "USER PIPELINING UIDL" : "USER PIPELINING";
    for (const auto delivery : {CFakeTcpClient::Delivery::FromTheLoop, CFakeTcpClient::Delivery::InsideSend}) {
        Session session;
        session.winsock.SetDelivery(delivery);
        session.winsock.SetPeerLoopback(loopback);
        session.host.host = typed;
        session.retrieval.StartCheck();
        session.winsock.ServerAccepts();
        session.Play((tls ? Handshake() : CPop3Conversation{}) + Greeting("+OK ready") + Capa(capabilities)
                     + conversation);
        CLIENT_SILENT();
        if (QTest::currentTestFailed())
            return;
        if (box.isEmpty()) {
            QVERIFY(session.retrieval.IsChecking());
            QVERIFY(session.host.boxes.isEmpty());
            continue;
        }
        QCOMPARE(session.host.boxes.size(), 1);
        QCOMPARE(session.host.boxes[0].text.section(u"\r\n"_s, 0, 0) + u"\r\n"_s,
                 box.section(u"\r\n"_s, 0, 0) + u"\r\n"_s);
    }
}

// A mailbox that the session cannot keep whole, as STAT's octets tell: LIST
// gives the sizes, and the newest messages that fit are fetched, in
// ascending order; the box says how many of the oldest stay on the server.
void TestPop3Dialogue::newestThatFit_data()
{
    QTest::addColumn<bool>("answersList");
    QTest::addColumn<bool>("statOctets");
    QTest::addColumn<int>("roomFor"); // about so many messages
    QTest::addColumn<QByteArrayList>("commands");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("box");

    const QString left = u"The mailbox holds more mail than this program keeps in one session (0 MB), so the newest "
                         "3 messages were fetched, and the 2 oldest messages were left on the server, where they "
                         "stay."_s;
    const QString full = u"Message 4 of 5 would take the mail held in this session beyond 0 MB"_s;
    QTest::newRow("LIST: the newest that fit")
        << true << true << 3 << QByteArrayList{"STAT", "LIST", "RETR 3", "RETR 4", "RETR 5", "QUIT"}
        << QStringList{u"c"_s, u"d"_s, u"e"_s} << left;
    QTest::newRow("room for all: no LIST")
        << true << true << 6 << QByteArrayList{"STAT", "RETR 1", "RETR 2", "RETR 3", "RETR 4", "RETR 5", "QUIT"}
        << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s} << QString();
    // Without the sizes, as before: from the first until the session is
    // full (the next RETR went out before the message that filled it was
    // stored).
    QTest::newRow("LIST refused") << false << true << 3
                                  << QByteArrayList{"STAT", "LIST", "RETR 1", "RETR 2", "RETR 3", "RETR 4", "RETR 5"}
                                  << QStringList{u"a"_s, u"b"_s, u"c"_s} << full;
    QTest::newRow("no octets from STAT") << true << false << 3
                                         << QByteArrayList{"STAT", "RETR 1", "RETR 2", "RETR 3", "RETR 4", "RETR 5"}
                                         << QStringList{u"a"_s, u"b"_s, u"c"_s} << full;
}

void TestPop3Dialogue::newestThatFit()
{
    QFETCH(bool, answersList);
    QFETCH(bool, statOctets);
    QFETCH(int, roomFor);
    QFETCH(QByteArrayList, commands);
    QFETCH(QStringList, kept);
    QFETCH(QString, box);
    Session session;
    CMessage one;
    one.CreateFromBytes(Named("a"));
    // Room for roomFor messages as the session counts them, less than the
    // estimate for one more.
    session.retrieval.SetMaxSessionBytes(roomFor * CMessageKeeper::LikelyCost(one.Size()) + 10);
    CMailbox mailbox = MailboxOf({"a", "b", "c", "d", "e"});
    mailbox.capabilities = "USER";
    mailbox.answersList = answersList;
    mailbox.statOctets = statOctets;
    session.retrieval.StartCheck();
    mailbox.Serve(session.winsock);
    QCOMPARE(mailbox.commands.mid(mailbox.commands.indexOf("STAT")), commands);
    QStringList subjects;
    for (const CMessagePtr &message : session.host.Messages())
        subjects << message->Subject();
    QCOMPARE(subjects, kept);
    QCOMPARE(session.host.listCount, 1);
    if (box.isEmpty()) {
        QVERIFY(session.host.boxes.isEmpty());
        QCOMPARE(session.host.statuses.last(), u"Done: 5 messages."_s);
        return;
    }
    QCOMPARE(session.host.boxes.size(), 1);
    QVERIFY2(session.host.boxes[0].text.startsWith(box), qPrintable(session.host.boxes[0].text));
    if (box.startsWith(u"The mailbox holds more"_s))
        QCOMPARE(session.host.statuses.last(), u"Done: 5 messages on the server; 3 listed. The 2 oldest were left on "
                                               "the server."_s);
}

// A check whose messages asked for are not all kept, refused or found held
// (here, one taken out of the collection behind the dialogue's back) ends
// in a fault that names each count, never in "Done".
void TestPop3Dialogue::messageLostOnTheWayIsAFault()
{
    Session session;
    session.LogIn("+OK 3\r\n");
    session.Play(Retr(1, kMessage1) + Err("RETR 2", "-ERR gone") + Retr(3, kMessage2) + Client("QUIT"));
    session.host.Messages().Remove(2);
    session.Play(Server("+OK bye\r\n"));
    QVERIFY(!session.retrieval.IsChecking());
    QCOMPARE(session.host.statuses.last(), u"Fault: 1 of the 3 messages asked for was not kept."_s);
    QCOMPARE(session.host.boxes.size(), 1);
    QVERIFY2(session.host.boxes[0].text.contains(u"Kept: 1\r\nCould not be retrieved: 1\r\n"_s),
             qPrintable(session.host.boxes[0].text));
    QCOMPARE(session.host.listCount, 1);
}

// A server that gives an id again, to a new message, after the message it
// named has left the mailbox (ids should never be given again): once a
// check finds the id no longer listed, it names nothing held, and the new
// message is fetched and listed, not the one that left.
void TestPop3Dialogue::anIdGivenAgainIsAnotherMessage()
{
    Session session;
    const auto check = [&session](CMailbox mailbox) {
        session.retrieval.StartCheck();
        mailbox.Serve(session.winsock);
        return mailbox.retrs;
    };
    QCOMPARE(check(MailboxOf({"a", "b"})), (QList<std::int32_t>{1, 2}));
    QCOMPARE(check(MailboxOf({"b"})), QList<std::int32_t>{});
    CMailbox again = MailboxOf({"b", "c"});
    again.ids[1] = "a";
    QCOMPARE(check(again), QList<std::int32_t>{2});
    const CWindowState state = StateOf(session.host);
    QCOMPARE(state.texts, (QStringList{QString::fromLatin1(Named("a")), QString::fromLatin1(Named("b")),
                                       QString::fromLatin1(Named("c"))}));
    QCOMPARE(state.presence, (QList<int>{int(CMessages::Presence::NoLongerOnServer), int(CMessages::Presence::OnServer),
                                         int(CMessages::Presence::OnServer)}));
    QCOMPARE(state.status, u"Done: 2 messages on the server; 3 listed."_s);
}

QTEST_GUILESS_MAIN(TestPop3Dialogue)
#include "tst_pop3dialogue.moc"
