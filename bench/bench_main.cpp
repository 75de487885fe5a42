// The benchmark: builds each mailbox profile into a Dovecot on 127.0.0.1 and
// fetches it, round after round, with the program's own retrieval code, with
// the floor client and with the fetchers a user might pick instead; prints
// medians and ratios from this one run. The latency profiles are fetched
// over loopback and through a delay proxy with each round trip given.
//
// pellomar_bench [--runs N] [--scale F] [--profiles many,big,mixed,many2x,small,large]
//                [--delays 0,10,50] [--clients ...] [--windows 8,128,...] [--no-window]
#include "tests/support/dovecotserver.h"
#include "bench/mailgen.h"
#include "bench/median.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

volatile sig_atomic_t gStopRequested = 0;

void OnStopSignal(int)
{
    gStopRequested = 1;
}

// What one run of a client cost, read off its process.
struct Sample {
    double wall = 0;     // seconds
    double cpu = 0;      // user + system seconds, the client and the children it reaped
    double rssMiB = 0;   // peak resident set of the client process
    double serverCpu = 0;
};

// RETR commands the pipelined floor keeps outstanding: as many as mpop
// keeps, and as the dialogue keeps for a server that lists PIPELINING, so
// that the floor differs from the program only in the work it leaves out.
constexpr int kFloorWindow = 100;

struct Client {
    QString name;
    // Builds the command line for the server reached on port (its own, or a
    // delay proxy's); tmp is a fresh folder for this run.
    std::function<QStringList(const CDovecotServer &, quint16 port, const QString &tmp)> command;
    bool needsHome = false; // runs with HOME set to tmp
    // Checks the run's standard output; empty when it is right.
    std::function<QString(const QByteArray &out)> check;
};

struct Result {
    QString profile;
    QString client;
    qint64 octets = 0;
    std::vector<Sample> samples;
    QString failure;
};

double MedianOf(const Result &result, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample &sample : result.samples)
        values.push_back(sample.*field);
    return Median(values);
}

QString Sibling(const QString &name);

