#include "retrieval/cqttcpclient.h"
#include "tests/support/testcertificates.h"

#include <QNetworkProxyFactory>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A client whose every connection goes to a listening server on loopback,
// with its events recorded.
struct Loopback {
    QTcpServer server;
    CQtTcpClient client;
    QSignalSpy connected{&client, &CTcpClient::Connected};
    QSignalSpy arrived{&client, &CTcpClient::DataArrival};
    QSignalSpy errors{&client, &CTcpClient::Error};
    QSignalSpy closed{&client, &CTcpClient::Closed};

    Loopback()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("the test server cannot listen");
        client.SetPortOverride(server.serverPort());
    }
};

// A TLS server on loopback that presents the certificate it is given.
struct TlsLoopback {
    QSslServer server;
    CQtTcpClient client;
    QSignalSpy encrypted{&client, &CTcpClient::Encrypted};
    QSignalSpy errors{&client, &CTcpClient::Error};
    QSignalSpy arrived{&client, &CTcpClient::DataArrival};

    TlsLoopback(const CTestCertificates::Server &certificate, const QHostAddress &address)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificateChain(certificate.chain);
        configuration.setPrivateKey(certificate.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(configuration);
        if (!server.listen(address, 0))
            qFatal("the test server cannot listen");
        client.SetPortOverride(server.serverPort());
    }
};

// A server on loopback whose connections begin in the clear and can start
// TLS when the test says (STLS).
class CStartTlsServer final : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

struct StartTlsLoopback {
    CStartTlsServer server;
    CQtTcpClient client;

    StartTlsLoopback()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("the test server cannot listen");
        client.SetPortOverride(server.serverPort());
    }
};

// Starts the tests' renegotiating TLS 1.2 server (tlsrenegotiator.cpp):
// the port it listens on, 0 when it did not start; what it said so far in
// said.
quint16 StartRenegotiator(QProcess &server, const QStringList &arguments, QByteArray &said)
{
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral(PELLOMAR_TLS_RENEGOTIATOR), arguments);
    if (!server.waitForStarted(10000))
        return 0;
    if (!QTest::qWaitFor([&] { return (said += server.readAllStandardOutput()).contains('\n'); }, 10000)
        || !said.startsWith("port "))
        return 0;
    return said.sliced(5, said.indexOf('\n') - 5).toUShort();
}

// A client over TLS to the renegotiating server on port, trusting the
// tests' authority, and the replies it has passed on since the last Clear.
struct CTls12Session
{
    CQtTcpClient client;
    QSignalSpy encrypted{&client, &CTcpClient::Encrypted};
    QSignalSpy errors{&client, &CTcpClient::Error};
    QSignalSpy closed{&client, &CTcpClient::Closed};
    QByteArray received;

    CTls12Session(quint16 port, const QList<QSslCertificate> &authority)
    {
        client.SetPortOverride(port);
        client.SetTrustOverride(authority);
        client.ConnectEncrypted(u"localhost"_s, 995);
    }

    // Whether the handshake ended, once, in TLS 1.2.
    bool Encrypted12()
    {
        return QTest::qWaitFor([&] { return !encrypted.isEmpty(); }, 10000) && encrypted.size() == 1
               && encrypted[0][0].toString() == u"TLS 1.2"_s;
    }

    // Waits until what came ends with ending, or an error came.
    bool Await(const QByteArray &ending)
    {
        return QTest::qWaitFor([&] { return !errors.isEmpty() || (received += client.GetData()).endsWith(ending); },
                               10000);
    }
};

// Stops a child process of the test's own, by its PID, where it still runs.
void StopProcess(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class TestTcpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void talksToTheOverriddenPort();
    void refusedConnectionIsAnError();
    void peerCloseIsNotAnError();
    void aBurstIsReadInBoundedPieces_data();
    void aBurstIsReadInBoundedPieces();
    void ownCloseRaisesNothing();
    void certificateIsVerified_data();
    void certificateIsVerified();
    void plainServerFailsTheHandshake();
    void startsTlsOnAPlainConnection_data();
    void startsTlsOnAPlainConnection();
    void onlyTheNewConnectionSpeaks();
    void noEventFromInsideACall();
    void noProxyFromTheEnvironment();
    void renegotiationEndsTheConnection_data();
    void renegotiationEndsTheConnection();
    void aTls12SessionEndsAsItShould();

private:
    // Makes the test authorities the first time a test needs them.
    [[nodiscard]] bool HaveAuthorities();

    std::optional<QString> mAuthoritiesError;
    CTestCertificates mCertificates;
    CTestCertificates mStrangers; // an authority the client is never told of
};

