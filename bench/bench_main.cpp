// The benchmark: builds each mailbox profile into a Dovecot on 127.0.0.1 and
// fetches it, round after round, with the program's own retrieval code, with
// the floor client and with the fetchers a user might pick instead; prints
// medians and ratios from this one run. The latency profiles are fetched
// over loopback and through a delay proxy with each round trip given, in
// the clear, over TLS from the first byte (pop3s://) and over STLS.
//
// pellomar_bench [--runs N] [--scale F] [--quick]
//                [--profiles many,big,mixed,many2x,small,large,many+10,hundredk]
//                [--delays 0,10,50] [--connections plain,pop3s,stls]
//                [--clients ...] [--windows 8,128,...] [--no-window] [--markdown FILE]
#include "tests/support/dovecotserver.h"
#include "tests/support/testcertificates.h"
#include "bench/mailboxdigest.h"
#include "bench/mailgen.h"
#include "bench/median.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDate>
#include <QHash>
#include <QLocale>
#include <QProcess>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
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
    // The program's clients: the check's own time, from its start (or the
    // key that started it) until it ended; -1 for the others.
    double check = -1;
};

// RETR commands the pipelined floor keeps outstanding: its own window, as
// many as a client needs to keep a link of 50 ms busy with messages of a
// few KB, and no figure of the program's. The program is measured against
// what a client with this window does.
constexpr int kFloorWindow = 1000;

// How the clients reach the server.
enum class Conn { Plain, Pop3s, Stls };

QString ConnName(Conn conn)
{
    return conn == Conn::Plain ? u"plain"_s : conn == Conn::Pop3s ? u"pop3s"_s : u"stls"_s;
}

// The name the certificate is for; it resolves to 127.0.0.1 (/etc/hosts).
constexpr char16_t kTlsName[] = u"localhost";

// Where and how one row's clients reach the server.
struct Link {
    Conn conn = Conn::Plain;
    quint16 port = 0;   // the server's, or a delay proxy's in front of it
    int delayMs = 0;
    QString caFile;     // the authority the TLS clients trust, alone
    QString cipher;     // what the program negotiates (OpenSSL's name); the floor and mpop are held to it
    QString group;      // the key exchange's group the program negotiates ("P-384"), likewise
    QString expectFile; // the mailbox's digest, for the program's clients
    QString maildir;    // the server's maildir, for the second check
    qint64 serverPid = 0;
};

struct Client {
    using Command = std::function<QStringList(const CDovecotServer &, const Link &, const QString &tmp)>;
    using Check = std::function<QString(const QByteArray &out)>;
    Client(QString name_, Command command_, bool needsHome_, Check check_)
        : name(std::move(name_)), command(std::move(command_)), needsHome(needsHome_), check(std::move(check_))
    {
    }

    QString name;
    // Builds the command line for the row's link; tmp is a folder of this
    // profile's, kept for its rows.
    Command command;
    bool needsHome = false; // runs with HOME set to tmp
    // Checks the run's standard output; empty when it is right.
    Check check;
    // fetch_pellomar or window_check: a line of figures, the held messages
    // compared with the mailbox (exit status 3 when one is lost), and the
    // check's own time.
    bool ours = false;
    // The row's time is the check's own (Sample::check), not the process's.
    bool ownTime = false;
    // Around each run: before it, after it; each returns why the run
    // fails, or nothing.
    std::function<QString(const Link &, const QString &tmp)> before;
    std::function<QString(const Link &, const QString &tmp)> after;
};

struct Result {
    QString profile; // the row's label
    QString client;
    qint64 octets = 0;
    std::vector<Sample> samples;
    QString failure;
    // Runs that held less than the mailbox, or held a message in another's place.
    int lostRuns = 0;
    QString lost; // the first such run's figures
    QString tls;  // what the client reported of its TLS
    // The program's clients: the fewest messages a run held in their place,
    // of how many (the last check's, with two); -1 before a run.
    int fewestInPlace = -1;
    int fewestHeld = -1;
    int expected = 0;
};

double MedianOf(const Result &result, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample &sample : result.samples)
        values.push_back(sample.*field);
    return Median(values);
}

// The row's time: the check's own for the program's clients where it is
// compared with the other's own, the process's wall time otherwise.
double TimeOf(const Result &result, bool own)
{
    return own && !result.samples.empty() && result.samples.front().check >= 0 ? MedianOf(result, &Sample::check)
                                                                                : MedianOf(result, &Sample::wall);
}

QString Sibling(const QString &name);

// Runs argv under run_measured, which times it in a small process of its own
// and kills its process group by id when `timeout` runs out. Returns the
// sample whenever the run was measured, with *code its exit status (-1 for
// a signal or a time-out) and *failure set when it is not 0; nothing when
// it was not measured.
std::optional<Sample> RunOnce(const QStringList &argv, const QString &home, std::chrono::seconds timeout,
                              QByteArray *out, int *code, QString *failure)
{
    *code = -1;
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
    *code = fields[3].toInt();
    if (*code != 0) {
        errors.seek(0);
        const QString tail = QString::fromLocal8Bit(errors.readAll().right(400)).simplified();
        *failure = (*code < 0 ? u"killed or timed out"_s : u"exit status %1"_s.arg(*code)) +
                   (tail.isEmpty() ? QString() : u": "_s + tail);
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

// The name=value fields of a line of figures; a value may be in double
// quotes, with spaces.
QHash<QString, QString> Figures(const QByteArray &out)
{
    QHash<QString, QString> figures;
    const QString line = QString::fromLocal8Bit(out.left(out.indexOf('\n')));
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == u' ')
            ++i;
        const qsizetype equals = line.indexOf(u'=', i);
        if (equals < 0)
            break;
        const QString name = line.mid(i, equals - i);
        qsizetype end = 0;
        QString value;
        if (equals + 1 < line.size() && line[equals + 1] == u'"') {
            end = line.indexOf(u'"', equals + 2);
            if (end < 0)
                end = line.size();
            value = line.mid(equals + 2, end - equals - 2);
            ++end;
        } else {
            end = line.indexOf(u' ', equals + 1);
            if (end < 0)
                end = line.size();
            value = line.mid(equals + 1, end - equals - 1);
        }
        figures.insert(name, value);
        i = end;
    }
    return figures;
}

// What a run of the program's clients held, in a few words.
QString Held(const QHash<QString, QString> &f, const QString &prefix = {})
{
    return u"held %1, %2 in place, of %3 (STAT %4); \"%5\""_s.arg(
        f.value(prefix + u"held"_s), f.value(prefix + u"in_place"_s), f.value(prefix + u"expected"_s),
        f.value(prefix + u"announced"_s), f.value(prefix + u"status"_s));
}

// "messages=N" in the output, the way the floor reports it.
std::function<QString(const QByteArray &)> ExpectMessages(int count)
{
    return [count](const QByteArray &out) -> QString {
        const QByteArray wanted = "messages=" + QByteArray::number(count) + ' ';
        return out.startsWith(wanted) ? QString()
                                      : u"unexpected output: %1"_s.arg(QString::fromLocal8Bit(out.trimmed()));
    };
}

// GnuTLS's priorities for the one cipher OpenSSL names so (TLS 1.3 suites
// and the AEAD ciphers of TLS 1.2), and the one group of the key exchange
// where it is given; empty for another cipher, which leaves mpop its
// default.
QString GnutlsPriorities(const QString &cipher, const QString &group)
{
    const QString version = cipher.startsWith(u"TLS_"_s) ? u"+VERS-TLS1.3"_s : u"+VERS-TLS1.2"_s;
    QString name;
    if (cipher.contains(u"AES_256_GCM"_s) || cipher.contains(u"AES256-GCM"_s))
        name = u"AES-256-GCM"_s;
    else if (cipher.contains(u"AES_128_GCM"_s) || cipher.contains(u"AES128-GCM"_s))
        name = u"AES-128-GCM"_s;
    else if (cipher.contains(u"CHACHA20"_s))
        name = u"CHACHA20-POLY1305"_s;
    if (name.isEmpty())
        return {};
    QString priorities = u"NORMAL:-VERS-ALL:%1:-CIPHER-ALL:+%2"_s.arg(version, name);
    if (group.startsWith(u"P-"_s))
        priorities += u":-GROUP-ALL:+GROUP-SECP%1R1"_s.arg(group.mid(2));
    else if (group == u"X25519"_s)
        priorities += u":-GROUP-ALL:+GROUP-X25519"_s;
    return priorities;
}

