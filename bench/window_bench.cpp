// Window timings with the real widgets (run on the offscreen platform):
// start-up to the window shown, ListMessages for 10,000 and 100,000
// messages (and for 100,000 whose From and Subject are encoded words), and
// a click on a 1 MB and a 50 MB multipart message until txtBody holds its
// readable text, or for the 50 MB one its source, with the longest time the
// window went without handling events; the same for an invitation and a
// flowed body.
//
// window_bench [--runs N] [--scale F]
#include "window/cbodyreader.h"
#include "window/cbodypieces.h"
#include "window/cbodyview.h"
#include "window/clistview.h"
#include "window/frmmain.h"
#include "message/cmessagekeeper.h"
#include "retrieval/cpop3replyreader.h"
#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"
#include "tests/support/recordinghost.h"
#include "reading/creadablemessage.h"
#include "tests/reading/cmstestdata.h"
#include "bench/mailgen.h"
#include "bench/median.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

double MonotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Notes when the window has been painted for the first time.
class CFirstPaint final : public QObject
{
public:
    double paintedAt = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && paintedAt == 0)
            paintedAt = -1; // painting now; the time is taken once it is done
        return QObject::eventFilter(watched, event);
    }
};

// The child of the start-up timing: the program's own start, up to the
// window painted on the screen. Prints the monotonic clock at main and then.
int StartupChild(int argc, char **argv)
{
    const double atMain = MonotonicSeconds();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(kApplicationTitle));
    frmMain window;
    CFirstPaint watcher;
    window.installEventFilter(&watcher);
    window.show();
    QElapsedTimer bound;
    bound.start();
    while (watcher.paintedAt >= 0 && bound.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (watcher.paintedAt < 0)
            break;
    }
    const double painted = MonotonicSeconds();
    std::printf("main=%.6f painted=%.6f ok=%d\n", atMain, painted, watcher.paintedAt < 0 ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
}

void Startup(int runs)
{
    std::vector<double> total;
    std::vector<double> fromMain;
    for (int r = 0; r < runs + 1; ++r) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        child.setProcessEnvironment(env);
        const double before = MonotonicSeconds();
        child.start(QCoreApplication::applicationFilePath(), {u"--startup-child"_s});
        if (!child.waitForFinished(30000)) {
            child.kill();
            child.waitForFinished();
            std::printf("  start-up: the child did not end\n");
            return;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 3 || fields[2] != "ok=1") {
            std::printf("  start-up: the window was not painted\n");
            return;
        }
        const double atMain = fields[0].mid(5).toDouble();
        const double painted = fields[1].mid(8).toDouble();
        if (r == 0)
            continue; // the first start fills the page cache
        total.push_back(painted - before);
        fromMain.push_back(painted - atMain);
    }
    std::printf("  start-up to the window painted         %8.1f ms  (from main: %.1f ms)\n", Median(total) * 1000,
                Median(fromMain) * 1000);
}

// Shows the window; false, said under the row's name, when it is not shown.
bool ShowWindow(frmMain &window, const char *row)
{
    window.show();
    if (QTest::qWaitForWindowExposed(&window))
        return true;
    std::printf("  %s: the window was not shown\n", row);
    return false;
}

void FillWindow(frmMain &window, const QList<QByteArray> &messages)
{
    CMessages &store = window.Messages();
    for (const QByteArray &bytes : messages) {
        auto message = std::make_shared<CMessage>();
        message->CreateFromBytes(bytes);
        store.Add(message, message->MessageID());
    }
}

// ListMessages, timed runs times: the call alone, and until the list is
// laid out and painted.
struct ListingTimes {
    std::vector<double> call;
    std::vector<double> shown;
};

ListingTimes TimeListing(frmMain &window, int runs)
{
    ListingTimes times;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        clock.start();
        window.ListMessages();
        times.call.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        QCoreApplication::processEvents();
        window.repaint();
        times.shown.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    return times;
}

void List(int count, int runs)
{
    std::uint64_t state = 11;
    QList<QByteArray> messages;
    messages.reserve(count);
    for (int i = 1; i <= count; ++i)
        messages.append(MailGen::Message(state, i, 1500 + (i % 7) * 200));
    frmMain window;
    if (!ShowWindow(window, "ListMessages"))
        return;
    FillWindow(window, messages);
    messages.clear();
    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    const ListingTimes times = TimeListing(window, runs);
    const bool ok = list && list->Count() == count;
    std::printf("  ListMessages, %6d rows                %8.1f ms  (with layout and paint: %.1f ms)%s\n", count,
                Median(times.call) * 1000, Median(times.shown) * 1000, ok ? "" : "  ROWS MISSING");
}

// A click on a row whose message is one of MailGen's of about bytes, or
// clickedMessage when given, until txtBody holds all of its body.
void ClickBody(qint64 bytes, int runs, CBodyView::View view, const QByteArray &clickedMessage = {})
{
    std::uint64_t state = 2;
    QList<QByteArray> messages{clickedMessage.isEmpty() ? MailGen::Message(state, 1, bytes) : clickedMessage,
                               MailGen::Message(state, 2, 4000)};
    frmMain window;
    window.resize(900, 700);
    if (!ShowWindow(window, "body"))
        return;
    FillWindow(window, messages);
    messages.clear();
    window.ListMessages();
    QCoreApplication::processEvents();
    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    auto *txtBody = window.findChild<QPlainTextEdit *>(u"txtBody"_s);
    if (!list || !txtBody || list->Count() != 2) {
        std::printf("  body: no list or no txtBody\n");
        return;
    }
    window.findChild<CBodyView *>(u"txtBody"_s)->SetView(view);
    const CMessagePtr clicked = window.Messages().Item(1);
    const QString body = view == CBodyView::View::Source ? clicked->MessageText() : CReadableMessage(*clicked).Body();
    // The document's form of the text: each line break one character.
    const qsizetype expected = CBodyPieces::DisplayText(body).text.size();

    std::vector<double> total;
    std::vector<double> freeze;
    bool allOk = true;
    const auto pump = [](double &longest) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e9);
    };
    for (int r = 0; r < runs; ++r) {
        double ignored = 0;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(1).center());
        for (int i = 0; i < 20; ++i)
            pump(ignored);

        double longest = 0;
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer click;
        click.start();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(0).center());
        longest = static_cast<double>(click.nsecsElapsed()) / 1e9;
        // Done when the whole body is in: the viewer counts one more
        // character than the text (the end of the last block).
        while (clock.elapsed() < 120000) {
            if (txtBody->document()->characterCount() - 1 >= expected && txtBody->isUndoRedoEnabled())
                break;
            pump(longest);
        }
        total.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        freeze.push_back(longest);
        allOk = allOk && txtBody->document()->characterCount() - 1 == expected;
    }
    allOk = allOk && txtBody->toPlainText().size() == expected;
    std::printf("  click on a %4.0f MB %-12s %-6s shown %8.1f ms  (longest freeze %.1f ms; %lld characters,"
                " %lld attachment lines)%s\n",
                static_cast<double>(bytes) / (1024 * 1024), clickedMessage.isEmpty() ? "message," : "HTML message,",
                view == CBodyView::View::Source ? "source" : "text", Median(total) * 1000,
                Median(freeze) * 1000, static_cast<long long>(expected),
                static_cast<long long>(body.count(u"[Attachment: "_s)), allOk ? "" : "  BODY DIFFERS");
}