void TestTcpClient::talksToTheOverriddenPort()
{
    Loopback loop;
    CQtTcpClient &client = loop.client;
    client.SetLocalPort(0);
    client.Connect(u"127.0.0.1"_s, 110);
    QTRY_VERIFY(loop.server.hasPendingConnections());
    QTcpSocket *peer = loop.server.nextPendingConnection();
    QTRY_COMPARE(loop.connected.count(), 1);

    client.SendData("STAT\r\n");
    QTRY_COMPARE(peer->bytesAvailable(), qint64(6));
    QCOMPARE(peer->readAll(), QByteArray("STAT\r\n"));

    peer->write("+OK 1 2\r\n");
    QByteArray received;
    QTRY_VERIFY((received += client.GetData()).size() == 9);
    QCOMPARE(received, QByteArray("+OK 1 2\r\n"));
    QVERIFY(!loop.arrived.isEmpty());
    QCOMPARE(client.GetData(), QByteArray());
}

void TestTcpClient::refusedConnectionIsAnError()
{
    // A port that was just free and has nobody listening.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    CQtTcpClient client;
    client.SetPortOverride(port);
    QSignalSpy errors(&client, &CTcpClient::Error);
    QSignalSpy closed(&client, &CTcpClient::Closed);
    client.Connect(u"127.0.0.1"_s, 110);
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].toInt(), SocketErrors::ConnectionRefused);
    QVERIFY(!errors[0][1].toString().isEmpty());
    QCOMPARE(closed.count(), 0);
}

void TestTcpClient::peerCloseIsNotAnError()
{
    Loopback loop;
    QByteArray received;
    connect(&loop.client, &CTcpClient::DataArrival, this, [&] { received += loop.client.GetData(); });

    loop.client.Connect(u"127.0.0.1"_s, 110);
    QTRY_VERIFY(loop.server.hasPendingConnections());
    QTcpSocket *peer = loop.server.nextPendingConnection();
    // The last words and the close come together; the words are read first.
    peer->write("+OK bye\r\n");
    peer->disconnectFromHost();
    QTRY_COMPARE(loop.closed.count(), 1);
    QCOMPARE(received, QByteArray("+OK bye\r\n"));
    QCOMPARE(loop.errors.count(), 0);
}

void TestTcpClient::aBurstIsReadInBoundedPieces_data()
{
    QTest::addColumn<bool>("readInto");
    QTest::newRow("GetData") << false;
    QTest::newRow("ReadInto, after the bytes held") << true;
}

void TestTcpClient::aBurstIsReadInBoundedPieces()
{
    QFETCH(bool, readInto);
    Loopback loop;
    const QByteArray held = "held before";
    QByteArray received = readInto ? held : QByteArray();
    qsizetype largest = 0;
    connect(&loop.client, &CTcpClient::DataArrival, this, [&] {
        const qsizetype before = received.size();
        if (readInto)
            loop.client.ReadInto(received);
        else
            received += loop.client.GetData();
        largest = std::max(largest, received.size() - before);
    });
    loop.client.Connect(u"127.0.0.1"_s, 110);
    QTRY_VERIFY(loop.server.hasPendingConnections());
    QTcpSocket *peer = loop.server.nextPendingConnection();
    QTRY_COMPARE(loop.connected.count(), 1);
    // Far more than one read may take, sent at once and followed by the close.
    QByteArray sent(16 * CQtTcpClient::kMaxReadBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i % 251);
    peer->write(sent);
    peer->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(loop.closed.count(), 1, 60000);
    QVERIFY(received == (readInto ? held + sent : sent));
    QVERIFY2(largest <= CQtTcpClient::kMaxReadBytes, qPrintable(QString::number(largest)));
    QCOMPARE(loop.errors.count(), 0);
}