// The floor's arguments for the link's TLS.
QStringList FloorTls(const Link &link)
{
    if (link.conn == Conn::Plain)
        return {};
    QStringList args{link.conn == Conn::Pop3s ? u"tls"_s : u"stls"_s, u"ca="_s + link.caFile,
                     u"name="_s + QString::fromUtf16(kTlsName)};
    if (!link.cipher.isEmpty())
        args.append(u"cipher="_s + link.cipher);
    if (!link.group.isEmpty())
        args.append(u"group="_s + link.group);
    return args;
}

// The program's clients' arguments: the host as a user types it for the
// link (a plain name on this computer counts as another machine's, so
// that STLS is used), the authority, the mailbox's digest.
QStringList OurArguments(const CDovecotServer &s, const Link &link)
{
    const QString host = link.conn == Conn::Plain   ? u"127.0.0.1"_s
                         : link.conn == Conn::Pop3s ? u"pop3s://"_s + QString::fromUtf16(kTlsName)
                                                    : QString::fromUtf16(kTlsName);
    QStringList args{host, QString::number(link.port), s.User(), s.Password()};
    if (link.conn != Conn::Plain)
        args += {u"--ca"_s, link.caFile};
    if (link.conn == Conn::Stls)
        args.append(u"--remote"_s);
    if (!link.expectFile.isEmpty())
        args += {u"--expect"_s, link.expectFile};
    return args;
}

// mpop's arguments for the link, without those of what it fetches.
QStringList MpopArguments(const CDovecotServer &s, const Link &link)
{
    QStringList args{u"--host=%1"_s.arg(link.conn == Conn::Plain ? u"127.0.0.1"_s : QString::fromUtf16(kTlsName)),
                     u"--port=%1"_s.arg(link.port),
                     u"--auth=user"_s,
                     u"--user=%1"_s.arg(s.User()),
                     u"--passwordeval=echo %1"_s.arg(s.Password())};
    if (link.conn == Conn::Plain) {
        args.append(u"--tls=off"_s);
    } else {
        args += {u"--tls=on"_s, link.conn == Conn::Pop3s ? u"--tls-starttls=off"_s : u"--tls-starttls=on"_s,
                 u"--tls-trust-file=%1"_s.arg(link.caFile)};
        const QString priorities = GnutlsPriorities(link.cipher, link.group);
        if (!priorities.isEmpty())
            args.append(u"--tls-priorities=%1"_s.arg(priorities));
    }
    return args;
}

// An empty mbox for mpop to deliver into.
QString FreshMbox(const QString &tmp)
{
    const QString path = tmp + u"/mbox"_s;
    QFile::remove(path);
    QFile mbox(path);
    (void)mbox.open(QIODevice::WriteOnly);
    return path;
}

