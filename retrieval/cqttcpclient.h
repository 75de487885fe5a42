#pragma once

#include "ctcpclient.h"

#include <QTcpSocket>

#include <optional>

// CTcpClient on a QTcpSocket.
class CQtTcpClient final : public CTcpClient
{
    Q_OBJECT
public:
    explicit CQtTcpClient(QObject *parent = nullptr);
    // Drops the connection without raising any event.
    ~CQtTcpClient() override;

    // Every Connect goes to this port instead of the one asked for. Only
    // tests and benchmarks set it; the program always uses the POP3 port.
    void SetPortOverride(std::optional<quint16> port) { mPortOverride = port; }

    void Close() override;
    void SetLocalPort(quint16 port) override { mLocalPort = port; }
    void Connect(const QString &remoteHost, quint16 remotePort) override;
    void SendData(const QByteArray &data) override;
    [[nodiscard]] QByteArray GetData() override;

    // The number Error carries for a failure of QAbstractSocket.
    [[nodiscard]] static int ErrorNumber(QAbstractSocket::SocketError error);

private:
    void OnError(QAbstractSocket::SocketError error);
    void OnDisconnected();

    QTcpSocket mSocket;
    quint16 mLocalPort = 0;
    std::optional<quint16> mPortOverride;
    bool mClosing = false;
};
