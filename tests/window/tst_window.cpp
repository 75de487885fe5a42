#include "window/ccloseonsignal.h"
#include "message/cmessagekeeper.h"
#include "reading/creadablemessage.h"
#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"
#include "tests/support/faketcpclient.h"
#include "tests/support/pop3conversation.h"
#include "tests/support/recordinghost.h"
#include "window/accessibletext.h"
#include "window/cbodyview.h"
#include "window/clistview.h"
#include "window/cstatusline.h"
#include "window/frmmain.h"
#include "tests/support/scriptedserver.h"
#include "tests/support/sourcefiles.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <malloc.h>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kFirst = "Message-ID: <one@example.org>\r\nFrom: Ann <ann@example.org>\r\n"
                          "Subject: First <i>news</i>\r\nDate: Mon, 2 Dec 2002 10:00:00 +0000\r\n\r\n"
                          "Hello, <b>Bob</b> &amp; all.\r\n.hidden dot\r\n";
// No Message-ID: held without a key.
const QByteArray kKeyless = "From: Cy <cy@example.org>\r\nSubject: No key\r\nDate: Tue, 3 Dec 2002\r\n\r\n"
                            "Keyless body.\r\n";
// The Message-ID of the first, but another message: held without a key too.
const QByteArray kSameId = "Message-ID: <ONE@example.org>\r\nFrom: Dee\r\nSubject: Same id\r\n\r\n"
                           "Another body.\r\n";
const QByteArray kEmptyBody = "Message-ID: <three@example.org>\r\nFrom: Eve\r\nSubject: Empty\r\n\r\n";

// What a tooltip shows: Qt reads it as markup when it looks like markup.
QString ShownAs(const QString &toolTip)
{
    QTextDocument document;
    if (Qt::mightBeRichText(toolTip))
        document.setHtml(toolTip);
    else
        document.setPlainText(toolTip);
    return document.toPlainText();
}

// The window under test, its boxes recorded unless asked otherwise. Its
// Winsock1 is a real socket aimed at a scripted server on loopback, or a
// CFakeTcpClient that the test drives byte by byte.
struct Fixture {
    enum class Boxes { Recorded, Shown };
    enum class Socket { Loopback, Fake };

    CScriptedServer server;
    CFakeTcpClient *fake = nullptr;
    std::unique_ptr<frmMain> window;
    QList<CRecordingHost::Box> boxes;
    const bool shown;

    explicit Fixture(Boxes mode = Boxes::Recorded, Socket socket = Socket::Loopback) : shown(mode == Boxes::Shown)
    {
        std::unique_ptr<CTcpClient> winsock;
        if (socket == Socket::Fake) {
            auto scripted = std::make_unique<CFakeTcpClient>();
            fake = scripted.get();
            winsock = std::move(scripted);
        } else {
            if (!server.Listen())
                qFatal("the scripted server cannot listen");
            auto real = std::make_unique<CQtTcpClient>();
            real->SetPortOverride(server.Port());
            winsock = std::move(real);
        }
        window = std::make_unique<frmMain>(std::move(winsock));
        if (mode == Boxes::Recorded) {
            window->SetMessageBoxRoutine([this](const QString &text, MessageIcon icon, const QString &title) {
                boxes.append({text, icon, title});
            });
        }
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qFatal("the window was not shown");
    }
    explicit Fixture(Socket socket) : Fixture(Boxes::Recorded, socket) {}

    template <typename T = QWidget>
    T *Control(const QString &name) const
    {
        return window->findChild<T *>(name);
    }
    CListView *List() const { return Control<CListView>(u"lvMessages"_s); }
    // The Subject cells of the list, top to bottom.
    QStringList Subjects() const
    {
        QStringList subjects;
        for (int row = 0; row < List()->Count(); ++row)
            subjects << List()->model()->index(row, 1).data().toString();
        return subjects;
    }
    CBodyView *Body() const { return Control<CBodyView>(u"txtBody"_s); }

    void Fill(const QString &host, const QString &user, const QString &password)
    {
        Control<QLineEdit>(u"txtHost"_s)->setText(host);
        Control<QLineEdit>(u"txtUserName"_s)->setText(user);
        Control<QLineEdit>(u"txtPassword"_s)->setText(password);
    }

    // Clicks Check mailbox with the given mailbox behind it; false when the
    // check did not end.
    [[nodiscard]] bool Check(const QList<QByteArray> &messages, const QByteArray &user = "ann")
    {
        server.SetScript(Pop3::Mailbox(messages, user));
        Fill(u"127.0.0.1"_s, QString::fromLatin1(user), u"secret"_s);
        QSignalSpy ended(&window->Retrieval(), &CPop3Retrieval::CheckEnded);
        // A box that blocked its caller would hold the test inside the
        // click; close it then, so that the test fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, window.get(), [this] {
            for (QMessageBox *box : OpenBoxes())
                box->done(0);
        });
        if (shown)
            guard.start(5000);
        QTest::mouseClick(Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        const bool done = ended.count() > 0 || ended.wait(10000);
        guard.stop();
        return done;
    }

    void ClickRow(int row) const
    {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->RowRect(row).center());
    }

    QList<QMessageBox *> OpenBoxes() const
    {
        QList<QMessageBox *> open;
        for (QMessageBox *box : window->findChildren<QMessageBox *>())
            if (box->isVisible())
                open.append(box);
        return open;
    }
};

QString Plain(const QByteArray &text)
{
    // A text box gives its lines back joined by LF.
    return QString::fromUtf8(text).replace(u"\r\n"_s, u"\n"_s);
}

// A text of chars characters, line after line, cut at chars.
QString Repeated(const QString &line, qsizetype chars)
{
    QString text;
    while (text.size() < chars)
        text += line;
    text.truncate(chars);
    return text;
}

// The columns and rows of an image that hold ink (pixels darker than mid
// grey) within area.
QRect InkIn(const QImage &image, const QRect &area)
{
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 100)
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// The ink of text drawn whole in font, as the style draws a caption, in
// pixels of a screen of this pixel ratio.
QSize InkOf(const QString &text, const QFont &font, qreal ratio)
{
    const QFontMetrics metrics(font);
    QImage image(QSize(metrics.horizontalAdvance(text) + 20, metrics.height() + 20) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(10, 10 + metrics.ascent()), text);
    painter.end();
    return InkIn(image, image.rect()).size();
}

QString BodyOf(const QByteArray &message)
{
    return Plain(message.sliced(message.indexOf("\r\n\r\n") + 4));
}

// A text event an entry field sent to the accessibility bus, as the bus
// gets it.
struct CTextEvent {
    const QObject *object;
    QAccessible::Event type;
    QString inserted;
    QString removed;
};

QList<CTextEvent> &TextEvents()
{
    static QList<CTextEvent> events;
    return events;
}

// Stands for the platform's bridge: installed before any entry field is
// made (initTestCase), it is the handler the window's own hands every
// event on to.
void RecordTextEvent(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *inserted = static_cast<const QAccessibleTextInsertEvent *>(event);
        TextEvents().append({event->object(), event->type(), inserted->textInserted(), {}});
        break;
    }
    case QAccessible::TextRemoved: {
        const auto *removed = static_cast<const QAccessibleTextRemoveEvent *>(event);
        TextEvents().append({event->object(), event->type(), {}, removed->textRemoved()});
        break;
    }
    case QAccessible::TextUpdated: {
        const auto *updated = static_cast<const QAccessibleTextUpdateEvent *>(event);
        TextEvents().append({event->object(), event->type(), updated->textInserted(), updated->textRemoved()});
        break;
    }
    default:
        break;
    }
}

// What the bus was told of the text of object: each text inserted, each
// removed, and each replacement as "old -> new".
struct CTold {
    QStringList inserted;
    QStringList removed;
    QStringList replaced;
};

CTold ToldOf(const QObject *object)
{
    CTold told;
    for (const CTextEvent &event : TextEvents()) {
        if (event.object != object)
            continue;
        if (event.type == QAccessible::TextInserted)
            told.inserted << event.inserted;
        else if (event.type == QAccessible::TextRemoved)
            told.removed << event.removed;
        else
            told.replaced << event.removed + u" -> "_s + event.inserted;
    }
    return told;
}

// A screen reader on while it lives. Qt hands accessibility events to a
// handler only while the platform's accessibility is active, which
// QAccessible::setActive() does not make it: the platform's own setActive()
// does (a private API of Qt's, as Qt's own tests use it).
class CScreenReader
{
public:
    CScreenReader()
    {
        if (QPlatformAccessibility *platform = Platform())
            platform->setActive(true);
        TextEvents().clear();
    }
    ~CScreenReader()
    {
        if (QPlatformAccessibility *platform = Platform())
            platform->setActive(false);
        TextEvents().clear();
    }
    CScreenReader(const CScreenReader &) = delete;
    CScreenReader &operator=(const CScreenReader &) = delete;

private:
    static QPlatformAccessibility *Platform() { return QGuiApplicationPrivate::platformIntegration()->accessibility(); }
};

constexpr QAccessible::TextBoundaryType kBoundaries[] = {
    QAccessible::CharBoundary,      QAccessible::WordBoundary, QAccessible::SentenceBoundary,
    QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};

