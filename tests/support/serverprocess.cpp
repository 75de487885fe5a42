/*
 * Runs one server as a forked child and learns its state from waitpid() and /proc.
 * StartOnFreePort() joins the parts: it picks a port, has the configuration written, starts the
 * program, and waits until that very process listens, trying again if the port was lost. mPid is
 * the shared state: Start() sets it, IsRunning() and Stop() clear it once the child is reaped, and
 * 0 means there is no child. CPU time can be read only while the process exists, so Stop() saves a
 * reading before it sends a signal.
 */
#include "tests/support/serverprocess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Port and address go in network byte order. Port 0, as FreePort() passes it, asks the kernel to
// choose one when binding.
sockaddr_in Loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold spaces and parentheses.
QList<QByteArray> StatFields(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    // The last parenthesis ends the name: "42 (a) b) S 7 ..." gives "S", "7" and so on.
    // simplified() drops the space before the state, which would otherwise make an empty first
    // field and shift every index.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.sliced(close + 1).simplified().split(' ');
}

// utime, stime, cutime and cstime in clock ticks, and the parent's PID.
struct ProcessTimes {
    qint64 ticks = 0;
    qint64 parent = 0;
    bool zombie = false;
    // Stays false when the process is gone or its line is too short, so that zero ticks are not
    // taken for a reading.
    bool valid = false;
};

ProcessTimes Times(qint64 pid)
{
    // After the name: state(0) ppid(1) ... utime(11) stime(12) cutime(13) cstime(14).
    const QList<QByteArray> fields = StatFields(pid);
    // Index 14 is the highest one read below, hence at least 15 fields.
    if (fields.size() < 15)
        return {};
    ProcessTimes times;
    times.zombie = fields[0] == "Z";
    times.parent = fields[1].toLongLong();
    // Times of 120, 30, 40 and 10 ticks add up to 200; the last two belong to children the process
    // has already reaped.
    for (int i = 11; i <= 14; ++i)
        times.ticks += fields[i].toLongLong();
    times.valid = true;
    return times;
}

} // namespace

CServerProcess::~CServerProcess()
{
    Stop();
}


std::unique_ptr<QTemporaryDir> CServerProcess::MakeFolder(const QString &prefix, const QStringList &subFolders,
                                                          QString *error)
{
    // The folder is deleted with the returned object, so the caller must keep that for as long as
    // the server runs. On the error paths below it goes at once.
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u'/' + prefix + u"-XXXXXX"_s);
    if (!folder->isValid()) {
        *error = u"cannot make a temporary folder: %1"_s.arg(folder->errorString());
        return nullptr;
    }
    const QString dir = folder->path();
    // QTemporaryDir gives access to the owner alone; 0711 lets other users pass through to a path
    // they know, but not list the folder.
    if (::chmod(QFile::encodeName(dir).constData(), 0711) != 0) {
        *error = u"cannot open up %1"_s.arg(dir);
        return nullptr;
    }
    for (const QString &sub : subFolders) {
        // The name is appended as it stands, so it must begin with a slash: "/mail" lands inside
        // the folder, "mail" would land beside it.
        if (!QDir().mkpath(dir + sub)) {
            *error = u"cannot make %1"_s.arg(dir + sub);
            return nullptr;
        }
    }
    return folder;
}

QString CServerProcess::LogTail(const QString &logFile)
{
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    // A log of 10000 bytes is read from byte 6000, which may be the middle of a line.
    if (size > 4000)
        file.seek(size - 4000);
    return QString::fromUtf8(file.readAll()).trimmed();
}

quint16 CServerProcess::FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    quint16 port = 0;
    // getsockname() puts the port the kernel chose into address. The socket never listens and is
    // closed before the return, so the port is not reserved; StartOnFreePort() deals with losing
    // it.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// True means only that the fork succeeded. A program that cannot be executed makes the child exit
