#pragma once

#include "retrieval/ctcpclient.h"

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>

class QSslSocket;

// CTcpClient on Qt's sockets: a QSslSocket, in the clear until TLS starts
// (from the first byte, or after STLS); a QTcpSocket for plain connections
// on a computer that has no TLS library.
//
// The socket takes at most kMaxReadBytes from the connection before they
// are read: each DataArrival then brings no more than that, so that one
// turn of the event loop handles a bounded piece however fast the bytes
// come, and the socket's own buffer stays that small while a large message
// arrives.
//
// Connections go straight to the server, never through a proxy. After a
// handshake the certificate's names are checked again, more strictly than
// Qt does (CertificateMatchesHost), and a certificate they refuse is
// refused as Qt's check would have. The session verified then must stay
// as it was: a certificate other than the one verified, or, under TLS 1.2,
// a server that begins to set the session up again (renegotiation), which
// shows as bytes the client's TLS layer sends without a command, ends the
// connection with SessionChanged before anything more is read or sent.
//
// Qt's sockets raise some of their signals from inside the calls made on
// them: QSslSocket's flush and read decrypt what has come and emit
// readyRead at once. Such an event is held, with every event after it, and
// raised from the event loop once the call into this client has returned,
// in the order they came (CTcpClient's promise).
class CQtTcpClient final : public CTcpClient
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxReadBytes = qint64(1) << 20;

    explicit CQtTcpClient(QObject *parent = nullptr);
    // Drops the connection without raising any event.
    ~CQtTcpClient() override;

    // Every Connect goes to this port instead of the one asked for. Only
    // tests and benchmarks set it; the program always uses the POP3 ports.
    void SetPortOverride(std::optional<quint16> port) { mPortOverride = port; }
    // Encrypted connections trust only these authorities instead of the
    // system's. Only tests set it, with an authority of their own.
    void SetTrustOverride(std::optional<QList<QSslCertificate>> authorities)
    {
        mTrustOverride = std::move(authorities);
    }
    // PeerIsLoopback answers this instead of reading the peer's address.
    // Only tests set it, to reach a server on this computer as one on
    // another machine.
    void SetLoopbackOverride(std::optional<bool> loopback) { mLoopbackOverride = loopback; }

    void Close() override;
    void SetLocalPort(quint16 port) override { mLocalPort = port; }
    void Connect(const QString &remoteHost, quint16 remotePort) override;
    void ConnectEncrypted(const QString &remoteHost, quint16 remotePort) override;
    void StartEncryption(const QString &peerName) override;
    [[nodiscard]] bool PeerIsLoopback() const override;
    void SendData(const QByteArray &data) override;
    [[nodiscard]] QByteArray GetData() override;
    void ReadInto(QByteArray &buffer) override;
    [[nodiscard]] CRefusedCertificate RefusedCertificate() const override { return mRefused; }

    // The number Error carries for a failure of QAbstractSocket.
    [[nodiscard]] static int ErrorNumber(QAbstractSocket::SocketError error);
    // The most bytes that TLS 1.2's records add to a write of bytes.
    [[nodiscard]] static qint64 RecordOverhead(qint64 bytes);

private:
    // Why a certificate was refused, in a user's words, one sentence for
    // each kind of reason. peerName is the host that was asked for.
    [[nodiscard]] static QStringList DescribeCertificateErrors(const QList<QSslError> &errors,
                                                               const QString &peerName);
    // What the faults say of the certificate, for the words on what to do.
    [[nodiscard]] static CRefusedCertificate SortCertificateErrors(const QList<QSslError> &errors);

    void Watch(QTcpSocket &socket);
    [[nodiscard]] QSslSocket &SecureSocket();
    // Sets up the secure socket for a handshake with peerName: the
    // certificate verified against the trusted authorities and that name.
    void PrepareHandshake(QSslSocket &secure, const QString &peerName);
    // Raises TlsUnavailable on the next turn of the event loop, unless the
    // connection is closed by then.
    void ReportNoTls();
    void OnError(QAbstractSocket::SocketError error);
    void OnDisconnected();
    // The handshake is done: the names checked, the session noted.
    void OnEncrypted(QSslSocket &secure);
    // Every byte the TLS layer has made to go out on this connection:
    // written, or waiting to be.
    [[nodiscard]] qint64 TlsBytesMade() const;
    // Whether the session is no longer the one verified, or the connection
    // is being refused: true then, the refusal under way.
    [[nodiscard]] bool SessionChanged();
    void RefuseRenegotiation();
    // Ends the connection with Error(number, description): nothing more is
    // passed on or sent, and the error is raised like any other event.
    void Refuse(int number, const QString &description);

    // Marks a call into the client while it lives: events raised meanwhile
    // are held.
    class CCallScope
    {
    public:
        explicit CCallScope(CQtTcpClient &client) : mClient(client) { ++mClient.mCallDepth; }
        ~CCallScope();
        CCallScope(const CCallScope &) = delete;
        CCallScope &operator=(const CCallScope &) = delete;

    private:
        CQtTcpClient &mClient;
    };
    // Raises an event now, or holds it when a call into the client is
    // running or events are already held: they go first.
    void Raise(std::function<void()> event);
    // Announces the data waiting, when there is any: once for all the
    // arrivals held together.
    void RaiseArrival();
    // Raises the held events, in order, from the event loop.
    void RaiseHeld();
    void ScheduleHeld();

    // For plain connections on a computer that has no TLS library.
    QTcpSocket mPlain;
    // Made for the first connection, when the TLS library loads: plain
    // connections are made on it too, so that STLS can follow.
    std::unique_ptr<QSslSocket> mSecure;
    QTcpSocket *mSocket = &mPlain;
    quint16 mLocalPort = 0;
    std::optional<quint16> mPortOverride;
    std::optional<QList<QSslCertificate>> mTrustOverride;
    std::optional<bool> mLoopbackOverride;
    // The certificate's faults found in the handshake now going on.
    QList<QSslError> mCertificateErrors;
    CRefusedCertificate mRefused;
    QString mPeerName;
    bool mClosing = false;
    // The connection is being refused (Refuse).
    bool mRefusing = false;
    // The certificate verified in this connection's handshake; null before.
    QSslCertificate mVerified;
    // Whether the session could be set up again (TLS 1.2), and what its TLS
    // layer has written so far, and made up to the last look that found
    // each of those bytes explained: the handshake's, or a command's.
    bool mWatchingRenegotiation = false;
    qint64 mTlsBytesWritten = 0;
    qint64 mTlsBytesExplained = 0;
    // A command is being written.
    bool mSending = false;
    // Calls into the client now running, and the events held meanwhile,
    // each with the connection it belongs to.
    int mCallDepth = 0;
    struct CHeldEvent {
        quint64 connection = 0;
        std::function<void()> raise;
    };
    QList<CHeldEvent> mHeld;
    bool mArrivalHeld = false;
    bool mHeldScheduled = false;
    // Counts the connections closed, so that a late report of one that is
    // closed is dropped.
    quint64 mConnection = 0;
};
