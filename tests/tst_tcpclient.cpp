#include "cqttcpclient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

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
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    CQtTcpClient client;
    client.SetPortOverride(server.serverPort());
    QSignalSpy connected(&client, &CTcpClient::Connected);
    QSignalSpy arrived(&client, &CTcpClient::DataArrival);

    client.SetLocalPort(0);
    client.Connect(u"127.0.0.1"_s, 110);
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_COMPARE(connected.count(), 1);

    client.SendData("STAT\r\n");
    QTRY_COMPARE(peer->bytesAvailable(), qint64(6));
    QCOMPARE(peer->readAll(), QByteArray("STAT\r\n"));

    peer->write("+OK 1 2\r\n");
    QByteArray received;
    QTRY_VERIFY((received += client.GetData()).size() == 9);
    QCOMPARE(received, QByteArray("+OK 1 2\r\n"));
    QVERIFY(!arrived.isEmpty());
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
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    CQtTcpClient client;
    client.SetPortOverride(server.serverPort());
    QSignalSpy errors(&client, &CTcpClient::Error);
    QSignalSpy closed(&client, &CTcpClient::Closed);
    QByteArray received;
    connect(&client, &CTcpClient::DataArrival, this, [&] { received += client.GetData(); });

    client.Connect(u"127.0.0.1"_s, 110);
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    // The last words and the close come together; the words are read first.
    peer->write("+OK bye\r\n");
    peer->disconnectFromHost();
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(received, QByteArray("+OK bye\r\n"));
    QCOMPARE(errors.count(), 0);
}

void TestTcpClient::ownCloseRaisesNothing()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    CQtTcpClient client;
    client.SetPortOverride(server.serverPort());
    QSignalSpy errors(&client, &CTcpClient::Error);
    QSignalSpy closed(&client, &CTcpClient::Closed);
    QSignalSpy connected(&client, &CTcpClient::Connected);
    client.Connect(u"127.0.0.1"_s, 110);
    QTRY_COMPARE(connected.count(), 1);
    client.Close();
    client.Close(); // whatever its condition
    QTest::qWait(50);
    QCOMPARE(closed.count(), 0);
    QCOMPARE(errors.count(), 0);
}

QTEST_GUILESS_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