// Runs argv under run_measured, which times it in a small process of its own
// and kills its process group by id when `timeout` runs out. Returns the
// sample, or nothing with *failure set.
std::optional<Sample> RunOnce(const QStringList &argv, const QString &home, std::chrono::seconds timeout,
                              QByteArray *out, QString *failure)
{
    QTemporaryFile capture;
    QTemporaryFile errors;
    QTemporaryFile measured;
    if (!capture.open() || !errors.open() || !measured.open()) {
        *failure = u"no temporary file"_s;
        return std::nullopt;
    }
    QStringList full{Sibling(u"run_measured"_s), measured.fileName(), QString::number(timeout.count())};
    full += argv;
    std::vector<QByteArray> args;
    for (const QString &arg : std::as_const(full))
        args.push_back(arg.toLocal8Bit());
    std::vector<char *> cargv;
    for (QByteArray &arg : args)
        cargv.push_back(arg.data());
    cargv.push_back(nullptr);

    std::vector<QByteArray> env;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!home.isEmpty() && (entry.startsWith("HOME=") || entry.startsWith("FETCHMAILHOME=")))
            continue;
        env.push_back(entry);
    }
    if (!home.isEmpty()) {
        env.push_back("HOME=" + home.toLocal8Bit());
        env.push_back("FETCHMAILHOME=" + home.toLocal8Bit());
    }
    std::vector<char *> cenv;
    for (QByteArray &entry : env)
        cenv.push_back(entry.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, capture.handle(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.handle(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *failure = u"cannot start %1"_s.arg(full.first());
        return std::nullopt;
    }
    // run_measured ends by itself; this bound is only for a runner that hangs.
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (clock.elapsed() > std::chrono::milliseconds(timeout + std::chrono::seconds(10)).count()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    capture.seek(0);
    *out = capture.readAll();
    const QList<QByteArray> fields = measured.readAll().trimmed().split(' ');
    if (fields.size() != 4) {
        *failure = u"run_measured failed"_s;
        return std::nullopt;
    }
    Sample sample;
    sample.wall = fields[0].toDouble();
    sample.cpu = fields[1].toDouble();
    sample.rssMiB = fields[2].toDouble() / 1024.0;
    const int code = fields[3].toInt();
    if (code != 0) {
        errors.seek(0);
        const QString tail = QString::fromLocal8Bit(errors.readAll().right(400)).simplified();
        *failure = (code < 0 ? u"killed or timed out"_s : u"exit status %1"_s.arg(code)) +
                   (tail.isEmpty() ? QString() : u": "_s + tail);
        return std::nullopt;
    }
    return sample;
}

QString Tool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

QString Sibling(const QString &name)
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    return QFile::exists(path) ? path : QString();
}

// "messages=N" in the output, the way the floor and our client report it.
std::function<QString(const QByteArray &)> ExpectMessages(int count)
{
    return [count](const QByteArray &out) -> QString {
        const QByteArray wanted = "messages=" + QByteArray::number(count) + ' ';
        return out.startsWith(wanted) ? QString() : u"unexpected output: %1"_s.arg(QString::fromLocal8Bit(out.trimmed()));
    };
}

// windows: more windows for the pipelined floor, each a client of its own
// ("floor-w16") wherever floor-pipelined runs.
QList<Client> Clients(const QStringList &wanted, int count, const QList<int> &windows)
{
    QList<Client> clients;
    const QString floor = Sibling(u"floor_client"_s);
    const QString ours = Sibling(u"fetch_pellomar"_s);
    // The floor's forms: serial, keeping what it reads, pipelined, and
    // pipelined with each window asked for.
    QList<std::pair<QString, QStringList>> floors{
        {u"floor"_s, {}},
        {u"floor-keep"_s, {u"keep"_s}},
        {u"floor-pipelined"_s, {u"window=%1"_s.arg(kFloorWindow)}},
    };
    for (const int window : windows)
        floors.append({u"floor-w%1"_s.arg(window), {u"window=%1"_s.arg(window)}});
    for (const auto &[name, extra] : floors) {
        const bool wantedHere = name.startsWith(u"floor-w"_s) ? wanted.contains(u"floor-pipelined"_s) : wanted.contains(name);
        if (!wantedHere || floor.isEmpty())
            continue;
        clients.append({name,
                        [floor, extra](const CDovecotServer &s, quint16 port, const QString &) {
                            return QStringList{floor, QString::number(port), s.User(), s.Password()} + extra;
                        },
                        false, ExpectMessages(count)});
    }
    if (wanted.contains(u"pellomar"_s) && !ours.isEmpty()) {
        clients.append({u"pellomar"_s,
                        [ours](const CDovecotServer &s, quint16 port, const QString &) {
                            return QStringList{ours, QString::number(port), s.User(), s.Password()};
                        },
                        false, ExpectMessages(count)});
    }
    const QString mpop = Tool(u"mpop"_s);
    for (const bool pipelined : {false, true}) {
        const QString name = pipelined ? u"mpop-pipelined"_s : u"mpop-serial"_s;
        if (!wanted.contains(name) || mpop.isEmpty())
            continue;
        clients.append({name,
                        [mpop, pipelined](const CDovecotServer &s, quint16 port, const QString &tmp) {
                            QFile::remove(tmp + u"/mbox"_s);
                            QFile mbox(tmp + u"/mbox"_s);
                            (void)mbox.open(QIODevice::WriteOnly);
                            mbox.close();
                            return QStringList{mpop,
                                               u"--host=127.0.0.1"_s,
                                               u"--port=%1"_s.arg(port),
                                               u"--tls=off"_s,
                                               u"--auth=user"_s,
                                               u"--user=%1"_s.arg(s.User()),
                                               u"--passwordeval=echo %1"_s.arg(s.Password()),
                                               u"--keep=on"_s,
                                               u"--only-new=off"_s,
                                               u"--received-header=off"_s,
                                               u"--uidls-file=%1/uidls"_s.arg(tmp),
                                               u"--delivery=mbox,%1/mbox"_s.arg(tmp),
                                               pipelined ? u"--pipelining=on"_s : u"--pipelining=off"_s,
                                               u"--timeout=120"_s,
                                               u"-q"_s};
                        },
                        true, nullptr});
    }
    const QString fetchmail = Tool(u"fetchmail"_s);
    if (wanted.contains(u"fetchmail"_s) && !fetchmail.isEmpty()) {
        clients.append({u"fetchmail"_s,
                        [fetchmail](const CDovecotServer &s, quint16 port, const QString &tmp) {
                            const QString rc = tmp + u"/fetchmailrc"_s;
                            QFile file(rc);
                            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                                file.write(u"set no syslog\n"
                                           "poll 127.0.0.1 service %1 protocol POP3 auth password timeout 120\n"
                                           "  user \"%2\" there with password \"%3\" is \"%4\" here\n"
                                           "  keep fetchall no rewrite sslproto \"\" mda \"cat >/dev/null\"\n"_s
                                               .arg(port)
                                               .arg(s.User(), s.Password(), qEnvironmentVariable("USER", u"root"_s))
                                               .toUtf8());
                                file.close();
                                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                            }
                            return QStringList{fetchmail, u"-f"_s, rc, u"-N"_s, u"-d0"_s, u"-s"_s,
                                               u"--pidfile"_s, tmp + u"/fetchmail.pid"_s};
                        },
                        true, nullptr});
    }
    const QString curl = Tool(u"curl"_s);
    if (wanted.contains(u"curl"_s) && !curl.isEmpty()) {
        clients.append({u"curl"_s,
                        [curl, count](const CDovecotServer &s, quint16 port, const QString &tmp) {
                            // Every message in one invocation, so curl keeps its connection.
                            const QString config = tmp + u"/curl.conf"_s;
                            QFile file(config);
                            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                                QByteArray text = "silent\nshow-error\nmax-time = 110\nuser = \"" + s.User().toUtf8() + ':' +
                                                  s.Password().toUtf8() + "\"\n";
                                const QByteArray base = "pop3://127.0.0.1:" + QByteArray::number(port) + '/';
                                for (int i = 1; i <= count; ++i)
                                    text += "url = \"" + base + QByteArray::number(i) + "\"\noutput = \"/dev/null\"\n";
                                file.write(text);
                                file.close();
                            }
                            return QStringList{curl, u"-K"_s, config};
                        },
                        false, nullptr});
    }
    return clients;
}

