/*
 * Plays a connection in memory, without a socket. Bytes from ServerSends() wait in mPending until
 * the client's GetData() takes them all, and what the client sends gathers in mWritten for the
 * test. DataArrival carries the total waiting, not just the new bytes.
 */
#include "tests/support/faketcpclient.h"

void CFakeTcpClient::Close()
{
    // What the client wrote stays readable after the close. Clearing mAhead keeps ServerSends()
    // from delivering it if the client closes while handling data.
    ++mCloseCount;
    mOpen = false;
    mPending.clear();
    mAhead.clear();
}

void CFakeTcpClient::SendData(const QByteArray &data)
{
    mWritten += data;
    if (mDelivery == Delivery::InsideSend && !mAhead.isEmpty()) {
        // As QSslSocket's flush announces what it has decrypted: now, from
        // inside the client's call.
        mPending += mAhead;
        mAhead.clear();
        Q_EMIT DataArrival(mPending.size());
    }
}

void CFakeTcpClient::ServerEncrypts(const QString &protocol)
{
    Q_EMIT Encrypted(protocol);
}

void CFakeTcpClient::RaiseError(int number, const QString &description)
{
    Q_EMIT Error(number, description);
}

void CFakeTcpClient::Connect(const QString &remoteHost, quint16 remotePort)
{
    ++mConnectCount;
    mRemoteHost = remoteHost;
    mRemotePort = remotePort;
    mEncrypted = false;
    mStartTlsCount = 0;
    mStartTlsPeer.clear();
    mUnreadAtStartTls.clear();
}

void CFakeTcpClient::StartEncryption(const QString &peerName)
{
    ++mStartTlsCount;
    mStartTlsPeer = peerName;
    mUnreadAtStartTls = mPending;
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
    ServerSends(data, {});
}

void CFakeTcpClient::ServerSends(const QByteArray &data, const QByteArray &ahead)
{
    mOpen = true;
    // Set before the signal, whose handler may call SendData(); with InsideSend that delivers and
    // empties mAhead, so the check below does not deliver it twice.
    mAhead = ahead;
    mPending += data;
    Q_EMIT DataArrival(mPending.size());
    if (!mAhead.isEmpty()) {
        mPending += mAhead;
        mAhead.clear();
        Q_EMIT DataArrival(mPending.size());
    }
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