// Every answer the text interface gives of its text: the whole text and
// its value, and the item before, at and after every offset (the cursor's,
// -2, and the end, -1, too) for every kind of boundary.
QStringList EveryTextAnswer(QAccessibleInterface *accessible)
{
    QAccessibleTextInterface *text = accessible->textInterface();
    const int count = text->characterCount();
    QStringList answers{accessible->text(QAccessible::Value), text->text(0, count)};
    for (int offset = -2; offset <= count; ++offset) {
        answers << text->text(std::max(0, offset), count);
        for (const QAccessible::TextBoundaryType boundary : kBoundaries) {
            int start = 0;
            int end = 0;
            answers << text->textBeforeOffset(offset, boundary, &start, &end)
                    << text->textAtOffset(offset, boundary, &start, &end)
                    << text->textAfterOffset(offset, boundary, &start, &end);
        }
    }
    return answers;
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setApplicationName(QString::fromUtf16(kApplicationTitle));
        // Before any entry field is made: see RecordTextEvent.
        QAccessible::installUpdateHandler(RecordTextEvent);
    }

    void startsWithItsControls()
    {
        Fixture f;
        QCOMPARE(f.window->windowTitle(), u"Quenditt"_s);
        QCOMPARE(f.window->minimumSize(), f.window->maximumSize());
        const Qt::WindowFlags flags = f.window->windowFlags();
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);

        for (const QString &name : {u"txtHost"_s, u"txtUserName"_s, u"txtPassword"_s}) {
            QVERIFY2(f.Control<QLineEdit>(name), qPrintable(name));
            QCOMPARE(f.Control<QLineEdit>(name)->text(), name);
        }
        QTRY_COMPARE(f.Body()->GivenBackText(), u"txtBody\n"_s);
        QCOMPARE(f.Control<QLineEdit>(u"txtPassword"_s)->displayText(), QString(11, u'*'));
        QCOMPARE(f.Control<QPushButton>(u"cmdCheckMail"_s)->text(), u"&Check mailbox"_s);
        QCOMPARE(f.Control<QPushButton>(u"cmdDel"_s)->text(), u"E&xit"_s);
        const QList<std::pair<QString, QString>> frames{{u"Frame1"_s, u"Remote Host:"_s},
                                                        {u"Frame2"_s, u"User Name:"_s},
                                                        {u"Frame3"_s, u"Password:"_s},
                                                        {u"Frame4"_s, u"Messages"_s}};
        for (const auto &[name, caption] : frames)
            QCOMPARE(f.Control<QGroupBox>(name)->title(), caption);
        QCOMPARE(f.Control<QLineEdit>(u"txtHost"_s)->accessibleName(), u"Remote Host:"_s);
        QCOMPARE(f.Control<QLineEdit>(u"txtUserName"_s)->accessibleName(), u"User Name:"_s);
        QCOMPARE(f.Control<QLineEdit>(u"txtPassword"_s)->accessibleName(), u"Password:"_s);
        QVERIFY(!f.List()->accessibleName().isEmpty());
        QVERIFY(!f.Body()->accessibleName().isEmpty());
        QCOMPARE(f.window->Winsock1().objectName(), u"Winsock1"_s);

        // Neither button is a default button, and no control is disabled.
        for (QPushButton *button : f.window->findChildren<QPushButton *>()) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
        for (QWidget *child : f.window->findChildren<QWidget *>())
            QVERIFY2(child->isEnabled(), qPrintable(child->objectName()));

        // The body box: no wrapping, both scroll bars, a fixed-width font.
        QCOMPARE(f.Body()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(f.Body()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(f.Body()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Fixed-width as the user sees it: every character advances alike
        // (whether the font database calls the face fixed-pitch varies).
        const QFontMetrics body = f.Body()->fontMetrics();
        QCOMPARE(body.horizontalAdvance(u'i'), body.horizontalAdvance(u'W'));
        QCOMPARE(body.horizontalAdvance(u'.'), body.horizontalAdvance(u'W'));
        QCOMPARE(f.Body()->font().pointSizeF(), 9.75);

        // The list: four columns of 1440 twips, no sorting, inert headers.
        QHeaderView *header = f.List()->header();
        QCOMPARE(header->count(), 4);
        const QStringList titles{u"From"_s, u"Subject"_s, u"Date"_s, u"Size"_s};
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(f.List()->model()->headerData(column, Qt::Horizontal).toString(), titles[column]);
            QCOMPARE(header->sectionSize(column), f.window->TwipsToPixelsX(1440));
        }
        QVERIFY(!f.List()->isSortingEnabled());
        QVERIFY(!header->sectionsClickable());
    }

    void showsTheApplicationIcon()
    {
        Fixture f;
        const QIcon icon = f.window->windowIcon();
        QVERIFY(!icon.isNull());
        // Drawn from the built-in SVG, at a title bar's size and a task switcher's.
        for (const int size : {16, 256}) {
            const QImage image = icon.pixmap(QSize(size, size)).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        }
    }

    void layoutInTwips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("twips");
        QTest::newRow("cmdDel") << u"cmdDel"_s << QRect(5880, 5520, 1335, 375);
        QTest::newRow("cmdCheckMail") << u"cmdCheckMail"_s << QRect(4440, 5520, 1335, 375);
        QTest::newRow("txtBody") << u"txtBody"_s << QRect(120, 2760, 7095, 2655);
        QTest::newRow("Frame4") << u"Frame4"_s << QRect(120, 840, 7095, 1815);
        QTest::newRow("lvMessages") << u"lvMessages"_s << QRect(120, 240, 6855, 1455);
        QTest::newRow("Frame3") << u"Frame3"_s << QRect(4920, 120, 2295, 615);
        QTest::newRow("txtPassword") << u"txtPassword"_s << QRect(120, 240, 2055, 285);
        QTest::newRow("Frame2") << u"Frame2"_s << QRect(2520, 120, 2295, 615);
        QTest::newRow("txtUserName") << u"txtUserName"_s << QRect(120, 240, 2055, 285);
        QTest::newRow("Frame1") << u"Frame1"_s << QRect(120, 120, 2295, 615);
        QTest::newRow("txtHost") << u"txtHost"_s << QRect(120, 240, 2055, 285);
        QTest::newRow("status line") << u"lblStatus"_s << QRect(120, 5520, 4200, 375);
        QTest::newRow("window") << QString() << QRect(0, 0, 7335, 6000);
    }
    void layoutInTwips()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        Fixture f;
        const QWidget *control = name.isEmpty() ? f.window.get() : f.Control(name);
        QVERIFY(control);
        const frmMain &w = *f.window;
        const QRect expected(QPoint(w.TwipsToPixelsX(twips.left()), w.TwipsToPixelsY(twips.top())),
                             QPoint(w.TwipsToPixelsX(twips.left() + twips.width()) - 1,
                                    w.TwipsToPixelsY(twips.top() + twips.height()) - 1));
        if (name.isEmpty())
            QCOMPARE(control->size(), expected.size());
        else
            QCOMPARE(control->geometry(), expected);
    }

    // Every caption reads whole at the common interface font sizes: each
    // button's, drawn in the button, is as wide as it is drawn alone, and
    // each frame's title shows whole above its field, a pixel clear of it.
    // The fonts are DejaVu Sans, which the suite installs, not the machine's.
    // CTest runs this at a scale of 2 too (tst_window_scaled).
    void captionsFit_data()
    {
        QTest::addColumn<qreal>("points");
        for (const qreal points : {9.0, 10.0, 11.0, 12.0})
            QTest::newRow(qPrintable(u"%1 pt"_s.arg(points))) << points;
    }
    void captionsFit()
    {
        QFETCH(qreal, points);
        const QFont before = QApplication::font();
        QFont font(u"DejaVu Sans"_s);
        font.setPointSizeF(points);
        QCOMPARE(QFontInfo(font).family(), u"DejaVu Sans"_s);
        QApplication::setFont(font);
        {
            Fixture f(Fixture::Socket::Fake);
            for (const QString &name : {u"cmdCheckMail"_s, u"cmdDel"_s}) {
                auto *button = f.Control<QPushButton>(name);
                const QString caption = QString(button->text()).remove(u'&');
                const QImage image = button->grab().toImage();
                const qreal ratio = image.devicePixelRatio();
                // Within the button's border.
                const int border = qRound(3 * ratio);
                const QRect ink = InkIn(image, image.rect().adjusted(border, border, -border, -border));
                const int whole = InkOf(caption, button->font(), ratio).width();
                QVERIFY2(ink.width() >= whole - 1,
                         qPrintable(u"%1 is cut: %2 of %3 pixels"_s.arg(caption).arg(ink.width()).arg(whole)));
            }
            for (const QString &name : {u"Frame1"_s, u"Frame2"_s, u"Frame3"_s, u"Frame4"_s}) {
                auto *frame = f.Control<QGroupBox>(name);
                const QWidget *field = frame->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).first();
                const QImage image = frame->grab().toImage();
                const qreal ratio = image.devicePixelRatio();
                const int fieldTop = qRound(field->y() * ratio);
                const QRect ink = InkIn(image, QRect(0, 0, image.width(), fieldTop));
                const QSize whole = InkOf(frame->title(), frame->font(), ratio);
                QVERIFY2(ink.width() >= whole.width() - 1 && ink.height() >= whole.height() - 1,
                         qPrintable(u"%1 is cut"_s.arg(frame->title())));
                QVERIFY2(ink.bottom() < fieldTop - qRound(ratio),
                         qPrintable(u"%1 touches its field"_s.arg(frame->title())));
            }
        }
        QApplication::setFont(before);
    }

    void tabOrderAndFocus()
    {
        Fixture f;
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QCOMPARE(QApplication::focusWidget(), f.Control(u"txtHost"_s));
        QStringList order;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{u"txtUserName"_s, u"txtPassword"_s, u"txtBody"_s, u"lvMessages"_s,
                                     u"cmdCheckMail"_s, u"cmdDel"_s, u"txtHost"_s}));
    }

    // An entry field's whole text is selected when the focus comes to it
    // from elsewhere, so that typing replaces a starting text; a click in a
    // field that has the focus places the cursor.
    void entryFieldsSelectTheirText_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("byClick"); // else by Tab from the field before it
        QTest::addColumn<QString>("typedBy"); // keys, a right click and Paste, or an input method
        QTest::newRow("the host field, at start") << u"txtHost"_s << false << u"keys"_s;
        QTest::newRow("the user field, by Tab") << u"txtUserName"_s << false << u"keys"_s;
        QTest::newRow("the password field, by Tab") << u"txtPassword"_s << false << u"keys"_s;
        QTest::newRow("the host field, by the first click") << u"txtHost"_s << true << u"keys"_s;
        QTest::newRow("the user field, by a click") << u"txtUserName"_s << true << u"keys"_s;
        QTest::newRow("the password field, by a click") << u"txtPassword"_s << true << u"keys"_s;
        QTest::newRow("the host field, at start, a right click and Paste") << u"txtHost"_s << false << u"paste"_s;
        QTest::newRow("the host field, at start, input-method text") << u"txtHost"_s << false << u"input method"_s;
    }
    void entryFieldsSelectTheirText()
    {
        QFETCH(QString, field);
        QFETCH(bool, byClick);
        Fixture f(Fixture::Socket::Fake);
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        auto *edit = f.Control<QLineEdit>(field);
        if (byClick) {
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(4, edit->height() / 2));
        } else {
            while (QApplication::focusWidget() != edit && QApplication::focusWidget() != f.Body())
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(edit->selectedText(), field);
        QFETCH(QString, typedBy);
        if (typedBy == u"keys"_s) {
            QTest::keyClicks(edit, u"demo"_s);
        } else if (typedBy == u"paste"_s) {
            QApplication::clipboard()->setText(u"demo"_s);
            QTest::mouseClick(edit, Qt::RightButton, {}, QPoint(4, edit->height() / 2));
            edit->paste(); // what the context menu's Paste does
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(u"demo"_s);
            QApplication::sendEvent(edit, &commit);
        }
        QCOMPARE(edit->text(), u"demo"_s);
        // The focus is there already: a click places the cursor.
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(2, edit->height() / 2));
        QVERIFY(!edit->hasSelectedText());
        QCOMPARE(edit->cursorPosition(), 0);
    }

    // The README's first steps, word for word, by keyboard and by mouse.
    void firstStepsFromTheReadme_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("type, Tab, type, Tab, type, Alt+C") << false;
        QTest::newRow("click into each field, type, click Check mailbox") << true;
    }
    void firstStepsFromTheReadme()
    {
        QFETCH(bool, byMouse);
        Fixture f;
        f.server.SetScript(Pop3::Mailbox({kFirst}, "demo", "demo"));
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QSignalSpy ended(&f.window->Retrieval(), &CPop3Retrieval::CheckEnded);
        const QList<std::pair<QString, QString>> typed{
            {u"txtHost"_s, u"127.0.0.1"_s}, {u"txtUserName"_s, u"demo"_s}, {u"txtPassword"_s, u"demo"_s}};
        for (const auto &[name, text] : typed) {
            auto *edit = f.Control<QLineEdit>(name);
            if (byMouse)
                QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
            else if (name != u"txtHost"_s)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), edit);
            QTest::keyClicks(edit, text);
        }
        if (byMouse)
            QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        else
            QTest::keyClick(f.window.get(), Qt::Key_C, Qt::AltModifier);
        for (const auto &[name, text] : typed)
            QCOMPARE(f.Control<QLineEdit>(name)->text(), text);
        QVERIFY(ended.count() > 0 || ended.wait(10000));
        QVERIFY2(f.server.Failures().isEmpty(), qPrintable(f.server.Failures().join(u'\n')));
        QVERIFY(f.boxes.isEmpty());
        QCOMPARE(f.List()->Count(), 1);
    }

    // After a check, the first Down selects the first row; a second check
    // keeps the row shown selected, and the body on it.
    void listKeysAndSecondCheck()
    {
        Fixture f;
        const QList<QByteArray> mailbox{kFirst, kKeyless, kSameId};
        QVERIFY(f.Check(mailbox));
        CListView *list = f.List();
        QCOMPARE(list->Count(), 3);
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        list->setFocus(Qt::TabFocusReason);
        QVERIFY(!list->selectionModel()->hasSelection());
        QTest::keyClick(list, Qt::Key_Down);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kFirst));
        QVERIFY(list->selectionModel()->isRowSelected(0, {}));
        QTest::keyClick(list, Qt::Key_Down);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kKeyless));

        QVERIFY(f.Check(mailbox));
        QCOMPARE(list->Count(), 3);
        QVERIFY(list->selectionModel()->isRowSelected(1, {}));
        QCOMPARE(list->currentIndex().row(), 1);
        QCOMPARE(f.Body()->GivenBackText(), BodyOf(kKeyless));
        // The keys go on from the row selected.
        QTest::keyClick(list, Qt::Key_Down);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kSameId));
    }

    void validation_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("box"); // empty: the check starts
        QTest::newRow("all empty") << u""_s << u""_s << u""_s << u"x"_s << u"txtPassword can't be empty"_s;
        QTest::newRow("only host empty") << u""_s << u"ann"_s << u"secret"_s << u"x"_s << u"txtHost can't be empty"_s;
        QTest::newRow("only user empty") << u"h"_s << u""_s << u"secret"_s << u"x"_s << u"txtUserName can't be empty"_s;
        QTest::newRow("host and user empty")
            << u""_s << u""_s << u"secret"_s << u"x"_s << u"txtUserName can't be empty"_s;
        // Spaces are not empty (a host of spaces alone is refused by the check; see hostField).
        QTest::newRow("single spaces pass") << u"h"_s << u" "_s << u" "_s << u"x"_s << QString();
        QTest::newRow("empty body not reported") << u"h"_s << u"ann"_s << u"secret"_s << QString() << QString();
        // The fields start with their own names, so a click at once tries the host "txtHost".
        QTest::newRow("as the window opens") << u"txtHost"_s << u"txtUserName"_s << u"txtPassword"_s
                                             << u"txtBody\r\n"_s << QString();
    }
    void validation()
    {
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, body);
        QFETCH(QString, box);
        Fixture f(Fixture::Socket::Fake);
        frmMain &window = *f.window;
        const CFakeTcpClient *fake = f.fake;
        const QList<CRecordingHost::Box> &boxes = f.boxes;
        f.Fill(host, user, password);
        f.Body()->setPlainText(body);
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        if (box.isEmpty()) {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(fake->ConnectCount(), 1);
            QCOMPARE(fake->RemoteHost(), host);
            QCOMPARE(fake->RemotePort(), CServerAddress::kPop3Port);
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].text, box);
            QCOMPARE(boxes[0].icon, MessageIcon::Critical);
            QCOMPARE(boxes[0].title, u"Pellomar"_s);
            QCOMPARE(fake->ConnectCount(), 0);
            QVERIFY(!window.Retrieval().IsChecking());
            // The empty field named has the focus, to be filled.
            QVERIFY(window.focusWidget());
            QCOMPARE(window.focusWidget()->objectName(), box.section(u' ', 0, 0));
        }
    }

    // What the host field holds decides the connection: a host of spaces is
    // refused with the check's own box; pop3s:// is encrypted, and the
    // status line says so where a cut-short line still shows it.
    void hostField()
    {
        Fixture f(Fixture::Socket::Fake);
        const frmMain &window = *f.window;
        CFakeTcpClient *fake = f.fake;
        const QList<CRecordingHost::Box> &boxes = f.boxes;
        window.findChild<QLineEdit *>(u"txtHost"_s)->setText(u" "_s);
        QTest::mouseClick(window.findChild<QPushButton *>(u"cmdCheckMail"_s), Qt::LeftButton);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].text.startsWith(u"The Remote Host field holds no server."_s));
        QCOMPARE(boxes[0].icon, MessageIcon::Exclamation);
        QCOMPARE(boxes[0].title, u"Pellomar"_s);
        QCOMPARE(fake->ConnectCount(), 0);

        window.findChild<QLineEdit *>(u"txtHost"_s)->setText(u"pop3s://a-rather-long-host-name.mail.example.org"_s);
        QTest::mouseClick(window.findChild<QPushButton *>(u"cmdCheckMail"_s), Qt::LeftButton);
        QCOMPARE(fake->ConnectCount(), 1);
        QVERIFY(fake->IsEncrypted());
        QCOMPARE(fake->RemotePort(), CServerAddress::kPop3sPort);
        fake->ServerAccepts();
        Pop3::Play(*fake, Pop3::Handshake() + Pop3::Greeting("+OK") + Pop3::NoCapa()
                              + Pop3::Login("txtUserName", "txtPassword") + Pop3::Stat(12345, 999999)
                              + Pop3::Client("RETR 1"));
        const auto *status = window.findChild<QLabel *>(u"lblStatus"_s);
        // Cut short, the line still says it is encrypted, and how to stop.
        QVERIFY(status->text().startsWith(u"Encrypted · "_s));
        QVERIFY2(status->text().endsWith(u"… (Esc to stop)"_s), qPrintable(status->text()));
        QCOMPARE(status->accessibleDescription(), u"Encrypted · Receiving message 1 of 12345… (Esc to stop)"_s);
        QCOMPARE(boxes.size(), 1);
    }

    void accessKeysAndNoDefaultButton()
    {
        Fixture f;
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        f.Control<QLineEdit>(u"txtHost"_s)->clear();
        // Enter and Escape in a field press no button.
        QTest::keyClick(f.Control(u"txtUserName"_s), Qt::Key_Return);
        QTest::keyClick(f.Control(u"txtUserName"_s), Qt::Key_Escape);
        QVERIFY(f.boxes.isEmpty());
        QVERIFY(f.window->isVisible());
        // Alt+C is Check mailbox (an access key clicks after a short flash).
        QTest::keyClick(f.window.get(), Qt::Key_C, Qt::AltModifier);
        QTRY_COMPARE(f.boxes.size(), 1);
        QCOMPARE(f.boxes[0].text, u"txtHost can't be empty"_s);
        // Alt+X is Exit.
        QTest::keyClick(f.window.get(), Qt::Key_X, Qt::AltModifier);
        QTRY_VERIFY(!f.window->isVisible());
    }

    // Alt+C starts the check at once, as a click does: the connection is
    // asked for before the key's event has returned.
    void accessKeyChecksAtOnce()
    {
        Fixture f(Fixture::Socket::Fake);
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        f.Fill(u"mail.example.org"_s, u"ann"_s, u"secret"_s);
        QTest::keyClick(f.window.get(), Qt::Key_C, Qt::AltModifier);
        QCOMPARE(f.fake->ConnectCount(), 1);
        QVERIFY(f.window->Retrieval().IsChecking());
    }

    // A line for each message reaches the status line at most every
    // CStatusThrottle::kInterval; the newest is shown in its turn, and an
    // ending at once, never overwritten by a progress line held before it.
    void progressLinesKeepUp()
    {
        Fixture f(Fixture::Socket::Fake);
        const auto *status = f.Control<CStatusLine>(u"lblStatus"_s);
        f.Fill(u"mail.example.org"_s, u"ann"_s, u"secret"_s);
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        f.fake->ServerAccepts();
        Pop3::Play(*f.fake,
                   Pop3::Greeting() + Pop3::NoCapa() + Pop3::Login() + Pop3::Stat(300) + Pop3::Client("RETR 1"));
        const QByteArray message = "Subject: s\r\n\r\nx\r\n";
        for (int i = 1; i < 300; ++i)
            f.fake->ServerSends("+OK\r\n" + message + ".\r\n");
        QTRY_COMPARE(status->Text(), u"Receiving message 300 of 300…"_s);
        f.fake->ServerSends("+OK\r\n" + message + ".\r\n");
        f.fake->ServerSends("+OK bye\r\n");
        QCOMPARE(status->Text(), u"Done: 300 messages."_s);
        // Nothing held shows after it.
        QTest::qWait(int(CStatusThrottle::kInterval.count()) * 3);
        QCOMPARE(status->Text(), u"Done: 300 messages."_s);
    }

    void exitSendsNothing()
    {
        Fixture f;
        // The server greets and then waits; Exit in the middle of the check.
        f.server.SetScript(Pop3::Greeting("+OK ready") + Pop3::NoCapa() + Pop3::Client("USER ann") + Pop3::Stall());
        f.Fill(u"127.0.0.1"_s, u"ann"_s, u"secret"_s);
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        QTRY_COMPARE(f.server.ReceivedLines().size(), 2);
        f.window->Retrieval().SetReplyTimeout(std::chrono::milliseconds(100));
        QTest::mouseClick(f.Control<QPushButton>(u"cmdDel"_s), Qt::LeftButton);
        QVERIFY(!f.window->isVisible());
        QVERIFY(!f.window->Retrieval().IsChecking());
        // The check ended with the window: no late box about a reply never received.
        QTest::qWait(300);
        QCOMPARE(f.server.ReceivedLines(), (QList<QByteArray>{"CAPA", "USER ann"}));
        QVERIFY(f.boxes.isEmpty());
    }

    // A socket failure comes to the user in the window's own box: no icon,
    // the application title.
    void socketErrorBox()
    {
        Fixture f;
        QTcpServer probe; // a port that was just free, with nobody listening
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        static_cast<CQtTcpClient &>(f.window->Winsock1()).SetPortOverride(port);
        f.Fill(u"127.0.0.1"_s, u"ann"_s, u"secret"_s);
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        QTRY_COMPARE(f.boxes.size(), 1);
        QVERIFY2(f.boxes[0].text.startsWith(u"Winsock Error: #10061\r\n"_s), qPrintable(f.boxes[0].text));
        QCOMPARE(f.boxes[0].icon, MessageIcon::None);
        QCOMPARE(f.boxes[0].title, u"Pellomar"_s);
    }

    // Check mailbox again while a check waits: the old connection goes, the
    // new check runs whole, and the list shows each message once.
    void secondClickDuringCheck()
    {
        Fixture f;
        const QList<QByteArray> mailbox{kFirst, kKeyless};
        f.server.SetScripts({Pop3::Greeting("+OK ready") + Pop3::NoCapa() + Pop3::Client("USER ann") + Pop3::Stall(),
                             Pop3::Mailbox(mailbox)});
        f.Fill(u"127.0.0.1"_s, u"ann"_s, u"secret"_s);
        QSignalSpy ended(&f.window->Retrieval(), &CPop3Retrieval::CheckEnded);
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        QTRY_COMPARE(f.server.ReceivedLines().size(), 2);
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        QVERIFY(ended.wait(10000));
        QCOMPARE(f.server.Connections(), 2);
        QVERIFY2(f.server.Failures().isEmpty(), qPrintable(f.server.Failures().join(u'\n')));
        QVERIFY(f.boxes.isEmpty());
        QCOMPARE(f.List()->Count(), 2);
    }

    // Through the window against a server on loopback: rows, clicks, keys,
    // keyless rows, and a second check.
    void checkListsAndShowsMessages()
    {
        Fixture f;
        const QList<QByteArray> mailbox{kFirst, kKeyless, kSameId, kEmptyBody};
        QVERIFY(f.Check(mailbox));
        QVERIFY2(f.server.Failures().isEmpty(), qPrintable(f.server.Failures().join(u'\n')));
        QVERIFY(f.boxes.isEmpty());
        QCOMPARE(f.window->Messages().Count(), 4);

        CListView *list = f.List();
        QCOMPARE(list->Count(), 4);
        struct Row {
            QString from, subject, date;
            qsizetype size;
        };
        const QList<Row> rows{
            {u"Ann <ann@example.org>"_s, u"First <i>news</i>"_s, u"Mon, 2 Dec 2002 10:00:00 +0000"_s, kFirst.size()},
            {u"Cy <cy@example.org>"_s, u"No key"_s, u"Tue, 3 Dec 2002"_s, kKeyless.size()},
            {u"Dee"_s, u"Same id"_s, QString(), kSameId.size()},
            {u"Eve"_s, u"Empty"_s, QString(), kEmptyBody.size()}};
        for (int row = 0; row < rows.size(); ++row) {
            const QAbstractItemModel *model = list->model();
            QCOMPARE(model->index(row, 0).data().toString(), rows[row].from);
            QCOMPARE(model->index(row, 1).data().toString(), rows[row].subject);
            QCOMPARE(model->index(row, 2).data().toString(), rows[row].date);
            QCOMPARE(model->index(row, 3).data().toString(), QString::number(rows[row].size));
            QCOMPARE(ShownAs(model->index(row, 1).data(Qt::ToolTipRole).toString()), rows[row].subject);
        }
        QCOMPARE(list->Item(0).key, u"<one@example.org>"_s);
        QCOMPARE(list->Item(3).key, u"<three@example.org>"_s);
        QSet<QString> keys;
        for (int row = 0; row < list->Count(); ++row)
            keys.insert(list->Item(row).key.toCaseFolded());
        QCOMPARE(keys.size(), 4);

        // A click replaces everything, the initial text too; markup stays text.
        f.ClickRow(0);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kFirst));
        QVERIFY(f.Body()->GivenBackText().contains(u"<b>Bob</b> &amp;"_s));
        // Rows held without a key reach their own messages.
        f.ClickRow(1);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kKeyless));
        f.ClickRow(2);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kSameId));
        f.ClickRow(3);
        QTRY_COMPARE(f.Body()->GivenBackText(), QString());
        // The keyboard moves between rows as a click does.
        QTest::keyClick(list, Qt::Key_Up);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kSameId));
        QTest::keyClick(list, Qt::Key_Home);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kFirst));
        // A click on the selected row shows its body again.
        f.Body()->setPlainText(u"typed"_s);
        f.ClickRow(0);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kFirst));

        // The same mailbox again, twice: each message still once, in the
        // same order, the keyless ones too.
        for (int check = 2; check <= 3; ++check) {
            QVERIFY(f.Check(mailbox));
            QVERIFY(f.boxes.isEmpty());
            QCOMPARE(list->Count(), 4);
            for (int row = 0; row < rows.size(); ++row)
                QCOMPARE(list->model()->index(row, 1).data().toString(), rows[row].subject);
            f.ClickRow(1);
            QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(kKeyless));
            QCOMPARE(f.Control<QLabel>(u"lblStatus"_s)->text(), u"Done: 4 messages."_s);
        }
        // A mailbox that has grown: the new keyless message is listed, and
        // a second one with the same text in the same check as well.
        const QByteArray fresh = "From: Fay\r\nSubject: New\r\n\r\nNew body.\r\n";
        QVERIFY(f.Check(mailbox + QList<QByteArray>{fresh, fresh}));
        QCOMPARE(list->Count(), 6);
        QCOMPARE(list->model()->index(4, 1).data().toString(), u"New"_s);
        QCOMPARE(list->model()->index(5, 1).data().toString(), u"New"_s);
        f.ClickRow(5);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(fresh));
    }

    // Charsets as real senders write them, in the list's cells and in the
    // body shown on a click: Japanese with the rows Windows adds, JavaMail's
    // name for Shift_JIS, UTF-7, raw 8-bit Western text, Q words with raw
    // spaces.
    void listsAndShowsSendersCharsets()
    {
        struct Row {
            QString fixture, from, subject, body;
        };
        const QList<Row> rows{{u"mime/iso-2022-jp-nec.eml"_s, u"㈱サンプル商事 <info@sample.example.jp>"_s,
                               u"㈱サンプル商事より"_s, u"㈱サンプル商事の① ② ⑳、Ⅰ Ⅹ、№ 12。\nｶﾀｶﾅ ﾃｽﾄ\n"_s},
                              {u"mime/windows-31j.eml"_s, u"Sample <info@sample.example.jp>"_s, u"㈱サンプル商事 ①"_s,
                               u"㈱サンプル商事の① Ⅰ №、ｶﾀｶﾅ。纊\n"_s},
                              {u"mime/utf-7.eml"_s, u"Exchange <postmaster@example.org>"_s, u"Grüße aus Köln"_s,
                               u"Grüße aus Köln – bis bald.\n"_s},
                              {u"mime/western-8bit.eml"_s, u"Müller <m@example.de>"_s, u"Rechnung – 240 €"_s,
                               u"“Preis” – 5 €\n\ntotal 240 €.\n\nit’s café"_s},
                              {u"mime/q-raw-spaces.eml"_s, u"Müller GmbH <shop@example.de>"_s,
                               u"Ihre Bestellung für März"_s, u"Danke.\n"_s}};
        QList<QByteArray> mailbox;
        for (const Row &row : rows)
            mailbox.append(FixtureBytes(row.fixture));
        Fixture f;
        QVERIFY(f.Check(mailbox));
        const QAbstractItemModel *model = f.List()->model();
        for (int at = 0; at < rows.size(); ++at) {
            QCOMPARE(model->index(at, 0).data().toString(), rows[at].from);
            QCOMPARE(model->index(at, 1).data().toString(), rows[at].subject);
            f.ClickRow(at);
            QTRY_COMPARE(f.Body()->GivenBackText(), rows[at].body);
        }
    }

    void emptyMailboxOnARealSocket()
    {
        // The window's own box: it must let the QUIT reply through while open.
        Fixture f(Fixture::Boxes::Shown);
        QVERIFY(f.Check({}));
        QCOMPARE(f.server.ReceivedLines(), (QList<QByteArray>{"CAPA", "USER ann", "PASS secret", "STAT", "QUIT"}));
        QCOMPARE(f.Control<QLabel>(u"lblStatus"_s)->text(), u"Done: 0 messages."_s);
        QCOMPARE(f.List()->Count(), 0);

        const QList<QMessageBox *> boxes = f.OpenBoxes();
        QCOMPARE(boxes.size(), 1);
        QMessageBox *box = boxes[0];
        QCOMPARE(box->text(), u"You have not mail."_s);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->windowTitle(), u"Pellomar"_s);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // On its window: a window system (Wayland's among them) places and
        // stacks a box by the window it is transient for.
        QCOMPARE(box->parentWidget(), f.window.get());
        QVERIFY(box->windowHandle());
        QCOMPARE(box->windowHandle()->transientParent(), f.window->windowHandle());

        QTRY_VERIFY(f.server.ScriptDone());
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_VERIFY(f.OpenBoxes().isEmpty());
        // The server's close after its reply is no error.
        QTest::qWait(100);
        QVERIFY(f.OpenBoxes().isEmpty());
    }

    void serverTextIsPlainText()
    {
        Fixture f(Fixture::Boxes::Shown);
        const QByteArray reply = "-ERR <b>closed</b> &lt;today&gt; <a href=\"x\">x</a>\r\n";
        f.server.SetScript(Pop3::Server(reply) + Pop3::Stall());
        f.Fill(u"127.0.0.1"_s, u"ann"_s, u"secret"_s);
        QSignalSpy ended(&f.window->Retrieval(), &CPop3Retrieval::CheckEnded);
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        QVERIFY(ended.wait(10000));

        const QList<QMessageBox *> boxes = f.OpenBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0]->text(), u"POP3 Error: "_s + QString::fromLatin1(reply));
        QCOMPARE(boxes[0]->windowTitle(), u"POP3 Error"_s);
        QCOMPARE(boxes[0]->icon(), QMessageBox::Warning);
        const auto *label = boxes[0]->findChild<QLabel *>(u"qt_msgbox_label"_s);
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        const auto *status = f.Control<QLabel>(u"lblStatus"_s);
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(ShownAs(status->toolTip()).trimmed(), (u"POP3 Error: "_s + QString::fromLatin1(reply)).trimmed());
        boxes[0]->close();
    }

    // A message the last whole check did not find again stays listed, muted,
    // and says why.
    void rowsNoLongerOnTheServerAreMuted()
    {
        Fixture f;
        for (const QString &text : {u"From: Gone\r\n\r\nx\r\n"_s, u"From: Here\r\n\r\ny\r\n"_s}) {
            auto message = std::make_shared<CMessage>();
            message->CreateFromText(text);
            f.window->Messages().Add(message, QString());
        }
        f.window->Messages().SetPresence(1, CMessages::Presence::NoLongerOnServer);
        f.window->ListMessages();
        const QAbstractItemModel *model = f.List()->model();
        const QModelIndex gone = model->index(0, 1);
        const QModelIndex here = model->index(1, 0);
        QCOMPARE(model->data(gone, Qt::ForegroundRole).value<QColor>(),
                 f.List()->palette().color(QPalette::PlaceholderText));
        QVERIFY(model->data(gone, Qt::ToolTipRole).toString().contains(u"No longer on the server"_s));
        QCOMPARE(model->data(gone, Qt::AccessibleDescriptionRole).toString(), u"No longer on the server"_s);
        QVERIFY(!model->data(here, Qt::ForegroundRole).isValid());
        QVERIFY(!model->data(here, Qt::AccessibleDescriptionRole).isValid());
        QCOMPARE(model->data(here, Qt::ToolTipRole).toString(),
                 Qt::convertFromPlainText(u"Here"_s, Qt::WhiteSpaceNormal));
    }

    // What a list cell and its tooltip show of a header field's value.
    void listTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("toolTip");
        constexpr qsizetype most = CListModel::kShownChars;
        const QString emoji = u"\U0001F600"_s;
        const QString ellipsis = u"\u2026"_s;
        const auto row = [](const char *name, const QString &text, const QString &shown, const QString &toolTip) {
            QTest::newRow(name) << text << shown << toolTip;
        };
        row("short", u"Hello there"_s, u"Hello there"_s, u"Hello there"_s);
        row("exactly the most", QString(most, u's'), QString(most, u's'), QString(most, u's'));
        row("longer: cut, with an ellipsis", QString(8 * most, u's'), QString(most, u's') + ellipsis,
            QString(most, u's') + ellipsis);
        row("surrogate pair across the cut", QString(most - 1, u's') + emoji + u"rest"_s,
            QString(most - 1, u's') + ellipsis, QString(most - 1, u's') + ellipsis);
        row("surrogate pair just before the cut", QString(most - 2, u's') + emoji + u"rest"_s,
            QString(most - 2, u's') + emoji + ellipsis, QString(most - 2, u's') + emoji + ellipsis);
        row("accent across the cut", QString(most - 1, u's') + u"e\u0301 rest"_s, QString(most - 1, u's') + ellipsis,
            QString(most - 1, u's') + ellipsis);
        row("skin tone across the cut", QString(most - 2, u's') + u"\U0001F44D\U0001F3FD rest"_s,
            QString(most - 2, u's') + ellipsis, QString(most - 2, u's') + ellipsis);
        row("combining marks without end", u"a"_s + QString(2 * most, QChar(0x0301)),
            u"a"_s + QString(most - 1, QChar(0x0301)) + ellipsis, u"a"_s + QString(most - 1, QChar(0x0301)) + ellipsis);
        row("line breaks", u"one\r\ntwo\rthree\nfour\u2028five"_s, u"one two three four five"_s,
            u"one\ntwo\nthree\nfour\nfive"_s);
        QStringList numbers;
        for (int n = 1; n <= 20; ++n)
            numbers << QString::number(n);
        row("many lines: the tooltip shows a few", numbers.join(u"\r\n"_s), numbers.join(u' '),
            numbers.first(CListModel::kToolTipLines).join(u'\n') + ellipsis);
    }
    void listTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, toolTip);
        QCOMPARE(CListModel::ShownText(text), shown);
        QCOMPARE(CListModel::ToolTipText(text), toolTip);
    }

    // The list decodes only the start of a long From or Subject, and shows
    // what decoding the whole value would show.
    void listDecodesTheStartOfLongFields_data()
    {
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<bool>("asWhole"); // else: cut short, with "…"
        const auto words = [](const QByteArray &word, qsizetype bytes) {
            QByteArray value;
            while (value.size() < bytes)
                value += word + ' ';
            return value + "end";
        };
        const QByteArray b64 = "=?UTF-8?B?" + QByteArray("Grüße aus Köln, Nachricht: ").toBase64() + "?=";
        QTest::newRow("B words of 52 characters, one across the cut") << words(b64, 8000) << true;
        const QByteArray emoji = "=?UTF-8?Q?" + QByteArray("=F0=9F=98=80").repeated(5) + "?=";
        QTest::newRow("Q words of emoji, 7 raw characters each") << words(emoji, 12000) << true;
        QTest::newRow("a Q word of 3 KB holding raw spaces, across the cut")
            << "=?UTF-8?Q?" + QByteArray("Gr=C3=BC=C3=9Fe aus K=C3=B6ln ").repeated(100) + "?= end" << true;
        QTest::newRow("a surrogate pair at the cut, no encoded words")
            << QByteArray(1001, 's') + "\xF0\x9F\x98\x80" + QByteArray(4000, 't') << true;
        QTest::newRow("an encoded word never closed, across the cut")
            << "=?UTF-8?Q?" + QByteArray(3000, 'a') + " and more" << true;
        QTest::newRow("empty encoded words without end") << words("=?UTF-8?Q?" "?=", 200000) << false;
        QTest::newRow("one encoded word of 20 KB") << "=?UTF-8?B?" + QByteArray(15000, 'x').toBase64() + "?=" << false;
    }
    void listDecodesTheStartOfLongFields()
    {
        QFETCH(QByteArray, subject);
        QFETCH(bool, asWhole);
        Fixture f(Fixture::Socket::Fake);
        auto message = std::make_shared<CMessage>();
        message->CreateFromBytes("Message-ID: <s@x>\r\nSubject: " + subject + "\r\n\r\nx\r\n");
        f.window->Messages().Add(message, message->MessageID());
        f.window->ListMessages();
        const QString shown = f.List()->model()->index(0, 1).data().toString();
        QVERIFY(shown.size() <= CListModel::kShownChars + 1);
        if (asWhole)
            QCOMPARE(shown, CListModel::ShownText(CReadableMessage::DecodeHeaderText(message->Subject())));
        else
            QVERIFY2(shown.endsWith(u'\u2026'), qPrintable(shown.left(80)));
    }

    // A header field of many megabytes on one line is read by its start:
    // drawing its row takes no memory in proportion to it (the peak resident
    // size, reset before the listing, stays far below the field's size).
    void listReadsTheStartOfAHugeField()
    {
        const auto status = [](const char *name) {
            QFile file(u"/proc/self/status"_s);
            if (!file.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (line.startsWith(name))
                    return line.mid(qstrlen(name)).trimmed().split(' ').first().toLongLong() << 10;
            }
            return qint64(-1);
        };
        Fixture f(Fixture::Socket::Fake);
        constexpr qsizetype kField = qsizetype(64) << 20;
        QByteArray bytes;
        bytes.reserve(kField + 64);
        bytes.append("From: ").append(kField, 'a').append("\r\nSubject: s\r\n\r\nx\r\n");
        auto message = std::make_shared<CMessage>();
        message->CreateFromBytes(std::move(bytes));
        f.window->Messages().Add(message, QString());
        QFile clear(u"/proc/self/clear_refs"_s);
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1 || !clear.flush())
            QSKIP("the peak resident size cannot be reset here");
        clear.close();
        const qint64 resident = status("VmRSS:");
        f.window->ListMessages();
        f.List()->viewport()->repaint();
        const QString shown = f.List()->model()->index(0, 0).data().toString();
        const qint64 peak = status("VmHWM:");
        QVERIFY(resident > 0 && peak > 0);
        QVERIFY2(peak - resident < kField / 2, qPrintable(u"%1 bytes more at the peak"_s.arg(peak - resident)));
        QCOMPARE(shown, QString(CListModel::kShownChars, u'a') + u'\u2026');
    }

    // Very long header fields: the list shows them cut short, in rows of one
    // line, to the eye, in tooltips and to a screen reader; the message keeps
    // the whole values.
    void longFieldsListedShort()
    {
        Fixture f;
        constexpr qsizetype most = CListModel::kShownChars;
        const QString subject =
            QString(most - 1, u's') + u"\U0001F600"_s + Repeated(u"more words "_s, 200 * most) + u"end"_s;
        const QString from = Repeated(u"Ann "_s, 5 * most) + u"<ann@example.org>"_s;
        const QString date = Repeated(u"Mon, 2 Dec 2002 "_s, 16 * most) + u"+0000"_s;
        auto message = std::make_shared<CMessage>();
        message->CreateFromText(u"Message-ID: <long@example.org>\r\nFrom: "_s + from + u"\r\nSubject: "_s + subject
                                + u"\r\nDate: "_s + date + u"\r\n\r\nbody\r\n"_s);
        f.window->Messages().Add(message, message->MessageID());
        f.window->ListMessages();
        f.List()->doItemsLayout();

        const QAbstractItemModel *model = f.List()->model();
        const QStringList whole{from, subject, date};
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(f.List());
        QVERIFY(view && view->tableInterface());
        for (int column = 0; column < 3; ++column) {
            const QString shown = CListModel::ShownText(whole[column]);
            QVERIFY(shown.size() > most / 2 && shown.size() <= most + 1);
            QVERIFY(shown.endsWith(u'\u2026'));
            QCOMPARE(model->index(0, column).data().toString(), shown);
            QCOMPARE(ShownAs(model->index(0, column).data(Qt::ToolTipRole).toString()), shown);
            QAccessibleInterface *cell = view->tableInterface()->cellAt(0, column);
            QVERIFY(cell);
            QCOMPARE(cell->text(QAccessible::Name), shown);
        }
        QCOMPARE(model->index(0, 1).data().toString(), QString(most - 1, u's') + u"\u2026"_s);
        const CMessagePtr held = f.window->Messages().Item(1);
        QCOMPARE(held->Subject(), subject);
        QCOMPARE(held->From(), from);
        QCOMPARE(held->SendDate(), date);

        // A value of many lines keeps its row one line high.
        const auto rowHeight = [&f](const QString &subjectText) {
            std::vector<CListItem> items(1);
            f.List()->SetItems(std::move(items), [subjectText](const CListItem &) {
                return CListTexts{u"Ann"_s, subjectText, u"Mon"_s, u"1"_s};
            });
            f.List()->doItemsLayout();
            return f.List()->RowRect(0).height();
        };
        const int oneLine = rowHeight(u"one line"_s);
        QVERIFY(oneLine > 0);
        QCOMPARE(rowHeight(Repeated(u"line\r\n"_s, 10 * most)), oneLine);
    }

    // What the session limit counts holds everything the window keeps for
    // a message: the heap a window takes for messages kept up to the limit,
    // listed, drawn and read, stays within the limit and a fixed overhead.
    // Each row: a message shape and the limit it is kept under.
    void sessionLimitCountsTheWindow_data()
    {
        QTest::addColumn<QByteArray>("shape"); // "#" is the message's number
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("limit"); // MiB
        const QByteArray mebibyte(1 << 20, 'h');
        QTest::newRow("1 MiB From, Subject and Date")
            << "Message-ID: <#@x>\r\nFrom: " + mebibyte + "\r\nSubject: " + mebibyte + "\r\nDate: " + mebibyte
                   + "\r\n\r\nx\r\n"
            << 60 << qint64(48);
        QTest::newRow("tiny, without a Message-ID") << QByteArray("Subject: #\r\n\r\nx\r\n") << 60000
                                                    << qint64(8);
        QByteArray encoded = "Message-ID: <#@x>\r\nSubject:";
        while (encoded.size() < 16384)
            encoded += " =?UTF-8?B?" + QByteArray("Grüße aus Köln").toBase64() + "?=";
        QTest::newRow("16 KB of encoded words") << encoded + "\r\n\r\nx\r\n" << 2000 << qint64(16);
        QTest::newRow("a 64 KB upper-case Message-ID")
            << "Message-ID: <#" + QByteArray(65536, 'A') + ">\r\nFrom: A\r\n\r\nx\r\n" << 400 << qint64(16);
        QTest::newRow("1 MiB of one-word lines in a Subject")
            << "Message-ID: <#@x>\r\nSubject: " + QByteArray(1 << 19, 'w').replace("ww", "w\r\n ").left(1 << 20)
                   + "\r\n\r\nx\r\n"
            << 60 << qint64(32);
    }
    void sessionLimitCountsTheWindow()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the heap is counted with glibc's mallinfo2, which the sanitizer's allocator does not fill");