struct ProfileRun {
    QString name;
    QStringList clients;      // over loopback
    QList<int> delays{0};     // round trips in ms; 0 is loopback
    QStringList delayClients; // through the delay proxy
};

// The name a profile's rows carry: "small" over loopback, "small@10ms" through the proxy.
QString Label(const QString &profile, int delayMs)
{
    return delayMs == 0 ? profile : u"%1@%2ms"_s.arg(profile).arg(delayMs);
}

void PrintRow(const Result &r)
{
    if (!r.failure.isEmpty() && r.samples.empty()) {
        std::printf("  %-10s %-15s  failed: %s\n", qPrintable(r.profile), qPrintable(r.client), qPrintable(r.failure));
        return;
    }
    const double wall = MedianOf(r, &Sample::wall);
    const double cpu = MedianOf(r, &Sample::cpu);
    const double rss = MedianOf(r, &Sample::rssMiB);
    const double server = MedianOf(r, &Sample::serverCpu);
    const double mbps = wall > 0 ? static_cast<double>(r.octets) / 1e6 / wall : 0;
    const double perOctet = rss * 1024 * 1024 / static_cast<double>(r.octets);
    std::printf("  %-10s %-15s %9.3f %9.3f %10.1f %9.1f %9.2f %10.3f %4zu%s\n", qPrintable(r.profile),
                qPrintable(r.client), wall, cpu, rss, mbps, perOctet, server, r.samples.size(),
                r.failure.isEmpty() ? "" : qPrintable(u"  ("_s + r.failure + u')'));
}

const Result *Find(const std::vector<Result> &results, const QString &profile, const QString &client)
{
    for (const Result &r : results) {
        if (r.profile == profile && r.client == client && !r.samples.empty())
            return &r;
    }
    return nullptr;
}

} // namespace

// The server and the clients on CPUs of their own. On one machine, a
// wake-up over loopback tends to put the woken process on the waker's CPU,
// so a client that works on a message after sending its next command would
// hold up the server that is to answer it: a cost a server on another
// machine never sees. Every client gets the same split.
struct CpuSplit {
    cpu_set_t server;
    cpu_set_t clients;
    int serverCount = 0;
    int clientCount = 0;
};

