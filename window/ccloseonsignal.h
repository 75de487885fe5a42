#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <csignal>

class QSocketNotifier;

// Closes a window and the boxes open on it, as their close buttons do, when
// the process is asked to end with SIGTERM (a desktop session logging out, a
// service manager stopping it) or SIGINT (Ctrl+C in the terminal it was
// started from): the window's own close handling runs, the event loop ends
// as it does when the last window closes, and the program exits normally.
//
// Only the first of these signals is caught: its handler puts both back to
// their default action, so a second one ends a program that has not ended by
// then at once. A signal the program was started ignoring stays ignored. The
// handler only writes a byte to a pipe; the window is closed from the event
// loop. One object at a time; the earlier handling of both signals comes back
// when it goes.
class CCloseOnSignal final : public QObject
{
    Q_OBJECT
public:
    explicit CCloseOnSignal(QWidget &window);
    ~CCloseOnSignal() override;

private:
    void CloseWindow();

    QPointer<QWidget> mWindow;
    int mPipe[2] = {-1, -1};
    QSocketNotifier *mNotifier = nullptr;
    struct sigaction mPreviousTerm = {};
    struct sigaction mPreviousInt = {};
};
