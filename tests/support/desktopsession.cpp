/*
 * Runs a private desktop for tests, a virtual X server and, on request, a session bus with an
 * accessibility bus, and listens to what applications announce there. Start launches the X server
 * first and then the buses, and passes their addresses on through this process's environment,
 * which later children inherit. The listener gets the accessibility bus's address from the session
 * bus, registers the wanted events and records each signal it receives. A recorded event carries
 * the sender's bus name and object path, and the query methods use these to ask the live object
 * for its role, name or text.
 */
#include "tests/support/desktopsession.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace {

// In milliseconds, and counted afresh for each wait: a Start that goes through several slow steps
// can take a multiple of it.
constexpr int kStartMs = 10000;

// A child that gets SIGTERM should the test die before it stops the child.
void EndWithParent(QProcess &process)
{
    // The modifier runs in the child between fork and exec, so it has to be set before start().
    // The kernel keeps the setting across exec but ties it to the thread that forked: the signal
    // comes when that thread ends, even if the process lives on.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// The first line a process writes to stdout, within kStartMs.
QString FirstLine(QProcess &process)
{
    QByteArray output;
    QDeadlineTimer deadline(kStartMs);
    // The line may arrive in pieces, so reading goes on until a newline is there. If the process
    // ends or time runs out first, indexOf gives -1, left(-1) is empty, and the callers take the
    // empty string as a failure.
    while (!output.contains('\n') && process.state() == QProcess::Running && !deadline.hasExpired()
           && process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        output += process.readAllStandardOutput();
    return QString::fromLocal8Bit(output.left(output.indexOf('\n'))).trimmed();
}

} // namespace

// Members are destroyed after this body, so the session's folder is still there while the
// processes that use it shut down.
CDesktopSession::~CDesktopSession()
{
    Stop();
}

// On failure mWhy holds the reason, and whatever was already started is stopped again. The
// environment variables keep their new values, both then and after Stop.
bool CDesktopSession::Start(Accessibility accessibility)
{
    mDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/pellomar-desktop-XXXXXX"_s);
    if (!mDir->isValid()) {
        mWhy = u"no folder for the session: "_s + mDir->errorString();
        return false;
    }
    // The order matters: StartXvfb sets the session bus address to "disabled:", and StartBuses
    // then replaces it with the real one.
    if (!StartXvfb() || (accessibility == Accessibility::On && !StartBuses())) {
        Stop();
        return false;
    }
    return true;
}

bool CDesktopSession::StartXvfb()
{
    EndWithParent(mXvfb);
    mXvfb.setProgram(u"Xvfb"_s);
    // -displayfd 1: the server takes a free display number and writes it to stdout.
    // -noreset: an X server resets when its last client leaves, and drops the
    // connections still being set up; at-spi-bus-launcher's client comes and
    // goes while the application connects.
    mXvfb.setArguments({u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-noreset"_s, u"-screen"_s, u"0"_s,
                        u"1024x768x24"_s});
    mXvfb.start();
    if (!mXvfb.waitForStarted(kStartMs)) {
        mWhy = u"Xvfb could not be started: "_s + mXvfb.errorString();
        return false;
    }
    bool ok = false;
    // Output of "99" and a newline gives 99 and so the display ":99"; empty output fails the
    // conversion.
    const int display = FirstLine(mXvfb).toInt(&ok);
    if (!ok) {
        mWhy = u"Xvfb gave no display number: "_s + QString::fromLocal8Bit(mXvfb.readAllStandardError());
        return false;
    }
    // These must be set before a QGuiApplication is constructed, because that is when Qt chooses
    // its platform plugin and connects to the display.
    qputenv("DISPLAY", (u":"_s + QString::number(display)).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Without a bus of its own, the platform would try to start one through libdbus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return true;
}

bool CDesktopSession::StartBuses()
{
    // A session bus that starts nothing by itself: only what is started here runs.
    const QString config = mDir->filePath(u"session.conf"_s);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        mWhy = u"cannot write "_s + config;
        return false;
    }
    // With unix:dir the daemon makes up a socket name inside the folder, so the full address is
    // not known until the daemon prints it.
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(mDir->path())
                   .toUtf8());
    // Closing flushes the text to disk; the daemon started next reads the file by its path.
    file.close();
    EndWithParent(mSessionDaemon);
    // With --nofork the daemon stays the direct child, so its process id, its output and the
    // parent-death signal all belong to the process that really runs the bus. The 1 in
    // --print-address is the descriptor of stdout, which FirstLine reads.
    mSessionDaemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
    if (!mSessionDaemon.waitForStarted(kStartMs)) {
        mWhy = u"dbus-daemon could not be started: "_s + mSessionDaemon.errorString();
        return false;
    }
    mSessionBus = FirstLine(mSessionDaemon);
    if (mSessionBus.isEmpty()) {
        mWhy = u"dbus-daemon gave no address: "_s + QString::fromLocal8Bit(mSessionDaemon.readAllStandardError());
        return false;
    }

    // The launcher puts the accessibility bus in $XDG_RUNTIME_DIR/at-spi.
    const QString runtime = mDir->filePath(u"runtime"_s);
    // A runtime folder is expected to be open to its owner alone, hence mode 0700.
    if (!QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        mWhy = u"cannot make "_s + runtime;
        return false;
    }
    // Set before the launcher starts, since it finds the session bus and its runtime folder
    // through the environment it inherits. The last variable makes Qt turn its accessibility
    // bridge on without waiting for an assistive tool to be announced.
    qputenv("DBUS_SESSION_BUS_ADDRESS", mSessionBus.toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    EndWithParent(mLauncher);
    // Merged, so that the message for a bus that never came up also contains what the launcher
    // wrote to stderr.
    mLauncher.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList launchers{u"/usr/libexec/at-spi-bus-launcher"_s, u"/usr/lib/at-spi2-core/at-spi-bus-launcher"_s};
    QString launcher;
    // There is no break, so if both paths are executable the later one is used.
    for (const QString &candidate : launchers)
        if (QFileInfo(candidate).isExecutable())
            launcher = candidate;
    if (launcher.isEmpty()) {
        mWhy = u"at-spi-bus-launcher is not installed (package at-spi2-core)"_s;
        return false;
    }
    mLauncher.start(launcher, {u"--launch-immediately"_s, u"--a11y=1"_s});
    if (!mLauncher.waitForStarted(kStartMs)) {
        mWhy = u"at-spi-bus-launcher could not be started: "_s + mLauncher.errorString();
        return false;
    }
    // The accessibility bus is there once its socket is ("bus", or "bus_"
    // and the display number).
    const QString sockets = runtime + u"/at-spi"_s;
    // Without QDir::System, entryList would leave sockets out and the wait would never succeed.
    const auto socketThere = [&sockets] {
        return !QDir(sockets).entryList({u"bus*"_s}, QDir::AllEntries | QDir::System).isEmpty();
    };
    QDeadlineTimer deadline(kStartMs);
    while (!socketThere() && mLauncher.state() == QProcess::Running && !deadline.hasExpired())
        QThread::msleep(20);
    // Looks once more instead of relying on why the loop ended, so a socket that appears at the
    // last moment still counts.
    if (!socketThere()) {
        mWhy = u"no accessibility bus came up (%1): %2"_s.arg(
            mLauncher.state() == QProcess::Running ? u"the launcher runs"_s
                                                   : u"the launcher ended with %1"_s.arg(mLauncher.exitCode()),
            QString::fromLocal8Bit(mLauncher.readAll()));
        return false;
    }
    return true;
}

// Can be called after a partial start and more than once, because StopProcess passes over a
// process that isn't running.
void CDesktopSession::Stop()
{
    // The launcher takes its accessibility bus with it, and the registry
    // ends with that bus.
    StopProcess(mLauncher);
    StopProcess(mSessionDaemon);
    StopProcess(mXvfb);
}

void CDesktopSession::StopProcess(QProcess &process)
{
    // The id is 0 when nothing runs, and kill with 0 would signal the test's whole process group.
    const qint64 pid = process.processId();
    if (pid <= 0 || process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // Waiting also reaps the child. A process that ignores SIGTERM is killed after 5 seconds and
    // given 5 more, so one call takes about 10 seconds at worst.
    if (!process.waitForFinished(5000)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        process.waitForFinished(5000);
    }
}

bool CAtSpiListener::Connect(const QString &sessionBus, const QStringList &events, QString *error)
{
    // Qt keeps connections by name: while this name is in use, connectToBus returns the existing
    // connection, whatever address is passed.
    QDBusConnection session = QDBusConnection::connectToBus(sessionBus, u"pellomar-test-session"_s);
    const QDBusMessage reply = session.call(
        QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus"_s, u"GetAddress"_s),
        QDBus::Block, kStartMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = u"no accessibility bus on the session bus: "_s + reply.errorMessage();
        return false;
    }
    mBus = QDBusConnection::connectToBus(reply.arguments().first().toString(), u"pellomar-test-atspi"_s);
    if (!mBus.isConnected()) {
        *error = u"cannot reach the accessibility bus: "_s + mBus.lastError().message();
        return false;
    }
    // Registering tells applications, by way of the registry, that somebody wants these events;
    // they may leave unregistered ones unsent. Receiving them takes the signal connections below
    // as well.
    if (!Register(events, error))
        return false;
    // The empty service and path match any sender and any object. An event outside these three
    // members is not recorded, even if it was registered.
    for (const auto &[interface, member] :
         {std::pair{u"org.a11y.atspi.Event.Object"_s, u"StateChanged"_s},
          std::pair{u"org.a11y.atspi.Event.Object"_s, u"TextChanged"_s},
          std::pair{u"org.a11y.atspi.Event.Focus"_s, u"Focus"_s}}) {
        if (!mBus.connect(QString(), QString(), interface, member, this, SLOT(OnEvent(QDBusMessage)))) {
            *error = u"cannot listen for "_s + member;
            return false;
        }
    }
    return true;
}

bool CAtSpiListener::Register(const QStringList &events, QString *error)
{
    for (const QString &event : events) {
        QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/registry"_s,
                                                           u"org.a11y.atspi.Registry"_s, u"RegisterEvent"_s);
        // The arguments are the event, a list of extra properties to send along (none), and the
        // bus name of one application, where empty means all of them.
        call << event << QStringList() << QString();
        const QDBusMessage registered = Ask(call);
        if (registered.type() != QDBusMessage::ReplyMessage) {
            *error = u"the registry refused %1: %2"_s.arg(event, registered.errorMessage());
            return false;
        }
    }
    return true;
}

// For example, a TextChanged with "insert", 5, 3 and a variant holding "abc" is stored with kind
// "insert", detail1 5 and text "abc"; the 3 is not kept. The argument counts are checked first, so
// a shorter signal leaves the remaining fields at their defaults.
void CAtSpiListener::OnEvent(const QDBusMessage &message)
{
    Event event;
    event.service = message.service();
    event.path = message.path();
    event.member = message.member();
    const QList<QVariant> arguments = message.arguments();
    if (!arguments.isEmpty())
        event.kind = arguments[0].toString();
    if (arguments.size() > 1)
        event.detail1 = arguments[1].toInt();
    if (event.member == u"TextChanged"_s && arguments.size() > 3)
        event.text = arguments[3].value<QDBusVariant>().variant().toString();
    mEvents.append(event);
}

// Keeps this process's event loop turning while it waits, so that an object living in this same
// process can answer; a blocking call would hold it up. OnEvent can run meanwhile, so mEvents may
// grow during any query. If the deadline passes with the call unfinished, the result is an invalid
// message without arguments.
QDBusMessage CAtSpiListener::Ask(const QDBusMessage &call) const
{
    QDBusPendingCall pending = mBus.asyncCall(call, kStartMs);
    QDeadlineTimer deadline(kStartMs);
    while (!pending.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pending.isFinished() ? pending.reply() : QDBusMessage();
}

// Asks the object as it is now, which may differ from when the event was sent.
QString CAtSpiListener::RoleName(const Event &event) const
{
    const QDBusMessage reply = Ask(QDBusMessage::createMethodCall(event.service, event.path,
                                                                  u"org.a11y.atspi.Accessible"_s, u"GetRoleName"_s));
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

QString CAtSpiListener::Property(const Event &event, const QString &name) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(event.service, event.path, u"org.freedesktop.DBus.Properties"_s,
                                                       u"Get"_s);
    call << u"org.a11y.atspi.Accessible"_s << name;
    const QDBusMessage reply = Ask(call);
    if (reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps its value in a variant, which has to be unpacked before the string can
    // be read.
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

QString CAtSpiListener::Name(const Event &event) const
{
    return Property(event, u"Name"_s);
}

QString CAtSpiListener::Description(const Event &event) const
{
    return Property(event, u"Description"_s);
}

QString CAtSpiListener::Text(const Event &event) const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(event.service, event.path, u"org.a11y.atspi.Text"_s, u"GetText"_s);
    // An end offset of -1 stands for the end of the text.
    call << 0 << -1;
    const QDBusMessage reply = Ask(call);
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

QString CAtSpiListener::WordAt(const Event &event, int offset) const
{
    // Unsigned because the D-Bus method takes an int and a uint; a plain int would give the call a
    // different signature.
    constexpr uint kWordStart = 1; // ATSPI_TEXT_BOUNDARY_WORD_START
    QDBusMessage call =
        QDBusMessage::createMethodCall(event.service, event.path, u"org.a11y.atspi.Text"_s, u"GetTextAtOffset"_s);
    call << offset << kWordStart;
    const QDBusMessage reply = Ask(call);
    // The reply also carries the word's start and end offsets after the text; they are dropped
    // here.
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}
