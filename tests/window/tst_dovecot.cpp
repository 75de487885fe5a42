// The real retrieval and TCP layer against real POP3 servers on 127.0.0.1:
// Dovecot with its defaults and with its strictest settings, and GNU
// Mailutils' pop3d, and Dovecot over TLS only. Each mailbox holds the
// fixture messages; every text the check stores must be the delivered
// message, byte for byte, and the servers must give the same texts. A
// thousand messages come over TLS each in its place, and a second check
// fetches only what is new. The window shows a MIME message of the mailbox
// as text.

#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"
#include "tests/support/dovecotserver.h"
#include "tests/support/mailutilsserver.h"
#include "message/messagetext.h"
#include "tests/support/recordinghost.h"
#include "tests/support/sourcefiles.h"
#include "tests/support/testcertificates.h"
#include "window/cbodyview.h"
#include "window/clistview.h"
#include "window/frmmain.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cstring>
#include <optional>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace {

// The mailbox, in delivery order.
const QStringList kFixtures = {
    u"dot-lines.eml"_s,    u"folded-headers.eml"_s, u"utf8-body.eml"_s,        u"latin1-body.eml"_s,
    u"no-message-id.eml"_s, u"large-header.eml"_s,  u"multipart-base64.eml"_s, u"headers-only.eml"_s,
    u"mime-alternative.eml"_s,
};

// What one check left in the host.
struct Retrieval {
    QList<CMessagePtr> messages;
    QList<CRecordingHost::Box> boxes;
    int listCount = 0;
    bool ended = false;
    // Whether the server listed PIPELINING, and the most RETR commands
    // seen awaiting their replies at once.
    bool pipelining = false;
    std::int32_t deepestWindow = 0;
    QString lastStatus;
};

// asksUidl: whether a server that lists UIDL is asked for it. GNU
// Mailutils' pop3d answers UIDL by writing an X-UIDL header into each
// message that lacks one, so the checks that compare its texts and its
// mailbox with what was delivered do not ask.
Retrieval Retrieve(quint16 port, const QString &user, const QString &password,
                   const QString &hostField = u"127.0.0.1"_s,
                   const std::optional<QList<QSslCertificate>> &trust = std::nullopt,
                   std::optional<bool> loopback = std::nullopt, bool asksUidl = true)
{
    CRecordingHost host;
    host.host = hostField;
    host.userName = user;
    host.password = password;
    CQtTcpClient client;
    client.SetPortOverride(port);
    client.SetTrustOverride(trust);
    client.SetLoopbackOverride(loopback);
    CPop3Retrieval retrieval(client, host);
    retrieval.SetAsksUidl(asksUidl);
    QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);
    Retrieval result;
    // After the dialogue has read what arrived: the commands it has out.
    QObject::connect(&client, &CTcpClient::DataArrival, &retrieval, [&] {
        if (retrieval.State() == CPop3Retrieval::POP3_RETR)
            result.deepestWindow = std::max(result.deepestWindow, retrieval.Outstanding());
    });
    retrieval.StartCheck();

    result.ended = ended.wait(60'000);
    result.pipelining = retrieval.Pipelining();
    result.lastStatus = host.statuses.value(host.statuses.size() - 1);
    result.boxes = host.boxes;
    result.listCount = host.listCount;
    if (host.HasMessages()) {
        for (const CMessagePtr &message : host.Messages())
            result.messages.append(message);
    }
    return result;
}

// The bytes a stored text stands for: UTF-8 when the message was valid
// UTF-8, one byte per character otherwise.
QByteArray EncodeLikeDelivered(const QString &text, const QByteArray &delivered)
{
    return QByteArrayView(delivered).isValidUtf8() ? text.toUtf8() : text.toLatin1();
}

bool InCi()
{
    return qEnvironmentVariable("CI") == u"true"_s;
}

} // namespace

// A missing server fails in CI, where tools/test has installed it, and
// skips elsewhere.
#define REQUIRE_SERVER(binary, packages)                                                          \
    do {                                                                                          \
        if ((binary).isEmpty()) {                                                                 \
            const QByteArray why = "not installed (Debian: " packages ")";                        \
            if (InCi())                                                                           \
                QFAIL(why.constData());                                                           \
            QSKIP(why.constData());                                                               \
        }                                                                                         \
    } while (false)