std::optional<CpuSplit> SplitCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return std::nullopt;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    }
    if (cpus.size() < 2)
        return std::nullopt;
    CpuSplit split;
    CPU_ZERO(&split.server);
    CPU_ZERO(&split.clients);
    const std::size_t half = cpus.size() / 2;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        if (i < half) {
            CPU_SET(cpus[i], &split.server);
            ++split.serverCount;
        } else {
            CPU_SET(cpus[i], &split.clients);
            ++split.clientCount;
        }
    }
    return split;
}

// Pins root and every process below it; the processes it starts later inherit the set.
void PinProcessTree(pid_t root, const cpu_set_t &cpus)
{
    QHash<pid_t, QList<pid_t>> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The parent's PID is the second field after the command's closing parenthesis.
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children[static_cast<pid_t>(fields[1].toInt())].append(pid);
    }
    QList<pid_t> pending{root};
    for (int visited = 0; !pending.isEmpty() && visited < 10000; ++visited) {
        const pid_t pid = pending.takeLast();
        sched_setaffinity(pid, sizeof cpus, &cpus);
        pending.append(children.value(pid));
    }
}

// The delay proxy (delay_proxy.cpp) in front of a server, for one round trip.
// It runs on the server's CPUs: the link's work is not the client's. Stopped
// by its PID; it also ends by itself after its lifetime or with this process.
class CDelayProxy
{
public:
    ~CDelayProxy() { Stop(); }

    bool Start(quint16 serverPort, int roundTripMs, std::chrono::seconds lifetime, const cpu_set_t *cpus, QString *error)
    {
        const QString program = Sibling(u"delay_proxy"_s);
        if (program.isEmpty()) {
            *error = u"delay_proxy is not built"_s;
            return false;
        }
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.start(program, {QString::number(serverPort), QString::number(roundTripMs), QString::number(lifetime.count())});
        if (!mProcess.waitForStarted(5000)) {
            *error = u"delay_proxy did not start"_s;
            return false;
        }
        if (cpus)
            sched_setaffinity(static_cast<pid_t>(mProcess.processId()), sizeof *cpus, cpus);
        // Its first line is "port=N".
        for (int tries = 0; tries < 50 && !mProcess.canReadLine(); ++tries)
            mProcess.waitForReadyRead(100);
        const QByteArray line = mProcess.readLine().trimmed();
        mPort = line.startsWith("port=") ? static_cast<quint16>(line.mid(5).toUInt()) : 0;
        if (mPort == 0) {
            *error = u"delay_proxy gave no port"_s;
            Stop();
            return false;
        }
        return true;
    }

    [[nodiscard]] quint16 Port() const { return mPort; }
    [[nodiscard]] qint64 Pid() const { return mProcess.processId(); }

    void Stop()
    {
        if (mProcess.state() == QProcess::NotRunning)
            return;
        kill(static_cast<pid_t>(mProcess.processId()), SIGKILL);
        mProcess.waitForFinished(5000);
    }

private:
    QProcess mProcess;
    quint16 mPort = 0;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(u"runs"_s, u"Timed runs per client (at least 5 for the table)."_s, u"n"_s, u"5"_s);
    const QCommandLineOption scaleOption(u"scale"_s, u"Scale every profile's size (1 for the real figures)."_s, u"f"_s, u"1"_s);
    const QCommandLineOption profilesOption(u"profiles"_s, u"Profiles to run."_s, u"list"_s,
                                            u"many,big,mixed,many2x,small,large"_s);
    const QCommandLineOption delaysOption(u"delays"_s, u"Round trips in ms for small and large (0 is loopback)."_s,
                                          u"list"_s, u"0,10,50"_s);
    const QCommandLineOption clientsOption(u"clients"_s, u"Clients to run (where the profile runs them)."_s, u"list"_s,
                                           u"floor,floor-keep,floor-pipelined,pellomar,mpop-serial,mpop-pipelined,fetchmail,curl"_s);
    const QCommandLineOption windowsOption(u"windows"_s, u"More windows for the pipelined floor (e.g. 1,8,32,128), to choose one."_s,
                                           u"list"_s);
    const QCommandLineOption noWindowOption(u"no-window"_s, u"Skip the window timings."_s);
    const QCommandLineOption serveOption(u"serve"_s, u"Only serve the first profile for this many seconds (for profiling by hand)."_s, u"seconds"_s);
    const QCommandLineOption noPinOption(u"no-pin"_s, u"Let the server and the clients share all CPUs."_s);
    parser.addOptions({runsOption, scaleOption, profilesOption, delaysOption, clientsOption, windowsOption, noWindowOption,
                       serveOption, noPinOption});
    parser.process(app);

