// What a screen reader hears of the window, over AT-SPI as Orca hears it.
// Orca speaks an object of the notification role when it is shown, and
// reads a focus move; it does not speak a label's or a status bar's
// changes. Qt raises accessibility events only where a platform bridge is
// active, which the offscreen platform has none of, so the test runs on a
// desktop of its own (CDesktopSession): an Xvfb, a session bus and the
// accessibility bus, started before the application and stopped by their
// PIDs. It listens on that bus for the events a screen reader registers
// for, and asks the objects they name what a screen reader asks. It skips,
// saying so, only when that desktop cannot start.

#include "retrieval/cpop3retrieval.h"
#include "tests/support/desktopsession.h"
#include "tests/support/faketcpclient.h"
#include "tests/support/pop3conversation.h"
#include "tests/support/recordinghost.h"
#include "window/clistview.h"
#include "window/frmmain.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString gSkipReason;
QString gSessionBus;

const QByteArray kFirst =
    "Message-ID: <one@example.org>\r\nFrom: Ann <ann@example.org>\r\nSubject: First\r\n\r\nHi.\r\n";
const QByteArray kSecond =
    "Message-ID: <two@example.org>\r\nFrom: Cy <cy@example.org>\r\nSubject: Second\r\n\r\nBye.\r\n";

QByteArray Wire(const QByteArray &message)
{
    return "+OK\r\n" + message + ".\r\n";
}

// The window on a fake socket, its boxes recorded, and a screen reader's ear.
struct Fixture {
    CFakeTcpClient *fake = nullptr;
    std::unique_ptr<frmMain> window;
    QList<CRecordingHost::Box> boxes;
    CAtSpiListener listener;
    QString why;

    // The events a screen reader registers for.
    static QStringList AllEvents()
    {
        return {u"object:state-changed:showing"_s, u"object:state-changed:focused"_s, u"object:text-changed"_s};
    }

    explicit Fixture(const QStringList &events = AllEvents())
    {
        auto winsock = std::make_unique<CFakeTcpClient>();
        fake = winsock.get();
        window = std::make_unique<frmMain>(std::move(winsock));
        window->SetMessageBoxRoutine([this](const QString &text, MessageIcon icon, const QString &title) {
            boxes.append({text, icon, title});
        });
        if (!listener.Connect(gSessionBus, events, &why))
            return;
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            why = u"the window was not shown"_s;
        // No window manager runs here: the window asks for the focus itself.
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            why = u"the window did not become active"_s;
        if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            why = u"Qt's accessibility bridge did not become active"_s;
    }

