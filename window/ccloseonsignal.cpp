#include "window/ccloseonsignal.h"

#include <QList>
#include <QSocketNotifier>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's writing end, for the handler; -1 while no object is there.
std::atomic<int> sWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

// Which of the two signals the handler was put in place for.
std::atomic<bool> sCatchesTerm{false};
std::atomic<bool> sCatchesInt{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

void DefaultAction(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Runs in the signal's context: only async-signal-safe calls.
void OnSignal(int)
{
    const int savedErrno = errno;
    if (sCatchesTerm.load())
        DefaultAction(SIGTERM);
    if (sCatchesInt.load())
        DefaultAction(SIGINT);
    const int fd = sWriteEnd.load();
    if (fd >= 0) {
        const char byte = 1;
        // The pipe does not block; when it is full a byte is already waiting.
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

CCloseOnSignal::CCloseOnSignal(QWidget &window) : mWindow(&window)
{
    Q_ASSERT(sWriteEnd.load() < 0);
    if (pipe2(mPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Cannot watch for SIGTERM and SIGINT: pipe2 failed (errno %d)", errno);
        mPipe[0] = mPipe[1] = -1;
        return;
    }
    sWriteEnd.store(mPipe[1]);
    mNotifier = new QSocketNotifier(mPipe[0], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &CCloseOnSignal::CloseWindow);

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    action.sa_flags = SA_RESTART;
    // A signal that was ignored when the program started stays ignored: a
    // shell starts background jobs ignoring SIGINT, so that Ctrl+C in it
    // does not reach them, and nohup ignores SIGHUP the same way.
    sigaction(SIGTERM, nullptr, &mPreviousTerm);
    sigaction(SIGINT, nullptr, &mPreviousInt);
    sCatchesTerm.store(mPreviousTerm.sa_handler != SIG_IGN);
    sCatchesInt.store(mPreviousInt.sa_handler != SIG_IGN);
    if (sCatchesTerm.load())
        sigaction(SIGTERM, &action, nullptr);
    if (sCatchesInt.load())
        sigaction(SIGINT, &action, nullptr);
}

CCloseOnSignal::~CCloseOnSignal()
{
    if (mPipe[0] < 0)
        return;
    if (sCatchesTerm.exchange(false))
        sigaction(SIGTERM, &mPreviousTerm, nullptr);
    if (sCatchesInt.exchange(false))
        sigaction(SIGINT, &mPreviousInt, nullptr);
    sWriteEnd.store(-1);
    delete mNotifier;
    // The pipe stays open: a handler already running on another thread may
    // hold the writing end's number still. Closed, the number could be given
    // to another file, which would get the byte; with only the reading end
    // closed, the write would raise SIGPIPE. Both ends close when the
    // program ends.
}

void CCloseOnSignal::CloseWindow()
{
    char bytes[16];
    while (read(mPipe[0], bytes, sizeof bytes) > 0) {
    }
    if (!mWindow)
        return;
    // The boxes open on it first: a window of its own stays open when its
    // parent closes, and the program runs on while one is shown.
    QList<QPointer<QWidget>> windows;
    for (QWidget *child : mWindow->findChildren<QWidget *>())
        if (child->isWindow() && child->isVisible())
            windows.append(child);
    for (const QPointer<QWidget> &window : std::as_const(windows))
        if (window)
            window->close();
    if (mWindow)
        mWindow->close();
}