// windows: more windows for the pipelined floor, each a client of its own
// ("floor-w16") wherever floor-pipelined runs. Over TLS, only the floor's
// pipelined forms, the program's clients and mpop-pipelined run.
QList<Client> Clients(const QStringList &wanted, int count, const QList<int> &windows, Conn conn)
{
    QList<Client> clients;
    const QString floor = Sibling(u"floor_client"_s);
    // The floor's forms: serial, keeping what it reads, pipelined, and
    // pipelined with each window asked for.
    QList<std::pair<QString, QStringList>> floors;
    if (conn == Conn::Plain)
        floors += {{u"floor"_s, {}}, {u"floor-keep"_s, {u"keep"_s}}};
    floors.append({u"floor-pipelined"_s, {u"window=%1"_s.arg(kFloorWindow)}});
    for (const int window : windows)
        floors.append({u"floor-w%1"_s.arg(window), {u"window=%1"_s.arg(window)}});
    for (const auto &[name, extra] : floors) {
        const bool wantedHere =
            name.startsWith(u"floor-w"_s) ? wanted.contains(u"floor-pipelined"_s) : wanted.contains(name);
        if (!wantedHere || floor.isEmpty())
            continue;
        clients.append({name,
                        [floor, extra](const CDovecotServer &s, const Link &link, const QString &) {
                            return QStringList{floor, QString::number(link.port), s.User(), s.Password()} + extra
                                   + FloorTls(link);
                        },
                        false, ExpectMessages(count)});
    }
    for (const QString &name : {u"pellomar"_s, u"pellomar-window"_s}) {
        const QString program = Sibling(name == u"pellomar"_s ? u"fetch_pellomar"_s : u"window_check"_s);
        if (!wanted.contains(name) || program.isEmpty())
            continue;
        Client client{name,
                      [program](const CDovecotServer &s, const Link &link, const QString &) {
                          return QStringList{program} + OurArguments(s, link);
                      },
                      false, nullptr};
        client.ours = true;
        clients.append(client);
    }
    const QString mpop = Tool(u"mpop"_s);
    for (const bool pipelined : {false, true}) {
        const QString name = pipelined ? u"mpop-pipelined"_s : u"mpop-serial"_s;
        if (!wanted.contains(name) || mpop.isEmpty() || (conn != Conn::Plain && !pipelined))
            continue;
        clients.append({name,
                        [mpop, pipelined](const CDovecotServer &s, const Link &link, const QString &tmp) {
                            return QStringList{mpop} + MpopArguments(s, link)
                                   + QStringList{u"--keep=on"_s,
                                                 u"--only-new=off"_s,
                                                 u"--received-header=off"_s,
                                                 u"--uidls-file=%1/uidls"_s.arg(tmp),
                                                 u"--delivery=mbox,%1"_s.arg(FreshMbox(tmp)),
                                                 pipelined ? u"--pipelining=on"_s : u"--pipelining=off"_s,
                                                 u"--timeout=120"_s,
                                                 u"-q"_s};
                        },
                        true, nullptr});
    }
    if (conn != Conn::Plain)
        return clients;
    const QString fetchmail = Tool(u"fetchmail"_s);
    if (wanted.contains(u"fetchmail"_s) && !fetchmail.isEmpty()) {
        clients.append({u"fetchmail"_s,
                        [fetchmail](const CDovecotServer &s, const Link &link, const QString &tmp) {
                            const QString rc = tmp + u"/fetchmailrc"_s;
                            QFile file(rc);
                            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                                file.write(u"set no syslog\n"
                                           "poll 127.0.0.1 service %1 protocol POP3 auth password timeout 120\n"
                                           "  user \"%2\" there with password \"%3\" is \"%4\" here\n"
                                           "  keep fetchall no rewrite sslproto \"\" mda \"cat >/dev/null\"\n"_s
                                               .arg(link.port)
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
                        [curl, count](const CDovecotServer &s, const Link &link, const QString &tmp) {
                            // Every message in one invocation, so curl keeps its connection.
                            const QString config = tmp + u"/curl.conf"_s;
                            QFile file(config);
                            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                                QByteArray text = "silent\nshow-error\nmax-time = 110\nuser = \"" + s.User().toUtf8()
                                                  + ':' + s.Password().toUtf8() + "\"\n";
                                const QByteArray base = "pop3://127.0.0.1:" + QByteArray::number(link.port) + '/';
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

// Every process of the tree below root (root with them), each with its
// command's name.
QList<std::pair<pid_t, QByteArray>> ProcessTree(pid_t root)
{
    QHash<pid_t, QList<pid_t>> children;
    QHash<pid_t, QByteArray> names;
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
        // "PID (NAME) STATE PPID ...": the parent's PID is the second field
        // after the command's closing parenthesis.
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1)
            children[static_cast<pid_t>(fields[1].toInt())].append(pid);
        names.insert(pid, line.mid(open + 1, close - open - 1));
    }
    QList<std::pair<pid_t, QByteArray>> tree;
    QList<pid_t> pending{root};
    for (int visited = 0; !pending.isEmpty() && visited < 10000; ++visited) {
        const pid_t pid = pending.takeLast();
        tree.append({pid, names.value(pid)});
        pending.append(children.value(pid));
    }
    return tree;
}

// Waits until no POP3 session of the server is left (Dovecot's "pop3"
// processes, one a session), at most 10 s; false when one still runs. A
// session that ends after the client has gone (a QUIT through the delay)
// still syncs the maildir, and a change made under it may go unseen by the
// next.
bool WaitForSessions(qint64 serverPid)
{
    for (int tries = 0; tries < 2000; ++tries) {
        const auto tree = ProcessTree(static_cast<pid_t>(serverPid));
        if (std::none_of(tree.begin(), tree.end(), [](const auto &process) { return process.second == "pop3"; }))
            return true;
        QThread::msleep(5);
    }
    return false;
}

// ---- The second check: new mail in a mailbox the client has fetched ----

// Time stamps of the messages delivered while a server runs: after those of
// every message delivered before it started (TestMaildir numbers them from
// 1000000000), so that the server orders them last.
constexpr qint64 kLaterStamp = 2000000000;
qint64 gLaterSerial = 0;

// Writes messages into maildir/tmp, as a delivery agent does first, owned
// as the maildir is; with deliver, renames them into maildir/new, as it
// does next.
QString Stage(const QString &maildir, const QList<QByteArray> &messages, bool deliver)
{
    struct stat owner {};
    if (::stat(QFile::encodeName(maildir).constData(), &owner) != 0)
        return u"no maildir at %1"_s.arg(maildir);
    for (const QByteArray &message : messages) {
        const QString name =
            u"%1.M%2P%3.pellomar-bench"_s.arg(kLaterStamp + gLaterSerial).arg(gLaterSerial).arg(::getpid());
        ++gLaterSerial;
        const QString staged = maildir + u"/tmp/"_s + name;
        QFile file(staged);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(message) != message.size())
            return u"cannot write %1"_s.arg(staged);
        file.close();
        if (::chown(QFile::encodeName(staged).constData(), owner.st_uid, owner.st_gid) != 0)
            return u"cannot give %1 to the maildir's owner"_s.arg(staged);
        if (deliver && ::rename(QFile::encodeName(staged).constData(),
                                QFile::encodeName(maildir + u"/new/"_s + name).constData()) != 0)
            return u"cannot deliver %1"_s.arg(name);
    }
    return {};
}

// Takes away every message Stage wrote, wherever the server has moved it,
// once the server's sessions have ended.
QString Unstage(const QString &maildir, qint64 serverPid)
{
    if (!WaitForSessions(serverPid))
        return u"a POP3 session of the server did not end"_s;
    for (const QString &sub : {u"/tmp"_s, u"/new"_s, u"/cur"_s}) {
        QDir folder(maildir + sub);
        for (const QString &name : folder.entryList(QDir::Files | QDir::NoDotAndDotDot)) {
            if (name.section(u'.', 0, 0).toLongLong() >= kLaterStamp && !folder.remove(name))
                return u"cannot remove %1"_s.arg(folder.filePath(name));
        }
    }
    return {};
}

// How many messages an mbox that mpop wrote holds.
int MboxCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    return static_cast<int>(text.count("\nFrom ")) + (text.startsWith("From ") ? 1 : 0);
}

// The clients of the second check: the program checks twice in one
// process (the messages staged before its run are delivered between its
// checks; the second one is timed), mpop with only_new and the UIDL floor
// once each after the new messages were delivered, each from the unique
// ids it kept from a first run (Prime).
QList<Client> SecondCheckClients(const QStringList &wanted, const QList<QByteArray> &fresh)
{
    // The new messages are taken away after each run, so that every run
    // finds the same mailbox.
    const auto unstage = [](const Link &link, const QString &) { return Unstage(link.maildir, link.serverPid); };
    const auto deliver = [fresh](const Link &link, const QString &) { return Stage(link.maildir, fresh, true); };
    QList<Client> clients;
    const QString ours = Sibling(u"fetch_pellomar"_s);
    if (wanted.contains(u"pellomar"_s) && !ours.isEmpty()) {
        Client client{
            u"pellomar"_s,
            [ours](const CDovecotServer &s, const Link &link, const QString &) {
                return QStringList{ours} + OurArguments(s, link) + QStringList{u"--second-check"_s, link.maildir};
            },
            false, nullptr};
        client.ours = true;
        client.ownTime = true;
        client.before = [fresh](const Link &link, const QString &) { return Stage(link.maildir, fresh, false); };
        client.after = unstage;
        clients.append(client);
    }
    const QString floor = Sibling(u"floor_client"_s);
    if (wanted.contains(u"floor-uidl"_s) && !floor.isEmpty()) {
        clients.append({u"floor-uidl"_s,
                        [floor](const CDovecotServer &s, const Link &link, const QString &tmp) {
                            return QStringList{floor, QString::number(link.port), s.User(), s.Password(),
                                               u"window=%1"_s.arg(kFloorWindow), u"uidl=%1/floor-uidls"_s.arg(tmp)}
                                   + FloorTls(link);
                        },
                        false, ExpectMessages(static_cast<int>(fresh.size()))});
        clients.last().before = deliver;
        clients.last().after = unstage;
    }
    const QString mpop = Tool(u"mpop"_s);
    if (wanted.contains(u"mpop-only-new"_s) && !mpop.isEmpty()) {
        clients.append({u"mpop-only-new"_s,
                        [mpop](const CDovecotServer &s, const Link &link, const QString &tmp) {
                            return QStringList{mpop} + MpopArguments(s, link)
                                   + QStringList{u"--keep=on"_s, u"--only-new=on"_s, u"--received-header=off"_s,
                                                 u"--uidls-file=%1/second-uidls"_s.arg(tmp),
                                                 u"--delivery=mbox,%1"_s.arg(FreshMbox(tmp)), u"--pipelining=on"_s,
                                                 u"--timeout=120"_s, u"-q"_s};
                        },
                        true, nullptr});
        clients.last().before = deliver;
        clients.last().after = [fresh](const Link &link, const QString &tmp) {
            const int held = MboxCount(tmp + u"/mbox"_s);
            const QString gone = Unstage(link.maildir, link.serverPid);
            if (held != fresh.size())
                return u"mpop delivered %1 messages, not the %2 new ones"_s.arg(held).arg(fresh.size());
            return gone;
        };
    }
    return clients;
}

// ---- TLS: what each client negotiates ----

// What the program negotiates with the server: a QSslSocket configured as
// CQtTcpClient configures its own (the default configuration, the peer
// verified, TLS 1.2 or later, the authority trusted alone), TLS from the
// first byte or after STLS: the cipher's name (OpenSSL's; empty when the
// handshake failed), the key exchange's group where Qt tells it, and a line
// that says what was negotiated.
struct ProgramTls {
    QString cipher;
    QString group;
    QString figures;
};

ProgramTls ProbeProgramTls(quint16 port, Conn conn, const QList<QSslCertificate> &authority)
{
    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setCaCertificates(authority);
    socket.setSslConfiguration(configuration);
    const QString name = QString::fromUtf16(kTlsName);
    constexpr int kWaitMs = 10000;
    const auto line = [&socket] {
        for (int tries = 0; tries < 100 && !socket.canReadLine(); ++tries)
            socket.waitForReadyRead(100);
        return socket.readLine();
    };
    if (conn == Conn::Pop3s) {
        socket.connectToHostEncrypted(name, port);
    } else {
        socket.connectToHost(name, port);
        if (!socket.waitForConnected(kWaitMs) || !line().startsWith("+OK"))
            return {{}, {}, u"no greeting"_s};
        socket.write("STLS\r\n");
        if (!line().startsWith("+OK"))
            return {{}, {}, u"STLS refused"_s};
        socket.setPeerVerifyName(name);
        socket.startClientEncryption();
    }
    if (!socket.waitForEncrypted(kWaitMs))
        return {{}, {}, u"handshake failed: %1"_s.arg(socket.errorString())};
    const QSslKey key = socket.sslConfiguration().ephemeralServerKey();
    // An elliptic curve of NIST's by its size; X25519 is reported as 253 bits.
    QString group;
    if (key.algorithm() == QSsl::Ec && (key.length() == 256 || key.length() == 384 || key.length() == 521))
        group = u"P-%1"_s.arg(key.length());
    else if (key.length() == 253)
        group = u"X25519"_s;
    const QString figures =
        u"%1 %2, key exchange %3"_s.arg(socket.sessionCipher().protocolString(), socket.sessionCipher().name(),
                                        group.isEmpty() ? u"of %1 bits"_s.arg(key.length()) : group);
    const QString cipher = socket.sessionCipher().name();
    socket.abort();
    return {cipher, group, figures};
}

// What mpop negotiates on the link: its --serverinfo, its TLS session line.
QString MpopTls(const CDovecotServer &server, const Link &link, const QString &tmp)
{
    const QString mpop = Tool(u"mpop"_s);
    if (mpop.isEmpty())
        return {};
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, tmp);
    process.setProcessEnvironment(env);
    process.start(mpop, MpopArguments(server, link) + QStringList{u"--serverinfo"_s, u"--timeout=30"_s});
    if (!process.waitForFinished(40000)) {
        process.kill();
        process.waitForFinished();
        return u"no answer"_s;
    }
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].contains(u"TLS session parameters"_s))
            return lines[i + 1].trimmed();
    }
    return u"(no TLS session parameters: %1)"_s.arg(
        QString::fromLocal8Bit(process.readAllStandardError()).simplified());
}

