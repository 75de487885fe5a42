#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>

// A server program run as a child process for tests and benchmarks: its
// output goes to a file, it is watched until it accepts connections on
// 127.0.0.1, and it is stopped by its PID (SIGTERM, then SIGKILL after a
// bounded wait), at the latest when the object goes. The child gets SIGTERM
// too if the process that started it dies first, so no server outlives a
// crashed test.
class CServerProcess
{
public:
    CServerProcess() = default;
    ~CServerProcess();
    CServerProcess(const CServerProcess &) = delete;
    CServerProcess &operator=(const CServerProcess &) = delete;

    // A TCP port on 127.0.0.1 that nothing listens on at the moment of asking;
    // 0 when none could be had.
    [[nodiscard]] static quint16 FreePort();
    // The last few KB of a log file, for an error message.
    [[nodiscard]] static QString LogTail(const QString &logFile);
    // A temporary folder named after prefix that a server's processes that
    // are not root may pass through, with the given sub-folders made in it;
    // null, with *error set, when it could not be made.
    [[nodiscard]] static std::unique_ptr<QTemporaryDir> MakeFolder(const QString &prefix, const QStringList &subFolders,
                                                                   QString *error);

    // Starts program with arguments, stdin from /dev/null and stdout and
    // stderr appended to logFile.
    [[nodiscard]] bool Start(const QString &program, const QStringList &arguments, const QString &logFile,
                             QString *error);

    // Waits until the process accepts connections on 127.0.0.1:port. False,
    // with *error set, when the process ends first or the time runs out.
    [[nodiscard]] bool WaitForPort(quint16 port, std::chrono::milliseconds timeout, QString *error);

    // A server that reads its port from a configuration file.
    struct Launch {
        QString name; // for the error messages
        QString program;
        QStringList arguments;
        QString outputFile;      // where its stdout and stderr go
        QStringList logFiles;    // what else it logs to, read when it ends
        // Writes the configuration for this port; false, with *error set,
        // when it cannot.
        std::function<bool(quint16 port, QString *error)> configure;
        // What the server says when this port is taken.
        std::function<QString(quint16 port)> portTaken;
    };
    // Starts the server on a free port of 127.0.0.1 and waits until it
    // accepts connections there; *port gets the port. Another process may
    // take the port between the asking and the server's bind: the server
    // then ends at once, saying so of that port, and another one is tried, a
    // few times. Any other end, a port of the configuration other than its
    // own being taken among them, is a failure, with *error set and the log's
    // end in it.
    [[nodiscard]] bool StartOnFreePort(const Launch &launch, quint16 *port, QString *error);

    // True while the process has not ended; reaps it once it has.
    [[nodiscard]] bool IsRunning();

    // SIGTERM, a bounded wait, then SIGKILL. Does nothing when not running.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

    [[nodiscard]] qint64 Pid() const { return mPid; }

    // The TCP ports the process listens on (over IPv4 or IPv6), in order.
    [[nodiscard]] QList<quint16> ListeningPorts() const;

    // CPU time (user + system, seconds) used by the process, by the children
    // it has reaped and by those still running; waits up to a second for
    // children that have ended to be reaped. After Stop, the last reading
    // taken before the process was stopped.
    [[nodiscard]] double CpuSeconds() const;

private:
    qint64 mPid = 0;
    double mLastCpuSeconds = 0;
};
