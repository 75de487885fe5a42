// One check through the real window (frmMain) on the offscreen platform,
// started as a user starts it from the keyboard: the fields filled, then
// Alt+C. One process per run, as fetch_pellomar, with the same options
// (benchcheck.h; --second-check is fetch_pellomar's alone).
//
// Prints the same line of figures as fetch_pellomar; check_seconds is the
// time from the key press until the check has ended and the window, its
// list filled, has been painted. Exits as fetch_pellomar does, and 1 also
// when the list does not show every held message.
#include "bench/benchcheck.h"
#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"
#include "window/clistview.h"
#include "window/frmmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    // The offscreen platform unless another is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString error;
    const std::optional<BenchCheck::Options> options = BenchCheck::Parse(app.arguments(), &error);
    if (!options || !options->secondCheckMaildir.isEmpty()) {
        std::fprintf(stderr, "window_check: %s\n", options ? "--second-check is fetch_pellomar's" : qPrintable(error));
        return 2;
    }
    const std::vector<MailboxDigest::Entry> &expected = options->expected;

    auto client = std::make_unique<CQtTcpClient>();
    BenchCheck::Configure(*client, *options);
    QString tls = u"none"_s;
    QObject::connect(client.get(), &CTcpClient::Encrypted, &app, [&tls](const QString &protocol) { tls = protocol; });
    frmMain window(std::move(client));
    QStringList boxes;
    window.SetMessageBoxRoutine([&boxes](const QString &text, MessageIcon, const QString &) { boxes.append(text); });
    window.show();
    if (!QTest::qWaitForWindowActive(&window)) {
        std::fprintf(stderr, "window_check: the window did not become active\n");
        return 1;
    }
    window.findChild<QLineEdit *>(u"txtHost"_s)->setText(options->host);
    window.findChild<QLineEdit *>(u"txtUserName"_s)->setText(options->user);
    window.findChild<QLineEdit *>(u"txtPassword"_s)->setText(options->password);

    // A bound on the whole run, far above any profile's time.
    QTimer::singleShot(std::chrono::minutes(5), &app, [] {
        std::fprintf(stderr, "window_check: no end after 5 minutes\n");
        std::_Exit(1);
    });
    QEventLoop loop;
    QObject::connect(&window.Retrieval(), &CPop3Retrieval::CheckEnded, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    QTimer::singleShot(0, &loop, [&] {
        clock.start();
        QTest::keyClick(&window, Qt::Key_C, Qt::AltModifier);
    });
    loop.exec();
    window.repaint();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    QElapsedTimer verifyClock;
    verifyClock.start();
    BenchCheck::Verdict verdict = BenchCheck::Compare(window.Messages(), window.Retrieval().MessageCount(), expected);
    if (expected.empty())
        verdict.expected = verdict.inPlace = verdict.found = verdict.announced;
    const double verifySeconds = static_cast<double>(verifyClock.nsecsElapsed()) / 1e9;

    const QString status = window.findChild<QLabel *>(u"lblStatus"_s)->accessibleDescription();
    const int rows = window.findChild<CListView *>(u"lvMessages"_s)->Count();
    qint64 characters = 0;
    for (const CMessagePtr &message : window.Messages())
        characters += message->Size();
    std::printf(
        "messages=%d characters=%lld check_seconds=%.4f verify_seconds=%.4f %s tls=\"%s\" status=\"%s\" rows=%d\n",
        window.Messages().Count(), static_cast<long long>(characters), seconds, verifySeconds,
        qPrintable(verdict.Fields()), qPrintable(tls), qPrintable(BenchCheck::OneLine(status)), rows);
    std::fflush(stdout);
    for (const QString &box : std::as_const(boxes))
        std::fprintf(stderr, "box: %s\n", qPrintable(box));
    if (rows != window.Messages().Count())
        std::fprintf(stderr, "the list shows %d rows of %d messages\n", rows, window.Messages().Count());
    // Tearing down the window and its collection is not part of a check.
    if (!verdict.Sound())
        std::_Exit(3);
    std::_Exit(rows != window.Messages().Count() || !boxes.isEmpty() ? 1 : 0);
}
