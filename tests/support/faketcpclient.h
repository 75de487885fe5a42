#pragma once

#include "retrieval/ctcpclient.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A scripted CTcpClient: a test plays the server by pushing bytes and reads
// back exactly what the client wrote.
class CFakeTcpClient final : public CTcpClient
{
    Q_OBJECT
public:
    using CTcpClient::CTcpClient;

    void Close() override;
    void SetLocalPort(quint16 port) override { mLocalPort = port; }
    void Connect(const QString &remoteHost, quint16 remotePort) override;
    void ConnectEncrypted(const QString &remoteHost, quint16 remotePort) override;
    void SendData(const QByteArray &data) override { mWritten += data; }
    [[nodiscard]] QByteArray GetData() override;

    // The server: data arrives (one DataArrival per call), the connection is
    // made, fails, or is closed by the peer.
    void ServerSends(const QByteArray &data);
    void ServerAccepts() { mOpen = true; Q_EMIT Connected(); }
    // The handshake of an encrypted connection is done.
    void ServerEncrypts(const QString &protocol) { Q_EMIT Encrypted(protocol); }
    void ServerCloses();
    void RaiseError(int number, const QString &description) { Q_EMIT Error(number, description); }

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

private:
    QByteArray mPending;
    QByteArray mWritten;
    QString mRemoteHost;
    quint16 mRemotePort = 0;
    quint16 mLocalPort = 0;
    bool mOpen = false;
    bool mEncrypted = false;
    int mCloseCount = 0;
    int mConnectCount = 0;
};