#else
        QFETCH(QByteArray, shape);
        QFETCH(int, count);
        QFETCH(qint64, limit);
        constexpr qint64 kFixedOverhead = qint64(4) << 20;
        Fixture f(Fixture::Socket::Fake);
        const auto heap = [] {
            const struct mallinfo2 info = mallinfo2();
            return qint64(info.uordblks + info.hblkhd);
        };
        const qint64 before = heap();
        CMessageKeeper keeper;
        keeper.SetLimit(limit << 20);
        keeper.BeginCheck();
        int kept = 0;
        for (int i = 1; i <= count; ++i) {
            auto message = std::make_shared<CMessage>();
            message->CreateFromBytes(QByteArray(shape).replace('#', QByteArray::number(i)));
            kept += keeper.Keep(f.window->Messages(), message) == CMessageKeeper::Kept::Added;
        }
        // The shape fills the limit: the count is what is tested.
        QVERIFY2(kept < count, qPrintable(QString::number(kept)));
        f.window->ListMessages();
        CListView *list = f.List();
        QCOMPARE(list->Count(), kept);
        for (int pass = 0; pass < 2; ++pass) {
            list->viewport()->repaint();
            for (int row = 0; row < std::min(kept, 64); ++row) {
                for (int column = 0; column < 4; ++column)
                    (void)list->model()->index(row, column).data(Qt::ToolTipRole);
            }
            list->scrollToBottom();
        }
        QCoreApplication::processEvents();
        const qint64 taken = heap() - before;
        QVERIFY2(taken <= (limit << 20) + kFixedOverhead,
                 qPrintable(u"%1 messages take %2 bytes"_s.arg(kept).arg(taken)));
