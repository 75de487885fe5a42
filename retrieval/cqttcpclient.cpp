#include "retrieval/cqttcpclient.h"

#include "retrieval/ccertificatenames.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Any version other than 1.2 and 1.3 gets the bare name "TLS", so the text is never empty.
QString ProtocolName(QSsl::SslProtocol protocol)
{
    switch (protocol) {
    case QSsl::TlsV1_2:
        return u"TLS 1.2"_s;
    case QSsl::TlsV1_3:
        return u"TLS 1.3"_s;
    default:
        return u"TLS"_s;
    }
}

// The time is converted before it is formatted, since the quoted 'UTC' in the pattern is literal
// text and converts nothing: 14:30 at two hours ahead of UTC gives "12:30 UTC".
QString UtcTime(const QDateTime &time)
{
    return time.toUTC().toString(u"yyyy-MM-dd HH:mm 'UTC'"_s);
}

QString CertificateNames(const QSslCertificate &certificate)
{
    return ShownNameList(CCertificateNames::Of(certificate).Listed());
}

// The sentence for a certificate made out to other names than peerName.
QString WrongHostReason(const QSslCertificate &certificate, const QString &peerName)
{
    return u"The certificate is for %1, not for %2 (wrong host)."_s.arg(CertificateNames(certificate),
                                                                       ShownCertificateText(peerName));
}

// The first of the certificate's names that can be typed into the host
// field, to be offered in its place; empty where there is none. A name
// that spells the host typed (a DNS name that spells its address) is no
// other name to type.
QString TypeableName(const QSslCertificate &certificate, const QString &typed = QString())
{
    const QStringList names = CCertificateNames::Of(certificate).Listed();
    const auto typeable = std::find_if(names.cbegin(), names.cend(), [&](const QString &name) {
        return IsTypeableHostName(name) && name.compare(typed, Qt::CaseInsensitive) != 0;
    });
    return typeable == names.cend() ? QString() : *typeable;
}

// Whether a TLS failure says that what came was no TLS at all: OpenSSL
// finds no TLS version in the header of a record made of text ("+OK ...").
bool SaysNotTls(const QString &description)
{
    return description.contains(u"wrong version number"_s, Qt::CaseInsensitive);
}

} // namespace

// mSocket starts at mPlain, so Close and the other methods have a valid socket before the first
// connection.
CQtTcpClient::CQtTcpClient(QObject *parent)
    : CTcpClient(parent), mPlain(this)
{
    Watch(mPlain);
}

qint64 CQtTcpClient::RecordOverhead(qint64 bytes)
{
    // A record holds at most 16 KB, and a write may end a record early; a
    // record of TLS 1.2 takes at most 85 bytes besides its data (its
    // header, a CBC cipher's IV, SHA-384's MAC and the padding).
    constexpr qint64 kRecordBytes = 16 * 1024;
    constexpr qint64 kPerRecord = 96;
    return (2 * ((bytes + kRecordBytes - 1) / kRecordBytes) + 2) * kPerRecord;
}

CQtTcpClient::~CQtTcpClient()
{
    // The sockets outlive this object's own part by a moment; no event of
    // theirs may reach a half-destroyed client.
    mPlain.disconnect(this);
    mPlain.abort();
    if (mSecure) {
        mSecure->disconnect(this);
        mSecure->abort();
    }
}

void CQtTcpClient::Watch(QTcpSocket &socket)
{
    socket.setReadBufferSize(kMaxReadBytes);
    // POP3 goes straight to the server: never through a web proxy that the
    // environment (http_proxy) or the desktop's settings name.
    socket.setProxy(QNetworkProxy::NoProxy);
    // Only the socket of the connection now made speaks for this client.
    QTcpSocket *watched = &socket;
    connect(watched, &QTcpSocket::connected, this, [this, watched] {
        if (watched != mSocket)
            return;
        mSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Raise([this] { Q_EMIT Connected(); });
    });
    connect(watched, &QTcpSocket::readyRead, this, [this, watched] {
        // Nothing that came after the session changed is passed on.
        if (watched == mSocket && !SessionChanged())
            RaiseArrival();
    });
    connect(watched, &QTcpSocket::errorOccurred, this, [this, watched](QAbstractSocket::SocketError error) {
        if (watched == mSocket)
            OnError(error);
    });
    connect(watched, &QTcpSocket::disconnected, this, [this, watched] {
        if (watched == mSocket)
            OnDisconnected();
    });
}

