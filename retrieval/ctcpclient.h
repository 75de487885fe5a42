#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>

// What a certificate refused in a handshake (CertificateRejected) was found
// to be, for the words that say what to do about it.
struct CRefusedCertificate {
    // The first name the certificate is for, where it is for other hosts
    // than the one asked for; a wildcard name is passed over, since it
    // cannot be typed. Empty where there is none to offer.
    QString otherName;
    bool wrongHost = false;
    // No authority this computer trusts vouches for it (self-signed, or an
    // issuer it does not know).
    bool untrusted = false;
    // Expired, or not valid yet.
    bool outOfDate = false;
};

// The TCP client the POP3 dialogue talks through: connect, send, read what
// has arrived, close; and the events that drive the dialogue.
//
// Every event comes from the event loop, never from inside a call into the
// client: no Connected, Encrypted, DataArrival, Error or Closed is raised
// while SendData, GetData, ReadInto, Close, Connect or any other call of
// this interface runs. Data that arrives during such a call (a TLS socket
// decrypts what has come when it flushes a write) is announced after the
// call has returned. So a handler of DataArrival may read and send without
// its own handler running again inside it.
//
// The dialogue sees only this interface. The window decides that it is a
// CQtTcpClient; tests give it a scripted one.
class CTcpClient : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~CTcpClient() override = default;

    // Drops the connection, whatever its condition. Closing never raises
    // Closed: that event is only for a close by the peer.
    virtual void Close() = 0;
    // The local port of the next connection; 0 lets the system pick one.
    virtual void SetLocalPort(quint16 port) = 0;
    // Starts connecting. The outcome arrives as Connected or Error.
    virtual void Connect(const QString &remoteHost, quint16 remotePort) = 0;
    // Starts connecting, then a TLS handshake before any data (implicit TLS).
    // The server's certificate must be valid now, be for remoteHost, and come
    // from an authority the system trusts; there is no way to accept it
    // anyway. The outcome arrives as Connected then Encrypted, or as Error:
    // CertificateRejected with one line per reason, TlsFailure, NotTls when
    // what came in place of the handshake is no TLS, or TlsUnavailable when
    // this computer cannot do TLS at all; or as Closed when the server closes
    // the connection during the handshake. No data arrives before Encrypted.
    // Once encrypted, the session stays the one verified: where it does not
    // (SessionChanged), the error comes before anything more is passed on
    // or sent.
    virtual void ConnectEncrypted(const QString &remoteHost, quint16 remotePort) = 0;
    // Starts a TLS handshake on a connection made by Connect (STLS, RFC 2595
    // section 4), the certificate verified as for ConnectEncrypted against
    // peerName, the host as typed. Every byte that arrived before it must
    // have been read. The outcome arrives as for ConnectEncrypted: Encrypted,
    // or Error, or Closed; no data arrives before Encrypted.
    virtual void StartEncryption(const QString &peerName) = 0;
    // Whether the peer of the connection now made is this computer (a
    // loopback address, 127.0.0.0/8 or ::1): what goes to it never crosses a
    // network. Decided from the address connected to, not from the name.
    [[nodiscard]] virtual bool PeerIsLoopback() const = 0;
    virtual void SendData(const QByteArray &data) = 0;
    // All data received and not yet read.
    [[nodiscard]] virtual QByteArray GetData() = 0;
    // The same, added at the end of buffer: a client may read it there
    // straight from its socket, into the room buffer already has, with no
    // block of its own for each read.
    virtual void ReadInto(QByteArray &buffer) { buffer.append(GetData()); }
    // What the certificate refused by the last CertificateRejected error
    // was found to be; nothing, for a client that cannot tell.
    [[nodiscard]] virtual CRefusedCertificate RefusedCertificate() const { return {}; }

Q_SIGNALS:
    void Connected();
    // The connection is encrypted and the server's certificate was accepted;
    // protocol names the TLS version, such as "TLS 1.3".
    void Encrypted(const QString &protocol);
    // Data is waiting; bytesTotal is how much.
    void DataArrival(qint64 bytesTotal);
    // A socket failure: a stable number for its kind and the system's words for it.
    void Error(int number, const QString &description);
    // The peer closed the connection. Data it sent before closing has been
    // announced by DataArrival first.
    void Closed();
};

// Stable numbers for the kinds of socket failure raised by Error.
namespace SocketErrors {
inline constexpr int ConnectionRefused = 10061;
inline constexpr int ConnectionReset = 10054;
inline constexpr int HostNotFound = 11001;
inline constexpr int TimedOut = 10060;
inline constexpr int NetworkUnreachable = 10051;
inline constexpr int AccessDenied = 10013;
inline constexpr int NoBufferSpace = 10055;
inline constexpr int AddressInUse = 10048;
inline constexpr int AddressNotAvailable = 10049;
inline constexpr int OperationNotSupported = 10045;
inline constexpr int ProxyFailure = 10070;
inline constexpr int TlsFailure = 10071;
inline constexpr int CertificateRejected = 10072;
inline constexpr int TlsUnavailable = 10073;
// What came where TLS was due is no TLS: text in place of a handshake, or
// injected into an encrypted connection.
inline constexpr int NotTls = 10074;
// The session is no longer the one whose certificate was verified: the
// certificate changed, or the server began to set the session up again.
inline constexpr int SessionChanged = 10075;
inline constexpr int WouldBlock = 10035;
inline constexpr int Unknown = 10000;
} // namespace SocketErrors
