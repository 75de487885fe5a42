/*
 * Runs CQtTcpClient against real sockets on loopback and checks which events it raises. Loopback
 * joins a listening server to a client whose port is overridden, so the tests can ask for port 110
 * and still reach the server. The QTRY macros run the event loop while they wait, which is what
 * lets connections and data arrive.
 */
#include "cqttcpclient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A client whose every connection goes to a listening server on loopback,
// with its events recorded.
struct Loopback {
    // The spies are built from the client's address, so the client has to be declared before them;
    // members are made in this order and destroyed in reverse.
    QTcpServer server;
    CQtTcpClient client;
    QSignalSpy connected{&client, &CTcpClient::Connected};
    QSignalSpy arrived{&client, &CTcpClient::DataArrival};
    QSignalSpy errors{&client, &CTcpClient::Error};
    QSignalSpy closed{&client, &CTcpClient::Closed};

    Loopback()
    {
        // Port 0 lets the system pick a free one, which is known only once the server listens.
        if (!server.listen(QHostAddress::LocalHost, 0))
            qFatal("the test server cannot listen");
        client.SetPortOverride(server.serverPort());
    }
};

} // namespace

class TestTcpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void talksToTheOverriddenPort();
    void refusedConnectionIsAnError();
    void peerCloseIsNotAnError();
    void ownCloseRaisesNothing();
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
    // The reply may come in several parts, so each try adds what has arrived until all 9 bytes are
    // there.
    QTRY_VERIFY((received += client.GetData()).size() == 9);
    QCOMPARE(received, QByteArray("+OK 1 2\r\n"));
    QVERIFY(!loop.arrived.isEmpty());
    // Data that was taken once is not given again.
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
    // Reads at each arrival, so the bytes are already collected when Closed is counted.
    connect(&loop.client, &CTcpClient::DataArrival, this, [&] { received += loop.client.GetData(); });

    loop.client.Connect(u"127.0.0.1"_s, 110);
    QTRY_VERIFY(loop.server.hasPendingConnections());
    QTcpSocket *peer = loop.server.nextPendingConnection();
    // The last words and the close come together; the words are read first.
    peer->write("+OK bye\r\n");
    // Closes only after the bytes written above have been sent.
    peer->disconnectFromHost();
    QTRY_COMPARE(loop.closed.count(), 1);
    QCOMPARE(received, QByteArray("+OK bye\r\n"));
    QCOMPARE(loop.errors.count(), 0);
}

void TestTcpClient::ownCloseRaisesNothing()
{
    Loopback loop;
    loop.client.Connect(u"127.0.0.1"_s, 110);
    QTRY_COMPARE(loop.connected.count(), 1);
    loop.client.Close();
    loop.client.Close(); // whatever its condition
    // An event that should not come cannot be waited for, so the event loop gets 50 ms in which a
    // late one would show.
    QTest::qWait(50);
    QCOMPARE(loop.closed.count(), 0);
    QCOMPARE(loop.errors.count(), 0);
}

QTEST_GUILESS_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
