// One headless check with the program's own retrieval code: CPop3Retrieval
// on a CQtTcpClient, with a stand-in for the window that holds the messages
// as the window does. One process per run, so that its peak memory is the
// run's own.
//
// fetch_pellomar PORT USER PASSWORD
// Prints "messages=N characters=C check_seconds=S" on success: C is the sum
// of the stored texts' sizes (CMessage::Size), in characters, not the octets
// that came over the wire.
#include "retrieval/cpop3retrieval.h"
#include "retrieval/cqttcpclient.h"
#include "retrieval/cretrievalhost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
    QString user;
    QString password;
    QString lastStatus;
    QStringList boxes;
    int listCount = 0;

    [[nodiscard]] QString HostText() const override { return u"127.0.0.1"_s; }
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: fetch_pellomar PORT USER PASSWORD\n");
        return 2;
    }
    CBenchHost host;
    host.user = QString::fromLocal8Bit(argv[2]);
    host.password = QString::fromLocal8Bit(argv[3]);
    CQtTcpClient winsock;
    winsock.SetPortOverride(static_cast<quint16>(std::atoi(argv[1])));
    CPop3Retrieval retrieval(winsock, host);

    QElapsedTimer clock;
    QObject::connect(&retrieval, &CPop3Retrieval::CheckEnded, &app, &QCoreApplication::quit);
    // A bound on the whole run, far above any profile's time.
    QTimer::singleShot(std::chrono::minutes(5), &app, [] {
        std::fprintf(stderr, "fetch_pellomar: no end after 5 minutes\n");
        std::_Exit(1);
    });
    QTimer::singleShot(0, &app, [&] {
        clock.start();
        retrieval.StartCheck();
    });
    app.exec();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    if (host.listCount != 1 || !host.boxes.isEmpty()) {
        for (const QString &box : std::as_const(host.boxes))
            std::fprintf(stderr, "box: %s\n", qPrintable(box));
        return 1;
    }
    qint64 characters = 0;
    for (const CMessagePtr &message : host.Messages())
        characters += message->Size();
    std::printf("messages=%d characters=%lld check_seconds=%.4f\n", host.Messages().Count(),
                static_cast<long long>(characters), seconds);
    std::fflush(stdout);
    // The window would keep every message for its life; tearing down the
    // collection is not part of a check.
    std::_Exit(0);
}