namespace {

// A certificate for localhost from certificates' own authority, made here.
std::optional<CTestCertificates::Server> LocalhostCertificate(CTestCertificates &certificates, QString *error)
{
    if (!certificates.Create(error))
        return std::nullopt;
    return certificates.Issue(u"localhost"_s, {u"DNS:localhost"_s}, CTestCertificates::Validity::Current, error);
}

// The fixtures whose stored text is not the delivered message, byte for byte.
QStringList Mismatches(const QList<CMessagePtr> &messages, const QList<QByteArray> &delivered)
{
    QStringList mismatches;
    for (qsizetype i = 0; i < delivered.size() && i < messages.size(); ++i) {
        const QString stored = messages[i]->MessageText();
        if (stored != DecodeMessageBytes(delivered[i]) || EncodeLikeDelivered(stored, delivered[i]) != delivered[i]
            || messages[i]->Size() != stored.size())
            mismatches.append(kFixtures[i]);
    }
    return mismatches;
}

} // namespace

class tst_Dovecot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void retrievesEveryMessageExactly_data();
    void retrievesEveryMessageExactly();
    void picksOutHeaderFields_data();
    void picksOutHeaderFields();
    void retrievesFromMailutils();
    void serversGiveTheSameText_data();
    void serversGiveTheSameText();
    void retrievesOverTls_data();
    void retrievesOverTls();
    void aThousandOverTlsEachInItsPlace_data();
    void aThousandOverTlsEachInItsPlace();
    void secondCheckFetchesWhatIsNew();
    void windowShowsMimeAsText();
    void strippedStlsStopsTheCheck();

private:
    // The check ended as it should: no box, the list filled once, every
    // message stored (count of them; -1: the fixtures).
    void CheckOutcome(const Retrieval &retrieval, qsizetype count = -1);
    // Dovecot's and Mailutils' texts with their defaults, retrieved once and shared.
    const QList<CMessagePtr> &DovecotDefaults();
    const QList<CMessagePtr> &MailutilsTexts();

    QList<QByteArray> mDelivered;
    // Empty when the retrieval failed: it is not tried again.
    std::optional<QList<CMessagePtr>> mDovecotDefaults;
    std::optional<QList<CMessagePtr>> mMailutils;
};

