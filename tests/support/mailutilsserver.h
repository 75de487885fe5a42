#pragma once

#include "tests/support/serverprocess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A second real POP3 server for tests: GNU Mailutils' pop3d on 127.0.0.1,
// on a free port of its own, from its own configuration in a temporary
// folder (no site-wide configuration is read), with one virtual-domain user
// whose maildir holds the messages given. It is stopped by its PID when the
// object goes (or by Stop()).
//
// pop3d keeps a maildir in the system's own line ends (LF) and sends CR LF
// on the wire, so the messages are stored with LF and the server turns them
// back into the bytes given.
class CMailutilsServer
{
public:
    CMailutilsServer() = default;
    ~CMailutilsServer();
    CMailutilsServer(const CMailutilsServer &) = delete;
    CMailutilsServer &operator=(const CMailutilsServer &) = delete;

    // Where the pop3d binary is, or empty when it is not installed.
    [[nodiscard]] static QString Binary();
    // pop3d always sets its group to "mail" and ends when it cannot, so it
    // runs only as root or with "mail" as the real or effective group. False,
    // with *why set, when this process cannot run it.
    [[nodiscard]] static bool CanRunHere(QString *why);

    // Delivers messages (each the exact bytes of one message, every line
    // ending in CR LF) into the mailbox, in order, and starts the server.
    // False, with *error set, when it could not start or when a message
    // holds a line feed without a carriage return before it, which this
    // server would send back as CR LF.
    [[nodiscard]] bool Start(const QList<QByteArray> &messages, QString *error);
    void Stop();

    [[nodiscard]] quint16 Port() const { return mPort; }
    [[nodiscard]] QString User() const { return QStringLiteral("demo@pellomar.test"); }
    [[nodiscard]] QString Password() const { return mPassword; }
    [[nodiscard]] qint64 Pid() const { return mProcess.Pid(); }
    // The messages the mailbox holds now, read back from disk, with the CR LF
    // line ends the server gives them on the wire.
    [[nodiscard]] QList<QByteArray> HeldMessages() const;

private:
    [[nodiscard]] QString Maildir() const;

    std::unique_ptr<QTemporaryDir> mDir;
    quint16 mPort = 0;
    QString mPassword;
    CServerProcess mProcess;
};