// ---- The rows ----

struct ProfileRun {
    QString name;
    QStringList clients;      // in the clear over loopback
    QList<int> delays{0};     // round trips in ms; 0 is loopback
    QList<Conn> conns{Conn::Plain};
    QStringList linkClients;  // over TLS, and through the delay proxy
    bool secondCheck = false; // the rows of a second check with 10 new messages, over pop3s://
    bool ordinary = true;     // the rows above (false: only the second check's)
};

// The name a row carries: "small" in the clear over loopback, "small@10ms"
// through the proxy, "small/pop3s@10ms" over TLS.
QString Label(const QString &profile, Conn conn, int delayMs)
{
    QString label = profile;
    if (conn != Conn::Plain)
        label += u'/' + ConnName(conn);
    if (delayMs > 0)
        label += u"@%1ms"_s.arg(delayMs);
    return label;
}

void PrintRow(const Result &r)
{
    if (!r.failure.isEmpty() && r.samples.empty()) {
        std::printf("  %-19s %-15s  FAILED: %s\n", qPrintable(r.profile), qPrintable(r.client), qPrintable(r.failure));
        return;
    }
    const double wall = MedianOf(r, &Sample::wall);
    const double cpu = MedianOf(r, &Sample::cpu);
    const double rss = MedianOf(r, &Sample::rssMiB);
    const double server = MedianOf(r, &Sample::serverCpu);
    const double check = r.samples.front().check >= 0 ? MedianOf(r, &Sample::check) : std::nan("");
    const double mbps = wall > 0 ? static_cast<double>(r.octets) / 1e6 / wall : 0;
    const double perOctet = rss * 1024 * 1024 / static_cast<double>(r.octets);
    std::printf("  %-19s %-15s %9.3f %9.3f %10.1f %9.1f %9.2f %10.3f %9s %4zu%s\n", qPrintable(r.profile),
                qPrintable(r.client), wall, cpu, rss, mbps, perOctet, server,
                std::isnan(check) ? "" : qPrintable(QString::number(check, 'f', 3)), r.samples.size(),
                r.failure.isEmpty() ? "" : qPrintable(u"  (then FAILED: "_s + r.failure + u')'));
    if (r.lostRuns > 0)
        std::printf("  %-19s %-15s   FAILED: a message lost or out of place in %d of %zu runs; first: %s\n",
                    qPrintable(r.profile), qPrintable(r.client), r.lostRuns, r.samples.size(), qPrintable(r.lost));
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
    for (const auto &[pid, name] : ProcessTree(root))
        sched_setaffinity(pid, sizeof cpus, &cpus);
}

// The delay proxy (delay_proxy.cpp) in front of a server, for one round trip.
// It runs on the server's CPUs: the link's work is not the client's. Stopped
// by its PID; it also ends by itself after its lifetime or with this process.
class CDelayProxy
{
public:
    ~CDelayProxy() { Stop(); }

