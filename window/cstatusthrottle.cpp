/*
 * Limits how often progress lines are shown: a line that comes less than kInterval after the last
 * one let through is held, replacing any held before it, until TakeDue hands it out.
 */
#include "window/cstatusthrottle.h"

CStatusThrottle::CStatusThrottle(Clock clock) : mClock(std::move(clock))
{
    mSinceStart.start();
}

std::chrono::milliseconds CStatusThrottle::Now() const
{
    return mClock ? mClock() : std::chrono::milliseconds(mSinceStart.elapsed());
}

bool CStatusThrottle::Progress(const QString &line)
{
    const std::chrono::milliseconds now = Now();
    if (!mLastShown || now - *mLastShown >= kInterval) {
        mLastShown = now;
        // Otherwise an older line could come out after this newer one.
        mHeld.reset();
        return true;
    }
    mHeld = line;
    return false;
}

std::optional<std::chrono::milliseconds> CStatusThrottle::Due() const
{
    if (!mHeld)
        return std::nullopt;
    const std::chrono::milliseconds waited = Now() - mLastShown.value_or(std::chrono::milliseconds(0));
    return waited >= kInterval ? std::chrono::milliseconds(0) : kInterval - waited;
}

std::optional<QString> CStatusThrottle::TakeDue()
{
    if (!mHeld || Due() != std::chrono::milliseconds(0))
        return std::nullopt;
    mLastShown = Now();
    // Empties mHeld as it returns the line, so each held line is given once.
    return std::exchange(mHeld, std::nullopt);
}