// A text/html message of about bytes, as newsletters are: paragraphs of
// links, lists and quotes, a style sheet and a script, in quoted-printable.
QByteArray HtmlMessage(qint64 bytes)
{
    QByteArray message("From: News <news@shop.example>\r\nSubject: This week\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                       "\r\n<html><head><style>p {color: red}</style><script>track();</script></head><body>\r\n");
    message.reserve(bytes + 1024);
    for (int n = 0; message.size() < bytes; ++n) {
        const QByteArray i = QByteArray::number(n);
        message += "<p>Offer " + i + ": <a href=3D\"https://shop.example/offers/" + i
                   + "?utm_source=3Dmail&amp;id=3D" + i + "\">Gr=C3=BCner Tee</a> &ndash; <b>half price</b>=\r\n"
                   "<!-- tracking " + i + " --></p>\r\n<ol><li><a href=3D\"https://shop.example/t/" + i
                   + "\">Details</a><li>Keep &amp; share</ol><blockquote>Quoted line " + i
                   + "</blockquote>\r\n";
    }
    return message + "</body></html>\r\n";
}

// ListMessages of messages whose From and Subject are RFC 2047 encoded words.
void ListEncoded(int count, int runs)
{
    QList<QByteArray> messages;
    messages.reserve(count);
    for (int i = 1; i <= count; ++i) {
        const QByteArray n = QByteArray::number(i);
        messages.append("Message-ID: <" + n + ".enc@example.org>\r\nFrom: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= "
                        "<j@example.de>\r\nSubject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?= =?ISO-8859-1?Q?_#" + n
                        + "?=\r\nDate: Tue, 11 Mar 2025 10:00:00 +0100\r\n\r\nbody\r\n");
    }
    frmMain window;
    if (!ShowWindow(window, "ListMessages"))
        return;
    FillWindow(window, messages);
    messages.clear();
    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    const ListingTimes times = TimeListing(window, runs);
    const bool ok = list && list->Count() == count
                    && list->model()->index(count - 1, 1).data().toString()
                           == u"Grüße aus Köln #"_s + QString::number(count);
    std::printf("  ListMessages, %6d encoded-word rows   %8.1f ms%s\n", count, Median(times.call) * 1000,
                ok ? "" : "  NOT DECODED");
}

// A click on a row whose message is head and body, until txtBody holds all
// of its readable text, with the longest time the event loop was held in
// one go.
void BodyShown(const char *label, const QString &body, int runs, const QString &head = u"From: Big\r\n"_s)
{
    frmMain window;
    window.resize(900, 700);
    if (!ShowWindow(window, "body"))
        return;
    QString readable;
    for (const QString &text : {head + u"\r\n"_s + body, u"From: Small\r\n\r\nsmall\r\n"_s}) {
        auto message = std::make_shared<CMessage>();
        message->CreateFromText(text);
        if (readable.isNull())
            readable = CReadableMessage(*message).Body();
        window.Messages().Add(message, QString());
    }
    window.ListMessages();
    QCoreApplication::processEvents();
    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    auto *txtBody = window.findChild<QPlainTextEdit *>(u"txtBody"_s);
    if (!list || !txtBody || list->Count() != 2) {
        std::printf("  body: no list or no txtBody\n");
        return;
    }
    // A CR LF, a CR and an LF are each one line break in the viewer, which
    // breaks very long lines for display.
    const QString shown = CBodyPieces::DisplayText(readable).text;
    const qsizetype expected = shown.size();
    std::vector<double> total;
    std::vector<double> freeze;
    std::vector<double> away;
    bool allOk = true;
    const auto pump = [](double &longest) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e9);
    };
    for (int r = 0; r < runs; ++r) {
        // The click on the other row empties the box of the body shown before.
        double left = 0;
        QElapsedTimer leave;
        leave.start();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(1).center());
        left = static_cast<double>(leave.nsecsElapsed()) / 1e9;
        for (int i = 0; i < 20; ++i)
            pump(left);
        if (r > 0)
            away.push_back(left);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(0).center());
        double longest = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        while (clock.elapsed() < 120000) {
            if (txtBody->document()->characterCount() - 1 >= expected && txtBody->isUndoRedoEnabled())
                break;
            pump(longest);
        }
        // A paint of what is in view, as a user would see it.
        pump(longest);
        total.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        freeze.push_back(longest);
        allOk = allOk && txtBody->document()->characterCount() - 1 == expected;
    }
    allOk = allOk && txtBody->toPlainText() == QString(shown).replace(QChar(QChar::LineSeparator), u'\n');
    std::printf("  body of %-28s shown %8.1f ms  (longest freeze %.1f ms", label, Median(total) * 1000,
                Median(freeze) * 1000);
    if (!away.empty())
        std::printf("; a click away from it %.1f ms", Median(away) * 1000);
    std::printf(")%s\n", allOk ? "" : "  BODY DIFFERS");
}

QString Repeated(const QString &line, qint64 chars)
{
    QString text;
    text.reserve(chars + line.size());
    while (text.size() < chars)
        text += line;
    return text;
}