// with 127, which shows up later in IsRunning() or WaitForPort().
bool CServerProcess::Start(const QString &program, const QStringList &arguments, const QString &logFile,
                           QString *error)
{
    // One object holds one child; an earlier one is stopped before its PID is overwritten.
    Stop();
    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a child of a threaded process are made.
    const QByteArray programBytes = QFile::encodeName(program);
    const QByteArray logBytes = QFile::encodeName(logFile);
    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(programBytes);
    for (const QString &argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    // argv points into the buffers of argumentBytes, which must stay alive and unchanged until
    // execv(). The program itself comes first and a null pointer ends the list, as execv()
    // requires.
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = u"fork failed: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The child leaves by _exit() on every failure, so it runs none of the destructors or exit
    // handlers copied from the parent.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no death signal would come; a changed
        // parent PID reveals that.
        if (::getppid() != parent)
            ::_exit(127);
        const int input = ::open("/dev/null", O_RDONLY);
        // Appending keeps the output of earlier attempts and stops stdout and stderr from
        // overwriting each other.
        const int output = ::open(logBytes.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (input < 0 || output < 0)
            ::_exit(127);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execv(programBytes.constData(), argv.data());
        ::_exit(127);
    }
    mPid = pid;
    mLastCpuSeconds = 0;
    return true;
}

bool CServerProcess::IsRunning()
{
    if (mPid <= 0)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs. Anything else means it is gone, and mPid is cleared
    // because the system may give a reaped PID to another process, which must not be signalled.
    const pid_t reaped = ::waitpid(static_cast<pid_t>(mPid), &status, WNOHANG);
    if (reaped == 0)
        return true;
    mPid = 0;
    return false;
}

bool CServerProcess::WaitForPort(quint16 port, std::chrono::milliseconds timeout, QString *error)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Checked on every turn, so a server that exits at once is reported without waiting for
        // the timeout.
        if (!IsRunning()) {
            *error = u"the server ended before it accepted connections"_s;
            return false;
        }
        // Each try takes a new socket, as one whose connect() failed cannot be relied on for
        // another.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = u"socket failed: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        const sockaddr_in address = Loopback(port);
        const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        // Another process that took the port accepts connections too: only
        // the server's own listener counts.
        if (accepted && ListeningPorts().contains(port))
            return true;
        // Tested after the attempt, so even a timeout of zero gives the server one try.
        if (std::chrono::steady_clock::now() >= deadline) {
            *error = u"nothing accepted connections on 127.0.0.1:%1 within %2 ms"_s.arg(port).arg(timeout.count());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool CServerProcess::StartOnFreePort(const Launch &launch, quint16 *port, QString *error)
{
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        *port = FreePort();
        if (*port == 0) {
            *error = u"no free port on 127.0.0.1"_s;
            return false;
        }
        // The configuration must be written before the start, because the server reads its port
        // from it. A failure here is not about the port, so it ends the attempts.
        if (!launch.configure(*port, error) || !Start(launch.program, launch.arguments, launch.outputFile, error))
            return false;
        // Kept apart from *error, so that a lost port followed by a successful attempt leaves no
        // message behind.
        QString why;
        if (WaitForPort(*port, std::chrono::seconds(20), &why))
            return true;
        // The server may still be running after a timeout; stopping it first makes the logs
        // complete and frees mPid for the next attempt.
        Stop();
        QString log = LogTail(launch.outputFile);
        for (const QString &file : launch.logFiles)
            log += u'\n' + LogTail(file);
        // The output file may still hold lines from earlier attempts, so the text looked for is
        // made from this attempt's port. It must lie within the tail that LogTail() returns, or
        // the loss counts as an ordinary failure.
        if (!log.contains(launch.portTaken(*port))) {
            *error = u"%1 did not start: %2\n%3"_s.arg(launch.name, why, log.trimmed());
            return false;
        }
    }
    *error = u"%1 did not start: each of the %2 free ports tried was taken before it could listen"_s.arg(launch.name)
                 .arg(kAttempts);
    return false;
}

void CServerProcess::Stop(std::chrono::milliseconds grace)
{
    if (!IsRunning())
        return;
    // Taken before the signal, since the /proc entry disappears once the child is reaped.
    mLastCpuSeconds = CpuSeconds();
    const auto pid = static_cast<pid_t>(mPid);
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    // Polled every 10 ms until the child is reaped. Past the deadline SIGKILL, which a process
    // cannot catch, makes the blocking wait end.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mPid = 0;
}

QList<quint16> CServerProcess::ListeningPorts() const
{
    if (mPid <= 0)
        return {};
    // The sockets the process holds, by inode ...
    QSet<QByteArray> inodes;
    const QDir fds(u"/proc/%1/fd"_s.arg(mPid));
    // QDir::System is needed because a socket's link has no real target, and Qt lists such broken
    // links only with that filter.
    const QStringList entries = fds.entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QByteArray target = QFile::encodeName(QFile::symLinkTarget(fds.filePath(entry)));
        // symLinkTarget makes the target absolute: ".../socket:[12345]".
        const qsizetype at = target.lastIndexOf("socket:[");
        // The prefix is 8 characters long and chopped(1) drops the bracket, so "socket:[12345]"
        // gives "12345".
        if (at >= 0)
            inodes.insert(target.sliced(at + 8).chopped(1));
    }
    // ... and those of them that listen: "sl local rem st ... uid timeout inode",
    // the local address as hex "ADDR:PORT", state 0A for LISTEN.
    QList<quint16> ports;
    for (const QString &table : {u"/proc/net/tcp"_s, u"/proc/net/tcp6"_s}) {
        QFile file(table);
        // A table that cannot be opened, such as tcp6 without IPv6, adds no ports.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // The inode is field 9, so a usable line has at least 10. Matching it leaves out
            // listeners of other processes.
            if (fields.size() < 10 || fields[3] != "0A" || !inodes.contains(fields[9]))
                continue;
            // "0100007F:006E" gives port 110. Separate IPv4 and IPv6 sockets on one port add it
            // twice.
            ports.append(static_cast<quint16>(fields[1].sliced(fields[1].lastIndexOf(':') + 1).toUInt(nullptr, 16)));
        }
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

double CServerProcess::CpuSeconds() const
{
    if (mPid <= 0)
        return mLastCpuSeconds;
    // A child reaped during the look would be missed or counted twice, so the
    // parent is read before and after the children and the look is made again
    // when it changed. A child that has ended but is not reaped yet shows no
    // time of its own: then wait (briefly) until the server has reaped it.
    for (int attempt = 0;; ++attempt) {
        const ProcessTimes before = Times(mPid);
        if (!before.valid)
            return mLastCpuSeconds;
        qint64 children = 0;
        bool unreaped = false;
        const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool isNumber = false;
            const qint64 pid = entry.toLongLong(&isNumber);
            if (!isNumber || pid == mPid)
                continue;
            const ProcessTimes child = Times(pid);
            // Only direct children are added; processes that vanished since the listing are passed
            // over.
            if (!child.valid || child.parent != mPid)
                continue;
            unreaped = unreaped || child.zombie;
            children += child.ticks;
        }
        const ProcessTimes after = Times(mPid);
        // If a child with 50 ticks is reaped during the look, the server's own sum goes from 200
        // to 250; the two readings differ and the look is repeated.
        const bool settled = after.valid && after.ticks == before.ticks && !unreaped;
        // After 100 repeats the latest sums are returned even if unsettled, which bounds the
        // waiting. At 100 ticks a second, 200 for the server and 50 for its children make 2.5
        // seconds.
        if (settled || attempt >= 100)
            return static_cast<double>(before.ticks + children) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        if (unreaped)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
