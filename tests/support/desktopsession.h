#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A desktop of a test's own, for what only a real window system shows: an
// Xvfb on a display number it picks itself (-displayfd), and, where asked
// for, the accessibility bus a screen reader listens on (AT-SPI): a session
// message bus of its own configuration, with no service it may start by
// itself, and at-spi-bus-launcher on it, which runs the accessibility bus
// and its registry. Each is stopped by its PID (SIGTERM, then SIGKILL),
// at the latest when the object goes; the registry ends with its bus.
//
// Start() must come before the QApplication: it sets the environment the
// application reads (DISPLAY, the xcb platform, the buses, and
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON, so that Qt's bridge speaks on the bus
// without a screen reader running).
class CDesktopSession
{
public:
    enum class Accessibility { Off, On };

    CDesktopSession() = default;
    ~CDesktopSession();
    CDesktopSession(const CDesktopSession &) = delete;
    CDesktopSession &operator=(const CDesktopSession &) = delete;

    // False, with WhyNot() set, when a part could not start; what did start
    // is stopped again.
    [[nodiscard]] bool Start(Accessibility accessibility);
    void Stop();

    [[nodiscard]] QString WhyNot() const { return mWhy; }
    // The session bus's address; empty without accessibility.
    [[nodiscard]] QString SessionBus() const { return mSessionBus; }

private:
    [[nodiscard]] bool StartXvfb();
    [[nodiscard]] bool StartBuses();
    static void StopProcess(QProcess &process);

    std::unique_ptr<QTemporaryDir> mDir;
    QProcess mXvfb;
    QProcess mSessionDaemon;
    QProcess mLauncher;
    QString mSessionBus;
    QString mWhy;
};

// What a screen reader hears of this process over AT-SPI: it connects to
// the accessibility bus, registers for the events named, as a screen
// reader does (Qt's bridge sends only the events someone listens for), and
// records them. The objects an event names can be asked for their role,
// name and description, as a screen reader asks.
class CAtSpiListener final : public QObject
{
    Q_OBJECT
public:
    struct Event {
        QString service;
        QString path;
        QString member; // "StateChanged", "Focus", "TextChanged" ...
        QString kind;   // the first argument: "showing", "focused", "insert" ...
        int detail1 = 0;
        QString text; // what a TextChanged event says was inserted or deleted
    };

    // Connects through the session bus of sessionBus (its address); false,
    // with *error set, when the accessibility bus cannot be reached.
    [[nodiscard]] bool Connect(const QString &sessionBus, const QStringList &events, QString *error);
    // Registers for more events once connected, as a screen reader that
    // starts while the program runs does; false, with *error set, when the
    // registry refuses one.
    [[nodiscard]] bool Register(const QStringList &events, QString *error);

    // A copy: asking an object about an event runs the event loop, where
    // more events come in.
    [[nodiscard]] QList<Event> Events() const { return mEvents; }
    void Clear() { mEvents.clear(); }

    // Asked of the object an event names; empty when there is no answer in
    // a bounded time. The answer comes from this very process, so the
    // event loop runs while it is awaited.
    [[nodiscard]] QString RoleName(const Event &event) const;
    [[nodiscard]] QString Name(const Event &event) const;
    [[nodiscard]] QString Description(const Event &event) const;
    // The object's whole text, and the word at offset (GetTextAtOffset,
    // from the start of the word), as a screen reader asks for them.
    [[nodiscard]] QString Text(const Event &event) const;
    [[nodiscard]] QString WordAt(const Event &event, int offset) const;

private Q_SLOTS:
    void OnEvent(const QDBusMessage &message);

private:
    [[nodiscard]] QDBusMessage Ask(const QDBusMessage &call) const;
    [[nodiscard]] QString Property(const Event &event, const QString &name) const;

    QDBusConnection mBus{QString()};
    QList<Event> mEvents;
};
