// Ctrl+U toggles the message source while txtBody or an entry field has the
// focus, on the xcb platform: there Qt's key bindings give a line edit
// Ctrl+U (delete the line), which it claims before any shortcut sees it, and
// the offscreen platform has no such binding, so only a real X server shows
// whether the window's toggle wins. The entry-field rows fail without the
// window's filter; the body box row holds the behaviour for txtBody. The test starts its own Xvfb on a
// display number the server picks (-displayfd), runs under it and stops it
// by its PID. It skips, saying so, only when no Xvfb can start.

#include "tests/support/faketcpclient.h"
#include "window/frmmain.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/types.h>
#include <sys/wait.h>

using namespace Qt::StringLiterals;

namespace {

// An Xvfb of the test's own; display() is empty when none could start.
class CXvfb
{
public:
    CXvfb()
    {
        mProcess.setProgram(u"Xvfb"_s);
        // -displayfd 1: the server takes a free display number and writes it to stdout.
        mProcess.setArguments({u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s,
                               u"1024x768x24"_s});
        mProcess.start();
        if (!mProcess.waitForStarted(5000)) {
            mWhy = u"Xvfb could not be started: "_s + mProcess.errorString();
            return;
        }
        QByteArray number;
        while (!number.contains('\n') && mProcess.state() == QProcess::Running
               && mProcess.waitForReadyRead(10000))
            number += mProcess.readAllStandardOutput();
        bool ok = false;
        const int display = number.trimmed().toInt(&ok);
        if (!ok) {
            mWhy = u"Xvfb gave no display number: "_s + QString::fromLocal8Bit(mProcess.readAllStandardError());
            Stop();
            return;
        }
        mDisplay = u":"_s + QString::number(display);
    }
    ~CXvfb() { Stop(); }
    CXvfb(const CXvfb &) = delete;
    CXvfb &operator=(const CXvfb &) = delete;

    [[nodiscard]] QString Display() const { return mDisplay; }
    [[nodiscard]] QString WhyNot() const { return mWhy; }

    void Stop()
    {
        const qint64 pid = mProcess.processId();
        if (pid <= 0 || mProcess.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!mProcess.waitForFinished(5000)) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            mProcess.waitForFinished(5000);
        }
    }

private:
    QProcess mProcess;
    QString mDisplay;
    QString mWhy;
};

QString gSkipReason;

} // namespace

class TestXcbShortcut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ctrlUTogglesInTheTextBoxes()
    {
        if (!gSkipReason.isEmpty())
            QSKIP(qPrintable(gSkipReason));
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);

        frmMain window(std::make_unique<CFakeTcpClient>());
        const QByteArray bytes = "Message-ID: <m@x>\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\nR3LDvMOfZQ==\r\n";
        auto message = std::make_shared<CMessage>();
        message->CreateFromBytes(bytes);
        window.Messages().Add(message, message->MessageID());
        window.ListMessages();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // No window manager runs here: the window asks for the focus itself.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        auto *list = window.findChild<CListView *>(u"lvMessages"_s);
        auto *body = window.findChild<QPlainTextEdit *>(u"txtBody"_s);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(0).center());
        QTRY_COMPARE(body->toPlainText(), u"Grüße"_s);

        body->setFocus();
        QTRY_VERIFY(body->hasFocus());
        // The key binding this platform gives the box, which the toggle must beat.
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::DeleteCompleteLine);
        qInfo("the text box's delete-line binding here: %s",
              qPrintable(QKeySequence::listToString(bindings, QKeySequence::PortableText)));
        QTest::keyClick(body, Qt::Key_U, Qt::ControlModifier);
        QTRY_COMPARE(body->toPlainText(), QString::fromLatin1(bytes).replace(u"\r\n"_s, u"\n"_s));
        QVERIFY(window.findChild<QAction *>(u"actShowSource"_s)->isChecked());
        QVERIFY(body->hasFocus());
        QTest::keyClick(body, Qt::Key_U, Qt::ControlModifier);
        QTRY_COMPARE(body->toPlainText(), u"Grüße"_s);

        // In an entry field too, whose text stays.
        auto *host = window.findChild<QLineEdit *>(u"txtHost"_s);
        host->setFocus();
        QTRY_VERIFY(host->hasFocus());
        QTest::keyClick(host, Qt::Key_U, Qt::ControlModifier);
        QTRY_COMPARE(body->toPlainText(), QString::fromLatin1(bytes).replace(u"\r\n"_s, u"\n"_s));
        QCOMPARE(host->text(), u"txtHost"_s);
        QTest::keyClick(host, Qt::Key_U, Qt::ControlModifier);
        QTRY_COMPARE(body->toPlainText(), u"Grüße"_s);
    }
};

int main(int argc, char **argv)
{
    CXvfb xvfb;
    if (xvfb.Display().isEmpty()) {
        gSkipReason = u"no X server could start, so the xcb platform is not tried: "_s + xvfb.WhyNot();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", xvfb.Display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // This X session has no message bus of its own; without this, the
        // platform would try to start one through libdbus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        TestXcbShortcut test;
        status = QTest::qExec(&test, argc, argv);
    }
    xvfb.Stop();
    return status;
}

#include "tst_xcbshortcut.moc"
