#include "ccloseonsignal.h"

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
    DefaultAction(SIGTERM);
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
    sigaction(SIGTERM, &action, &mPreviousTerm);
    sigaction(SIGINT, &action, &mPreviousInt);
}

CCloseOnSignal::~CCloseOnSignal()
{
    if (mPipe[0] < 0)
        return;
    sigaction(SIGTERM, &mPreviousTerm, nullptr);
    sigaction(SIGINT, &mPreviousInt, nullptr);
    sWriteEnd.store(-1);
    delete mNotifier;
    close(mPipe[0]);
    close(mPipe[1]);
}

void CCloseOnSignal::CloseWindow()
{
    char bytes[16];
    while (read(mPipe[0], bytes, sizeof bytes) > 0) {
    }
    if (mWindow)
        mWindow->close();
}
