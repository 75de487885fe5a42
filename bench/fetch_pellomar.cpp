// One headless check with the program's own retrieval code: CPop3Retrieval
// on a CQtTcpClient, with a stand-in for the window that holds the messages
// as the window does. One process per run, so that its peak memory is the
// run's own.
//
// fetch_pellomar HOST PORT USER PASSWORD [--ca FILE] [--remote] [--expect FILE]
//                [--second-check MAILDIR]      (the options: benchcheck.h)
//
// Prints one line of figures once the checks have ended:
//   messages=N characters=C check_seconds=S verify_seconds=V announced=A
//   expected=E held=H found=F in_place=K first_wrong=W tls=T status="..."
// C is the sum of the stored texts' sizes (CMessage::Size), in characters,
// not the octets that came over the wire; S is the check's own time (the
// second check's, with --second-check, whose first check's figures follow
// with "first_" before each name); V is the time the comparison with the
// mailbox took after the checks, which is no part of a check; T is the TLS
// version the connection was encrypted with ("none" for a plain one).
// Exits 0 when the collection holds every message of the mailbox in its
// place and STAT announced them all, 3 when it does not (a message lost or
// misplaced), 1 when a check showed a box or did not list its messages.
#include "bench/benchcheck.h"
#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"
#include "retrieval/cretrievalhost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What the window gives the dialogue, minus the widgets: the field texts, the
// message collection, and the last status line (a window shows only that).
class CBenchHost final : public CRetrievalHost
{
public:
    QString host;
    QString user;
    QString password;
    QString lastStatus;
    QStringList boxes;
    int listCount = 0;

    [[nodiscard]] QString HostText() const override { return host; }
    [[nodiscard]] QString UserNameText() const override { return user; }
    [[nodiscard]] QString PasswordText() const override { return password; }
    void ShowMessageBox(const QString &text, MessageIcon, const QString &) override { boxes.append(text); }
    [[nodiscard]] CMessages &Messages() override
    {
        if (!mMessages)
            mMessages = std::make_unique<CMessages>();
        return *mMessages;
    }
    void ListMessages() override { ++listCount; }
    void ShowStatus(const QString &text) override { lastStatus = text; }

private:
    std::unique_ptr<CMessages> mMessages;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    const std::optional<BenchCheck::Options> options = BenchCheck::Parse(app.arguments(), &error);
    if (!options) {
        std::fprintf(stderr, "fetch_pellomar: %s\n", qPrintable(error));
        return 2;
    }
    const std::vector<MailboxDigest::Entry> &expected = options->expected;
    const bool twice = !options->secondCheckMaildir.isEmpty();
    const int staged = twice ? BenchCheck::StagedCount(options->secondCheckMaildir) : 0;

    CBenchHost host;
    host.host = options->host;
    host.user = options->user;
    host.password = options->password;
    CQtTcpClient winsock;
    BenchCheck::Configure(winsock, *options);
    QString tls = u"none"_s;
    QObject::connect(&winsock, &CTcpClient::Encrypted, &app, [&tls](const QString &protocol) { tls = protocol; });
    CPop3Retrieval retrieval(winsock, host);

    // A bound on the whole run, far above any profile's time.
    QTimer::singleShot(std::chrono::minutes(5), &app, [] {
        std::fprintf(stderr, "fetch_pellomar: no end after 5 minutes\n");
        std::_Exit(1);
    });
    // One check, from StartCheck until CheckEnded; its seconds.
    const auto check = [&] {
        QEventLoop loop;
        QObject::connect(&retrieval, &CPop3Retrieval::CheckEnded, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        QTimer::singleShot(0, &loop, [&] {
            clock.start();
            retrieval.StartCheck();
        });
        loop.exec();
        return static_cast<double>(clock.nsecsElapsed()) / 1e9;
    };
    // What the collection holds against the mailbox of count messages.
    double verifySeconds = 0;
    const auto verify = [&](std::size_t count) {
        QElapsedTimer clock;
        clock.start();
        const std::span<const MailboxDigest::Entry> mailbox(expected.data(), std::min(count, expected.size()));
        BenchCheck::Verdict verdict = BenchCheck::Compare(host.Messages(), retrieval.MessageCount(), mailbox);
        if (expected.empty()) // nothing to compare with: the count STAT gave stands for it
            verdict.expected = verdict.inPlace = verdict.found = verdict.announced;
        verifySeconds += static_cast<double>(clock.nsecsElapsed()) / 1e9;
        return verdict;
    };

    QString firstFigures;
    bool sound = true;
    int listsExpected = 1;
    if (twice) {
        const double firstSeconds = check();
        const BenchCheck::Verdict first = verify(expected.size() - static_cast<std::size_t>(staged));
        sound = first.Sound();
        firstFigures = u" first_check_seconds=%1 "_s.arg(firstSeconds, 0, 'f', 4) + first.Fields(u"first_"_s)
                     + u" first_status=\"%1\""_s.arg(BenchCheck::OneLine(host.lastStatus));
        if (!BenchCheck::DeliverStaged(options->secondCheckMaildir, &error)) {
            std::fprintf(stderr, "fetch_pellomar: %s\n", qPrintable(error));
            return 1;
        }
        listsExpected = 2;
    }
    const double seconds = check();
    const BenchCheck::Verdict verdict = verify(expected.size());
    sound = sound && verdict.Sound();

    qint64 characters = 0;
    for (const CMessagePtr &message : host.Messages())
        characters += message->Size();
    std::printf("messages=%d characters=%lld check_seconds=%.4f verify_seconds=%.4f %s tls=\"%s\" status=\"%s\"%s\n",
                host.Messages().Count(), static_cast<long long>(characters), seconds, verifySeconds,
                qPrintable(verdict.Fields()), qPrintable(tls), qPrintable(BenchCheck::OneLine(host.lastStatus)),
                qPrintable(firstFigures));
    std::fflush(stdout);
    for (const QString &box : std::as_const(host.boxes))
        std::fprintf(stderr, "box: %s\n", qPrintable(box));
    if (host.listCount != listsExpected)
        std::fprintf(stderr, "listed %d times for %d checks\n", host.listCount, listsExpected);
    // The window would keep every message for its life; tearing down the
    // collection is not part of a check.
    if (!sound)
        std::_Exit(3);
    std::_Exit(host.listCount != listsExpected || !host.boxes.isEmpty() ? 1 : 0);
}