void tst_Dovecot::initTestCase()
{
    for (const QString &name : kFixtures) {
        QFile file(QDir(SourceDir()).filePath(u"tests/fixtures/"_s + name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        mDelivered.append(file.readAll());
        QVERIFY2(mDelivered.last().contains("\r\n"), qPrintable(name + u" has lost its CR LF line ends"_s));
    }
}

void tst_Dovecot::CheckOutcome(const Retrieval &retrieval, qsizetype count)
{
    QVERIFY2(retrieval.ended, "the check did not end");
    for (const CRecordingHost::Box &box : retrieval.boxes)
        qWarning().noquote() << "box:" << box.text;
    QCOMPARE(retrieval.boxes.size(), 0);
    QCOMPARE(retrieval.listCount, 1);
    QCOMPARE(retrieval.messages.size(), count < 0 ? mDelivered.size() : count);
}

void tst_Dovecot::retrievesEveryMessageExactly_data()
{
    QTest::addColumn<bool>("strict");
    QTest::newRow("defaults") << false;
    QTest::newRow("strictest settings") << true;
}

void tst_Dovecot::retrievesEveryMessageExactly()
{
    QFETCH(bool, strict);
    REQUIRE_SERVER(CDovecotServer::Binary(), "dovecot-core, dovecot-pop3d");

    CDovecotServer server;
    QString error;
    CDovecotServer::Options options;
    options.strict = strict;
    QVERIFY2(server.Start(mDelivered, &error, options), qPrintable(error));
    QVERIFY(server.Pid() > 0);
    const Retrieval retrieval = Retrieve(server.Port(), server.User(), server.Password());
    CheckOutcome(retrieval);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(Mismatches(retrieval.messages, mDelivered), QStringList());
    // Dovecot lists PIPELINING: the RETR commands went out several at once.
    QVERIFY(retrieval.pipelining);
    QVERIFY2(retrieval.deepestWindow > 1, qPrintable(QString::number(retrieval.deepestWindow)));
    // Nothing was deleted or changed on the server.
    QCOMPARE(server.HeldMessages(), mDelivered);
    server.Stop();
    QCOMPARE(server.Pid(), 0);
    if (!strict)
        mDovecotDefaults = retrieval.messages;
}

// The fixture mailbox as a server of this kind gives it, fetched once and
// kept in held; empty when the server did not start.
template<typename Server>
const QList<CMessagePtr> &FetchOnce(std::optional<QList<CMessagePtr>> &held, const QList<QByteArray> &delivered)
{
    if (!held) {
        Server server;
        QString error;
        held.emplace();
        if (server.Start(delivered, &error))
            held = Retrieve(server.Port(), server.User(), server.Password(), u"127.0.0.1"_s, std::nullopt,
                            std::nullopt, !std::is_same_v<Server, CMailutilsServer>)
                       .messages;
        else
            qWarning().noquote() << error;
    }
    return *held;
}

const QList<CMessagePtr> &tst_Dovecot::DovecotDefaults()
{
    return FetchOnce<CDovecotServer>(mDovecotDefaults, mDelivered);
}

const QList<CMessagePtr> &tst_Dovecot::MailutilsTexts()
{
    return FetchOnce<CMailutilsServer>(mMailutils, mDelivered);
}

void tst_Dovecot::picksOutHeaderFields_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("messageId");

    QTest::newRow("dot lines") << u"dot-lines.eml"_s << u"Ann Example <ann@example.org>"_s
                               << u"Lines that begin with dots"_s << u"Mon, 3 Mar 2025 09:13:58 +0100"_s
                               << u"<dots.20250303091358@example.org>"_s;
    QTest::newRow("folded") << u"folded-headers.eml"_s << u"\"Carol, with a long name\" <carol@example.org>"_s
                            << u"Hello world"_s << u"Tue, 4 Mar 2025\t10:00:00 +0000"_s
                            << u"<folded.1@example.org>"_s;
    QTest::newRow("UTF-8") << u"utf8-body.eml"_s << u"Jürgen Groß <juergen@example.de>"_s
                           << u"Grüße aus Köln ✓"_s << u"Wed, 5 Mar 2025 12:00:00 +0100"_s
                           << u"<utf8.body@example.de>"_s;
    QTest::newRow("Latin-1") << u"latin1-body.eml"_s << u"Françoise <francoise@example.fr>"_s
                             << u"Latin-1 body"_s << u"Thu, 6 Mar 2025 08:30:00 +0100"_s
                             << u"<latin1.body@example.fr>"_s;
    QTest::newRow("no Message-ID") << u"no-message-id.eml"_s << u"robot@example.com"_s
                                   << u"No Message-ID here"_s << u"Fri, 7 Mar 2025 23:59:59 -0800"_s << QString();
    QTest::newRow("header over 32 KB") << u"large-header.eml"_s << u"Bulk Sender <bulk@example.com>"_s
                                       << u"A header block over 32 KB"_s << u"Sat, 8 Mar 2025 11:00:00 +0000"_s
                                       << u"<large.header@example.com>"_s;
    QTest::newRow("multipart") << u"multipart-base64.eml"_s << u"Ann Example <ann@example.org>"_s
                               << u"Multipart with a base64 part"_s << u"Sun, 9 Mar 2025 15:45:00 +0100"_s
                               << u"<multipart.base64@example.org>"_s;
    // The store keeps the raw values; the window decodes them.
    QTest::newRow("MIME, encoded words") << u"mime-alternative.eml"_s
                                         << u"=?UTF-8?Q?Ren=C3=A9e?= <renee@example.org>"_s
                                         << u"=?UTF-8?B?R3LDvMOfZSA=?= =?ISO-8859-1?Q?aus_K=F6ln?="_s
                                         << u"Tue, 11 Mar 2025 10:00:00 +0100"_s << u"<mime.alternative@example.org>"_s;
    QTest::newRow("headers only") << u"headers-only.eml"_s << u"ann@example.org"_s << u"Headers and no body"_s
                                  << u"Mon, 10 Mar 2025 07:00:00 +0000"_s << u"<headers.only@example.org>"_s;
}

void tst_Dovecot::picksOutHeaderFields()
{
    QFETCH(QString, fixture);
    QFETCH(QString, from);
    QFETCH(QString, subject);
    QFETCH(QString, date);
    QFETCH(QString, messageId);
    REQUIRE_SERVER(CDovecotServer::Binary(), "dovecot-core, dovecot-pop3d");

    const QList<CMessagePtr> &messages = DovecotDefaults();
    QCOMPARE(messages.size(), kFixtures.size());
    const CMessagePtr &message = messages[kFixtures.indexOf(fixture)];
    QCOMPARE(message->From(), from);
    QCOMPARE(message->Subject(), subject);
    QCOMPARE(message->SendDate(), date);
    QCOMPARE(message->MessageID(), messageId);
    QCOMPARE(message->MessageTo().isEmpty(), false);
    // Headers and body together are the text, split at the first empty line.
    const QString text = message->MessageText();
    if (fixture == u"headers-only.eml"_s) {
        QVERIFY(message->MessageBody().isEmpty());
    } else {
        QCOMPARE(message->Headers() + u"\r\n\r\n"_s + message->MessageBody(), text);
    }
}

void tst_Dovecot::retrievesFromMailutils()
{
    REQUIRE_SERVER(CMailutilsServer::Binary(), "mailutils-pop3d");
    if (QString why; !CMailutilsServer::CanRunHere(&why))
        QSKIP(qPrintable(why));

    CMailutilsServer server;
    QString error;
    QVERIFY2(server.Start(mDelivered, &error), qPrintable(error));
    QVERIFY(server.Pid() > 0);
    const Retrieval retrieval = Retrieve(server.Port(), server.User(), server.Password(), u"127.0.0.1"_s,
                                         std::nullopt, std::nullopt, false);
    CheckOutcome(retrieval);
    QCOMPARE(server.HeldMessages(), mDelivered);
    server.Stop();
    QCOMPARE(server.Pid(), 0);
    if (!QTest::currentTestFailed())
        mMailutils = retrieval.messages;
}

void tst_Dovecot::serversGiveTheSameText_data()
{
    QTest::addColumn<int>("index");
    // Where Mailutils' pop3d is known to send something other than the
    // stored message: the reason, and the bytes it sends instead.
    QTest::addColumn<QString>("mailutilsRewrite");
    QTest::addColumn<QByteArray>("mailutilsSends");
    for (int i = 0; i < kFixtures.size(); ++i) {
        const QByteArray &delivered = mDelivered.value(i);
        QString rewrite;
        QByteArray sends = delivered;
        if (kFixtures[i] == u"folded-headers.eml"_s) {
            // It parses the header and writes each field back as "Name: value".
            rewrite = u"pop3d adds a space after 'Message-ID:' when the value starts on the next line"_s;
            sends.replace("Message-ID:\r\n", "Message-ID: \r\n");
        } else if (kFixtures[i] == u"headers-only.eml"_s) {
            rewrite = u"pop3d sends a message that has no empty line as an empty line alone"_s;
            sends = "\r\n";
        }
        QTest::newRow(qPrintable(kFixtures[i])) << i << rewrite << sends;
    }
}

void tst_Dovecot::serversGiveTheSameText()
{
    QFETCH(int, index);
    QFETCH(QString, mailutilsRewrite);
    QFETCH(QByteArray, mailutilsSends);
    REQUIRE_SERVER(CMailutilsServer::Binary(), "mailutils-pop3d");
    if (QString why; !CMailutilsServer::CanRunHere(&why))
        QSKIP(qPrintable(why));
    REQUIRE_SERVER(CDovecotServer::Binary(), "dovecot-core, dovecot-pop3d");

    const QList<CMessagePtr> &dovecot = DovecotDefaults();
    const QList<CMessagePtr> &mailutils = MailutilsTexts();
    QCOMPARE(dovecot.size(), kFixtures.size());
    QCOMPARE(mailutils.size(), kFixtures.size());
    const QString fromDovecot = dovecot[index]->MessageText();
    const QString fromMailutils = mailutils[index]->MessageText();
    QVERIFY(fromDovecot == DecodeMessageBytes(mDelivered[index]));
    if (!mailutilsRewrite.isEmpty())
        QEXPECT_FAIL("", qPrintable(mailutilsRewrite), Continue);
    QCOMPARE(fromMailutils.toUtf8(), fromDovecot.toUtf8());
    // Whatever the server sent is what was stored, and nothing else.
    QVERIFY(fromMailutils == DecodeMessageBytes(mailutilsSends));
}

// A Dovecot with a certificate from an authority that only the test
// trusts, speaking TLS from the first byte, or offering STLS on a plain
// listener ("ssl = yes") and reached as a server on another machine (the
// loopback decision overridden): the check is encrypted, fetches the
// mailbox with the same texts as a plain one, pipelined; a certificate for
// another host, or from an authority the system does not know, ends the
// check in the handshake, before any login.
void tst_Dovecot::retrievesOverTls_data()
{
    QTest::addColumn<bool>("startTls");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("pop3s://, TLS from the first byte") << false << u"pop3s://"_s;
    QTest::newRow("STLS, another machine") << true << QString();
    // pop3:// does without encryption only where none is offered.
    QTest::newRow("pop3://, STLS listed, another machine") << true << u"pop3://"_s;
}

void tst_Dovecot::retrievesOverTls()
{
    QFETCH(bool, startTls);
    QFETCH(QString, scheme);
    REQUIRE_SERVER(CDovecotServer::Binary(), "dovecot-core, dovecot-pop3d");
    REQUIRE_SERVER(CTestCertificates::Binary(), "openssl");
    CTestCertificates certificates;
    QString error;
    const auto certificate = LocalhostCertificate(certificates, &error);
    QVERIFY2(certificate, qPrintable(error));

    CDovecotServer server;
    CDovecotServer::Options options;
    options.strict = true; // also refuses a login before TLS, but from loopback
    options.tlsCertificateFile = certificate->certificateFile;
    options.tlsKeyFile = certificate->keyFile;
    options.startTls = startTls;
    QVERIFY2(server.Start(mDelivered, &error, options), qPrintable(error));
    // Its one listener is on the harness's port: Dovecot's default other
    // one is off, so the server starts whether or not its port is taken.
    QCOMPARE(server.ListeningPorts(), QList<quint16>{server.Port()});
    // Only the STLS check needs another machine; pop3s:// is encrypted anyway.
    const std::optional<bool> loopback = startTls ? std::optional<bool>(false) : std::nullopt;

    const Retrieval secure = Retrieve(server.Port(), server.User(), server.Password(), scheme + u"localhost"_s,
                                      certificates.Authority(), loopback);
    CheckOutcome(secure);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(Mismatches(secure.messages, mDelivered), QStringList());
    const QList<CMessagePtr> &plain = DovecotDefaults();
    QCOMPARE(plain.size(), secure.messages.size());
    for (qsizetype i = 0; i < plain.size(); ++i)
        QVERIFY(plain[i]->HasSameText(*secure.messages[i]));
    QVERIFY(secure.pipelining);
    QVERIFY2(secure.deepestWindow > 1, qPrintable(QString::number(secure.deepestWindow)));

    // The certificate is for localhost, not for the address.
    const Retrieval wrongHost = Retrieve(server.Port(), server.User(), server.Password(), scheme + u"127.0.0.1"_s,
                                         certificates.Authority(), loopback);
    QVERIFY(wrongHost.ended);
    QCOMPARE(wrongHost.boxes.size(), 1);
    QCOMPARE(wrongHost.boxes[0].title, u"Certificate Error"_s);
    QVERIFY2(wrongHost.boxes[0].text.contains(u"is for localhost, not for 127.0.0.1 (wrong host)"_s),
             qPrintable(wrongHost.boxes[0].text));
    QCOMPARE(wrongHost.messages.size(), 0);
    QCOMPARE(wrongHost.listCount, 0);

    // Only the system's authorities, which do not include the test's.
    const Retrieval untrusted = Retrieve(server.Port(), server.User(), server.Password(), scheme + u"localhost"_s,
                                         std::nullopt, loopback);
    QVERIFY(untrusted.ended);
    QCOMPARE(untrusted.boxes.size(), 1);
    QCOMPARE(untrusted.boxes[0].title, u"Certificate Error"_s);
    QVERIFY2(untrusted.boxes[0].text.contains(u"(unknown issuer)"_s), qPrintable(untrusted.boxes[0].text));
    QCOMPARE(untrusted.messages.size(), 0);

    // The server holds every message still, saw one login only, over TLS,
    // and the two refused checks tried none: they closed in the handshake.
    QCOMPARE(server.HeldMessages(), mDelivered);
    const QByteArray log = server.Log();
    const QByteArray demoLogin = DovecotLog::kLogin + server.User().toUtf8() + '>';
    QCOMPARE(log.count(demoLogin), 1);
    const qsizetype login = log.indexOf(demoLogin);
    const QByteArray loginLine = log.mid(login, log.indexOf('\n', login) - login);
    QVERIFY2(loginLine.contains(DovecotLog::kLoginOverTls), loginLine.constData());
    QTRY_COMPARE(server.Log().sliced(login).count(DovecotLog::kNoLogin), 2);
    QCOMPARE(server.Log().sliced(login).count(DovecotLog::kInHandshake), 2);
}

namespace {

// count distinct messages of about 4 KB, each with lines that begin with a
// dot, numbered from first.
QList<QByteArray> ManyMessages(int count, int first = 1)
{
    QList<QByteArray> messages;
    for (int number = first; number < first + count; ++number) {
        const QByteArray n = QByteArray::number(number);
        QByteArray message = "Message-ID: <" + n + ".many@example.org>\r\nFrom: Bulk <bulk@example.org>\r\n"
                             "Subject: Message " + n + "\r\nDate: Mon, 2 Dec 2002 10:00:00 +0000\r\n\r\n";
        for (int line = 0; line < 60; ++line)
            message += (line % 7 == 0 ? "." : "") + n + " line " + QByteArray::number(line)
                       + " of a message that fills some four kilobytes.\r\n";
        messages << message;
    }
    return messages;
}

// Where the stored texts differ from the mailbox, in order: the first few.
QStringList OutOfPlace(const QList<CMessagePtr> &messages, const QList<QByteArray> &mailbox)
{
    QStringList wrong;
    for (qsizetype i = 0; i < std::max(messages.size(), mailbox.size()) && wrong.size() < 5; ++i) {
        if (i >= messages.size() || i >= mailbox.size() || messages[i]->RawBytes() != mailbox[i]
            || messages[i]->Size() != mailbox[i].size())
            wrong << u"message %1"_s.arg(i + 1);
    }
    return wrong;
}

// How many RETR commands Dovecot answered in each session that logged out.
QList<int> RetrsPerSession(const QByteArray &log)
{
    QList<int> retrs;
    for (qsizetype at = log.indexOf(DovecotLog::kLoggedOut); at >= 0;
         at = log.indexOf(DovecotLog::kLoggedOut, at + 1)) {
        const qsizetype retr = log.indexOf(DovecotLog::kRetr, at);
        const qsizetype start = retr + qsizetype(std::strlen(DovecotLog::kRetr));
        const qsizetype end = log.indexOf('/', start);
        retrs << (retr < 0 || end < 0 ? -1 : log.mid(start, end - start).toInt());
    }
    return retrs;
}

} // namespace

// A thousand messages over TLS, pipelined, against a Dovecot reached by a
// name (the certificate's) and as a server on another machine for STLS:
// every message is held in its place, each asked for once, and the session
// ends with a logout. Over TLS the socket's flush decrypts what has come
// while commands go out: that data, handled inside the write, would put
// messages out of their places.
void tst_Dovecot::aThousandOverTlsEachInItsPlace_data()
{
    QTest::addColumn<bool>("startTls");
    QTest::newRow("pop3s://") << false;
    QTest::newRow("STLS, another machine") << true;
}

void tst_Dovecot::aThousandOverTlsEachInItsPlace()
{
    QFETCH(bool, startTls);
    REQUIRE_SERVER(CDovecotServer::Binary(), "dovecot-core, dovecot-pop3d");
    REQUIRE_SERVER(CTestCertificates::Binary(), "openssl");
    CTestCertificates certificates;
    QString error;
    const auto certificate = LocalhostCertificate(certificates, &error);
    QVERIFY2(certificate, qPrintable(error));
    const QList<QByteArray> mailbox = ManyMessages(1000);
    CDovecotServer server;
    CDovecotServer::Options options;
    options.tlsCertificateFile = certificate->certificateFile;
    options.tlsKeyFile = certificate->keyFile;
    options.startTls = startTls;
    QVERIFY2(server.Start(mailbox, &error, options), qPrintable(error));

    const Retrieval retrieval = Retrieve(
        server.Port(), server.User(), server.Password(), (startTls ? QString() : u"pop3s://"_s) + u"localhost"_s,
        certificates.Authority(), startTls ? std::optional<bool>(false) : std::nullopt);
    CheckOutcome(retrieval, mailbox.size());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(OutOfPlace(retrieval.messages, mailbox), QStringList());
    QVERIFY2(retrieval.lastStatus.startsWith(u"Encrypted (TLS 1."_s)
                 && retrieval.lastStatus.endsWith(u"Done: 1000 messages."_s),
             qPrintable(retrieval.lastStatus));
    QVERIFY(retrieval.pipelining);
    QVERIFY2(retrieval.deepestWindow > 100, qPrintable(QString::number(retrieval.deepestWindow)));
    // Each message asked for once, and a logout, not a dropped connection.
    QTRY_COMPARE(RetrsPerSession(server.Log()), QList<int>{1000});
    QVERIFY(server.Log().contains(DovecotLog::kLoginOverTls));

    // The same through the window: a row for each message, in its place.
    auto client = std::make_unique<CQtTcpClient>();
    client->SetPortOverride(server.Port());
    client->SetTrustOverride(certificates.Authority());
    client->SetLoopbackOverride(startTls ? std::optional<bool>(false) : std::nullopt);
    frmMain window(std::move(client));
    QStringList boxes;
    window.SetMessageBoxRoutine([&boxes](const QString &text, MessageIcon, const QString &) { boxes.append(text); });
    window.findChild<QLineEdit *>(u"txtHost"_s)->setText((startTls ? QString() : u"pop3s://"_s) + u"localhost"_s);
    window.findChild<QLineEdit *>(u"txtUserName"_s)->setText(server.User());
    window.findChild<QLineEdit *>(u"txtPassword"_s)->setText(server.Password());
    QSignalSpy ended(&window.Retrieval(), &CPop3Retrieval::CheckEnded);
    window.findChild<QPushButton *>(u"cmdCheckMail"_s)->click();
    QVERIFY(ended.count() > 0 || ended.wait(60'000));
    QCOMPARE(boxes, QStringList());
    QCOMPARE(window.findChild<CListView *>(u"lvMessages"_s)->Count(), mailbox.size());
    QList<CMessagePtr> listed;
    for (const CMessagePtr &message : window.Messages())
        listed << message;
    QCOMPARE(OutOfPlace(listed, mailbox), QStringList());
    QTRY_COMPARE(RetrsPerSession(server.Log()), (QList<int>{1000, 1000}));
}

// A second check in the same window, after mail came and went: only the new
// messages are fetched (Dovecot counts the RETR commands it answered), and
// the window holds and marks what a check that fetches everything again
// gives.
void tst_Dovecot::secondCheckFetchesWhatIsNew()
{
    REQUIRE_SERVER(CDovecotServer::Binary(), "dovecot-core, dovecot-pop3d");
    struct Window {
        CRecordingHost host;
        CQtTcpClient client;
        CPop3Retrieval retrieval{client, host};
        bool Check()
        {
            QSignalSpy ended(&retrieval, &CPop3Retrieval::CheckEnded);
            retrieval.StartCheck();
            return ended.wait(60'000);
        }
    };
    const auto twoChecks = [&](Window &window, bool asksUidl, QList<int> &retrs) {
        CDovecotServer server;
        QString error;
        if (!server.Start(ManyMessages(200), &error))
            return error;
        window.host.host = u"127.0.0.1"_s;
        window.host.userName = server.User();
        window.host.password = server.Password();
        window.client.SetPortOverride(server.Port());
        window.retrieval.SetAsksUidl(asksUidl);
        if (!window.Check())
            return u"the first check did not end"_s;
        if (!server.Remove(4, &error) || !server.Deliver(ManyMessages(10, 201), &error))
            return error;
        if (!window.Check())
            return u"the second check did not end"_s;
        // Dovecot's log process writes the logout a moment after it.
        for (int wait = 0; wait < 1000 && RetrsPerSession(server.Log()).size() < 2; ++wait)
            QTest::qWait(10);
        retrs = RetrsPerSession(server.Log());
        return QString();
    };
    Window byIds;
    Window full;
    QList<int> retrsByIds;
    QList<int> retrsFull;
    const QString byIdsError = twoChecks(byIds, true, retrsByIds);
    QVERIFY2(byIdsError.isEmpty(), qPrintable(byIdsError));
    const QString fullError = twoChecks(full, false, retrsFull);
    QVERIFY2(fullError.isEmpty(), qPrintable(fullError));
    QCOMPARE(retrsByIds, (QList<int>{200, 10}));
    QCOMPARE(retrsFull, (QList<int>{200, 209}));

    CMessages &held = byIds.host.Messages();
    CMessages &expected = full.host.Messages();
    QCOMPARE(held.Count(), 210);
    QCOMPARE(held.Count(), expected.Count());
    for (std::int32_t position = 1; position <= held.Count(); ++position) {
        QVERIFY(held[position]->HasSameText(*expected[position]));
        QCOMPARE(held.KeyAt(position), expected.KeyAt(position));
        QCOMPARE(held.PresenceAt(position), expected.PresenceAt(position));
    }
    // The message taken away is marked, as a full check marks it.
    QCOMPARE(held.PresenceAt(5), CMessages::Presence::NoLongerOnServer);
    QCOMPARE(byIds.host.statuses.last(), full.host.statuses.last());
    QCOMPARE(byIds.host.statuses.last(), u"Done: 209 messages on the server; 210 listed."_s);
    QVERIFY(byIds.host.boxes.isEmpty());
    QVERIFY(full.host.boxes.isEmpty());
}

// The whole way through the window: Check mailbox against Dovecot, then the
// MIME message's row shows its decoded From and Subject, and a click shows
// its plain part decoded (quoted-printable, a soft line break).
void tst_Dovecot::windowShowsMimeAsText()
{
    REQUIRE_SERVER(CDovecotServer::Binary(), "dovecot-core, dovecot-pop3d");
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(mDelivered, &error), qPrintable(error));

    auto client = std::make_unique<CQtTcpClient>();
    client->SetPortOverride(server.Port());
    frmMain window(std::move(client));
    QStringList boxes;
    window.SetMessageBoxRoutine([&boxes](const QString &text, MessageIcon, const QString &) { boxes.append(text); });
    window.findChild<QLineEdit *>(u"txtHost"_s)->setText(u"127.0.0.1"_s);
    window.findChild<QLineEdit *>(u"txtUserName"_s)->setText(server.User());
    window.findChild<QLineEdit *>(u"txtPassword"_s)->setText(server.Password());
    QSignalSpy ended(&window.Retrieval(), &CPop3Retrieval::CheckEnded);
    window.findChild<QPushButton *>(u"cmdCheckMail"_s)->click();
    QVERIFY(ended.count() > 0 || ended.wait(60'000));
    QCOMPARE(boxes, QStringList());

    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    QCOMPARE(list->Count(), kFixtures.size());
    const int row = static_cast<int>(kFixtures.indexOf(u"mime-alternative.eml"_s));
    QCOMPARE(list->model()->index(row, 0).data().toString(), u"Renée <renee@example.org>"_s);
    QCOMPARE(list->model()->index(row, 1).data().toString(), u"Grüße aus Köln"_s);
    Q_EMIT list->ItemClick(row);
    QTRY_COMPARE(window.findChild<CBodyView *>(u"txtBody"_s)->GivenBackText(),
                 u"Grüße aus Köln, in einer langen Zeile, die weich umbrochen wird."_s);
    server.Stop();
}

namespace {

// Someone on the path, on loopback: each connection made to it goes on to
// the server, and STLS is taken out of every capability list the server
// sends. What the client sends is recorded.
class CStrippingRelay : public QObject
{
public:
    explicit CStrippingRelay(quint16 serverPort) : mServerPort(serverPort)
    {
        connect(&mListener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = mListener.nextPendingConnection()) {
                auto *server = new QTcpSocket(client);
                server->connectToHost(QHostAddress::LocalHost, mServerPort);
                connect(client, &QTcpSocket::readyRead, server, [this, client, server] {
                    const QByteArray bytes = client->readAll();
                    mFromClient += bytes;
                    server->write(bytes);
                });
                connect(server, &QTcpSocket::readyRead, client, [client, server] {
                    QByteArray bytes = server->readAll();
                    bytes.replace("\r\nSTLS\r\n", "\r\n");
                    client->write(bytes);
                });
                connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
            }
        });
        if (!mListener.listen(QHostAddress::LocalHost, 0))
            qFatal("the relay cannot listen");
    }
    [[nodiscard]] quint16 Port() const { return mListener.serverPort(); }
    [[nodiscard]] const QByteArray &FromClient() const { return mFromClient; }

private:
    QTcpServer mListener;
    quint16 mServerPort;
    QByteArray mFromClient;
};

} // namespace

// STLS taken out of the list on the way to a server that offers it: the
// check stops before USER, and the box does not advise the clear as a way
// out without saying that this very box may be the work of whoever took
// STLS out, and what the password would then be open to.
void tst_Dovecot::strippedStlsStopsTheCheck()
{
    REQUIRE_SERVER(CDovecotServer::Binary(), "dovecot-core, dovecot-pop3d");
    REQUIRE_SERVER(CTestCertificates::Binary(), "openssl");
    CTestCertificates certificates;
    QString error;
    const auto certificate = LocalhostCertificate(certificates, &error);
    QVERIFY2(certificate, qPrintable(error));
    CDovecotServer server;
    CDovecotServer::Options options;
    options.tlsCertificateFile = certificate->certificateFile;
    options.tlsKeyFile = certificate->keyFile;
    options.startTls = true;
    QVERIFY2(server.Start(mDelivered, &error, options), qPrintable(error));

    CStrippingRelay relay(server.Port());
    const Retrieval stripped = Retrieve(relay.Port(), server.User(), server.Password(), u"localhost"_s,
                                        certificates.Authority(), false);
    QVERIFY(stripped.ended);
    QCOMPARE(stripped.boxes.size(), 1);
    const QString box = stripped.boxes[0].text;
    QVERIFY2(box.contains(u"its capabilities do not list STLS"_s), qPrintable(box));
    const qsizetype secure = box.indexOf(u"pop3s://localhost"_s);
    const qsizetype clear = box.indexOf(u"pop3://localhost"_s);
    QVERIFY2(secure >= 0 && clear > secure, qPrintable(box));
    const QString sentence = box.sliced(box.lastIndexOf(u'.', clear) + 1).section(u'.', 0, 0);
    QVERIFY2(sentence.contains(u"someone on the network can cause this very message"_s)
                 && sentence.contains(u"password would then be readable to them"_s),
             qPrintable(sentence));
    QCOMPARE(stripped.messages.size(), 0);
    QCOMPARE(relay.FromClient(), QByteArray("CAPA\r\n"));
    QTRY_VERIFY(server.Log().contains(DovecotLog::kNoLogin));
}

QTEST_MAIN(tst_Dovecot)
#include "tst_dovecot.moc"