// A list of messages whose subjects are many megabytes long: the list shown,
// scrolled and painted, a subject's tooltip, and a screen reader's read of
// every cell.
void LongSubjects(qint64 chars, int count, int runs)
{
    frmMain window;
    if (!ShowWindow(window, "long subjects"))
        return;
    {
        const QString subject = Repeated(u"Subject words "_s, chars);
        for (int i = 1; i <= count; ++i) {
            auto message = std::make_shared<CMessage>();
            message->CreateFromText(u"Message-ID: <%1@long>\r\nFrom: Ann <ann@example.org>\r\nSubject: "_s.arg(i)
                                    + subject + u"\r\n\r\nbody\r\n"_s);
            window.Messages().Add(message, message->MessageID());
        }
    }
    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    if (!list) {
        std::printf("  long subjects: no list\n");
        return;
    }
    std::vector<double> shown;
    std::vector<double> scrolled;
    std::vector<double> tip;
    std::vector<double> read;
    int rowHeight = 0;
    qsizetype readChars = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        clock.start();
        window.ListMessages();
        QCoreApplication::processEvents();
        list->repaint();
        shown.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);

        clock.restart();
        list->scrollToBottom();
        list->viewport()->repaint();
        list->scrollToTop();
        list->viewport()->repaint();
        scrolled.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);

        clock.restart();
        const QString toolTip = list->model()->index(0, 1).data(Qt::ToolTipRole).toString();
        QTextDocument document;
        document.setHtml(toolTip);
        (void)document.size();
        tip.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);

        clock.restart();
        readChars = 0;
        if (QAccessibleInterface *view = QAccessible::queryAccessibleInterface(list)) {
            for (int child = 0; child < view->childCount(); ++child) {
                if (QAccessibleInterface *cell = view->child(child))
                    readChars += cell->text(QAccessible::Name).size();
            }
        }
        read.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        rowHeight = list->RowRect(0).height();
    }
    std::printf("  %d messages with %.0f MB subjects: listed and painted %.1f ms, scrolled and painted %.1f ms,\n"
                "      tooltip %.1f ms, every cell read out %.1f ms (%lld characters); row %d px of a %d px list\n",
                count, static_cast<double>(chars) / 1e6, Median(shown) * 1000, Median(scrolled) * 1000,
                Median(tip) * 1000, Median(read) * 1000, static_cast<long long>(readChars), rowHeight,
                list->viewport()->height());
}


// ---- The body box under hostile shapes ----
// Each row runs in a child process of its own, so that its peak RSS is its
// own: the message is made and held, the window shown, then the row's
// action (a click, or Ctrl+U) until the box holds all of the text, with the
// longest turn of the event loop from the action on and the RSS before the
// action, once the box is complete, and at the peak (the high-water mark,
// reset at the action, so that making the message is not counted). The 50 MB one-line
// rows also scroll through the whole body, a repaint at each of 200 places,
// and report the longest paint.