QSslSocket &CQtTcpClient::SecureSocket()
{
    if (!mSecure) {
        mSecure = std::make_unique<QSslSocket>();
        Watch(*mSecure);
        QSslSocket *secure = mSecure.get();
        connect(secure, &QSslSocket::encrypted, this, [this, secure] {
            if (secure == mSocket)
                OnEncrypted(*secure);
        });
        connect(secure, &QSslSocket::encryptedBytesWritten, this, [this, secure](qint64 bytes) {
            if (secure != mSocket)
                return;
            mTlsBytesWritten += bytes;
            // What goes out while no command is written is the TLS layer's
            // own: it is looked at.
            if (!mSending)
                (void)SessionChanged();
        });
        // Not ignored, so the handshake fails after this; the reasons are
        // kept for the error that follows.
        connect(secure, &QSslSocket::sslErrors, this, [this, secure](const QList<QSslError> &errors) {
            if (secure == mSocket)
                mCertificateErrors += errors;
        });
    }
    return *mSecure;
}

CQtTcpClient::CCallScope::~CCallScope()
{
    if (--mClient.mCallDepth == 0 && !mClient.mHeld.isEmpty())
        mClient.ScheduleHeld();
}

void CQtTcpClient::Raise(std::function<void()> event)
{
    if (mCallDepth == 0 && mHeld.isEmpty()) {
        event();
        return;
    }
    mHeld.append({mConnection, std::move(event)});
    if (mCallDepth == 0)
        ScheduleHeld();
}

void CQtTcpClient::RaiseArrival()
{
    // Held arrivals are one: the first to be raised reads all there is.
    if (mArrivalHeld)
        return;
    if (mCallDepth == 0 && mHeld.isEmpty()) {
        Q_EMIT DataArrival(mSocket->bytesAvailable());
        return;
    }
    mArrivalHeld = true;
    Raise([this] {
        mArrivalHeld = false;
        if (const qint64 waiting = mSocket->bytesAvailable(); waiting > 0 && !mRefusing)
            Q_EMIT DataArrival(waiting);
    });
}

void CQtTcpClient::ScheduleHeld()
{
    if (mHeldScheduled)
        return;
    mHeldScheduled = true;
    QMetaObject::invokeMethod(this, &CQtTcpClient::RaiseHeld, Qt::QueuedConnection);
}

void CQtTcpClient::RaiseHeld()
{
    mHeldScheduled = false;
    // A handler may call into the client: what that holds is raised here
    // too, after what was held before it. A close drops what is held.
    while (!mHeld.isEmpty()) {
        const CHeldEvent event = mHeld.takeFirst();
        if (event.connection == mConnection)
            event.raise();
    }
}

void CQtTcpClient::Close()
{
    const CCallScope call(*this);
    // Our own close is not the peer's: keep disconnected from reporting it.
    mClosing = true;
    mSocket->abort();
    mClosing = false;
    ++mConnection;
    // Nothing of the connection closed is raised after this.
    mHeld.clear();
    mArrivalHeld = false;
    mRefusing = false;
    mVerified = QSslCertificate();
    mWatchingRenegotiation = false;
    mTlsBytesWritten = 0;
    mTlsBytesExplained = 0;
}

void CQtTcpClient::Connect(const QString &remoteHost, quint16 remotePort)
{
    const CCallScope call(*this);
    Close();
    // On the secure socket, so that STLS can start TLS on the connection.
    if (QSslSocket::supportsSsl())
        mSocket = &SecureSocket();
    else
        mSocket = &mPlain;
    if (mLocalPort != 0)
        mSocket->bind(QHostAddress::Any, mLocalPort);
    mSocket->connectToHost(remoteHost, mPortOverride.value_or(remotePort));
}

void CQtTcpClient::ConnectEncrypted(const QString &remoteHost, quint16 remotePort)
{
    const CCallScope call(*this);
    Close();
    if (!QSslSocket::supportsSsl()) {
        mSocket = &mPlain;
        ReportNoTls();
        return;
    }
    QSslSocket &secure = SecureSocket();
    mSocket = &secure;
    PrepareHandshake(secure, remoteHost);
    if (mLocalPort != 0)
        secure.bind(QHostAddress::Any, mLocalPort);
    // The host name given is the one the certificate must be for.
    secure.connectToHostEncrypted(remoteHost, mPortOverride.value_or(remotePort), mPeerName);
}

void CQtTcpClient::StartEncryption(const QString &peerName)
{
    const CCallScope call(*this);
    if (mSocket != mSecure.get()) {
        ReportNoTls();
        return;
    }
    PrepareHandshake(*mSecure, peerName);
    mSecure->setPeerVerifyName(mPeerName);
    mSecure->startClientEncryption();
}

