// Ctrl+U toggles the message source while txtBody or an entry field has the
// focus, on the xcb platform: there Qt's key bindings give a line edit
// Ctrl+U (delete the line), which it claims before any shortcut sees it, and
// the offscreen platform has no such binding, so only a real X server shows
// whether the window's toggle wins. The entry-field rows fail without the
// window's filter; the body box row holds the behaviour for txtBody. The test starts its own Xvfb on a
// display number the server picks (-displayfd), runs under it and stops it
// by its PID. It skips, saying so, only when no Xvfb can start.

#include "tests/support/desktopsession.h"
#include "tests/support/faketcpclient.h"
#include "window/cbodyview.h"
#include "window/clistview.h"
#include "window/frmmain.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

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
        auto *body = window.findChild<CBodyView *>(u"txtBody"_s);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(0).center());
        QTRY_COMPARE(body->GivenBackText(), u"Grüße"_s);

        body->setFocus();
        QTRY_VERIFY(body->hasFocus());
        // The key binding this platform gives the box, which the toggle must beat.
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::DeleteCompleteLine);
        qInfo("the text box's delete-line binding here: %s",
              qPrintable(QKeySequence::listToString(bindings, QKeySequence::PortableText)));
        QTest::keyClick(body, Qt::Key_U, Qt::ControlModifier);
        QTRY_COMPARE(body->GivenBackText(), QString::fromLatin1(bytes).replace(u"\r\n"_s, u"\n"_s));
        QVERIFY(window.findChild<QAction *>(u"actShowSource"_s)->isChecked());
        QVERIFY(body->hasFocus());
        QTest::keyClick(body, Qt::Key_U, Qt::ControlModifier);
        QTRY_COMPARE(body->GivenBackText(), u"Grüße"_s);

        // In an entry field too, whose text stays.
        auto *host = window.findChild<QLineEdit *>(u"txtHost"_s);
        host->setFocus();
        QTRY_VERIFY(host->hasFocus());
        QTest::keyClick(host, Qt::Key_U, Qt::ControlModifier);
        QTRY_COMPARE(body->GivenBackText(), QString::fromLatin1(bytes).replace(u"\r\n"_s, u"\n"_s));
        QCOMPARE(host->text(), u"txtHost"_s);
        QTest::keyClick(host, Qt::Key_U, Qt::ControlModifier);
        QTRY_COMPARE(body->GivenBackText(), u"Grüße"_s);
    }
};

int main(int argc, char **argv)
{
    CDesktopSession desktop;
    if (!desktop.Start(CDesktopSession::Accessibility::Off)) {
        gSkipReason = u"no X server could start, so the xcb platform is not tried: "_s + desktop.WhyNot();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        TestXcbShortcut test;
        status = QTest::qExec(&test, argc, argv);
    }
    desktop.Stop();
    return status;
}

#include "tst_xcbshortcut.moc"
