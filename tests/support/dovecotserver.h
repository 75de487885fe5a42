#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/maildir.h"
#include "tests/support/serverprocess.h"

#include <memory>

// What Dovecot writes in its log, as Dovecot 2.3.19.1 (Debian 12) words it.
// The harness and the tests that read the log take every phrase from here,
// so that another version's wording is changed in one place.
namespace DovecotLog {
// The listener's port was taken before Dovecot could listen on it.
[[nodiscard]] inline QString PortTaken(quint16 port)
{
    return QStringLiteral("listen(127.0.0.1, %1) failed: Address already in use").arg(port);
}
// A login: "pop3-login: Login: user=<demo>, method=PLAIN, rip=..., TLS, ...".
inline constexpr char kLogin[] = "Login: user=<";
// In a login line, after the addresses: the connection was encrypted.
inline constexpr char kLoginOverTls[] = ", TLS";
// A client that left without logging in: "Disconnected (no auth attempts in 0 secs)".
inline constexpr char kNoLogin[] = "(no auth attempts in";
// ... and left during the TLS handshake: "..., TLS handshaking: ...".
inline constexpr char kInHandshake[] = "TLS handshaking";
// A session that ended with QUIT: "Disconnected: Logged out top=0/0,
// retr=1000/4123456, del=0/1000, size=4123456"; the RETR commands answered
// follow kRetr.
inline constexpr char kLoggedOut[] = "Logged out ";
inline constexpr char kRetr[] = "retr=";
} // namespace DovecotLog

// A real POP3 server for tests and benchmarks: Dovecot on 127.0.0.1, on a
// free port of its own, from its own configuration in a temporary folder,
// with one passwd-file user whose mailbox holds the messages given. It is
// stopped by its PID when the object goes (or by Stop()).
class CDovecotServer
{
public:
    struct Options {
        // The strictest settings Dovecot offers for POP3 clients: the
        // mailbox locked for the whole session, duplicate UIDLs renamed,
        // sizes computed from the files (no size in the file names, no fast
        // size lookups), fsync always (delivery fsyncs each file too), every
        // maildir entry stat()ed, no client workarounds, plaintext login only
        // on a secured connection (loopback counts as one).
        bool strict = false;
        // With both set, the server speaks TLS from the first byte (implicit
        // TLS, as on port 995) with this certificate chain and key, and
        // requires it: its plain listener is off.
        QString tlsCertificateFile;
        QString tlsKeyFile;
        // With the certificate and key set: a plain listener that offers
        // STLS (RFC 2595) instead, and a login without TLS is still taken
        // where Dovecot takes it (loopback counts as secured).
        bool startTls = false;
    };

    CDovecotServer();
    ~CDovecotServer();
    CDovecotServer(const CDovecotServer &) = delete;
    CDovecotServer &operator=(const CDovecotServer &) = delete;

    // Where the dovecot binary is, or empty when it is not installed.
    [[nodiscard]] static QString Binary();

    // Delivers messages (each the exact bytes of one message, CR LF line
    // ends) into the mailbox, in order, and starts the server. Dovecot serves
    // a maildir file that has CR LF line ends byte for byte, so the files hold
    // the bytes given. False, with *error set, when it could not start.
    [[nodiscard]] bool Start(const QList<QByteArray> &messages, QString *error, Options options);
    [[nodiscard]] bool Start(const QList<QByteArray> &messages, QString *error)
    {
        return Start(messages, error, Options{});
    }
    void Stop();
    // Delivers more messages into the running server's mailbox, after
    // those it holds; false, with *error set, when it could not.
    [[nodiscard]] bool Deliver(const QList<QByteArray> &messages, QString *error);
    // Removes the message at index (0-based, in delivery order) from the
    // mailbox, as another client's DELE would.
    [[nodiscard]] bool Remove(qsizetype index, QString *error);

    [[nodiscard]] quint16 Port() const { return mPort; }
    [[nodiscard]] QString User() const { return QStringLiteral("demo"); }
    [[nodiscard]] QString Password() const { return mPassword; }
    [[nodiscard]] qint64 Pid() const { return mProcess.Pid(); }
    // The ports the server listens on: only Port() once it has started.
    [[nodiscard]] QList<quint16> ListeningPorts() const { return mProcess.ListeningPorts(); }
    // The messages the mailbox holds now, as files read back from disk.
    [[nodiscard]] QList<QByteArray> HeldMessages() const;
    // What the server has logged so far.
    [[nodiscard]] QByteArray Log() const;
    // CPU time (user + system, seconds) used so far by the server and the
    // processes it has started, reaped or still running (see CServerProcess).
    [[nodiscard]] double CpuSeconds() const;
    // The mailbox's maildir, for a benchmark that delivers more mail while
    // the server runs (as a delivery agent does: into tmp/, then new/).
    [[nodiscard]] QString Maildir() const;

private:

    std::unique_ptr<QTemporaryDir> mDir;
    // How the mailbox was filled, for later deliveries, and how many were.
    TestMaildir::DeliveryOptions mDelivery;
    qsizetype mDelivered = 0;
    quint16 mPort = 0;
    QString mPassword;
    CServerProcess mProcess;
};