void TestTcpClient::ownCloseRaisesNothing()
{
    Loopback loop;
    loop.client.Connect(u"127.0.0.1"_s, 110);
    QTRY_COMPARE(loop.connected.count(), 1);
    loop.client.Close();
    loop.client.Close(); // whatever its condition
    QTest::qWait(50);
    QCOMPARE(loop.closed.count(), 0);
    QCOMPARE(loop.errors.count(), 0);
}

bool TestTcpClient::HaveAuthorities()
{
    if (!mAuthoritiesError) {
        QString error;
        if (!QSslSocket::supportsSsl())
            error = u"Qt has no TLS backend here"_s;
        else if (mCertificates.Create(&error))
            (void)mStrangers.Create(&error);
        mAuthoritiesError = error;
    }
    return mAuthoritiesError->isEmpty();
}

#define REQUIRE_AUTHORITIES() QVERIFY2(HaveAuthorities(), qPrintable(*mAuthoritiesError))

void TestTcpClient::certificateIsVerified_data()
{
    QTest::addColumn<QString>("issuer"); // "test", "stranger" or "self"
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("trustTest"); // the client trusts the test authority, and only it
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason"); // empty: accepted
    QTest::addColumn<QString>("found");  // what RefusedCertificate() says of a refused one

    const QStringList localhost{u"DNS:localhost"_s};
    QTest::newRow("trusted") << u"test"_s << localhost << false << true << u"localhost"_s << QString() << QString();
    QTest::newRow("trusted, by address") << u"test"_s << QStringList{u"IP:127.0.0.1"_s} << false << true
                                         << u"127.0.0.1"_s << QString() << QString();
    QTest::newRow("trusted, by IPv6 address") << u"test"_s << QStringList{u"IP:::1"_s} << false << true
                                              << u"::1"_s << QString() << QString();
    QTest::newRow("wrong host") << u"test"_s << QStringList{u"DNS:mail.example.org"_s} << false << true
                                << u"localhost"_s << u"is for mail.example.org, not for localhost (wrong host)"_s
                                << u"for mail.example.org"_s;
    QTest::newRow("wrong host, a wildcard passed over")
        << u"test"_s << QStringList{u"DNS:*.example.org"_s, u"DNS:pop.example.org"_s} << false << true
        << u"localhost"_s << u"(wrong host)"_s << u"for pop.example.org"_s;
    QTest::newRow("wrong host, only a wildcard")
        << u"test"_s << QStringList{u"DNS:*.example.org"_s} << false << true << u"localhost"_s
        << u"is for *.example.org, not for localhost (wrong host)"_s << u"for another host"_s;
    QTest::newRow("name, not the address") << u"test"_s << localhost << false << true << u"127.0.0.1"_s
                                           << u"is for localhost, not for 127.0.0.1 (wrong host)"_s
                                           << u"for localhost"_s;
    // The names checked again after Qt's own check, which takes the common
    // name beside other DNS names, and a DNS name or common name that
    // spells the address asked for.
    QTest::newRow("common name beside another DNS name")
        << u"test"_s << QStringList{u"CN:localhost"_s, u"DNS:other.example"_s} << false << true << u"localhost"_s
        << u"is for other.example, not for localhost (wrong host)"_s << u"for other.example"_s;
    QTest::newRow("address, a DNS name spelling it") << u"test"_s << QStringList{u"DNS:127.0.0.1"_s} << false
                                                     << true << u"127.0.0.1"_s << u"(wrong host)"_s
                                                     << u"for another host"_s;
    QTest::newRow("address, a common name spelling it") << u"test"_s << QStringList{u"CN:127.0.0.1"_s} << false
                                                        << true << u"127.0.0.1"_s << u"(wrong host)"_s
                                                        << u"for another host"_s;
    QTest::newRow("common name alone") << u"test"_s << QStringList{u"CN:localhost"_s} << false << true
                                       << u"localhost"_s << QString() << QString();
    // What the presenter wrote is shown on one line, in its order, and cut.
    QTest::newRow("a common name that breaks and turns the line")
        << u"test"_s << QStringList{u"CN:evil\u2028trusted\u202Efdp.exe"_s} << false << true << u"localhost"_s
        << u"is for evil trusted fdp.exe, not for localhost"_s << QString(u"for another host"_s);
    {
        QStringList many{u"CN:many"_s};
        for (int i = 0; i < 40; ++i)
            many << u"DNS:n%1-"_s.arg(i) + QString(150, u'x') + u".example"_s;
        QTest::newRow("forty long names") << u"test"_s << many << false << true << u"localhost"_s
                                          << u"is for n0-"_s + QString(97, u'x') + u"…, n1-"_s + QString(97, u'x')
                                                 + u"…, n2-"_s + QString(97, u'x') + u"… and 37 more, not for"_s
                                          << u"for another host"_s;
    }
    QTest::newRow("expired") << u"test"_s << localhost << true << true << u"localhost"_s
                             << u"The certificate expired on "_s << u"out of date"_s;
    QTest::newRow("unknown issuer")
        << u"stranger"_s << localhost << false << true << u"localhost"_s
        << u"issued by \"Pellomar Test Authority\", an authority this computer does not trust"_s << u"untrusted"_s;
    QTest::newRow("system trust only") << u"test"_s << localhost << false << false << u"localhost"_s
                                       << u"(unknown issuer)"_s << u"untrusted"_s;
    QTest::newRow("self-signed") << u"self"_s << localhost << false << true << u"localhost"_s
                                 << u"self-signed and not trusted (unknown issuer)"_s << u"untrusted"_s;
}