#endif
    }

    // With a screen reader on, the password field tells the accessibility
    // bus nothing of its text, however it changes: each text event it sends
    // holds a "*" for each character typed, removed or replaced, and every
    // text call gives "*"s. The other fields keep their events as they are.
    void passwordNeverReachesTheBus()
    {
        Fixture f(Fixture::Socket::Fake);
        const CScreenReader reader;
        auto *password = f.Control<QLineEdit>(u"txtPassword"_s);
        auto *user = f.Control<QLineEdit>(u"txtUserName"_s);
        password->setFocus();
        QTRY_VERIFY(password->hasFocus());

        password->selectAll();
        QTest::keyClicks(password, u"demo"_s); // the starting text removed, four keys
        QTest::keyClick(password, Qt::Key_Backspace);
        password->setText(u"Qx7#kz"_s);
        password->setText(u"hunter2"_s); // the old password replaced
        QInputMethodEvent commit;
        commit.setCommitString(u"pw"_s);
        QApplication::sendEvent(password, &commit);
        QApplication::clipboard()->setText(u"pasted"_s);
        QTest::keyClick(password, Qt::Key_V, Qt::ControlModifier);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(password);
        QVERIFY(accessible && accessible->textInterface() && accessible->editableTextInterface());
        accessible->editableTextInterface()->insertText(0, u"ab"_s);
        accessible->editableTextInterface()->replaceText(0, 3, u"cd"_s);
        accessible->editableTextInterface()->deleteText(0, 1);
        password->selectAll();
        QTest::keyClick(password, Qt::Key_Delete);
        password->setText(u"Qx7#kz-demo"_s);
        QApplication::clipboard()->clear();

        for (const CTextEvent &event : TextEvents()) {
            for (const QString &text : {event.inserted, event.removed})
                QVERIFY2(event.object != password || text.count(u'*') == text.size(), qPrintable(text));
        }
        const CTold told = ToldOf(password);
        // Every change was told, as stars: the four keys, the input method's
        // "pw", the paste, the text set into the emptied field; the old
        // password replaced by another.
        const QStringList stars{u"*"_s, u"*"_s, u"*"_s, u"*"_s, u"**"_s, u"******"_s, QString(11, u'*')};
        QCOMPARE(told.inserted, stars);
        QVERIFY2(told.replaced.contains(u"****** -> *******"_s), qPrintable(told.replaced.join(u", "_s)));

        QVERIFY(accessible->state().passwordEdit);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QCOMPARE(accessible->text(QAccessible::Name), u"Password:"_s);
        QCOMPARE(accessible->textInterface()->characterCount(), 11);
        QCOMPARE(accessible->text(QAccessible::Value), QString(11, u'*'));
        for (const QString &answer : EveryTextAnswer(accessible))
            QVERIFY2(answer.count(u'*') == answer.size(), qPrintable(answer));

        TextEvents().clear();
        user->setFocus();
        QTRY_VERIFY(user->hasFocus());
        user->selectAll();
        QTest::keyClicks(user, u"demo"_s);
        user->setText(u"ann"_s);
        const CTold toldOfUser = ToldOf(user);
        QCOMPARE(toldOfUser.inserted, (QStringList{u"d"_s, u"e"_s, u"m"_s, u"o"_s}));
        QCOMPARE(toldOfUser.replaced, QStringList{u"demo -> ann"_s});
        QCOMPARE(QAccessible::queryAccessibleInterface(user)->text(QAccessible::Value), u"ann"_s);
    }

    // The item of an entry field's text that a screen reader asks for, by
    // kind and place, from an offset. Each row: the field's text, the
    // boundary, the place, the offset; the item and its offsets.
    void textItems_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
        QTest::addColumn<TextItemPlace>("place");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");

        const QString host = u"mail.test"_s;
        const auto W = QAccessible::WordBoundary;
        const auto C = QAccessible::CharBoundary;
        QTest::newRow("word at the end") << host << W << TextItemPlace::At << 9 << u"test"_s << 5 << 9;
        QTest::newRow("word at the end (-1)") << host << W << TextItemPlace::At << -1 << u"test"_s << 5 << 9;
        QTest::newRow("word before the end") << host << W << TextItemPlace::Before << 9 << u"."_s << 4 << 5;
        QTest::newRow("word after the end") << host << W << TextItemPlace::After << 9 << QString() << 9 << 9;
        QTest::newRow("word at the start") << host << W << TextItemPlace::At << 0 << u"mail"_s << 0 << 4;
        QTest::newRow("word before the start") << host << W << TextItemPlace::Before << 0 << QString() << 0 << 0;
        QTest::newRow("word after the start") << host << W << TextItemPlace::After << 0 << u"."_s << 4 << 5;
        QTest::newRow("words and the space between")
            << u"ann  o"_s << W << TextItemPlace::At << 4 << u"  "_s << 3 << 5;
        QTest::newRow("character at the end") << host << C << TextItemPlace::At << 9 << QString() << 9 << 9;
        QTest::newRow("character before the end") << host << C << TextItemPlace::Before << 9 << u"t"_s << 8 << 9;
        QTest::newRow("character with its accent")
            << u"e\u0301t"_s << C << TextItemPlace::At << 0 << u"e\u0301"_s << 0 << 2;
        QTest::newRow("the line, at the end")
            << host << QAccessible::LineBoundary << TextItemPlace::At << 9 << host << 0 << 9;
        QTest::newRow("no line after") << host << QAccessible::LineBoundary << TextItemPlace::After << 3 << QString()
                                       << 9 << 9;
        QTest::newRow("the sentence, at the end")
            << host << QAccessible::SentenceBoundary << TextItemPlace::At << 9 << host << 0 << 9;
        QTest::newRow("the whole text") << host << QAccessible::NoBoundary << TextItemPlace::At << 4 << host << 0 << 9;
        QTest::newRow("past the end") << host << W << TextItemPlace::At << 10 << QString() << -1 << -1;
        QTest::newRow("empty field") << QString() << W << TextItemPlace::At << 0 << QString() << 0 << 0;
    }
    void textItems()
    {
        QFETCH(QString, text);
        QFETCH(QAccessible::TextBoundaryType, boundary);
        QFETCH(TextItemPlace, place);
        QFETCH(int, offset);
        Fixture f(Fixture::Socket::Fake);
        auto *field = f.Control<QLineEdit>(u"txtUserName"_s);
        field->setText(text);
        QAccessibleTextInterface *accessible = QAccessible::queryAccessibleInterface(field)->textInterface();
        QVERIFY(accessible);
        int start = -3;
        int end = -3;
        QString item;
        if (place == TextItemPlace::Before)
            item = accessible->textBeforeOffset(offset, boundary, &start, &end);
        else if (place == TextItemPlace::At)
            item = accessible->textAtOffset(offset, boundary, &start, &end);
        else
            item = accessible->textAfterOffset(offset, boundary, &start, &end);
        QTEST(item, "item");
        QTEST(start, "start");
        QTEST(end, "end");
    }

    // Every entry field answers the calls for the item before, at and after
    // an offset at every offset, the end included, at once, with an item of
    // its text: with a screen reader on, Ctrl+Right to the end of Remote
    // Host or User Name froze the window when the word at the end was
    // asked for.
    void textItemsAtEveryOffset()
    {
        Fixture f(Fixture::Socket::Fake);
        const CScreenReader reader;
        const QList<std::pair<QString, QString>> fields{
            {u"txtHost"_s, u"mail.test"_s}, {u"txtUserName"_s, u"ann o'neil, 2"_s}, {u"txtPassword"_s, u"Qx7#kz"_s}};
        for (const auto &[name, text] : fields) {
            auto *field = f.Control<QLineEdit>(name);
            field->setText(text);
            field->setFocus();
            QTRY_VERIFY(field->hasFocus());
            QTest::keyClick(field, Qt::Key_Home);
            for (int key = 0; key < text.size() && field->cursorPosition() < text.size(); ++key)
                QTest::keyClick(field, Qt::Key_Right, Qt::ControlModifier);
            QCOMPARE(field->cursorPosition(), text.size());

            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
            QAccessibleTextInterface *items = accessible->textInterface();
            const QString shown = accessible->text(QAccessible::Value);
            const int length = int(shown.size());
            int start = 0;
            int end = 0;
            QVERIFY(!items->textAtOffset(-2, QAccessible::WordBoundary, &start, &end).isEmpty());
            QCOMPARE(end, length);
            for (int offset = -1; offset <= length; ++offset) {
                for (const QAccessible::TextBoundaryType boundary : kBoundaries) {
                    const QString at = items->textAtOffset(offset, boundary, &start, &end);
                    QVERIFY(0 <= start && start <= end && end <= length);
                    QCOMPARE(at, shown.mid(start, end - start));
                    if (offset >= 0 && offset < length)
                        QVERIFY2(start <= offset && offset < end, qPrintable(name + u' ' + QString::number(offset)));
                    const int atStart = start;
                    const int atEnd = end;
                    const QString before = items->textBeforeOffset(offset, boundary, &start, &end);
                    QVERIFY(0 <= start && start <= end && end <= atStart);
                    QCOMPARE(before, shown.mid(start, end - start));
                    const QString after = items->textAfterOffset(offset, boundary, &start, &end);
                    QVERIFY(atEnd <= start && start <= end && end <= length);
                    QCOMPARE(after, shown.mid(start, end - start));
                }
            }
        }
    }

    // A check of another mailbox lists that mailbox's messages only, those
    // it holds in common with another too; the session keeps them all, and
    // checking a mailbox again lists its rows as before, the ones no longer
    // there muted.
    void listShowsTheMailboxChecked()
    {
        Fixture f;
        const QByteArray bobs = "Message-ID: <bob@example.org>\r\nFrom: Bob\r\nSubject: For Bob\r\n\r\nb\r\n";
        const auto muted = [&f](int row) {
            return f.List()->model()->index(row, 0).data(Qt::AccessibleDescriptionRole).isValid();
        };
        auto *status = f.Control<QLabel>(u"lblStatus"_s);
        QVERIFY(f.Check({kFirst, kKeyless}, "ann"));
        QCOMPARE(f.Subjects(), (QStringList{u"First <i>news</i>"_s, u"No key"_s}));

        QVERIFY(f.Check({bobs, kFirst}, "bob"));
        QCOMPARE(f.Subjects(), (QStringList{u"First <i>news</i>"_s, u"For Bob"_s}));
        QVERIFY(!muted(0) && !muted(1));
        QCOMPARE(status->text(), u"Done: 2 messages."_s);
        QCOMPARE(f.window->Messages().Count(), 3);

        QVERIFY(f.Check({}, "carol"));
        QCOMPARE(f.List()->Count(), 0);
        QCOMPARE(status->text(), u"Done: 0 messages."_s);

        // Ann's mailbox again, with one message gone: today's list of it.
        QVERIFY(f.Check({kKeyless}, "ann"));
        QCOMPARE(f.Subjects(), (QStringList{u"First <i>news</i>"_s, u"No key"_s}));
        QVERIFY(muted(0));
        QVERIFY(!muted(1));
        QCOMPARE(status->text(), u"Done: 1 message on the server; 2 listed."_s);
        QCOMPARE(f.boxes.size(), 1);
        QCOMPARE(f.boxes[0].text, u"You have not mail."_s); // Carol's
    }

    // The user name typed over while the check connects: the rows go under
    // the mailbox logged in to, not the one the field held at the click.
    void rowsGoUnderTheMailboxLoggedInTo()
    {
        Fixture f;
        const QByteArray bobs = "Message-ID: <bob@example.org>\r\nFrom: Bob\r\nSubject: For Bob\r\n\r\nb\r\n";
        QVERIFY(f.Check({kFirst, kKeyless}, "ann"));

        f.server.SetScript(Pop3::Mailbox({bobs}, "bob"));
        f.Fill(u"127.0.0.1"_s, u"ann"_s, u"secret"_s);
        QSignalSpy ended(&f.window->Retrieval(), &CPop3Retrieval::CheckEnded);
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        f.Control<QLineEdit>(u"txtUserName"_s)->setText(u"bob"_s); // before the greeting comes
        QVERIFY(ended.count() > 0 || ended.wait(10000));
        QCOMPARE(f.Subjects(), QStringList{u"For Bob"_s});

        // Ann's mailbox holds what Ann's checks found, and nothing of Bob's.
        QVERIFY(f.Check({kFirst, kKeyless}, "ann"));
        QCOMPARE(f.Subjects(), (QStringList{u"First <i>news</i>"_s, u"No key"_s}));
        QVERIFY(f.Check({bobs}, "bob"));
        QCOMPARE(f.Subjects(), QStringList{u"For Bob"_s});
        QCOMPARE(f.boxes.size(), 0);
    }

    // After a check of another mailbox, the body box shows nothing of a
    // message the list no longer shows, in either view, and the message
    // shown stays shown where the other mailbox holds it too.
    void bodyFollowsTheMailboxChecked_data()
    {
        QTest::addColumn<int>("clicked");             // a row of Ann's {kFirst, kKeyless}
        QTest::addColumn<QList<QByteArray>>("other"); // Bob's mailbox
        QTest::addColumn<int>("selected");            // the row selected after, -1 for none
        QTest::addColumn<QByteArray>("shown");        // the message the box shows after, empty for none
        const QByteArray bobs = "Message-ID: <bob@example.org>\r\nFrom: Bob\r\nSubject: For Bob\r\n\r\nb\r\n";
        QTest::newRow("an empty mailbox") << 0 << QList<QByteArray>{} << -1 << QByteArray();
        QTest::newRow("a mailbox without the message shown") << 1 << QList<QByteArray>{bobs, kFirst} << -1
                                                             << QByteArray();
        QTest::newRow("a mailbox holding the message shown") << 0 << QList<QByteArray>{bobs, kFirst} << 0 << kFirst;
    }
    void bodyFollowsTheMailboxChecked()
    {
        QFETCH(int, clicked);
        QFETCH(QList<QByteArray>, other);
        QFETCH(int, selected);
        QFETCH(QByteArray, shown);
        Fixture f;
        const QList<QByteArray> anns{kFirst, kKeyless};
        QVERIFY(f.Check(anns, "ann"));
        f.ClickRow(clicked);
        QTRY_COMPARE(f.Body()->GivenBackText(), BodyOf(anns[clicked]));

        QVERIFY(f.Check(other, "bob"));
        const QString expected = shown.isEmpty() ? QString() : BodyOf(shown);
        QTRY_VERIFY(f.Body()->Complete());
        QCOMPARE(f.Body()->GivenBackText(), expected);
        const QModelIndexList rows = f.List()->selectionModel()->selectedRows();
        QCOMPARE(rows.isEmpty() ? -1 : rows.first().row(), selected);
        // The source view, and back, shows the same message, or none.
        auto *source = f.Control<QAction>(u"actShowSource"_s);
        source->trigger();
        QTRY_VERIFY(f.Body()->Complete());
        QCOMPARE(f.Body()->GivenBackText().isEmpty(), shown.isEmpty());
        source->trigger();
        QTRY_VERIFY(f.Body()->Complete());
        QCOMPARE(f.Body()->GivenBackText(), expected);
    }

    // The demo's messages, as the README's first steps show them, fit the
    // body box: no line is cut at its right edge.
    void demoMessagesFitTheBox()
    {
        Fixture f(Fixture::Socket::Fake);
        const QDir demo(SourceDir() + u"/demo"_s);
        const QStringList files = demo.entryList({u"*.eml"_s}, QDir::Files, QDir::Name);
        QVERIFY(files.size() >= 5);
        for (const QString &name : files) {
            QFile file(demo.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            auto message = std::make_shared<CMessage>();
            // The demo server keeps them as they are, and sends them with CR LF.
            message->CreateFromBytes(file.readAll().replace("\r\n", "\n").replace("\n", "\r\n"));
            f.window->Messages().Add(message, QString());
        }
        f.window->ListMessages();
        auto *body = f.window->findChild<CBodyView *>(u"txtBody"_s);
        for (int row = 0; row < files.size(); ++row) {
            f.ClickRow(row);
            QTRY_VERIFY(body->Complete() && body->GivenBackText() != QString::fromUtf16(CBodyView::kReadingText));
            QVERIFY2(
                body->horizontalScrollBar()->maximum() == 0,
                qPrintable(u"%1 is %2 pixels too wide"_s.arg(files[row]).arg(body->horizontalScrollBar()->maximum())));
        }
    }

    // A mailbox's rows after its checks: what each check found joins them;
    // a check that fetched the whole mailbox marks the rest gone, one that
    // did not leaves them as they were; another mailbox keeps its own.
    void mailboxRows_data()
    {
        QTest::addColumn<QList<int>>("first");  // found by the first check, complete
        QTest::addColumn<QList<int>>("second"); // found by the second
        QTest::addColumn<bool>("complete");     // whether the second was complete
        QTest::addColumn<QString>("rows");      // positions, "-" for gone
        QTest::newRow("found again") << QList<int>{1, 2} << QList<int>{1, 2} << true << u"1 2"_s;
        QTest::newRow("one gone, one new") << QList<int>{1, 2} << QList<int>{2, 5} << true << u"-1 2 5"_s;
        QTest::newRow("incomplete: none gone") << QList<int>{1, 2} << QList<int>{5} << false << u"1 2 5"_s;
        QTest::newRow("empty mailbox") << QList<int>{1, 2} << QList<int>{} << true << u"-1 -2"_s;
        QTest::newRow("gone, then back") << QList<int>{1} << QList<int>{1, 3} << true << u"1 3"_s;
    }
    void mailboxRows()
    {
        QFETCH(QList<int>, first);
        QFETCH(QList<int>, second);
        QFETCH(bool, complete);
        QFETCH(QString, rows);
        const CMailboxRows::Mailbox ann{u"Mail.Example.org"_s, u"ann"_s};
        const CMailboxRows::Mailbox bob{u"mail.example.org"_s, u"bob"_s};
        CMailboxRows mailboxes;
        mailboxes.Checked(ann, {first.begin(), first.end()}, true);
        mailboxes.Checked(bob, {7}, true);
        mailboxes.Checked(CMailboxRows::Mailbox{u"MAIL.example.org"_s, u"ann"_s}, {second.begin(), second.end()},
                          complete);
        QStringList shown;
        for (const CMailboxRows::Row &row : mailboxes.Rows(ann))
            shown << (row.gone ? u"-"_s : QString()) + QString::number(row.position);
        QCOMPARE(shown.join(u' '), rows);
        QCOMPARE(mailboxes.Rows(bob).size(), std::size_t(1));
        QVERIFY(mailboxes.Rows({u"mail.example.org"_s, u"Ann"_s}).empty());
    }

    // Escape stops a running check; the status line says how while the
    // check runs, and that it was stopped after.
    void escapeStopsTheCheck()
    {
        Fixture f;
        f.server.SetScript(Pop3::Greeting("+OK ready") + Pop3::NoCapa() + Pop3::Client("USER ann") + Pop3::Stall());
        f.Fill(u"127.0.0.1"_s, u"ann"_s, u"secret"_s);
        QApplication::setActiveWindow(f.window.get());
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        auto *status = f.Control<QLabel>(u"lblStatus"_s);
        QTest::mouseClick(f.Control<QPushButton>(u"cmdCheckMail"_s), Qt::LeftButton);
        QTRY_COMPARE(f.server.ReceivedLines().size(), 2);
        QVERIFY2(status->text().endsWith(u"(Esc to stop)"_s), qPrintable(status->text()));
        QSignalSpy ended(&f.window->Retrieval(), &CPop3Retrieval::CheckEnded);
        f.Control(u"txtPassword"_s)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(ended.count(), 1);
        QVERIFY(!f.window->Retrieval().IsChecking());
        QCOMPARE(status->text(), u"Check stopped."_s);
        QVERIFY(f.boxes.isEmpty());
        QTest::qWait(100);
        QCOMPARE(f.server.ReceivedLines(), (QList<QByteArray>{"CAPA", "USER ann"}));
        QVERIFY(f.window->isVisible());
    }

    // SIGTERM closes the window, with a box open on it too; SIGINT, which
    // the program was started ignoring, stays ignored. Each signal is raised
    // once only: after it, its default action would end the test.
    void closesOnSignal()
    {
        const auto handler = [](int signal) {
            struct sigaction action = {};
            sigaction(signal, nullptr, &action);
            return action.sa_handler;
        };
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction before = {};
        sigaction(SIGINT, &ignore, &before);
        const auto termBefore = handler(SIGTERM);
        {
            frmMain window(std::make_unique<CFakeTcpClient>());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const CCloseOnSignal closeOnSignal(window);
            QVERIFY(handler(SIGINT) == SIG_IGN);
            window.ShowMessageBox(u"Open while the signal comes"_s, MessageIcon::Information);
            QTRY_VERIFY(QApplication::activeModalWidget());

            raise(SIGINT);
            QTest::qWait(50);
            QVERIFY(window.isVisible());

            raise(SIGTERM);
            QVERIFY(handler(SIGTERM) == SIG_DFL); // a second one would end the program at once
            QTRY_VERIFY(!window.isVisible());
            for (QWidget *widget : QApplication::topLevelWidgets())
                QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
        }
        QVERIFY(handler(SIGTERM) == termBefore);
        QVERIFY(handler(SIGINT) == SIG_IGN);
        sigaction(SIGINT, &before, nullptr);
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
