#include "cqttcpclient.h"

#include <QHostAddress>

CQtTcpClient::CQtTcpClient(QObject *parent)
    : CTcpClient(parent), mSocket(this)
{
    connect(&mSocket, &QTcpSocket::connected, this, [this] {
        mSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Q_EMIT Connected();
    });
    connect(&mSocket, &QTcpSocket::readyRead, this,
            [this] { Q_EMIT DataArrival(mSocket.bytesAvailable()); });
    connect(&mSocket, &QTcpSocket::errorOccurred, this, &CQtTcpClient::OnError);
    connect(&mSocket, &QTcpSocket::disconnected, this, &CQtTcpClient::OnDisconnected);
}

CQtTcpClient::~CQtTcpClient()
{
    // The socket outlives this object's own part by a moment; no event of its
    // may reach a half-destroyed client.
    mSocket.disconnect(this);
    mSocket.abort();
}

void CQtTcpClient::Close()
{
    // Our own close is not the peer's: keep disconnected from reporting it.
    mClosing = true;
    mSocket.abort();
    mClosing = false;
}

void CQtTcpClient::Connect(const QString &remoteHost, quint16 remotePort)
{
    Close();
    if (mLocalPort != 0)
        mSocket.bind(QHostAddress::Any, mLocalPort);
    mSocket.connectToHost(remoteHost, mPortOverride.value_or(remotePort));
}

void CQtTcpClient::SendData(const QByteArray &data)
{
    mSocket.write(data);
    // Out now, not on a later turn of the event loop: the server starts on
    // the command while the client is still busy with the last reply.
    mSocket.flush();
}

QByteArray CQtTcpClient::GetData()
{
    return mSocket.readAll();
}

void CQtTcpClient::OnError(QAbstractSocket::SocketError error)
{
    // A close by the peer is reported by Closed, not as a failure.
    if (error == QAbstractSocket::RemoteHostClosedError || mClosing)
        return;
    Q_EMIT Error(ErrorNumber(error), mSocket.errorString());
}

void CQtTcpClient::OnDisconnected()
{
    if (mClosing)
        return;
    // Data that came with the close is announced before the close itself.
    if (mSocket.bytesAvailable() > 0)
        Q_EMIT DataArrival(mSocket.bytesAvailable());
    Q_EMIT Closed();
}

int CQtTcpClient::ErrorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return SocketErrors::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return SocketErrors::ConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return SocketErrors::HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return SocketErrors::AccessDenied;
    case QAbstractSocket::SocketResourceError:
        return SocketErrors::NoBufferSpace;
    case QAbstractSocket::SocketTimeoutError:
        return SocketErrors::TimedOut;
    case QAbstractSocket::NetworkError:
        return SocketErrors::NetworkUnreachable;
    case QAbstractSocket::AddressInUseError:
        return SocketErrors::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return SocketErrors::AddressNotAvailable;
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::OperationError:
        return SocketErrors::OperationNotSupported;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        return SocketErrors::ProxyFailure;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return SocketErrors::TlsFailure;
    case QAbstractSocket::UnfinishedSocketOperationError:
    case QAbstractSocket::TemporaryError:
        return SocketErrors::WouldBlock;
    case QAbstractSocket::DatagramTooLargeError:
    case QAbstractSocket::UnknownSocketError:
        return SocketErrors::Unknown;
    }
    return SocketErrors::Unknown;
}