// The client accepts a certificate only from a trusted authority, for the
// host asked for, and valid now; every refusal says why.
void TestTcpClient::certificateIsVerified()
{
    QFETCH(QString, issuer);
    QFETCH(QStringList, names);
    QFETCH(bool, expired);
    QFETCH(bool, trustTest);
    QFETCH(QString, host);
    QFETCH(QString, reason);
    QFETCH(QString, found);
    REQUIRE_AUTHORITIES();

    QString error;
    const auto validity = expired ? CTestCertificates::Validity::Expired : CTestCertificates::Validity::Current;
    // The common name is a "CN:" entry, or else the first of the names.
    QString commonName = names.first().section(u':', 1);
    for (const QString &name : std::as_const(names)) {
        if (name.startsWith(u"CN:"_s))
            commonName = name.sliced(3);
    }
    names.removeIf([](const QString &name) { return name.startsWith(u"CN:"_s); });
    const std::optional<CTestCertificates::Server> certificate
        = issuer == u"self"_s     ? mCertificates.SelfSigned(commonName, names, &error)
        : issuer == u"stranger"_s ? mStrangers.Issue(commonName, names, validity, &error)
                                  : mCertificates.Issue(commonName, names, validity, &error);
    QVERIFY2(certificate, qPrintable(error));

    const bool ipv6 = host.contains(u':');
    if (ipv6) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("no IPv6 loopback here");
    }
    TlsLoopback loop(*certificate, ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    if (trustTest)
        loop.client.SetTrustOverride(mCertificates.Authority());
    loop.client.ConnectEncrypted(host, 995);
    QTRY_VERIFY(loop.server.hasPendingConnections() || !loop.errors.isEmpty());

    if (!reason.isEmpty()) {
        QTRY_COMPARE(loop.errors.count(), 1);
        QCOMPARE(loop.errors[0][0].toInt(), SocketErrors::CertificateRejected);
        const QString reasons = loop.errors[0][1].toString();
        QVERIFY2(reasons.contains(reason), qPrintable(reasons));
        const CRefusedCertificate refused = loop.client.RefusedCertificate();
        QStringList sorted;
        if (refused.wrongHost)
            sorted << (refused.otherName.isEmpty() ? u"for another host"_s : u"for "_s + refused.otherName);
        if (refused.untrusted)
            sorted << u"untrusted"_s;
        if (refused.outOfDate)
            sorted << u"out of date"_s;
        QCOMPARE(sorted.join(u", "_s), found);
        QCOMPARE(loop.encrypted.count(), 0);
        QCOMPARE(loop.arrived.count(), 0);
        return;
    }
    QTRY_COMPARE(loop.encrypted.count(), 1);
    QVERIFY(loop.encrypted[0][0].toString().startsWith(u"TLS 1."_s));
    QSslSocket *peer = qobject_cast<QSslSocket *>(loop.server.nextPendingConnection());
    QVERIFY(peer);
    QTRY_VERIFY(peer->isEncrypted());
    peer->write("+OK ready\r\n");
    QByteArray received;
    QTRY_VERIFY((received += loop.client.GetData()).size() == 11);
    QCOMPARE(received, QByteArray("+OK ready\r\n"));
    loop.client.SendData("QUIT\r\n");
    QByteArray sent;
    QTRY_VERIFY((sent += peer->readAll()).size() == 6);
    QCOMPARE(sent, QByteArray("QUIT\r\n"));
    QCOMPARE(loop.errors.count(), 0);
}