    template <typename T = QWidget>
    T *Control(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    // A whole check of the messages, played by the fake server; the box
    // routine records what the check shows.
    void Check(const QList<QByteArray> &messages) const
    {
        Control<QLineEdit>(u"txtHost"_s)->setText(u"127.0.0.1"_s);
        Control<QLineEdit>(u"txtUserName"_s)->setText(u"ann"_s);
        Control<QLineEdit>(u"txtPassword"_s)->setText(u"secret"_s);
        QTest::mouseClick(Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        fake->ServerAccepts();
        CPop3Conversation conversation = Pop3::Greeting() + Pop3::NoCapa() + Pop3::Login()
                                         + Pop3::Stat(std::int32_t(messages.size()), 0);
        for (qsizetype i = 0; i < messages.size(); ++i)
            conversation += Pop3::Client("RETR " + QByteArray::number(i + 1)) + Pop3::Server(Wire(messages[i]));
        Pop3::Play(*fake, conversation + Pop3::Quit());
    }

    // The text-changed events of the object named name, as "insert d" ...
    QStringList TextChanges(const QString &name, CAtSpiListener::Event *last = nullptr) const
    {
        QStringList changes;
        for (const CAtSpiListener::Event &event : listener.Events()) {
            if (event.member != u"TextChanged"_s || listener.Name(event) != name)
                continue;
            changes << event.kind + u' ' + event.text;
            if (last)
                *last = event;
        }
        return changes;
    }

    // The events of this kind that turned a state on, from objects of the role.
    QList<CAtSpiListener::Event> StatesOn(const QString &kind, const QString &role) const
    {
        QList<CAtSpiListener::Event> found;
        for (const CAtSpiListener::Event &event : listener.Events())
            if (event.member == u"StateChanged"_s && event.kind == kind && event.detail1 == 1
                && listener.RoleName(event) == role)
                found.append(event);
        return found;
    }
};

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!gSkipReason.isEmpty())
            QSKIP(qPrintable(gSkipReason));
    }

    // A screen reader that starts while the window is up, and registers for
    // text events only then, hears a "*" for each key typed into the
    // password field from then on, and reads "*"s as its text. (Qt's bridge
    // keeps sending an event once anyone has registered for it: this test
    // comes first, before the others register.)
    void aScreenReaderThatComesLaterHearsStars()
    {
        Fixture f({u"object:state-changed:focused"_s});
        QVERIFY2(f.why.isEmpty(), qPrintable(f.why));
        auto *password = f.Control<QLineEdit>(u"txtPassword"_s);
        password->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(password->hasFocus());
        const auto type = [password](const QString &keys) {
            for (const QChar key : keys) {
                const QString before = password->text();
                QTest::keyClick(password, key.toLatin1());
                QTRY_VERIFY(password->text() != before);
            }
        };
        type(u"de"_s);

        QVERIFY2(f.listener.Register({u"object:text-changed"_s}, &f.why), qPrintable(f.why));
        // The program learns of the new listener over the bus: the host
        // field's changes are heard once it has.
        auto *host = f.Control<QLineEdit>(u"txtHost"_s);
        QVERIFY(QTest::qWaitFor(
            [&] {
                host->setText(host->text() == u"a"_s ? u"b"_s : u"a"_s);
                return !f.TextChanges(u"Remote Host:"_s).isEmpty();
            },
            10000));
        f.listener.Clear();
        type(u"mo"_s);
        CAtSpiListener::Event heard;
        QTRY_COMPARE_WITH_TIMEOUT(f.TextChanges(u"Password:"_s, &heard), (QStringList{u"insert *"_s, u"insert *"_s}),
                                  10000);
        QCOMPARE(f.listener.Text(heard), u"****"_s);
        QCOMPARE(password->text(), u"demo"_s);
    }

    // A check that ends without a box is spoken: a notification shows, its
    // name "Status" and its description the status line's words. A check
    // that ends with a box leaves the telling to the box.
    void finishedCheckIsSpoken()
    {
        Fixture f;
        QVERIFY2(f.why.isEmpty(), qPrintable(f.why));
        // The window opens with nothing to announce.
        QTest::qWait(300);
        QVERIFY(f.StatesOn(u"showing"_s, u"notification"_s).isEmpty());
        f.Check({kFirst});
        QVERIFY(!f.window->Retrieval().IsChecking());
        // Shown with its first line, and again when the check is done.
        QTRY_COMPARE_WITH_TIMEOUT(f.StatesOn(u"showing"_s, u"notification"_s).size(), 2, 10000);
        const CAtSpiListener::Event shown = f.StatesOn(u"showing"_s, u"notification"_s).first();
        QCOMPARE(f.listener.Name(shown), u"Status"_s);
        QCOMPARE(f.listener.Description(shown), u"Done: 1 message."_s);
        QCOMPARE(f.Control<QLabel>(u"lblStatus"_s)->text(), u"Done: 1 message."_s);
        QVERIFY(f.boxes.isEmpty());

        f.listener.Clear();
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        f.fake->ServerAccepts();
        f.fake->ServerSends("-ERR [IN-USE] locked\r\n");
        QCOMPARE(f.boxes.size(), 1);
        QTest::qWait(300);
        QVERIFY(f.StatesOn(u"showing"_s, u"notification"_s).isEmpty());

        // An empty mailbox is told by "You have not mail.", shown while the
        // check still waits for the QUIT reply: its ending is not announced
        // after the box. The check after it is, and its notification is the
        // only one heard (the bus keeps the order the events were sent in).
        f.listener.Clear();
        f.boxes.clear();
        f.Check({});
        QCOMPARE(f.boxes.size(), 1);
        QCOMPARE(f.boxes[0].text, u"You have not mail."_s);
        // What the end of the check left for the event loop is done first.
        QCoreApplication::processEvents();
        f.Check({kFirst});
        QTRY_VERIFY_WITH_TIMEOUT(!f.StatesOn(u"showing"_s, u"notification"_s).isEmpty(), 10000);
        QTest::qWait(100);
        const QList<CAtSpiListener::Event> heard = f.StatesOn(u"showing"_s, u"notification"_s);
        QCOMPARE(heard.size(), 1);
        QCOMPARE(f.listener.Description(heard.first()), u"Done: 1 message."_s);
    }

    // Typed into the password field, the bus hears a "*" for each key,
    // never the key, and the field's text is "*"s; typed into User Name, it
    // hears the keys. The word at the end of Remote Host is answered.
    void fieldsAsAScreenReaderHearsThem()
    {
        Fixture f;
        QVERIFY2(f.why.isEmpty(), qPrintable(f.why));
        auto *password = f.Control<QLineEdit>(u"txtPassword"_s);
        auto *user = f.Control<QLineEdit>(u"txtUserName"_s);
        auto *host = f.Control<QLineEdit>(u"txtHost"_s);
        for (QLineEdit *field : {password, user}) {
            field->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(field->hasFocus());
            // The bridge hands each key to the accessibility bus's registry
            // first (a screen reader may take it): it reaches the field a
            // little later.
            const QString keys = u"demo"_s;
            for (qsizetype typed = 1; typed <= keys.size(); ++typed) {
                QTest::keyClick(field, keys[typed - 1].toLatin1());
                QTRY_COMPARE(field->text(), keys.first(typed));
            }
        }
        // The starting text goes first, the field's own name.
        const QStringList stars{u"delete ***********"_s, u"insert *"_s, u"insert *"_s, u"insert *"_s, u"insert *"_s};
        CAtSpiListener::Event passwordEvent;
        QTRY_COMPARE_WITH_TIMEOUT(f.TextChanges(u"Password:"_s, &passwordEvent), stars, 10000);
        QCOMPARE(f.listener.Text(passwordEvent), u"****"_s);
        const QStringList keys{u"delete txtUserName"_s, u"insert d"_s, u"insert e"_s, u"insert m"_s, u"insert o"_s};
        QTRY_COMPARE_WITH_TIMEOUT(f.TextChanges(u"User Name:"_s), keys, 10000);

        host->setText(u"mail.test"_s);
        CAtSpiListener::Event hostEvent;
        QTRY_VERIFY_WITH_TIMEOUT(!f.TextChanges(u"Remote Host:"_s, &hostEvent).isEmpty(), 10000);
        QCOMPARE(f.listener.WordAt(hostEvent, 9), u"test"_s);
    }

    // The first Down in the list makes the first row current with the focus
    // event a screen reader reads: its item, named by the From.
    void firstDownIsHeard()
    {
        Fixture f;
        QVERIFY2(f.why.isEmpty(), qPrintable(f.why));
        f.Check({kFirst, kSecond});
        auto *list = f.Control<CListView>(u"lvMessages"_s);
        QCOMPARE(list->Count(), 2);
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        QTest::qWait(100);
        QVERIFY(!list->selectionModel()->hasSelection());
        f.listener.Clear();
        // The bridge hands each key to the accessibility bus's registry first
        // (a screen reader may take it), so it reaches the list a little later.
        QTest::keyClick(list, Qt::Key_Down);
        QTRY_VERIFY(list->selectionModel()->isRowSelected(0, {}));
        QTRY_VERIFY_WITH_TIMEOUT(!f.StatesOn(u"focused"_s, u"tree item"_s).isEmpty(), 10000);
        QCOMPARE(f.listener.Name(f.StatesOn(u"focused"_s, u"tree item"_s).last()), u"Ann <ann@example.org>"_s);

        f.listener.Clear();
        QTest::keyClick(list, Qt::Key_Down);
        QTRY_VERIFY(list->selectionModel()->isRowSelected(1, {}));
        QTRY_VERIFY_WITH_TIMEOUT(!f.StatesOn(u"focused"_s, u"tree item"_s).isEmpty(), 10000);
        QCOMPARE(f.listener.Name(f.StatesOn(u"focused"_s, u"tree item"_s).last()), u"Cy <cy@example.org>"_s);
    }
};

int main(int argc, char **argv)
{
    CDesktopSession desktop;
    if (desktop.Start(CDesktopSession::Accessibility::On)) {
        gSessionBus = desktop.SessionBus();
    } else {
        gSkipReason = u"no desktop with an accessibility bus could start: "_s + desktop.WhyNot();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromUtf16(kApplicationTitle));
        TestAccessibility test;
        status = QTest::qExec(&test, argc, argv);
    }
    desktop.Stop();
    return status;
}

#include "tst_accessibility.moc"