    const int runs = std::clamp(parser.value(runsOption).toInt(), 1, 50);
    const double scale = std::clamp(parser.value(scaleOption).toDouble(), 0.001, 1.0);
    const QStringList profiles = parser.value(profilesOption).split(u',', Qt::SkipEmptyParts);
    const QStringList wantedClients = parser.value(clientsOption).split(u',', Qt::SkipEmptyParts);
    QList<int> delays;
    for (const QString &delay : parser.value(delaysOption).split(u',', Qt::SkipEmptyParts))
        delays.append(std::clamp(delay.toInt(), 0, 1000));
    QList<int> windows;
    for (const QString &window : parser.value(windowsOption).split(u',', Qt::SkipEmptyParts)) {
        const int w = std::clamp(window.toInt(), 1, 1000);
        if (w != kFloorWindow && !windows.contains(w))
            windows.append(w);
    }

    if (CDovecotServer::Binary().isEmpty()) {
        std::fprintf(stderr, "Dovecot is not installed (dovecot-core, dovecot-pop3d).\n");
        return 1;
    }

    const std::optional<CpuSplit> split = parser.isSet(noPinOption) ? std::nullopt : SplitCpus();
    if (split) {
        // This process and every client it starts run on the clients' half.
        sched_setaffinity(0, sizeof split->clients, &split->clients);
        std::fprintf(stderr, "CPUs: %d for Dovecot, %d for the clients (--no-pin to share them)\n",
                     split->serverCount, split->clientCount);
    }

    QElapsedTimer total;
    total.start();
    const QStringList everyone = wantedClients;
    const QStringList ownOnly = QStringList{u"floor"_s, u"floor-keep"_s, u"floor-pipelined"_s, u"pellomar"_s};
    // Through a delay every serial client takes a round trip per message
    // (52 s for `small` at 50 ms): only the pipelined ones and ours go there.
    const QStringList overDelay = QStringList{u"floor-pipelined"_s, u"pellomar"_s, u"mpop-pipelined"_s};
    const int manyCount = std::max(10, static_cast<int>(10000 * scale));
    std::vector<ProfileRun> plan;
    for (const QString &p : profiles) {
        if (p == u"many"_s || p == u"big"_s)
            plan.push_back({p, everyone, {0}, {}});
        else if (p == u"mixed"_s || p == u"many2x"_s)
            plan.push_back({p, ownOnly, {0}, {}});
        else if ((p == u"small"_s || p == u"large"_s) && !delays.isEmpty())
            plan.push_back({p, everyone, delays, overDelay});
    }