// A server that answers in the clear on the encrypted port: the handshake
// fails, and its greeting never reaches the dialogue.
void TestTcpClient::plainServerFailsTheHandshake()
{
    REQUIRE_AUTHORITIES();
    Loopback loop;
    loop.client.SetTrustOverride(mCertificates.Authority());
    loop.client.ConnectEncrypted(u"localhost"_s, 995);
    QTRY_VERIFY(loop.server.hasPendingConnections());
    QTcpSocket *peer = loop.server.nextPendingConnection();
    peer->write("+OK POP3 server ready, in the clear\r\n");
    QTRY_COMPARE(loop.errors.count(), 1);
    // Text where TLS was due is told apart from a failed handshake.
    QCOMPARE(loop.errors[0][0].toInt(), SocketErrors::NotTls);
    QCOMPARE(loop.arrived.count(), 0);
}

// STLS: a connection made in the clear becomes encrypted when asked, the
// certificate verified against the name given; the peer is this computer
// unless a test says otherwise.
void TestTcpClient::startsTlsOnAPlainConnection_data()
{
    QTest::addColumn<QString>("peerName");
    QTest::addColumn<QString>("reason"); // empty: accepted
    QTest::newRow("certificate for the name") << u"localhost"_s << QString();
    QTest::newRow("certificate for another name") << u"127.0.0.1"_s << u"wrong host"_s;
}

void TestTcpClient::startsTlsOnAPlainConnection()
{
    QFETCH(QString, peerName);
    QFETCH(QString, reason);
    REQUIRE_AUTHORITIES();
    QString error;
    const auto certificate = mCertificates.Issue(u"localhost"_s, {u"DNS:localhost"_s},
                                                 CTestCertificates::Validity::Current, &error);
    QVERIFY2(certificate, qPrintable(error));

    StartTlsLoopback loop;
    QSignalSpy encrypted(&loop.client, &CTcpClient::Encrypted);
    QSignalSpy errors(&loop.client, &CTcpClient::Error);
    QSignalSpy connected(&loop.client, &CTcpClient::Connected);
    loop.client.SetTrustOverride(mCertificates.Authority());
    QVERIFY(!loop.client.PeerIsLoopback()); // nothing connected yet
    loop.client.Connect(u"127.0.0.1"_s, 110);
    QTRY_VERIFY(loop.server.hasPendingConnections());
    auto *peer = qobject_cast<QSslSocket *>(loop.server.nextPendingConnection());
    QVERIFY(peer);
    QTRY_COMPARE(connected.count(), 1);
    QVERIFY(loop.client.PeerIsLoopback());
    loop.client.SetLoopbackOverride(false);
    QVERIFY(!loop.client.PeerIsLoopback());

    peer->write("+OK Begin TLS\r\n");
    QByteArray received;
    QTRY_VERIFY((received += loop.client.GetData()).size() == 15);
    // The server's side of the handshake, on the same connection.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(certificate->chain);
    configuration.setPrivateKey(certificate->key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    peer->setSslConfiguration(configuration);
    peer->startServerEncryption();
    loop.client.StartEncryption(peerName);

    if (!reason.isEmpty()) {
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors[0][0].toInt(), SocketErrors::CertificateRejected);
        QVERIFY2(errors[0][1].toString().contains(reason), qPrintable(errors[0][1].toString()));
        QCOMPARE(encrypted.count(), 0);
        return;
    }
    QTRY_COMPARE(encrypted.count(), 1);
    loop.client.SendData("CAPA\r\n");
    QTRY_COMPARE(peer->bytesAvailable(), qint64(6));
    QCOMPARE(peer->readAll(), QByteArray("CAPA\r\n"));
    peer->write("+OK\r\n.\r\n");
    received.clear();
    QTRY_VERIFY((received += loop.client.GetData()).size() == 8);

    // The next connection begins in the clear again.
    loop.client.Connect(u"127.0.0.1"_s, 110);
    QTRY_VERIFY(loop.server.hasPendingConnections());
    auto *next = qobject_cast<QSslSocket *>(loop.server.nextPendingConnection());
    QVERIFY(next);
    QTRY_COMPARE(connected.count(), 2);
    next->write("+OK plain again\r\n");
    received.clear();
    QTRY_VERIFY((received += loop.client.GetData()).size() == 17);
    QCOMPARE(received, QByteArray("+OK plain again\r\n"));
    next->setSslConfiguration(configuration);
    next->startServerEncryption();
    loop.client.StartEncryption(peerName);
    QTRY_COMPARE(encrypted.count(), 2);
    QCOMPARE(errors.count(), 0);
}