// The lambda copies mConnection as it is now. If it is 4 here and Close makes it 5 before the
// timer fires, the numbers differ and nothing is raised.
void CQtTcpClient::ReportNoTls()
{
    // Reported as a failure of the connection, on the next turn of the
    // event loop like any other, unless it has been closed by then.
    QTimer::singleShot(0, this, [this, connection = mConnection] {
        if (connection == mConnection)
            Q_EMIT Error(SocketErrors::TlsUnavailable,
                         u"Qt finds no TLS library that it can use (OpenSSL 3 is needed)."_s);
    });
}

void CQtTcpClient::PrepareHandshake(QSslSocket &secure, const QString &peerName)
{
    // Faults left from an earlier handshake would otherwise be reported as reasons for this one.
    mCertificateErrors.clear();
    // A name may end in the root's dot, which the certificate's names leave
    // out; the dot stays in the name looked up.
    mPeerName = peerName.endsWith(u'.') ? peerName.chopped(1) : peerName;

    // Built afresh from the default each time, so authorities set for an earlier connection do not
    // linger once the override is withdrawn.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    if (mTrustOverride)
        configuration.setCaCertificates(*mTrustOverride);
    secure.setSslConfiguration(configuration);
}

// Without an override the answer is false until the connection is made and again once it is gone,
// so ask while connected.
bool CQtTcpClient::PeerIsLoopback() const
{
    if (mLoopbackOverride)
        return *mLoopbackOverride;
    return mSocket->state() == QAbstractSocket::ConnectedState && mSocket->peerAddress().isLoopback();
}

void CQtTcpClient::SendData(const QByteArray &data)
{
    // The flush may decrypt what has come, and QSslSocket then emits
    // readyRead from inside it: held for the event loop.
    const CCallScope call(*this);
    // Nothing goes out on a connection being refused, or once the session
    // has changed.
    if (SessionChanged())
        return;
    const qint64 before = TlsBytesMade();
    mSending = true;
    mSocket->write(data);
    // Out now, not on a later turn of the event loop: the server starts on
    // the command while the client is still busy with the last reply.
    mSocket->flush();
    mSending = false;
    if (!mWatchingRenegotiation)
        return;
    // The flush may also have answered the server's TLS layer: what this
    // write made beyond what its records can take is not the command.
    if (TlsBytesMade() - before > data.size() + RecordOverhead(data.size())) {
        RefuseRenegotiation();
        return;
    }
    mTlsBytesExplained = TlsBytesMade();
}

void CQtTcpClient::OnEncrypted(QSslSocket &secure)
{
    // Qt's own check of the name took the certificate; this one is
    // stricter (CertificateMatchesHost), and refuses it before anything is
    // read or sent over TLS.
    const QSslCertificate certificate = secure.peerCertificate();
    if (!CertificateMatchesHost(CCertificateNames::Of(certificate), mPeerName)) {
        mRefused = CRefusedCertificate{TypeableName(certificate, mPeerName), true, false, false};
        Refuse(SocketErrors::CertificateRejected, WrongHostReason(certificate, mPeerName));
        return;
    }
    mVerified = certificate;
    // TLS 1.3 cannot set the session up again; an older TLS can
    // (renegotiation), and may then present another certificate.
    mWatchingRenegotiation = secure.sessionProtocol() != QSsl::TlsV1_3;
    // The handshake's own bytes still on their way are the handshake's.
    mTlsBytesExplained = TlsBytesMade();
    Raise([this, protocol = ProtocolName(secure.sessionProtocol())] { Q_EMIT Encrypted(protocol); });
}

qint64 CQtTcpClient::TlsBytesMade() const
{
    return mSecure ? mTlsBytesWritten + mSecure->encryptedBytesToWrite() : 0;
}

bool CQtTcpClient::SessionChanged()
{
    if (mRefusing)
        return true;
    if (mVerified.isNull() || mSocket != mSecure.get())
        return false;
    if (mSecure->peerCertificate() != mVerified) {
        Refuse(SocketErrors::SessionChanged, u"The server's certificate changed during the session."_s);
        return true;
    }
    // Under TLS 1.2 the client's TLS layer sends nothing of its own once
    // the handshake is done, but to answer a server that sets the session
    // up again: the renegotiation is refused before a new certificate can
    // come.
    if (mWatchingRenegotiation && TlsBytesMade() > mTlsBytesExplained) {
        RefuseRenegotiation();
        return true;
    }
    return false;
}

void CQtTcpClient::RefuseRenegotiation()
{
    Refuse(SocketErrors::SessionChanged,
           u"The server began to set up the encryption again (TLS renegotiation), which could change its "
           "certificate."_s);
}