    std::vector<Result> results;
    for (const ProfileRun &run : plan) {
        QElapsedTimer made;
        made.start();
        // small: 1,000 messages of about 4 KB; large: 200 of about 100 KB.
        const auto scaled = [scale](int count) { return std::max(10, static_cast<int>(count * scale)); };
        MailGen::Profile profile = run.name == u"many"_s     ? MailGen::Many(manyCount)
                                   : run.name == u"many2x"_s ? MailGen::Many(2 * manyCount)
                                   : run.name == u"big"_s    ? MailGen::Big(static_cast<qint64>(50.0 * 1024 * 1024 * scale))
                                   : run.name == u"small"_s  ? MailGen::Sized(run.name, scaled(1000), 3600, 5000, 4)
                                   : run.name == u"large"_s  ? MailGen::Sized(run.name, scaled(200), 90 * 1024, 110 * 1024, 5)
                                                             : MailGen::Mixed(static_cast<qint64>(200.0 * 1024 * 1024 * scale));
        profile.name = run.name;
        const int count = static_cast<int>(profile.messages.size());
        CDovecotServer server;
        QString error;
        if (!server.Start(profile.messages, &error)) {
            std::fprintf(stderr, "%s: Dovecot did not start: %s\n", qPrintable(run.name), qPrintable(error));
            return 1;
        }
        if (split)
            PinProcessTree(static_cast<pid_t>(server.Pid()), split->server);
        profile.messages.clear();
        profile.messages.squeeze();
        std::fprintf(stderr, "%s: %d messages, %.1f MB, ready in %.1f s (Dovecot pid %lld, port %u)\n",
                     qPrintable(run.name), count, static_cast<double>(profile.octets) / 1e6,
                     static_cast<double>(made.elapsed()) / 1000, static_cast<long long>(server.Pid()), server.Port());

        // A first pass of the floor lets Dovecot build its index and fills the page cache.
        if (const QString floor = Sibling(u"floor_client"_s); !floor.isEmpty()) {
            QByteArray out;
            QString failure;
            (void)RunOnce({floor, QString::number(server.Port()), server.User(), server.Password()}, {},
                          std::chrono::seconds(120), &out, &failure);
        }

        if (parser.isSet(serveOption)) {
            const int seconds = std::clamp(parser.value(serveOption).toInt(), 1, 3600);
            std::printf("port=%u user=%s password=%s\n", server.Port(), qPrintable(server.User()), qPrintable(server.Password()));
            // A proxy for each round trip asked for, for as long as the server runs.
            std::vector<std::unique_ptr<CDelayProxy>> proxies;
            for (const int delay : run.delays) {
                if (delay == 0)
                    continue;
                auto proxy = std::make_unique<CDelayProxy>();
                if (proxy->Start(server.Port(), delay, std::chrono::seconds(seconds + 10), split ? &split->server : nullptr, &error))
                    std::printf("port=%u for a round trip of %d ms (delay_proxy pid %lld)\n", proxy->Port(), delay,
                                static_cast<long long>(proxy->Pid()));
                else
                    std::fprintf(stderr, "%s\n", qPrintable(error));
                proxies.push_back(std::move(proxy));
            }
            std::fflush(stdout);
            // Until the time is up or a SIGINT or SIGTERM comes; then Dovecot
            // and the proxies are stopped by their PIDs.
            signal(SIGINT, OnStopSignal);
            signal(SIGTERM, OnStopSignal);
            for (int tenth = 0; tenth < seconds * 10 && !gStopRequested; ++tenth)
                QThread::msleep(100);
            proxies.clear();
            server.Stop();
            return 0;
        }

        // The fetchers deliver into a folder in memory where there is one, so
        // that a disk's syncs are not what they are timed on.
        QTemporaryDir tmp(QFileInfo(u"/dev/shm"_s).isWritable() ? u"/dev/shm/pellomar_bench-XXXXXX"_s
                                                                 : QDir::tempPath() + u"/pellomar_bench-XXXXXX"_s);
        for (const int delay : run.delays) {
            QStringList names = delay == 0 ? run.clients : run.delayClients;
            names.removeIf([&](const QString &name) { return !wantedClients.contains(name); });
            const QList<Client> clients = Clients(names, count, windows);
            const QString label = Label(run.name, delay);
            std::vector<Result> here;
            for (const Client &client : clients)
                here.push_back({label, client.name, profile.octets, {}, {}});

            CDelayProxy proxy;
            quint16 port = server.Port();
            if (delay > 0) {
                // Bounded by the most the rounds can take, each run being bounded.
                const auto lifetime = std::chrono::seconds(60 + 130 * runs * std::max<qsizetype>(1, clients.size()));
                if (!proxy.Start(server.Port(), delay, lifetime, split ? &split->server : nullptr, &error)) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(label), qPrintable(error));
                    continue;
                }
                port = proxy.Port();
                std::fprintf(stderr, "%s: through delay_proxy pid %lld, port %u\n", qPrintable(label),
                             static_cast<long long>(proxy.Pid()), port);
            }
            for (int round = 0; round < runs; ++round) {
                for (qsizetype c = 0; c < clients.size(); ++c) {
                    const Client &client = clients[c];
                    Result &result = here[static_cast<std::size_t>(c)];
                    if (!result.failure.isEmpty())
                        continue;
                    const QStringList command = client.command(server, port, tmp.path());
                    const double serverBefore = server.CpuSeconds();
                    QByteArray out;
                    QString failure;
                    std::optional<Sample> sample = RunOnce(command, client.needsHome ? tmp.path() : QString(),
                                                           std::chrono::seconds(120), &out, &failure);
                    if (sample && client.check)
                        failure = client.check(out);
                    if (!sample || !failure.isEmpty()) {
                        result.failure = failure;
                        std::fprintf(stderr, "  %s %s: %s\n", qPrintable(label), qPrintable(client.name), qPrintable(failure));
                        continue;
                    }
                    // Dovecot reaps its per-connection process a moment after the client goes.
                    QThread::msleep(30);
                    sample->serverCpu = server.CpuSeconds() - serverBefore;
                    result.samples.push_back(*sample);
                    QFile::remove(tmp.path() + u"/mbox"_s);
                }
                std::fprintf(stderr, "  %s: round %d of %d done (%.0f s in all)\n", qPrintable(label), round + 1, runs,
                             static_cast<double>(total.elapsed()) / 1000);
            }
            proxy.Stop();
            results.insert(results.end(), here.begin(), here.end());
        }
        server.Stop();
    }

    std::printf("\nRetrieval, medians of %d runs (Dovecot on 127.0.0.1; wall and CPU of the client process)\n", runs);
    std::printf("  %-10s %-15s %9s %9s %10s %9s %9s %10s %4s\n", "profile", "client", "wall s", "cpu s", "peak MiB",
                "MB/s", "RSS/oct", "dovecot s", "runs");
    for (const Result &r : results)
        PrintRow(r);

    QStringList labels;
    for (const Result &r : results) {
        if (!labels.contains(r.profile))
            labels.append(r.profile);
    }
    std::printf("\nRatios of medians (pellomar / other; wall time)\n");
    for (const QString &p : std::as_const(labels)) {
        const Result *ours = Find(results, p, u"pellomar"_s);
        if (!ours)
            continue;
        const double oursWall = MedianOf(*ours, &Sample::wall);
        for (const Result &r : results) {
            if (r.profile != p || r.client == u"pellomar"_s || r.samples.empty())
                continue;
            const double other = MedianOf(r, &Sample::wall);
            std::printf("  %-10s pellomar / %-15s %6.3f\n", qPrintable(p), qPrintable(r.client), oursWall / other);
        }
    }

    // The targets, each a ratio of this run's medians.
    struct Target {
        QString profile; // empty: every profile that ran both
        QString other;
        double most;
    };
    const QList<Target> targets{
        {{}, u"mpop-pipelined"_s, 1.0},
        {{}, u"floor-pipelined"_s, 1.5},
        {u"big"_s, u"floor"_s, 1.03},
    };
    std::printf("\nTargets (pellomar / other, wall time)\n");
    for (const Target &target : targets) {
        for (const QString &p : std::as_const(labels)) {
            if (!target.profile.isEmpty() && p != target.profile)
                continue;
            const Result *ours = Find(results, p, u"pellomar"_s);
            const Result *other = Find(results, p, target.other);
            if (!ours || !other)
                continue;
            const double ratio = MedianOf(*ours, &Sample::wall) / MedianOf(*other, &Sample::wall);
            std::printf("  %-10s pellomar / %-15s %6.3f  at most %.2f: %s\n", qPrintable(p), qPrintable(target.other),
                        ratio, target.most, ratio <= target.most ? "met" : "MISSED");
        }
    }
    const Result *many = Find(results, u"many"_s, u"pellomar"_s);
    const Result *many2 = Find(results, u"many2x"_s, u"pellomar"_s);
    const Result *floor1 = Find(results, u"many"_s, u"floor"_s);
    const Result *floor2 = Find(results, u"many2x"_s, u"floor"_s);
    if (many && many2) {
        std::printf("\nLinearity (many2x / many, wall): pellomar %.3f", MedianOf(*many2, &Sample::wall) / MedianOf(*many, &Sample::wall));
        if (floor1 && floor2)
            std::printf(", floor %.3f", MedianOf(*floor2, &Sample::wall) / MedianOf(*floor1, &Sample::wall));
        std::printf("\n");
    }
    std::fflush(stdout);

    if (!parser.isSet(noWindowOption)) {
        const QString window = Sibling(u"window_bench"_s);
        if (window.isEmpty()) {
            std::printf("\nWindow timings: window_bench is not built.\n");
        } else {
            std::fflush(stdout);
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
            process.setProcessEnvironment(env);
            process.start(window, {u"--scale"_s, QString::number(scale), u"--runs"_s, QString::number(runs)});
            if (!process.waitForFinished(300000)) {
                process.kill();
                process.waitForFinished();
                std::printf("window_bench: no end after 5 minutes\n");
            }
        }
    }
    std::printf("\nWhole benchmark: %.0f s\n", static_cast<double>(total.elapsed()) / 1000);
    return 0;
}
