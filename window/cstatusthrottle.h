#pragma once

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Which progress lines a status line shows while a check runs. Each line
// shown costs the window a layout (its text elided, its tooltip and
// accessible text set), and a check of many small messages has one for each
// message: at most one is shown every kInterval, the newest that came
// meanwhile held until its time comes, so that the last one is shown too.
// A line that is not progress (an ending, any other status) is shown at
// once by the caller and drops the held line.
//
// The clock is the caller's, so that a test can drive it.
class CStatusThrottle
{
public:
    static constexpr std::chrono::milliseconds kInterval{40};
    using Clock = std::function<std::chrono::milliseconds()>;

    // With no clock, the time since the throttle was made.
    explicit CStatusThrottle(Clock clock = {});

    // A progress line: true when it is to be shown now; else it is held
    // (it replaces a line held before), and Due() says when.
    [[nodiscard]] bool Progress(const QString &line);
    // A line shown at once by the caller (an ending, another status): the
    // held line is dropped.
    void Shown() { mHeld.reset(); }

    // How long until the held line is to be shown; nullopt when none is held.
    [[nodiscard]] std::optional<std::chrono::milliseconds> Due() const;
    // The held line, when its time has come: it counts as shown now.
    [[nodiscard]] std::optional<QString> TakeDue();

private:
    [[nodiscard]] std::chrono::milliseconds Now() const;

    Clock mClock;
    QElapsedTimer mSinceStart;
    std::optional<std::chrono::milliseconds> mLastShown;
    std::optional<QString> mHeld;
};