qint64 StatusKib(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

struct BodyRow {
    const char *name;
    const char *what;
};

const BodyRow kBodyRows[] = {
    {"html50", "click on a 50 MB HTML message"},
    {"plain500", "click on a 500 MB plain message"},
    {"plain500-source", "Ctrl+U on the 500 MB plain message"},
    {"attachments19000", "click on 2 MB with 19,000 attachments"},
    {"parameters320000", "click on 320,000 Content-Type parameters"},
    {"lines8", "click on 8 MiB of empty lines"},
    {"lines64", "click on 64 MiB of empty lines"},
    {"oneline50", "click on a 50 MB one-line body"},
    {"oneline50-source", "Ctrl+U on the 50 MB one-line body"},
    {"mixed100k", "click on 100,000 lines of mixed direction"},
    {"neutral50", "click on a 50 MB line of numbers, some Hebrew"},
    {"html300", "click on a 300 MB HTML message"},
    {"html300-click", "a click away while 300 MB of HTML is read"},
    {"html300-exit", "Exit while 300 MB of HTML is read"},
    {"base64html300", "click on 300 MB of base64 HTML in a multipart"},
    {"base64html300-click", "a click away while it is read"},
    {"base64html300-exit", "Exit while it is read"},
    {"pre300", "click on a 300 MB <pre> with no tags"},
    {"pre300-click", "a click away while it is read"},
    {"p7m125", "click on a 125 MB opaque-signed message"},
    {"p7m125-click", "a click away while it is read"},
    {"base64plain500", "click on 500 MB of base64 plain text in a multipart"},
};

// The rows that act while the text of their message is being made: a click
// on a small message, or Exit, half a second after the click on the large
// one.
bool IsReadingRow(const QByteArray &name)
{
    return name.endsWith("-click") || name.endsWith("-exit");
}

// Bytes in base64, in lines of 76 characters and a CR LF, as mailers write it.
QByteArray Base64Lines(QByteArrayView bytes)
{
    QByteArray lines;
    lines.reserve((bytes.size() + 2) / 3 * 4 * 78 / 76 + 80);
    for (qsizetype from = 0; from < bytes.size(); from += 57)
        lines += bytes.sliced(from, std::min<qsizetype>(57, bytes.size() - from)).toByteArray().toBase64() + "\r\n";
    return lines;
}

QByteArray BodyRowMessage(const QByteArray &name, double scale)
{
    const auto bytes = [scale](double mb) { return static_cast<qsizetype>(mb * 1000 * 1000 * scale); };
    const QByteArray head = "Message-ID: <row@bench>\r\nFrom: Ann <ann@example.org>\r\nSubject: row\r\n";
    QByteArray body;
    // A text part, then line repeated to a text of type that travels as
    // mb in base64.
    const auto base64Multipart = [&](double mb, const QByteArray &line, const QByteArray &type) {
        QByteArray text;
        text.reserve(bytes(mb) * 57 / 78 + line.size());
        while (text.size() < bytes(mb) * 57 / 78)
            text += line;
        return head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
               + "--b\r\nContent-Type: text/plain\r\n\r\nThe text follows.\r\n--b\r\nContent-Type: " + type
               + "; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(text) + "--b--\r\n";
    };
    if (name.startsWith("base64html300"))
        return base64Multipart(300, "<p>Some <b>bold</b> text &amp; a <a href=\"http://example.org/\">link</a></p>\r\n",
                               "text/html");
    if (name == "base64plain500")
        return base64Multipart(500, "A line of plain text sent in base64, as some mailers send every text.\r\n",
                               "text/plain");
    if (name.startsWith("pre300")) {
        body.reserve(bytes(300) + 100);
        body += "<pre>";
        while (body.size() < bytes(300))
            body += "A line of preformatted text with no tag in it, as plain as it gets.\r\n";
        return head + "Content-Type: text/html; charset=utf-8\r\n\r\n" + body;
    }
    if (name.startsWith("p7m125")) {
        // The signed entity inside the DER, as base64 that travels as 125 MB.
        QByteArray entity = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
        entity.reserve(bytes(125) * 57 / 78 + 100);
        while (entity.size() < bytes(125) * 57 / 78)
            entity += "A line of a signed message, as plain as it gets, seventy-odd.\r\n";
        return head + "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=signed-data; "
                      "name=smime.p7m\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               + Base64Lines(CmsTestData::Signed(entity));
    }
    if (name == "html50" || name.startsWith("html300")) {
        const double mb = name == "html50" ? 50 : 300;
        body.reserve(bytes(mb) + 100);
        while (body.size() < bytes(mb))
            body += "<p>Some <b>bold</b> text &amp; a <a href=\"http://example.org/\">link</a></p>\r\n";
        return head + "Content-Type: text/html; charset=utf-8\r\n\r\n" + body;
    }
    if (name == "mixed100k") {
        const int lines = std::max(2, static_cast<int>(100000 * scale));
        for (int i = 0; i < lines; ++i)
            body +=
                i % 2 ? QByteArray("An English line, then a Hebrew one.\r\n")
                      : QByteArray("\xd7\xa9\xd7\x95\xd7\xa8\xd7\x94 \xd7\x91\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa, "
                                   "\xd7\x95\xd7\x90\xd7\x97\xd7\xa8\xd7\x99\xd7\x94 English.\r\n");
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    }
    if (name == "neutral50") {
        // An English line of numbers with a Hebrew word every 4,000
        // characters: near each display break, the word after every space
        // takes its direction from the Hebrew word far ahead.
        QByteArray run = "Total";
        for (int i = 0; i < 2000; ++i)
            run += " 1";
        run += " \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
        body.reserve(bytes(50) + run.size());
        while (body.size() < bytes(50))
            body += run;
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    }
    if (name.startsWith("plain500")) {
        body.reserve(bytes(500) + 100);
        while (body.size() < bytes(500))
            body += "A line of a very long plain message, as plain as it gets, seventy-odd.\r\n";
        return head + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
    }
    if (name == "attachments19000") {
        const int parts = std::max(1, static_cast<int>(19000 * scale));
        body += "--b\r\nContent-Type: text/plain\r\n\r\nsee the files\r\n";
        for (int i = 0; i < parts; ++i)
            body += "--b\r\nContent-Type: application/octet-stream; name=\"f" + QByteArray::number(i)
                    + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJDRA==\r\n";
        body += "--b--\r\n";
        return head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + body;
    }
    if (name == "parameters320000") {
        const int count = std::max(1, static_cast<int>(320000 * scale));
        QByteArray type = "Content-Type: text/plain; charset=us-ascii";
        for (int i = 0; i < count; ++i)
            type += ";\r\n p" + QByteArray::number(i) + "=v";
        return head + "MIME-Version: 1.0\r\n" + type + "\r\n\r\nthe body\r\n";
    }
    if (name == "lines8" || name == "lines64") {
        const double mib = name == "lines8" ? 8 : 64;
        body = QByteArray(static_cast<qsizetype>(mib * 1024 * 1024 * scale) / 2 * 2, '\n');
        for (qsizetype i = 0; i < body.size(); i += 2)
            body[i] = '\r';
        return head + "\r\n" + body;
    }
    // oneline50
    body.reserve(bytes(50));
    while (body.size() < bytes(50))
        body += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=";
    return head + "\r\n" + body;
}

void ResetPeakRss();

int BodyRowChild(const QByteArray &name, double scale)
{
    frmMain window;
    window.resize(900, 700);
    {
        auto message = std::make_shared<CMessage>();
        message->CreateFromBytes(BodyRowMessage(name, scale));
        window.Messages().Add(message, QString());
        auto other = std::make_shared<CMessage>();
        other->CreateFromBytes("From: Bob\r\nSubject: small\r\n\r\nsmall\r\n");
        window.Messages().Add(other, QString());
    }
    window.ListMessages();
    if (!ShowWindow(window, name.constData()))
        return 1;
    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    auto *box = window.findChild<CBodyView *>(u"txtBody"_s);
    const bool source = name.endsWith("-source");
    const auto pump = [](double &longest) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e6);
    };
    const auto waitComplete = [&](double &longest) {
        QElapsedTimer bound;
        bound.start();
        while (!box->Complete() && bound.elapsed() < 600000)
            pump(longest);
        pump(longest);
    };
    double ignored = 0;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(1).center());
    waitComplete(ignored);
    if (IsReadingRow(name)) {
        // The large message is clicked, and while its text is made, the
        // small one, or Exit.
        ResetPeakRss();
        const qint64 rssBefore = StatusKib("VmRSS:");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(0).center());
        for (QElapsedTimer reading; !reading.isValid() || reading.elapsed() < 500;) {
            if (!reading.isValid())
                reading.start();
            pump(ignored);
        }
        if (name.endsWith("-exit")) {
            std::printf("exitclick=%.6f\n", MonotonicSeconds());
            std::fflush(stdout);
            QTest::mouseClick(window.findChild<QPushButton *>(u"cmdDel"_s), Qt::LeftButton);
            return 0;
        }
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(1).center());
        double longest = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        waitComplete(longest);
        const double total = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        std::printf("total=%.1f longest=%.1f before=%lld after=%lld peak=%lld paint=0 blocks=%d away=0 ok=%d\n", total,
                    longest, static_cast<long long>(rssBefore / 1024),
                    static_cast<long long>(StatusKib("VmRSS:") / 1024),
                    static_cast<long long>(StatusKib("VmHWM:") / 1024), box->document()->blockCount(),
                    box->toPlainText() == u"small\n"_s ? 1 : 0);
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (source) {
        // The message is shown as text first; the action is Ctrl+U.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(0).center());
        waitComplete(ignored);
    }
    ResetPeakRss();
    const qint64 rssBefore = StatusKib("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    if (source)
        QTest::keyClick(&window, Qt::Key_U, Qt::ControlModifier);
    else
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(0).center());
    double longest = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    waitComplete(longest);
    const double total = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // What the box let go of is freed on the worker's thread: a moment for it.
    for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 500;) {
        if (!settle.isValid())
            settle.start();
        pump(ignored);
    }
    const qint64 rssAfter = StatusKib("VmRSS:");
    const qint64 peak = StatusKib("VmHWM:");
    double paint = 0;
    if (name.startsWith("oneline50")) {
        QScrollBar *bar = box->verticalScrollBar();
        for (int step = 0; step <= 200; ++step) {
            bar->setValue(static_cast<int>(static_cast<qint64>(bar->maximum()) * step / 200));
            QElapsedTimer turn;
            turn.start();
            box->viewport()->repaint();
            paint = std::max(paint, static_cast<double>(turn.nsecsElapsed()) / 1e6);
        }
    }
    const CMessagePtr message = window.Messages().Item(1);
    const QString expected =
        source ? CBodyReader::SourceText(
                     *message, [] { return false; }, CBodyReader::kMaxShownChars)
                     .value_or(QString())
               : CBodyReader::ShownText(CReadableMessage(*message).Body(CReadingStop({}, CBodyReader::kMaxShownChars)));
    const qsizetype lineBreaks = expected.count(u"\r\n"_s);
    const bool ok = box->Complete() && box->GivenBackLength() == expected.size() - lineBreaks;
    const int blocks = box->document()->blockCount();
    // A screen reader's calls of the text interface: the character, word,
    // sentence, paragraph and line at, before and after offsets at the
    // start, the middle and the end, the caret, the count, a stretch of
    // text; the longest single call. (Not on the rows of empty lines,
    // which hold no word to ask about.)
    double access = 0;
    QAccessibleInterface *accessible = name.startsWith("lines") ? nullptr : QAccessible::queryAccessibleInterface(box);
    if (accessible) {
        QAccessibleTextInterface *text = accessible->textInterface();
        const auto timed = [&access](const auto &call) {
            QElapsedTimer one;
            one.start();
            call();
            access = std::max(access, static_cast<double>(one.nsecsElapsed()) / 1e6);
        };
        const int count = text->characterCount();
        for (const int offset : {0, count / 2, std::max(0, count - 1), count}) {
            for (const auto type : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                                    QAccessible::ParagraphBoundary, QAccessible::LineBoundary}) {
                int start = 0;
                int end = 0;
                timed([&] { (void)text->textAtOffset(offset, type, &start, &end); });
                timed([&] { (void)text->textBeforeOffset(offset, type, &start, &end); });
                timed([&] { (void)text->textAfterOffset(offset, type, &start, &end); });
            }
            timed([&] { text->setCursorPosition(offset); });
            timed([&] { (void)text->cursorPosition(); });
            timed([&] { (void)text->characterCount(); });
            timed([&] { (void)text->text(std::max(0, offset - 5000), std::min(count, offset + 5000)); });
        }
    }
    // Select-all and copy, as keys in the box (select-all sets the X11
    // selection where there is one), each with the longest turn of the two
    // seconds after it; then the text read as another program reads it.
    const auto keyTurns = [&](Qt::Key key) {
        QElapsedTimer after;
        after.start();
        QTest::keyClick(box, key, Qt::ControlModifier);
        double longestTurn = static_cast<double>(after.nsecsElapsed()) / 1e6;
        while (after.elapsed() < 2000)
            pump(longestTurn);
        return longestTurn;
    };
    box->setFocus();
    const double selectAll = keyTurns(Qt::Key_A);
    const double copy = keyTurns(Qt::Key_C);
    QElapsedTimer pasting;
    pasting.start();
    const qsizetype pasted = QApplication::clipboard()->text().size();
    const double paste = static_cast<double>(pasting.nsecsElapsed()) / 1e6;
    const bool copied = pasted == box->GivenBackLength();
    // A click away, on the small message: the longest turn while the box
    // lets go of what it held and shows the small one (three seconds).
    QElapsedTimer leave;
    leave.start();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(1).center());
    double away = static_cast<double>(leave.nsecsElapsed()) / 1e6;
    while (leave.elapsed() < 3000)
        pump(away);
    std::printf("total=%.1f longest=%.1f before=%lld after=%lld peak=%lld paint=%.1f blocks=%d away=%.1f access=%.1f "
                "selectall=%.1f copy=%.1f paste=%.1f ok=%d\n",
                total, longest, static_cast<long long>(rssBefore / 1024), static_cast<long long>(rssAfter / 1024),
                static_cast<long long>(peak / 1024), paint, blocks, away, access, selectAll, copy, paste,
                ok && copied ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(0);
}