// Going from one connection to the next, encrypted to plain, while the old
// connection's peer still writes and closes: only the new one's data
// arrives, and no close or error of the old one is reported. The old socket
// is closed by the switch, so this shows that the switch works end to end
// more than that each guard against a late event holds.
void TestTcpClient::onlyTheNewConnectionSpeaks()
{
    QTcpServer silent; // takes the connection and never begins a handshake
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Loopback loop;
    loop.client.SetPortOverride(silent.serverPort());
    loop.client.ConnectEncrypted(u"localhost"_s, 995);
    QTRY_VERIFY(silent.hasPendingConnections());
    QTcpSocket *oldPeer = silent.nextPendingConnection();
    QTRY_COMPARE(loop.connected.count(), 1);

    loop.client.SetPortOverride(loop.server.serverPort());
    loop.client.Connect(u"127.0.0.1"_s, 110);
    QTRY_VERIFY(loop.server.hasPendingConnections());
    QTcpSocket *newPeer = loop.server.nextPendingConnection();
    QTRY_COMPARE(loop.connected.count(), 2);
    oldPeer->write("+OK from the old connection\r\n");
    oldPeer->disconnectFromHost();
    newPeer->write("+OK new\r\n");
    QByteArray received;
    QTRY_VERIFY((received += loop.client.GetData()).size() >= 9);
    QTest::qWait(100);
    received += loop.client.GetData();
    QCOMPARE(received, QByteArray("+OK new\r\n"));
    QCOMPARE(loop.closed.count(), 0);
    QCOMPARE(loop.errors.count(), 0);
    loop.client.SendData("QUIT\r\n");
    QTRY_COMPARE(newPeer->bytesAvailable(), qint64(6));
}

