#pragma once

#include "retrieval/ctcpclient.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A scripted CTcpClient: a test plays the server by pushing bytes and reads
// back exactly what the client wrote.
//
// It answers nothing by itself: a test plays the whole conversation, most
// often as one (Pop3::Play, pop3conversation.h).
//
// Where the server's bytes arrive is the test's to say (SetDelivery): from
// the test's own call, as from the event loop, or also from inside the
// client's SendData, as QSslSocket announces what its flush decrypts.
class CFakeTcpClient final : public CTcpClient
{
    Q_OBJECT
public:
    using CTcpClient::CTcpClient;

    enum class Delivery {
        // Every byte arrives from the test's own call (ServerSends), never
        // from inside a call of the client's: the promise of CTcpClient.
        FromTheLoop,
        // Bytes on the wire when the client writes arrive from inside its
        // SendData, before it returns (ServerSends' ahead).
        InsideSend,
    };
    void SetDelivery(Delivery delivery) { mDelivery = delivery; }
    [[nodiscard]] Delivery DeliveryMode() const { return mDelivery; }

    void Close() override;
    void SetLocalPort(quint16 port) override { mLocalPort = port; }
    void Connect(const QString &remoteHost, quint16 remotePort) override;
    void ConnectEncrypted(const QString &remoteHost, quint16 remotePort) override;
    void StartEncryption(const QString &peerName) override;
    [[nodiscard]] bool PeerIsLoopback() const override { return mPeerLoopback; }
    [[nodiscard]] CRefusedCertificate RefusedCertificate() const override { return mRefused; }
    void SendData(const QByteArray &data) override;
    [[nodiscard]] QByteArray GetData() override;

    // The server: data arrives (one DataArrival per call), the connection is
    // made, fails, or is closed by the peer.
    void ServerSends(const QByteArray &data);
    // data arrives, and ahead is on the wire behind it: with
    // Delivery::InsideSend it arrives from inside the first SendData the
    // client makes while it handles data (one DataArrival, before SendData
    // returns); else, and when the client writes nothing, once data's
    // arrival has been handled.
    void ServerSends(const QByteArray &data, const QByteArray &ahead);
    void ServerAccepts()
    {
        mOpen = true;
        Q_EMIT Connected();
    }
    // The handshake of an encrypted connection is done.
    void ServerEncrypts(const QString &protocol);
    void ServerCloses();
    void RaiseError(int number, const QString &description);
    // Whether the server is on this computer; it is unless a test says
    // otherwise, to play one on another machine.
    void SetPeerLoopback(bool loopback) { mPeerLoopback = loopback; }
    // What a CertificateRejected error raised next says of the certificate.
    void SetRefusedCertificate(const CRefusedCertificate &refused) { mRefused = refused; }

    // What the client wrote since the last call, and clears it.
    [[nodiscard]] QByteArray TakeWritten();

    [[nodiscard]] bool IsOpen() const { return mOpen; }
    [[nodiscard]] int CloseCount() const { return mCloseCount; }
    [[nodiscard]] int ConnectCount() const { return mConnectCount; }
    [[nodiscard]] quint16 LocalPort() const { return mLocalPort; }
    [[nodiscard]] const QString &RemoteHost() const { return mRemoteHost; }
    [[nodiscard]] quint16 RemotePort() const { return mRemotePort; }
    // Whether the last connection asked for was an encrypted one.
    [[nodiscard]] bool IsEncrypted() const { return mEncrypted; }
    // How many times StartEncryption was asked for on this connection, the
    // peer name it was given, and the bytes held unread when it was.
    [[nodiscard]] int StartTlsCount() const { return mStartTlsCount; }
    [[nodiscard]] const QString &StartTlsPeer() const { return mStartTlsPeer; }
    [[nodiscard]] const QByteArray &UnreadAtStartTls() const { return mUnreadAtStartTls; }

private:
    QByteArray mPending;
    // On the wire behind what arrived: ServerSends' ahead.
    QByteArray mAhead;
    Delivery mDelivery = Delivery::FromTheLoop;
    QByteArray mWritten;
    QString mRemoteHost;
    quint16 mRemotePort = 0;
    quint16 mLocalPort = 0;
    bool mOpen = false;
    bool mEncrypted = false;
    bool mPeerLoopback = true;
    CRefusedCertificate mRefused;
    int mStartTlsCount = 0;
    QString mStartTlsPeer;
    QByteArray mUnreadAtStartTls;
    int mCloseCount = 0;
    int mConnectCount = 0;
};