void BodyRows(double scale, const QStringList &only)
{
    std::printf("  body box rows (one process each; from the action until the box is complete):\n");
    for (const BodyRow &row : kBodyRows) {
        if (!only.isEmpty() && !only.contains(QString::fromLatin1(row.name)))
            continue;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--body-row"_s, QString::fromLatin1(row.name), u"--scale"_s, QString::number(scale)});
        if (!child.waitForFinished(900000)) {
            child.kill();
            child.waitForFinished();
            std::printf("    %-44s did not end\n", row.what);
            continue;
        }
        const double ended = MonotonicSeconds();
        const QByteArray out = child.readAllStandardOutput().trimmed();
        QHash<QByteArray, QByteArray> fields;
        for (const QByteArray &field : out.split('\n').constLast().split(' ')) {
            const qsizetype at = field.indexOf('=');
            if (at > 0)
                fields.insert(field.left(at), field.mid(at + 1));
        }
        if (fields.contains("exitclick")) {
            std::printf("    %-44s the process ended %.1f ms after the click\n", row.what,
                        (ended - fields.value("exitclick").toDouble()) * 1000);
            std::fflush(stdout);
            continue;
        }
        if (fields.value("ok") != "1") {
            std::printf("    %-44s FAILED (%s)\n", row.what, out.constData());
            continue;
        }
        std::printf("    %-44s %8.1f ms  longest turn %6.1f ms  RSS %5s -> %5s MiB, peak %5s MiB, %s blocks",
                    row.what, fields.value("total").toDouble(), fields.value("longest").toDouble(),
                    fields.value("before").constData(), fields.value("after").constData(),
                    fields.value("peak").constData(), fields.value("blocks").constData());
        if (fields.value("paint").toDouble() > 0)
            std::printf("; scrolled, longest paint %.1f ms", fields.value("paint").toDouble());
        if (fields.contains("access"))
            std::printf("\n      longest accessible call %.1f ms; select-all, longest turn %.1f ms; copy %.1f ms; "
                        "the copy read %.1f ms",
                        fields.value("access").toDouble(), fields.value("selectall").toDouble(),
                        fields.value("copy").toDouble(), fields.value("paste").toDouble());
        if (fields.value("away").toDouble() > 0)
            std::printf("; a click away, longest turn %.1f ms", fields.value("away").toDouble());
        std::printf("\n");
        std::fflush(stdout);
    }
}
// ---- end of the body box rows ----

// ---- The list's rows: the longest turn of the event loop and the peak RSS ----
//
// Each row times ListMessages (called on one turn, as the QUIT reply's
// handler calls it) and then the turns that lay the list out and paint it,
// until the list is complete on the screen, and takes the longest of them.
// The peak RSS is the process's high-water mark, reset before the row.