void CQtTcpClient::Refuse(int number, const QString &description)
{
    mRefusing = true;
    Raise([this, number, description, connection = mConnection] {
        Q_EMIT Error(number, description);
        // The connection is dropped, unless the handler has done so.
        if (connection == mConnection) {
            mClosing = true;
            mSocket->abort();
            mClosing = false;
        }
    });
}

QByteArray CQtTcpClient::GetData()
{
    const CCallScope call(*this);
    return mSocket->readAll();
}

void CQtTcpClient::ReadInto(QByteArray &buffer)
{
    const CCallScope call(*this);
    const qint64 available = mSocket->bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype held = buffer.size();
    buffer.resize(held + static_cast<qsizetype>(available));
    const qint64 read = mSocket->read(buffer.data() + held, available);
    buffer.resize(held + static_cast<qsizetype>(std::max<qint64>(read, 0)));
}

void CQtTcpClient::OnError(QAbstractSocket::SocketError error)
{
    // A close by the peer is reported by Closed, not as a failure.
    if (error == QAbstractSocket::RemoteHostClosedError || mClosing)
        return;
    if (error == QAbstractSocket::SslHandshakeFailedError && !mCertificateErrors.isEmpty()) {
        const QStringList reasons = DescribeCertificateErrors(mCertificateErrors, mPeerName);
        mRefused = SortCertificateErrors(mCertificateErrors);
        mCertificateErrors.clear();
        Raise([this, reasons] { Q_EMIT Error(SocketErrors::CertificateRejected, reasons.join(u'\n')); });
        return;
    }
    const QString description = mSocket->errorString();
    int number = ErrorNumber(error);
    if (number == SocketErrors::TlsFailure && SaysNotTls(description))
        number = SocketErrors::NotTls;
    Raise([this, number, description] { Q_EMIT Error(number, description); });
}

void CQtTcpClient::OnDisconnected()
{
    if (mClosing)
        return;
    // Data that came with the close is announced before the close itself.
    if (mSocket->bytesAvailable() > 0)
        RaiseArrival();
    Raise([this] { Q_EMIT Closed(); });
}

QStringList CQtTcpClient::DescribeCertificateErrors(const QList<QSslError> &errors, const QString &peerName)
{
    QStringList reasons;
    for (const QSslError &error : errors) {
        const QSslCertificate certificate = error.certificate();
        QString reason;
        switch (error.error()) {
        case QSslError::CertificateExpired:
            reason = certificate.isNull() ? u"The certificate has expired."_s
                                          : u"The certificate expired on %1."_s.arg(UtcTime(certificate.expiryDate()));
            break;
        case QSslError::CertificateNotYetValid:
            reason = certificate.isNull()
                       ? u"The certificate is not valid yet."_s
                       : u"The certificate is not valid before %1."_s.arg(UtcTime(certificate.effectiveDate()));
            break;
        case QSslError::HostNameMismatch:
            reason = WrongHostReason(certificate, peerName);
            break;
        case QSslError::SelfSignedCertificate:
            reason = u"The certificate is self-signed and not trusted (unknown issuer)."_s;
            break;
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        {
            const QStringList issuer = certificate.issuerInfo(QSslCertificate::CommonName);
            reason = issuer.isEmpty()
                       ? u"The certificate was issued by an authority this computer does not trust (unknown issuer)."_s
                       : u"The certificate was issued by \"%1\", an authority this computer does not trust "
                         "(unknown issuer)."_s.arg(ShownNameList(issuer));
        }
            break;
        case QSslError::CertificateRevoked:
            reason = u"The certificate has been revoked."_s;
            break;
        case QSslError::NoPeerCertificate:
            reason = u"The server sent no certificate."_s;
            break;
        default:
            reason = error.errorString();
            if (!reason.endsWith(u'.'))
                reason += u'.';
            break;
        }
        if (!reasons.contains(reason))
            reasons.append(reason);
    }
    return reasons;
}

CRefusedCertificate CQtTcpClient::SortCertificateErrors(const QList<QSslError> &errors)
{
    CRefusedCertificate refused;
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::HostNameMismatch:
            refused.wrongHost = true;
            if (refused.otherName.isEmpty())
                refused.otherName = TypeableName(error.certificate());
            break;
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
            refused.untrusted = true;
            break;
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            refused.outOfDate = true;
            break;
        default:
            break;
        }
    }
    return refused;
}

int CQtTcpClient::ErrorNumber(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return SocketErrors::ConnectionRefused;
    // OnError returns before asking for this one, so the number serves direct callers of this
    // function.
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
    // A certificate refused with known faults does not get this number from OnError, which reports
    // CertificateRejected itself.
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
    // Reached by values not listed above, such as one added by a later Qt; with no default label,
    // a compiler can warn about the enumerator left out.
    return SocketErrors::Unknown;
}
