/*
 * Arrivals restart or feed the bound's count; Judge only compares stored times, changing nothing.
 */
#include "retrieval/cprogressbound.h"

void CProgressBound::Await(Kind kind, qint64 now)
{
    mKind = kind;
    mSince = now;
    mBytes = 0;
    mLastProgress = now;
}

void CProgressBound::Arrived(qint64 bytes, qint64 now)
{
    if (bytes <= 0)
        return;
    mLastProgress = now;
    if (mKind == Kind::Line)
        return;
    mBytes += bytes;
    if (mBytes >= kMinBytes) {
        mSince = now;
        // Any surplus is dropped: 1500 bytes at once leave 0, not 476.
        mBytes = 0;
    }
}

CProgressBound::Verdict CProgressBound::Judge(qint64 now) const
{
    if (now - mSince < mBound)
        return Verdict::InTime;
    // One byte at 60 s, judged at 120 s, gives TooSlow.
    return now - mLastProgress >= mBound ? Verdict::Silent : Verdict::TooSlow;
}