// Resets the high-water mark of the resident set (Linux: /proc/self/clear_refs).
void ResetPeakRss()
{
    if (FILE *file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

// A field of /proc/self/status in MiB (VmRSS, VmHWM).
double StatusMiB(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// The longest turn, in milliseconds, of ListMessages and the turns after it
// until the list is laid out and painted.
double LongestListingTurn(frmMain &window, CListView &list)
{
    QElapsedTimer turn;
    turn.start();
    window.ListMessages();
    double longest = static_cast<double>(turn.nsecsElapsed()) / 1e6;
    for (int i = 0; i < 3; ++i) {
        turn.restart();
        QCoreApplication::processEvents();
        list.viewport()->repaint();
        longest = std::max(longest, static_cast<double>(turn.nsecsElapsed()) / 1e6);
    }
    return longest;
}

// A Subject of about bytes octets of RFC 2047 encoded words, folded, each
// word at most 75 characters (section 2).
QByteArray EncodedSubject(int number, qsizetype bytes)
{
    // On one line: a folded value is held as a string of its own, and the
    // row is about the list, not about what the messages take.
    QByteArray subject = "Subject:";
    const QByteArray word = QByteArray("Grüße aus Köln, Nachricht: ").toBase64();
    while (subject.size() < bytes)
        subject += " =?UTF-8?B?" + word + "?=";
    return subject + " =?UTF-8?Q?_#" + QByteArray::number(number) + "?=\r\n";
}

void ListEncodedSubjects(int count, qsizetype subjectBytes)
{
    ResetPeakRss();
    const double before = StatusMiB("VmRSS");
    frmMain window;
    if (!ShowWindow(window, "list rows"))
        return;
    for (int i = 1; i <= count; ++i) {
        auto message = std::make_shared<CMessage>();
        message->CreateFromBytes("Message-ID: <" + QByteArray::number(i) + ".subj@example.org>\r\n"
                                 "From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.de>\r\n" + EncodedSubject(i, subjectBytes)
                                 + "Date: Tue, 11 Mar 2025 10:00:00 +0100\r\n\r\nbody\r\n");
        window.Messages().Add(message, message->MessageID());
    }
    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    if (!list) {
        std::printf("  list rows: no list\n");
        return;
    }
    const double held = StatusMiB("VmRSS");
    const double longest = LongestListingTurn(window, *list);
    const bool ok = list->Count() == count
                    && list->model()->index(0, 1).data().toString().startsWith(
                        u"Grüße aus Köln, Nachricht: Grüße aus Köln, Nachricht: "_s);
    std::printf("  %6d rows of %lld KB encoded subjects: longest turn %7.1f ms, peak RSS %6.0f MiB "
                "(%.0f before, %.0f with the messages held)%s\n",
                count, static_cast<long long>(subjectBytes / 1024), longest, StatusMiB("VmHWM"), before, held,
                ok ? "" : "  NOT LISTED");
}

// count messages with From, Subject and Date of fieldBytes each, kept under
// a session limit of limitMiB as a check keeps them, then listed.
void ListHugeHeaders(int count, qsizetype fieldBytes, qint64 limitMiB)
{
    ResetPeakRss();
    const double before = StatusMiB("VmRSS");
    frmMain window;
    if (!ShowWindow(window, "huge headers"))
        return;
    CMessageKeeper keeper;
    keeper.SetLimit(limitMiB * 1024 * 1024);
    keeper.BeginCheck();
    int kept = 0;
    for (int i = 1; i <= count; ++i) {
        const QByteArray field(fieldBytes, 'a' + static_cast<char>(i % 26));
        auto message = std::make_shared<CMessage>();
        message->CreateFromBytes("Message-ID: <" + QByteArray::number(i) + ".huge@example.org>\r\nFrom: " + field
                                 + "\r\nSubject: " + field + "\r\nDate: " + field + "\r\n\r\nbody\r\n");
        kept += keeper.Keep(window.Messages(), message) == CMessageKeeper::Kept::Added;
    }
    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    if (!list)
        return;
    const double longest = LongestListingTurn(window, *list);
    list->scrollToBottom();
    list->viewport()->repaint();
    std::printf("  %d messages of %lld KiB From, Subject, Date under %lld MiB: %d kept, longest turn %.1f ms, "
                "peak RSS %.0f MiB (%.0f before)\n",
                count, static_cast<long long>(fieldBytes / 1024), static_cast<long long>(limitMiB), kept, longest,
                StatusMiB("VmHWM"), before);
}

// count tiny keyless messages: what the list's rows add to the resident set.
void ListTinyKeyless(int count)
{
    frmMain window;
    if (!ShowWindow(window, "tiny keyless"))
        return;
    for (int i = 1; i <= count; ++i) {
        auto message = std::make_shared<CMessage>();
        message->CreateFromBytes("Subject: " + QByteArray::number(i) + "\r\n\r\nx\r\n");
        window.Messages().Add(message, QString());
    }
    auto *list = window.findChild<CListView *>(u"lvMessages"_s);
    if (!list)
        return;
    const double held = StatusMiB("VmRSS");
    const double longest = LongestListingTurn(window, *list);
    const double listed = StatusMiB("VmRSS");
    std::printf("  %d tiny keyless messages listed: longest turn %.1f ms, the rows take %.0f MiB (%.0f B a row)\n",
                count, longest, listed - held, (listed - held) * 1024 * 1024 / count);
}

// A message of about megabytes MiB arriving as the retrieval takes it in:
// its reply framed by CPop3ReplyReader in pieces of 64 KiB (a line in 64
// stuffed with a "."), then CreateFromBytes and CMessageKeeper::Keep of a
// first check, without a key. The longest piece's turn, the terminator's
// turn (the three together, as the dialogue runs them) and the peak RSS.
void Arrival(qint64 megabytes)
{
    ResetPeakRss();
    const double before = StatusMiB("VmRSS");
    const qint64 size = megabytes << 20;
    CPop3ReplyReader reader;
    reader.SetMaxMessageBytes(qsizetype(1) << 30);
    reader.Append("+OK " + QByteArray::number(size) + " octets\r\nSubject: big\r\n\r\n");
    const QByteArray line = QByteArray(76, 'y') + "\r\n";
    QByteArray piece;
    for (int i = 0; i < 840; ++i)
        piece += (i % 64 == 0 ? "." + line : line);
    QByteArray status;
    QByteArray text;
    double longestPiece = 0;
    QElapsedTimer turn;
    for (qint64 sent = 0; sent < size; sent += piece.size()) {
        turn.start();
        reader.Append(piece);
        if (reader.TakeMultiLine(status, text) != CPop3ReplyReader::ReadResult::NeedMore) {
            std::printf("  arrival: the reply ended early\n");
            return;
        }
        longestPiece = std::max(longestPiece, static_cast<double>(turn.nsecsElapsed()) / 1e6);
    }
    CMessages messages;
    CMessageKeeper keeper;
    keeper.BeginCheck();
    turn.start();
    reader.Append(".\r\n");
    const bool complete = reader.TakeMultiLine(status, text) == CPop3ReplyReader::ReadResult::Complete;
    auto message = std::make_shared<CMessage>();
    message->CreateFromBytes(std::move(text), reader.LastTextFacts());
    const bool kept = keeper.Keep(messages, message) == CMessageKeeper::Kept::Added;
    const double terminator = static_cast<double>(turn.nsecsElapsed()) / 1e6;
    std::printf("  %lld MiB arrival: longest piece's turn %.1f ms, the terminator's turn %.1f ms, peak RSS %.0f MiB "
                "(%.0f before)%s\n",
                static_cast<long long>(megabytes), longestPiece, terminator, StatusMiB("VmHWM"), before,
                complete && kept ? "" : "  NOT KEPT");
}

// A POP3 server on 127.0.0.1 in a thread of its own, for the socket
// arrival: it answers each command by its verb and returns one message of
// about megabytes MiB, lines of 76 octets with one in 64 stuffed, as fast
// as the connection takes it, to every connection in turn. Its own memory
// is one 1 MiB block.
class CArrivalServer
{
public:
    struct Shape {
        qint64 megabytes = 0;
        bool keyed = false;    // the message has a Message-ID
        bool announced = true; // the RETR reply says how many octets follow
    };

    explicit CArrivalServer(const Shape &shape) : mShape(shape)
    {
        mListener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mListener < 0 || bind(mListener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || listen(mListener, 1) != 0
            || getsockname(mListener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] {
            for (;;) {
                const int fd = accept(mListener, nullptr, nullptr);
                if (fd < 0)
                    return;
                Serve(fd);
                close(fd);
            }
        });
    }
    ~CArrivalServer()
    {
        if (mListener >= 0)
            shutdown(mListener, SHUT_RDWR);
        if (mThread.joinable())
            mThread.join();
        if (mListener >= 0)
            close(mListener);
    }
    [[nodiscard]] quint16 Port() const { return mPort; }

private:
    static bool WriteAll(int fd, const char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool Send(int fd, const std::string &text) { return WriteAll(fd, text.data(), text.size()); }

    void Serve(int fd) const
    {
        // Every wait is bounded: a client that stops reading or talking ends the connection.
        timeval bound{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        std::string block;
        const std::string line = std::string(76, 'y') + "\r\n";
        for (int i = 0; block.size() < (1u << 20); ++i)
            block += (i % 64 == 0 ? "." + line : line);
        const std::string head =
            std::string(mShape.keyed ? "Message-ID: <big@example.org>\r\n" : "") + "Subject: big\r\n\r\n";
        const qint64 size = mShape.megabytes << 20;
        std::string pending;
        bool ok = Send(fd, "+OK ready\r\n");
        char buffer[512];
        while (ok) {
            const std::size_t end = pending.find('\n');
            if (end == std::string::npos) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                pending.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            const std::string command = pending.substr(0, 4);
            pending.erase(0, end + 1);
            if (command == "STAT") {
                ok = Send(fd, "+OK 1 " + std::to_string(size) + "\r\n");
            } else if (command == "RETR") {
                ok = Send(fd, mShape.announced ? "+OK " + std::to_string(size) + " octets\r\n" : "+OK\r\n")
                     && Send(fd, head);
                for (qint64 sent = 0; ok && sent < size; sent += static_cast<qint64>(block.size()))
                    ok = WriteAll(fd, block.data(), block.size());
                ok = ok && Send(fd, ".\r\n");
            } else if (command == "QUIT") {
                Send(fd, "+OK bye\r\n");
                break;
            } else if (command == "USER" || command == "PASS") {
                ok = Send(fd, "+OK\r\n");
            } else {
                ok = Send(fd, "-ERR not here\r\n");
            }
        }
    }

    Shape mShape;
    int mListener = -1;
    quint16 mPort = 0;
    std::thread mThread;
};

// A message of about megabytes MiB arriving through the real socket path:
// CPop3Retrieval on a CQtTcpClient from the server above, the whole check
// on the event loop of this thread, twice: a first check, and a second that
// finds the message held already. For each, the longest turn of the loop
// (the longest gap between two runs of a timer that fires on every turn),
// the most bytes one read gave, and the peak RSS.
void SocketArrival(const CArrivalServer::Shape &shape)
{
    CArrivalServer server(shape);
    if (server.Port() == 0) {
        std::printf("  socket arrival: no listener\n");
        return;
    }
    CQtTcpClient winsock;
    winsock.SetPortOverride(server.Port());
    CRecordingHost host;
    host.host = u"127.0.0.1"_s;
    CPop3Retrieval retrieval(winsock, host);
    retrieval.SetMaxMessageBytes(qsizetype(1) << 30);
    qint64 largestRead = 0;
    QObject::connect(&winsock, &CTcpClient::DataArrival, &winsock,
                     [&largestRead](qint64 bytes) { largestRead = std::max(largestRead, bytes); });
    std::printf("  %lld MiB arrival through a loopback socket, %s, %s:\n", static_cast<long long>(shape.megabytes),
                shape.keyed ? "with a Message-ID" : "keyless", shape.announced ? "size announced" : "no size");
    for (const char *check : {"first check", "second check"}) {
        QEventLoop loop;
        QObject::connect(&retrieval, &CPop3Retrieval::CheckEnded, &loop, &QEventLoop::quit);
        QTimer everyTurn;
        everyTurn.setInterval(0);
        QElapsedTimer sinceLast;
        double longest = 0;
        QObject::connect(&everyTurn, &QTimer::timeout, &loop, [&] {
            longest = std::max(longest, static_cast<double>(sinceLast.nsecsElapsed()) / 1e6);
            sinceLast.restart();
        });
        QTimer::singleShot(std::chrono::minutes(5), &loop, &QEventLoop::quit);
        ResetPeakRss();
        const double before = StatusMiB("VmRSS");
        largestRead = 0;
        host.boxes.clear();
        QElapsedTimer clock;
        clock.start();
        sinceLast.start();
        everyTurn.start();
        retrieval.StartCheck();
        loop.exec();
        everyTurn.stop();
        const bool kept = host.HasMessages() && host.Messages().Count() == 1 && host.boxes.isEmpty();
        std::printf("    %s: longest turn %.1f ms, largest read %.1f MiB, peak RSS %.0f MiB (%.0f before), "
                    "%.1f s%s\n",
                    check, longest, static_cast<double>(largestRead) / (1 << 20), StatusMiB("VmHWM"), before,
                    static_cast<double>(clock.elapsed()) / 1000, kept ? "" : "  NOT KEPT");
        for (const CRecordingHost::Box &box : std::as_const(host.boxes))
            std::printf("    box: %s\n", qPrintable(box.text));
        std::fflush(stdout);
    }
}

// One row of the list's block, in a process of its own, so that each peak
// RSS is its own.
int ListRowChild(int row, double scale)
{
    switch (row) {
    case 0:
        ListEncodedSubjects(std::max(10, static_cast<int>(10000 * scale)), 16 * 1024);
        break;
    case 1:
        ListEncodedSubjects(std::max(10, static_cast<int>(100000 * scale)), 16 * 1024);
        break;
    case 2:
        ListHugeHeaders(200, static_cast<qsizetype>(1024 * 1024 * std::max(scale, 0.01)), 256);
        break;
    case 3:
        ListTinyKeyless(std::max(10, static_cast<int>(400000 * scale)));
        break;
    case 4:
        Arrival(std::max<qint64>(1, static_cast<qint64>(1000 * scale)));
        break;
    case 5:
    case 6:
        SocketArrival({std::max<qint64>(1, static_cast<qint64>(1000 * scale)), row == 6, row == 5});
        break;
    default:
        break;
    }
    std::fflush(stdout);
    return 0;
}

void ListRows(double scale)
{
    std::printf("List rows (longest turn from ListMessages until painted; peak RSS; each in a process of its own)\n");
    std::fflush(stdout);
    for (int row = 0; row < 7; ++row) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--list-row"_s, QString::number(row), u"--scale"_s, QString::number(scale)});
        if (!child.waitForFinished(600000)) {
            child.kill();
            child.waitForFinished();
            std::printf("  list row %d did not end\n", row);
        }
        std::fflush(stdout);
    }
}
// ---- end of the list's rows ----

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--startup-child") == 0)
            return StartupChild(argc, argv);
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--body-row") == 0) {
            QApplication app(argc, argv);
            double scale = 1;
            for (int j = 1; j + 1 < argc; ++j) {
                if (qstrcmp(argv[j], "--scale") == 0)
                    scale = std::clamp(QByteArray(argv[j + 1]).toDouble(), 0.001, 1.0);
            }
            return BodyRowChild(argv[i + 1], scale);
        }
    }
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption runsOption(u"runs"_s, u"Runs per timing."_s, u"n"_s, u"5"_s);
    const QCommandLineOption scaleOption(u"scale"_s, u"Scale of the sizes."_s, u"f"_s, u"1"_s);
    const QCommandLineOption listRowsOption(u"list-rows"_s, u"Only the list's rows."_s);
    const QCommandLineOption listRowOption(u"list-row"_s, u"One row of the list's rows, by itself."_s, u"n"_s);
    const QCommandLineOption bodyRowsOption(u"body-rows"_s, u"Only the body box rows."_s);
    const QCommandLineOption onlyOption(u"only"_s, u"With --body-rows: only the rows named (a,b,...)."_s, u"names"_s);
    parser.addOptions({runsOption, scaleOption, listRowsOption, listRowOption, bodyRowsOption, onlyOption});
    parser.process(app);
    const int runs = std::clamp(parser.value(runsOption).toInt(), 1, 50);
    const double scale = std::clamp(parser.value(scaleOption).toDouble(), 0.001, 1.0);

    if (parser.isSet(listRowOption))
        return ListRowChild(parser.value(listRowOption).toInt(), scale);
    std::printf("\nWindow, real widgets on the %s platform, medians of %d runs\n",
                qPrintable(QGuiApplication::platformName()), runs);
    std::fflush(stdout);
    if (parser.isSet(listRowsOption)) {
        ListRows(scale);
        return 0;
    }
    if (parser.isSet(bodyRowsOption)) {
        BodyRows(scale, parser.value(onlyOption).split(u',', Qt::SkipEmptyParts));
        return 0;
    }
    Startup(runs);
    std::fflush(stdout);
    List(std::max(10, static_cast<int>(10000 * scale)), runs);
    std::fflush(stdout);
    List(std::max(10, static_cast<int>(100000 * scale)), runs);
    std::fflush(stdout);
    ListEncoded(std::max(10, static_cast<int>(100000 * scale)), runs);
    std::fflush(stdout);
    ClickBody(static_cast<qint64>(1.0 * 1024 * 1024 * scale), runs, CBodyView::View::Readable);
    std::fflush(stdout);
    ClickBody(static_cast<qint64>(50.0 * 1024 * 1024 * scale), runs, CBodyView::View::Readable);
    std::fflush(stdout);
    ClickBody(static_cast<qint64>(50.0 * 1024 * 1024 * scale), runs, CBodyView::View::Source);
    std::fflush(stdout);
    const qint64 htmlBytes = static_cast<qint64>(10.0 * 1024 * 1024 * scale);
    ClickBody(htmlBytes, runs, CBodyView::View::Readable, HtmlMessage(htmlBytes));
    std::fflush(stdout);
    const auto megabytes = [scale](double mb) { return static_cast<qint64>(mb * 1024 * 1024 * scale); };
    BodyShown("50 MB with no line break", Repeated(u"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="_s, megabytes(50)),
              runs);
    std::fflush(stdout);
    BodyShown("8 MB of \"x\\r\" lines", Repeated(u"x\r"_s, megabytes(8)), runs);
    std::fflush(stdout);
    BodyShown("8 MB of \"x\\r\\n\" lines", Repeated(u"x\r\n"_s, megabytes(8)), runs);
    std::fflush(stdout);
    LongSubjects(megabytes(8), 8, runs);
    std::fflush(stdout);
    // An invitation of 20 events in a zone of its own, and a flowed body
    // with quoted paragraphs.
    {
        QString calendar = u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VTIMEZONE\r\n"
                           u"TZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
                           u"RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
                           u"END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\n"
                           u"RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
                           u"END:DAYLIGHT\r\nEND:VTIMEZONE\r\n"_s;
        for (int i = 1; i <= 20; ++i) {
            calendar += u"BEGIN:VEVENT\r\nUID:%1@example.org\r\nSUMMARY:Meeting %1\r\n"
                        u"DTSTART;TZID=Europe/Berlin:202706%2T093000\r\nDTEND;TZID=Europe/Berlin:202706%2T103000\r\n"
                        u"LOCATION:Room 4\r\nORGANIZER;CN=Ann:mailto:ann@example.org\r\n"
                        u"RRULE:FREQ=WEEKLY;COUNT=10\r\nEND:VEVENT\r\n"_s.arg(i).arg(i, 2, 10, QChar(u'0'));
        }
        calendar += u"END:VCALENDAR\r\n"_s;
        BodyShown("an invitation of 20 events",
                  u"--b\r\nContent-Type: text/plain\r\n\r\nYou are invited.\r\n--b\r\n"
                  u"Content-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n"_s
                      + calendar + u"--b--\r\n"_s,
                  runs, u"From: Ann\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"_s);
        std::fflush(stdout);
        BodyShown("8 MB flowed, quoted",
                  Repeated(u"> Quoted words that flow on \r\n> to the next line.\r\nMy own words that \r\n"
                           u"flow on as well.\r\n\r\n"_s,
                           megabytes(8)),
                  runs, u"From: Eve\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; format=flowed\r\n"_s);
        std::fflush(stdout);
    }
    ListRows(scale);
    std::fflush(stdout);
    BodyRows(scale, {});
    std::fflush(stdout);
    return 0;
}