    bool Start(quint16 serverPort, int roundTripMs, std::chrono::seconds lifetime, const cpu_set_t *cpus,
               QString *error)
    {
        const QString program = Sibling(u"delay_proxy"_s);
        if (program.isEmpty()) {
            *error = u"delay_proxy is not built"_s;
            return false;
        }
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.start(program,
                       {QString::number(serverPort), QString::number(roundTripMs), QString::number(lifetime.count())});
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

namespace {

// One row: each client run `runs` times in turns, through a delay proxy
// when the link has a round trip. Returns a result per client.
std::vector<Result> RunRow(const QString &label, const QList<Client> &clients, CDovecotServer &server, Link link,
                           qint64 octets, int runs, const QString &tmp, const std::optional<CpuSplit> &split,
                           const QElapsedTimer &total)
{
    std::vector<Result> here;
    for (const Client &client : clients)
        here.push_back({label, client.name, octets, {}, {}, 0, {}, {}});
    CDelayProxy proxy;
    if (link.delayMs > 0) {
        // Bounded by the most the rounds can take, each run being bounded.
        const auto lifetime = std::chrono::seconds(60 + 130 * runs * std::max<qsizetype>(1, clients.size()));
        QString error;
        if (!proxy.Start(link.port, link.delayMs, lifetime, split ? &split->server : nullptr, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(label), qPrintable(error));
            for (Result &result : here)
                result.failure = error;
            return here;
        }
        link.port = proxy.Port();
        std::fprintf(stderr, "%s: through delay_proxy pid %lld, port %u\n", qPrintable(label),
                     static_cast<long long>(proxy.Pid()), link.port);
    }
    for (int round = 0; round < runs; ++round) {
        for (qsizetype c = 0; c < clients.size(); ++c) {
            const Client &client = clients[c];
            Result &result = here[static_cast<std::size_t>(c)];
            if (!result.failure.isEmpty())
                continue;
            QString failure = client.before ? client.before(link, tmp) : QString();
            if (!failure.isEmpty()) {
                result.failure = failure;
                continue;
            }
            const QStringList command = client.command(server, link, tmp);
            const double serverBefore = server.CpuSeconds();
            QByteArray out;
            int code = 0;
            std::optional<Sample> sample = RunOnce(command, client.needsHome ? tmp : QString(),
                                                   std::chrono::seconds(120), &out, &code, &failure);
            if (client.ours && sample && (code == 0 || code == 3)) {
                // The comparison with the mailbox is no part of the check.
                const QHash<QString, QString> figures = Figures(out);
                const double verify = figures.value(u"verify_seconds"_s).toDouble();
                sample->wall -= verify;
                sample->cpu -= verify;
                sample->check = figures.value(u"check_seconds"_s, u"-1"_s).toDouble();
                if (client.ownTime)
                    sample->wall = sample->check;
                if (result.tls.isEmpty())
                    result.tls = figures.value(u"tls"_s);
                const int inPlace = figures.value(u"in_place"_s).toInt();
                if (result.fewestInPlace < 0 || inPlace < result.fewestInPlace)
                    result.fewestInPlace = inPlace;
                const int held = figures.value(u"held"_s).toInt();
                if (result.fewestHeld < 0 || held < result.fewestHeld)
                    result.fewestHeld = held;
                result.expected = figures.value(u"expected"_s).toInt();
                if (code == 3) {
                    if (result.lostRuns++ == 0) {
                        result.lost =
                            figures.contains(u"first_held"_s)
                                ? u"first check: "_s + Held(figures, u"first_"_s) + u"; second: "_s + Held(figures)
                                : Held(figures);
                    }
                    std::fprintf(stderr, "  %s %s: LOST: %s\n", qPrintable(label), qPrintable(client.name),
                                 qPrintable(Held(figures)));
                    failure.clear();
                }
            } else if (sample && code == 0 && client.check) {
                failure = client.check(out);
                const QHash<QString, QString> figures = Figures(out);
                if (result.tls.isEmpty() && figures.contains(u"cipher"_s))
                    result.tls = figures.value(u"tls"_s) + u' ' + figures.value(u"cipher"_s) + u", group "_s
                                 + figures.value(u"group"_s);
            }
            const QString after = client.after ? client.after(link, tmp) : QString();
            if (failure.isEmpty())
                failure = after;
            if (!sample || !failure.isEmpty()) {
                result.failure = failure;
                std::fprintf(stderr, "  %s %s: %s\n", qPrintable(label), qPrintable(client.name), qPrintable(failure));
                continue;
            }
            // Dovecot reaps its per-connection process a moment after the client goes.
            QThread::msleep(30);
            sample->serverCpu = server.CpuSeconds() - serverBefore;
            result.samples.push_back(*sample);
            QFile::remove(tmp + u"/mbox"_s);
        }
        std::fprintf(stderr, "  %s: round %d of %d done (%.0f s in all)\n", qPrintable(label), round + 1, runs,
                     static_cast<double>(total.elapsed()) / 1000);
    }
    proxy.Stop();
    return here;
}

// What a row is, read back from its label.
struct RowKind {
    QString profile;
    Conn conn = Conn::Plain;
    int delayMs = 0;
};

RowKind KindOf(const QString &label)
{
    RowKind kind;
    const qsizetype at = label.indexOf(u'@');
    const QString head = at < 0 ? label : label.left(at);
    if (at >= 0)
        kind.delayMs = label.mid(at + 1).chopped(2).toInt();
    const qsizetype slash = head.indexOf(u'/');
    kind.profile = slash < 0 ? head : head.left(slash);
    const QString conn = slash < 0 ? QString() : head.mid(slash + 1);
    kind.conn = conn == u"pop3s"_s ? Conn::Pop3s : conn == u"stls"_s ? Conn::Stls : Conn::Plain;
    return kind;
}

QString Thousands(int n)
{
    return QLocale(QLocale::English).toString(n);
}

// What a row of the program held: "1,000 of 1,000", or the fewest messages
// any run held, and held in their place, and how many runs lost messages.
QString HeldCell(const Result *r)
{
    if (!r || r->fewestInPlace < 0)
        return {};
    if (r->lostRuns == 0)
        return u"%1 of %2"_s.arg(Thousands(r->fewestInPlace), Thousands(r->expected));
    return u"**%1 in place** of %2, %3 held (the fewest; lost in %4 of %5 runs)"_s
        .arg(Thousands(r->fewestInPlace), Thousands(r->expected), Thousands(r->fewestHeld))
        .arg(r->lostRuns)
        .arg(r->samples.size());
}

QString Seconds(const Result *r, bool own = false)
{
    return r ? QString::number(TimeOf(*r, own), 'f', 3) : QString();
}

QString Ratio(const Result *a, const Result *b, bool own = false)
{
    return a && b ? QString::number(TimeOf(*a, own) / TimeOf(*b, own), 'f', 2) : QString();
}

// The tables of bench/README.md for this run's rows of the targets, in
// Markdown, so that the README is refreshed by pasting them.
QString Markdown(const std::vector<Result> &results, const QStringList &labels, int runs, const QStringList &tlsNotes,
                 double seconds)
{
    double load[3] = {0, 0, 0};
    (void)getloadavg(load, 3);
    const QString commit = qEnvironmentVariable("PELLOMAR_BENCH_COMMIT");
    QString md = u"`pellomar_bench` %1, medians of %2 runs, %3%4 (load %5 at the end; %6 s in all).\n"_s.arg(
                     QCoreApplication::arguments().mid(1).join(u' '))
                     .arg(runs)
                     .arg(QDate::currentDate().toString(Qt::ISODate))
                     .arg(commit.isEmpty() ? QString() : u", commit "_s + commit)
                     .arg(load[0], 0, 'f', 1)
                     .arg(seconds, 0, 'f', 0);
    const auto find = [&results](const QString &label, const QString &client) { return Find(results, label, client); };

    md +=
        u"\nRetrieval, wall seconds; the program's rows hold every message in its place or say how few did:\n\n"
        "| row | floor-pipelined | pellomar | mpop-pipelined | pellomar / floor-pipelined | pellomar / mpop-pipelined | held in place |\n"
        "|---|---|---|---|---|---|---|\n"_s;
    for (const QString &label : labels) {
        const RowKind kind = KindOf(label);
        if (kind.profile == u"many+10"_s)
            continue;
        const Result *ours = find(label, u"pellomar"_s);
        const Result *floor = find(label, u"floor-pipelined"_s);
        const Result *mpop = find(label, u"mpop-pipelined"_s);
        if (!ours)
            continue;
        md += u"| `%1` | %2 | %3 | %4 | %5 | %6 | %7 |\n"_s.arg(label, Seconds(floor), Seconds(ours), Seconds(mpop),
                                                             Ratio(ours, floor), Ratio(ours, mpop), HeldCell(ours));
    }

    bool second = false;
    for (const QString &label : labels)
        second = second || KindOf(label).profile == u"many+10"_s;
    if (second) {
        md +=
            u"\nThe second check, 10 new messages in 10,000, over pop3s://: seconds of the program's second "
            "check (its own time, in the process that made the first), and of the others' runs:\n\n"
            "| row | pellomar, second check | floor-uidl | mpop-only-new | pellomar / floor-uidl | pellomar / mpop-only-new | held in place |\n"
            "|---|---|---|---|---|---|---|\n"_s;
        for (const QString &label : labels) {
            if (KindOf(label).profile != u"many+10"_s)
                continue;
            const Result *ours = find(label, u"pellomar"_s);
            const Result *floor = find(label, u"floor-uidl"_s);
            const Result *mpop = find(label, u"mpop-only-new"_s);
            md += u"| `%1` | %2 | %3 | %4 | %5 | %6 | %7 |\n"_s.arg(label, Seconds(ours), Seconds(floor), Seconds(mpop),
                                                                 Ratio(ours, floor), Ratio(ours, mpop), HeldCell(ours));
        }
    }

    bool window = false;
    for (const Result &r : results)
        window = window || r.client == u"pellomar-window"_s;
    if (window) {
        md += u"\nThe window: seconds from StartCheck (headless) or from Alt+C (the window, offscreen) until the "
              "check has ended, the window's list painted:\n\n"
              "| row | headless | Alt+C | Alt+C / headless | held in place, headless | through the window |\n"
              "|---|---|---|---|---|---|\n"_s;
        for (const QString &label : labels) {
            const Result *ours = find(label, u"pellomar"_s);
            const Result *shown = find(label, u"pellomar-window"_s);
            if (!ours || !shown)
                continue;
            md += u"| `%1` | %2 | %3 | %4 | %5 | %6 |\n"_s.arg(label, Seconds(ours, true), Seconds(shown, true),
                                                            Ratio(shown, ours, true), HeldCell(ours), HeldCell(shown));
        }
    }
    if (!tlsNotes.isEmpty()) {
        md += u"\nTLS:\n\n"_s;
        for (const QString &note : tlsNotes)
            md += u"- "_s + note + u'\n';
    }
    return md;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(u"runs"_s, u"Timed runs per client (at least 5 for the table)."_s, u"n"_s,
                                        u"5"_s);
    const QCommandLineOption scaleOption(u"scale"_s, u"Scale every profile's size (1 for the real figures)."_s, u"f"_s,
                                         u"1"_s);
    const QCommandLineOption profilesOption(u"profiles"_s, u"Profiles to run."_s, u"list"_s,
                                            u"many,big,mixed,many2x,small,large,many+10,hundredk"_s);
    const QCommandLineOption delaysOption(u"delays"_s,
                                          u"Round trips in ms for many, small, large and many+10 (0 is loopback)."_s,
                                          u"list"_s, u"0,10,50"_s);
    const QCommandLineOption connectionsOption(u"connections"_s,
                                               u"How many, small and large are reached: plain, pop3s, stls."_s,
                                               u"list"_s, u"plain,pop3s,stls"_s);
    const QCommandLineOption clientsOption(
        u"clients"_s, u"Clients to run (where the profile runs them)."_s, u"list"_s,
        u"floor,floor-keep,floor-pipelined,pellomar,pellomar-window,mpop-serial,mpop-pipelined,fetchmail,curl,"
        "floor-uidl,mpop-only-new"_s);
    const QCommandLineOption windowsOption(
        u"windows"_s, u"More windows for the pipelined floor (e.g. 1,8,32,128), to choose one."_s, u"list"_s);
    const QCommandLineOption noWindowOption(u"no-window"_s, u"Skip window_bench's timings."_s);
    const QCommandLineOption quickOption(
        u"quick"_s, u"The targets' rows only, 3 runs each: many, small, large, many+10 and hundredk, without "
                    "fetchmail, curl, mpop-serial and the serial floors, and without window_bench."_s);
    const QCommandLineOption serveOption(
        u"serve"_s, u"Only serve the first profile for this many seconds (for profiling by hand)."_s, u"seconds"_s);
    const QCommandLineOption noPinOption(u"no-pin"_s, u"Let the server and the clients share all CPUs."_s);
    const QCommandLineOption markdownOption(u"markdown"_s, u"Also write the tables of bench/README.md to this file."_s,
                                            u"file"_s);
    parser.addOptions({runsOption, scaleOption, profilesOption, delaysOption, connectionsOption, clientsOption,
                       windowsOption, noWindowOption, quickOption, serveOption, noPinOption, markdownOption});
    parser.process(app);

    const bool quick = parser.isSet(quickOption);
    const int runs = std::clamp(quick && !parser.isSet(runsOption) ? 3 : parser.value(runsOption).toInt(), 1, 50);
    const double scale = std::clamp(parser.value(scaleOption).toDouble(), 0.001, 1.0);
    const QStringList profiles = (quick && !parser.isSet(profilesOption) ? u"many,small,large,many+10,hundredk"_s
                                                                         : parser.value(profilesOption))
                                     .split(u',', Qt::SkipEmptyParts);
    QStringList wantedClients = parser.value(clientsOption).split(u',', Qt::SkipEmptyParts);
    if (quick && !parser.isSet(clientsOption)) {
        wantedClients.removeIf([](const QString &name) {
            return name == u"fetchmail"_s || name == u"curl"_s || name == u"mpop-serial"_s || name == u"floor"_s
                   || name == u"floor-keep"_s;
        });
    }
    const bool windowBench = !parser.isSet(noWindowOption) && !quick;
    QList<int> delays;
    for (const QString &delay : parser.value(delaysOption).split(u',', Qt::SkipEmptyParts))
        delays.append(std::clamp(delay.toInt(), 0, 1000));
    QList<Conn> conns;
    for (const QString &conn : parser.value(connectionsOption).split(u',', Qt::SkipEmptyParts)) {
        const Conn c = conn == u"pop3s"_s ? Conn::Pop3s : conn == u"stls"_s ? Conn::Stls : Conn::Plain;
        if (!conns.contains(c))
            conns.append(c);
    }
    QList<int> windows;
    for (const QString &window : parser.value(windowsOption).split(u',', Qt::SkipEmptyParts)) {
        const int w = std::clamp(window.toInt(), 1, 10000);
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
    // The fetchers deliver into a folder in memory where there is one, so
    // that a disk's syncs are not what they are timed on.
    QTemporaryDir work(QFileInfo(u"/dev/shm"_s).isWritable() ? u"/dev/shm/pellomar_bench-XXXXXX"_s
                                                              : QDir::tempPath() + u"/pellomar_bench-XXXXXX"_s);

    // The window's check runs where its targets are, the second check's clients in their own rows.
    QStringList everyone = wantedClients;
    everyone.removeIf([](const QString &name) {
        return name == u"pellomar-window"_s || name == u"floor-uidl"_s || name == u"mpop-only-new"_s;
    });
    const QStringList ownOnly = QStringList{u"floor"_s, u"floor-keep"_s, u"floor-pipelined"_s, u"pellomar"_s};
    // Through a delay every serial client takes a round trip per message
    // (52 s for `small` at 50 ms), and over TLS only the peers of the
    // program's targets run: the pipelined floor, ours and mpop-pipelined.
    const QStringList overLink = QStringList{u"floor-pipelined"_s, u"pellomar"_s, u"mpop-pipelined"_s};
    const int manyCount = std::max(10, static_cast<int>(10000 * scale));
    const bool secondCheck = profiles.contains(u"many+10"_s);
    std::vector<ProfileRun> plan;
    for (const QString &p : profiles) {
        if (p == u"many"_s)
            plan.push_back({p, everyone, delays, conns, overLink, secondCheck, true});
        else if (p == u"many+10"_s && !profiles.contains(u"many"_s))
            plan.push_back({u"many"_s, {}, delays, {}, {}, true, false});
        else if (p == u"big"_s)
            plan.push_back({p, everyone, {0}, {Conn::Plain}, {}});
        else if (p == u"mixed"_s || p == u"many2x"_s)
            plan.push_back({p, ownOnly, {0}, {Conn::Plain}, {}});
        else if (p == u"small"_s)
            plan.push_back({p, everyone + QStringList{u"pellomar-window"_s}, delays, conns,
                            overLink + QStringList{u"pellomar-window"_s}});
        else if (p == u"large"_s)
            plan.push_back({p, everyone, delays, conns, overLink});
        else if (p == u"hundredk"_s)
            plan.push_back({p, {u"floor-pipelined"_s, u"pellomar"_s, u"pellomar-window"_s}, {0}, {Conn::Plain}, {}});
    }

    // The test authority and a certificate for localhost, for every TLS row.
    bool anyTls = false;
    for (const ProfileRun &run : plan)
        anyTls = anyTls || run.secondCheck || run.conns.contains(Conn::Pop3s) || run.conns.contains(Conn::Stls);
    CTestCertificates certificates;
    std::optional<CTestCertificates::Server> certificate;
    const QString caFile = work.filePath(u"authority.pem"_s);
    if (anyTls) {
        QString error;
        if (CTestCertificates::Binary().isEmpty() || !certificates.Create(&error)
            || !(certificate =
                     certificates.Issue(QString::fromUtf16(kTlsName), {u"DNS:"_s + QString::fromUtf16(kTlsName)},
                                        CTestCertificates::Validity::Current, &error))) {
            std::fprintf(stderr, "No certificate for the TLS rows (openssl): %s\n", qPrintable(error));
            return 1;
        }
        QFile ca(caFile);
        QByteArray pem;
        for (const QSslCertificate &authority : certificates.Authority())
            pem += authority.toPem();
        if (!ca.open(QIODevice::WriteOnly) || ca.write(pem) != pem.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(caFile));
            return 1;
        }
    }

    std::vector<Result> results;
    QStringList tlsNotes;
    for (const ProfileRun &run : plan) {
        QElapsedTimer made;
        made.start();
        // small: 1,000 messages of about 4 KB; large: 200 of about 100 KB;
        // hundredk: 100,000 of about 2 KB.
        const auto scaled = [scale](int count) { return std::max(10, static_cast<int>(count * scale)); };
        MailGen::Profile profile =
            run.name == u"many"_s       ? MailGen::Many(manyCount)
            : run.name == u"many2x"_s   ? MailGen::Many(2 * manyCount)
            : run.name == u"big"_s      ? MailGen::Big(static_cast<qint64>(50.0 * 1024 * 1024 * scale))
            : run.name == u"small"_s    ? MailGen::Sized(run.name, scaled(1000), 3600, 5000, 4)
            : run.name == u"large"_s    ? MailGen::Sized(run.name, scaled(200), 90 * 1024, 110 * 1024, 5)
            : run.name == u"hundredk"_s ? MailGen::Sized(run.name, scaled(100000), 1500, 2500, 6)
                                        : MailGen::Mixed(static_cast<qint64>(200.0 * 1024 * 1024 * scale));
        profile.name = run.name;
        const int count = static_cast<int>(profile.messages.size());
        QTemporaryDir tmp(work.filePath(run.name + u"-XXXXXX"_s));
        QString error;
        // The mailbox's digest for the program's clients, and for the second
        // check the mailbox with its 10 new messages.
        const QString expect = tmp.filePath(u"expect"_s);
        const QString expectMore = tmp.filePath(u"expect-more"_s);
        QList<QByteArray> fresh;
        if (run.secondCheck) {
            std::uint64_t state = 7;
            for (int i = 1; i <= 10; ++i)
                fresh.append(MailGen::Message(state, count + i, 2 * 1024 + (i * 1777) % (18 * 1024)));
        }
        if (!MailboxDigest::Write(expect, profile.messages, &error)
            || (run.secondCheck && !MailboxDigest::Write(expectMore, profile.messages + fresh, &error))) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // A server for each way the rows reach it: in the clear, with TLS
        // from the first byte, with STLS on a plain listener.
        QList<Conn> needed = run.ordinary ? run.conns : QList<Conn>{};
        if (run.secondCheck && !needed.contains(Conn::Pop3s))
            needed.append(Conn::Pop3s);
        std::map<Conn, std::unique_ptr<CDovecotServer>> servers;
        for (const Conn conn : std::as_const(needed)) {
            CDovecotServer::Options options;
            if (conn != Conn::Plain) {
                options.tlsCertificateFile = certificate->certificateFile;
                options.tlsKeyFile = certificate->keyFile;
                options.startTls = conn == Conn::Stls;
            }
            auto server = std::make_unique<CDovecotServer>();
            if (!server->Start(profile.messages, &error, options)) {
                std::fprintf(stderr, "%s: Dovecot did not start: %s\n", qPrintable(run.name), qPrintable(error));
                return 1;
            }
            if (split)
                PinProcessTree(static_cast<pid_t>(server->Pid()), split->server);
            std::fprintf(stderr, "%s: %d messages, %.1f MB, %s, ready in %.1f s (Dovecot pid %lld, port %u)\n",
                         qPrintable(run.name), count, static_cast<double>(profile.octets) / 1e6,
                         qPrintable(ConnName(conn)), static_cast<double>(made.elapsed()) / 1000,
                         static_cast<long long>(server->Pid()), server->Port());
            servers[conn] = std::move(server);
        }
        profile.messages.clear();
        profile.messages.squeeze();

        // Each server's link over loopback; over TLS, the cipher the program
        // negotiates, to which the floor and mpop are held.
        std::map<Conn, Link> direct;
        for (const auto &[conn, server] : servers) {
            Link link{conn, server->Port(), 0, caFile, {}, {}, expect, server->Maildir(), server->Pid()};
            if (conn != Conn::Plain) {
                const ProgramTls program = ProbeProgramTls(server->Port(), conn, certificates.Authority());
                link.cipher = program.cipher;
                link.group = program.group;
                tlsNotes.append(u"%1/%2: the program's configuration negotiates %3; mpop: %4"_s.arg(
                    run.name, ConnName(conn), program.figures, MpopTls(*server, link, tmp.path())));
            }
            direct[conn] = link;
            // A first pass of the floor lets Dovecot build its index and fills the page cache.
            if (const QString floor = Sibling(u"floor_client"_s); !floor.isEmpty()) {
                QByteArray out;
                QString failure;
                int code = 0;
                (void)RunOnce(QStringList{floor, QString::number(server->Port()), server->User(), server->Password()}
                                  + FloorTls(link),
                              {}, std::chrono::seconds(120), &out, &code, &failure);
            }
        }

        if (parser.isSet(serveOption)) {
            const int seconds = std::clamp(parser.value(serveOption).toInt(), 1, 3600);
            std::vector<std::unique_ptr<CDelayProxy>> proxies;
            for (const auto &[conn, server] : servers) {
                std::printf("port=%u user=%s password=%s (%s%s)\n", server->Port(), qPrintable(server->User()),
                            qPrintable(server->Password()), qPrintable(ConnName(conn)),
                            conn == Conn::Plain ? ""
                                                : qPrintable(u", certificate for localhost from %1"_s.arg(caFile)));
                // A proxy for each round trip asked for, for as long as the server runs.
                for (const int delay : run.delays) {
                    if (delay == 0)
                        continue;
                    auto proxy = std::make_unique<CDelayProxy>();
                    if (proxy->Start(server->Port(), delay, std::chrono::seconds(seconds + 10),
                                     split ? &split->server : nullptr, &error))
                        std::printf("port=%u for a round trip of %d ms (delay_proxy pid %lld)\n", proxy->Port(), delay,
                                    static_cast<long long>(proxy->Pid()));
                    else
                        std::fprintf(stderr, "%s\n", qPrintable(error));
                    proxies.push_back(std::move(proxy));
                }
            }
            std::fflush(stdout);
            // Until the time is up or a SIGINT or SIGTERM comes; then Dovecot
            // and the proxies are stopped by their PIDs.
            signal(SIGINT, OnStopSignal);
            signal(SIGTERM, OnStopSignal);
            for (int tenth = 0; tenth < seconds * 10 && !gStopRequested; ++tenth)
                QThread::msleep(100);
            proxies.clear();
            servers.clear();
            return 0;
        }

        if (run.ordinary) {
            for (const Conn conn : run.conns) {
                for (const int delay : run.delays) {
                    QStringList names = conn == Conn::Plain && delay == 0 ? run.clients : run.linkClients;
                    names.removeIf([&](const QString &name) { return !wantedClients.contains(name); });
                    if (names.isEmpty())
                        continue;
                    Link link = direct[conn];
                    link.delayMs = delay;
                    const std::vector<Result> row =
                        RunRow(Label(run.name, conn, delay), Clients(names, count, windows, conn), *servers[conn], link,
                               profile.octets, runs, tmp.path(), split, total);
                    results.insert(results.end(), row.begin(), row.end());
                }
            }
        }
        if (run.secondCheck) {
            // The clients that remember unique ids fetch the mailbox once
            // first, over loopback; their figures are not kept.
            CDovecotServer &server = *servers[Conn::Pop3s];
            Link link = direct[Conn::Pop3s];
            link.expectFile = expectMore;
            const QList<Client> clients = SecondCheckClients(wantedClients, fresh);
            QFile::remove(tmp.filePath(u"second-uidls"_s));
            QFile::remove(tmp.filePath(u"floor-uidls"_s));
            for (const Client &client : clients) {
                if (client.ours)
                    continue;
                QByteArray out;
                QString failure;
                int code = 0;
                (void)RunOnce(client.command(server, link, tmp.path()), client.needsHome ? tmp.path() : QString(),
                              std::chrono::seconds(120), &out, &code, &failure);
                if (code != 0)
                    std::fprintf(stderr, "  many+10 %s, first run: %s\n", qPrintable(client.name), qPrintable(failure));
            }
            QFile::remove(tmp.filePath(u"mbox"_s));
            for (const int delay : run.delays) {
                link.delayMs = delay;
                const std::vector<Result> row = RunRow(Label(u"many+10"_s, Conn::Pop3s, delay), clients, server, link,
                                                       profile.octets, runs, tmp.path(), split, total);
                results.insert(results.end(), row.begin(), row.end());
            }
        }
        servers.clear();
    }

    std::printf("\nRetrieval, medians of %d runs (Dovecot on 127.0.0.1; wall and CPU of the client process; check: "
                "the program's own time for the check)\n", runs);
    std::printf("  %-19s %-15s %9s %9s %10s %9s %9s %10s %9s %4s\n", "row", "client", "wall s", "cpu s", "peak MiB",
                "MB/s", "RSS/oct", "dovecot s", "check s", "runs");
    for (const Result &r : results)
        PrintRow(r);

    QStringList labels;
    for (const Result &r : results) {
        if (!labels.contains(r.profile))
            labels.append(r.profile);
    }
    std::printf("\nRatios of medians (pellomar / other; wall time, the second check's own time for the program's)\n");
    for (const QString &p : std::as_const(labels)) {
        const Result *ours = Find(results, p, u"pellomar"_s);
        if (!ours)
            continue;
        const double oursWall = MedianOf(*ours, &Sample::wall);
        for (const Result &r : results) {
            // The window's check is compared with the headless one under Targets, by their own times.
            if (r.profile != p || r.client.startsWith(u"pellomar"_s) || r.samples.empty())
                continue;
            const double other = MedianOf(r, &Sample::wall);
            std::printf("  %-19s pellomar / %-15s %6.3f\n", qPrintable(p), qPrintable(r.client), oursWall / other);
        }
    }

    // The targets, each a ratio of this run's medians, or a row's messages.
    struct Target {
        std::function<bool(const RowKind &)> where;
        QString ours;
        QString other;
        double most;
        bool own; // the checks' own times, both clients being the program's
    };
    const auto link = [](const RowKind &k) { return k.delayMs == 10 || k.delayMs == 50; };
    const QList<Target> targets{
        // In the clear: no slower than mpop-pipelined, within 1.5x of the
        // pipelined floor over loopback, the 50 MB message within 1.03x of the floor.
        {[](const RowKind &k) { return k.conn == Conn::Plain && k.profile != u"many+10"_s; }, u"pellomar"_s,
         u"mpop-pipelined"_s, 1.0, false},
        {[](const RowKind &k) { return k.conn == Conn::Plain && k.delayMs == 0 && k.profile != u"many+10"_s; },
         u"pellomar"_s, u"floor-pipelined"_s, 1.5, false},
        {[](const RowKind &k) { return k.profile == u"big"_s; }, u"pellomar"_s, u"floor"_s, 1.03, false},
        // Over TLS: at most 0.6x mpop over a link, 1.1x the TLS floor over loopback.
        {[link](const RowKind &k) { return k.conn != Conn::Plain && link(k) && k.profile != u"many+10"_s; },
         u"pellomar"_s, u"mpop-pipelined"_s, 0.6, false},
        {[](const RowKind &k) { return k.conn != Conn::Plain && k.delayMs == 0 && k.profile != u"many+10"_s; },
         u"pellomar"_s, u"floor-pipelined"_s, 1.1, false},
        // Over a link: at most 1.15x the floor with its window of 1,000, for
        // 1,000 and 10,000 messages, in the clear and over TLS.
        {[link](const RowKind &k) { return link(k) && (k.profile == u"small"_s || k.profile == u"many"_s); },
         u"pellomar"_s, u"floor-pipelined"_s, 1.15, false},
        // The window: a check by Alt+C within 1.1x the headless check.
        {[](const RowKind &k) {
             return k.conn == Conn::Plain && k.delayMs == 0 && (k.profile == u"small"_s || k.profile == u"hundredk"_s);
         },
         u"pellomar-window"_s, u"pellomar"_s, 1.1, true},
        // The second check: at most 1.2x the UIDL floor, no slower than mpop only_new.
        {[](const RowKind &k) { return k.profile == u"many+10"_s; }, u"pellomar"_s, u"floor-uidl"_s, 1.2, false},
        {[](const RowKind &k) { return k.profile == u"many+10"_s; }, u"pellomar"_s, u"mpop-only-new"_s, 1.0, false},
    };
    bool anyLost = false;
    std::printf("\nTargets\n");
    for (const Result &r : results) {
        if (r.client != u"pellomar"_s && r.client != u"pellomar-window"_s)
            continue;
        const bool sound = r.lostRuns == 0 && r.failure.isEmpty() && !r.samples.empty();
        anyLost = anyLost || r.lostRuns > 0;
        std::printf(
            "  %-19s %-15s every message, in its place: %s\n", qPrintable(r.profile), qPrintable(r.client),
            sound ? "met"
                  : qPrintable(u"MISSED (%1)"_s.arg(
                      r.lostRuns > 0 ? u"lost in %1 of %2 runs"_s.arg(r.lostRuns).arg(r.samples.size()) : r.failure)));
    }
    for (const Target &target : targets) {
        for (const QString &p : std::as_const(labels)) {
            if (!target.where(KindOf(p)))
                continue;
            const Result *ours = Find(results, p, target.ours);
            const Result *other = Find(results, p, target.other);
            if (!ours || !other)
                continue;
            const double ratio = TimeOf(*ours, target.own) / TimeOf(*other, target.own);
            const bool lost = ours->lostRuns > 0;
            std::printf("  %-19s %s / %-15s %6.3f  at most %.2f: %s%s\n", qPrintable(p), qPrintable(target.ours),
                        qPrintable(target.other), ratio, target.most, ratio <= target.most && !lost ? "met" : "MISSED",
                        lost ? " (messages lost)" : "");
        }
    }
    const Result *many = Find(results, u"many"_s, u"pellomar"_s);
    const Result *many2 = Find(results, u"many2x"_s, u"pellomar"_s);
    const Result *floor1 = Find(results, u"many"_s, u"floor"_s);
    const Result *floor2 = Find(results, u"many2x"_s, u"floor"_s);
    if (many && many2) {
        std::printf("\nLinearity (many2x / many, wall): pellomar %.3f",
                    MedianOf(*many2, &Sample::wall) / MedianOf(*many, &Sample::wall));
        if (floor1 && floor2)
            std::printf(", floor %.3f", MedianOf(*floor2, &Sample::wall) / MedianOf(*floor1, &Sample::wall));
        std::printf("\n");
    }
    // What each client reported of its TLS, once for each thing it reported.
    for (const Result &r : results) {
        if (KindOf(r.profile).conn == Conn::Plain || r.tls.isEmpty() || r.tls == u"none"_s)
            continue;
        const QString line = u"%1 reported: %2"_s.arg(r.client, r.tls);
        if (!tlsNotes.contains(line))
            tlsNotes.append(line);
    }
    if (!tlsNotes.isEmpty()) {
        std::printf("\nTLS (the floor and mpop are held to the program's cipher and group)\n");
        for (const QString &note : std::as_const(tlsNotes))
            std::printf("  %s\n", qPrintable(note));
    }
    std::fflush(stdout);
    if (parser.isSet(markdownOption)) {
        QFile file(parser.value(markdownOption));
        const QByteArray md =
            Markdown(results, labels, runs, tlsNotes, static_cast<double>(total.elapsed()) / 1000).toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(md) != md.size())
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
    }

    if (windowBench) {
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
    std::printf("\nWhole benchmark: %.0f s%s\n", static_cast<double>(total.elapsed()) / 1000,
                anyLost ? "; FAILED: the program lost or misplaced messages (see Targets)" : "");
    return anyLost ? 1 : 0;
}