// Over TLS the socket's flush decrypts what has come while it writes, and
// QSslSocket announces it at once: from inside SendData, where the caller
// is still handling the last arrival. The client announces it only from the
// event loop, after the call has returned, and loses none of it.
void TestTcpClient::noEventFromInsideACall()
{
    REQUIRE_AUTHORITIES();
    QString error;
    const auto certificate = mCertificates.Issue(u"localhost"_s, {u"DNS:localhost"_s},
                                                 CTestCertificates::Validity::Current, &error);
    QVERIFY2(certificate, qPrintable(error));
    TlsLoopback loop(*certificate, QHostAddress::LocalHost);
    loop.client.SetTrustOverride(mCertificates.Authority());
    bool inCall = false;
    int eventsInsideCalls = 0;
    const auto count = [&] {
        if (inCall)
            ++eventsInsideCalls;
    };
    connect(&loop.client, &CTcpClient::DataArrival, this, count);
    connect(&loop.client, &CTcpClient::Error, this, count);
    connect(&loop.client, &CTcpClient::Closed, this, count);
    connect(&loop.client, &CTcpClient::Encrypted, this, count);
    loop.client.ConnectEncrypted(u"localhost"_s, 995);
    QTRY_COMPARE(loop.encrypted.count(), 1);
    QTRY_VERIFY(loop.server.hasPendingConnections());
    auto *peer = qobject_cast<QSslSocket *>(loop.server.nextPendingConnection());
    QVERIFY(peer);
    QTRY_VERIFY(peer->isEncrypted());

    // Far more than one read takes: encrypted bytes wait beneath what the
    // client holds, to be decrypted by the next flush.
    QByteArray sent(8 * CQtTcpClient::kMaxReadBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i % 251);
    peer->write(sent);
    QByteArray received;
    qsizetype arrivals = 0;
    while (received.size() < sent.size()) {
        QTRY_VERIFY_WITH_TIMEOUT(loop.arrived.count() > arrivals, 20000);
        arrivals = loop.arrived.count();
        // As the dialogue does on each arrival: read, then answer.
        inCall = true;
        received += loop.client.GetData();
        loop.client.SendData("NOOP\r\n");
        inCall = false;
    }
    QVERIFY(received == sent);
    QCOMPARE(eventsInsideCalls, 0);
    QCOMPARE(loop.errors.count(), 0);
}


