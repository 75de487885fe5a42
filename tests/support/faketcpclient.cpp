#include "tests/support/faketcpclient.h"

void CFakeTcpClient::Close()
{
    ++mCloseCount;
    mOpen = false;
    mPending.clear();
}

void CFakeTcpClient::Connect(const QString &remoteHost, quint16 remotePort)
{
    ++mConnectCount;
    mRemoteHost = remoteHost;
    mRemotePort = remotePort;
    mEncrypted = false;
}

void CFakeTcpClient::ConnectEncrypted(const QString &remoteHost, quint16 remotePort)
{
    Connect(remoteHost, remotePort);
    mEncrypted = true;
}

QByteArray CFakeTcpClient::GetData()
{
    QByteArray data;
    data.swap(mPending);
    return data;
}

void CFakeTcpClient::ServerSends(const QByteArray &data)
{
    mOpen = true;
    mPending += data;
    Q_EMIT DataArrival(mPending.size());
}

void CFakeTcpClient::ServerCloses()
{
    mOpen = false;
    Q_EMIT Closed();
}

QByteArray CFakeTcpClient::TakeWritten()
{
    QByteArray written;
    written.swap(mWritten);
    return written;
}