// POP3 goes straight to the server: a web proxy named in the environment
// sees no connection, and a no_proxy beside it changes nothing, also where
// the process takes the system's proxy settings (libproxy's, which read the
// environment and the desktop's). Qt itself takes no proxy for a loopback
// host, so this holds what a loopback test can: that the setting of the
// sockets leaves the connection alone.
void TestTcpClient::noProxyFromTheEnvironment()
{
    QTcpServer proxy; // would get "CONNECT 127.0.0.1:110"
    QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(proxy.serverPort());
    const char *const names[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy"};
    QList<std::optional<QByteArray>> saved;
    for (const char *name : names)
        saved << (qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    const auto restore = qScopeGuard([&] {
        for (qsizetype i = 0; i < saved.size(); ++i) {
            if (saved[i])
                qputenv(names[i], *saved[i]);
            else
                qunsetenv(names[i]);
        }
    });
    const bool systemProxies = QNetworkProxyFactory::usesSystemConfiguration();
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const auto restoreFactory
        = qScopeGuard([&] { QNetworkProxyFactory::setUseSystemConfiguration(systemProxies); });
    for (const bool withNoProxy : {false, true}) {
        qputenv("http_proxy", url);
        qputenv("https_proxy", url);
        qputenv("all_proxy", url);
        if (withNoProxy)
            qputenv("no_proxy", "127.0.0.1,localhost");
        else
            qunsetenv("no_proxy");
        Loopback loop; // the socket made after the environment is set
        loop.client.Connect(u"127.0.0.1"_s, 110);
        QTRY_VERIFY(loop.server.hasPendingConnections() || !loop.errors.isEmpty());
        QCOMPARE(loop.errors.count(), 0);
        QTcpSocket *peer = loop.server.nextPendingConnection();
        peer->write("+OK direct\r\n");
        QByteArray received;
        QTRY_VERIFY((received += loop.client.GetData()).size() == 12);
        QVERIFY(!proxy.hasPendingConnections());
    }
}

// A server that sets the TLS 1.2 session up again after USER, to present
// another certificate (for another host, self-signed, or even the same):
// the connection ends with SessionChanged, before the next command goes
// out, so the password never reaches it.
void TestTcpClient::renegotiationEndsTheConnection_data()
{
    QTest::addColumn<QString>("next"); // the second certificate
    QTest::newRow("to a certificate for another host") << u"other"_s;
    QTest::newRow("to a self-signed certificate") << u"self"_s;
    QTest::newRow("to the same certificate") << u"same"_s;
}

void TestTcpClient::renegotiationEndsTheConnection()
{
    QFETCH(QString, next);
    REQUIRE_AUTHORITIES();
    QString error;
    const auto first = mCertificates.Issue(u"localhost"_s, {u"DNS:localhost"_s}, CTestCertificates::Validity::Current,
                                           &error);
    QVERIFY2(first, qPrintable(error));
    const auto second = next == u"same"_s  ? first
                        : next == u"self"_s ? mCertificates.SelfSigned(u"localhost"_s, {u"DNS:localhost"_s}, &error)
                                            : mCertificates.Issue(u"mail.example.org"_s, {u"DNS:mail.example.org"_s},
                                                                  CTestCertificates::Validity::Current, &error);
    QVERIFY2(second, qPrintable(error));

    QProcess server;
    const auto stop = qScopeGuard([&] { StopProcess(server); });
    QByteArray said;
    const quint16 port = StartRenegotiator(server,
                                           {first->certificateFile, first->keyFile, second->certificateFile,
                                            second->keyFile},
                                           said);
    QVERIFY(port != 0);

    CTls12Session session(port, mCertificates.Authority());
    QVERIFY(session.Encrypted12());
    // The dialogue's part: each command once the last reply is whole.
    QVERIFY(session.Await("+OK ready\r\n"));
    session.client.SendData("CAPA\r\n");
    QVERIFY(session.Await(".\r\n"));
    session.received.clear();
    session.client.SendData("USER ann\r\n");
    QVERIFY(session.Await("+OK\r\n"));
    if (session.errors.isEmpty())
        session.client.SendData("PASS secret\r\n");
    QTRY_COMPARE(session.errors.count(), 1);
    QCOMPARE(session.errors[0][0].toInt(), SocketErrors::SessionChanged);
    QCOMPARE(session.received, QByteArray());
    // Nothing goes out after it, whatever the caller tries.
    session.client.SendData("PASS secret\r\n");
    QVERIFY(server.state() == QProcess::NotRunning || server.waitForFinished(10000));
    said += server.readAllStandardOutput();
    QVERIFY2(said.contains("C: USER ann\n"), said.constData());
    QVERIFY2(!said.contains("C: PASS"), said.constData());
}

// Under TLS 1.2 the watch for a renegotiation sees what the client's TLS
// layer writes: a whole session, whose server sends its close_notify after
// QUIT's "+OK" and closes, ends as a close, with every reply passed on.
void TestTcpClient::aTls12SessionEndsAsItShould()
{
    REQUIRE_AUTHORITIES();
    QString error;
    const auto certificate = mCertificates.Issue(u"localhost"_s, {u"DNS:localhost"_s},
                                                 CTestCertificates::Validity::Current, &error);
    QVERIFY2(certificate, qPrintable(error));
    QProcess server;
    const auto stop = qScopeGuard([&] { StopProcess(server); });
    QByteArray said;
    const quint16 port
        = StartRenegotiator(server, {certificate->certificateFile, certificate->keyFile, u"-"_s, u"-"_s}, said);
    QVERIFY(port != 0);

    CTls12Session session(port, mCertificates.Authority());
    QVERIFY(session.Encrypted12());
    QVERIFY(session.Await("+OK ready\r\n"));
    const QByteArrayList commands{"CAPA\r\n", "USER ann\r\n", "PASS secret\r\n", "STAT\r\n", "QUIT\r\n"};
    for (const QByteArray &command : commands) {
        session.received.clear();
        session.client.SendData(command);
        QVERIFY2(session.Await(command == "CAPA\r\n" ? ".\r\n" : "\r\n"), command.constData());
        QCOMPARE(session.errors.count(), 0);
    }
    QCOMPARE(session.received, QByteArray("+OK\r\n"));
    QTRY_COMPARE(session.closed.count(), 1);
    QCOMPARE(session.errors.count(), 0);
    QVERIFY(server.state() == QProcess::NotRunning || server.waitForFinished(10000));
    said += server.readAllStandardOutput();
    QVERIFY2(said.contains("C: QUIT\n"), said.constData());
}

QTEST_GUILESS_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
