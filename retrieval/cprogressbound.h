#pragma once

#include <QtGlobal>

// How long the reply a check awaits may take, counted by what arrives:
// silence alone is not the only way a server can keep a check open for
// good, since a byte now and then keeps a connection from falling silent.
//
// - A one-line reply (the greeting, the reply to STAT, the CAPA list, a
//   TLS handshake ...) must be whole within the bound of being awaited,
//   however it trickles.
// - A message, or a listing of the mailbox (UIDL, LIST), must keep coming:
//   at least kMinBytes in every bound, counted from when it was awaited and
//   then from each full kMinBytes that came (1 KB in every 120 s, at the
//   dialogue's bound).
//
// Times are milliseconds on one clock of the caller's; the bound may be 0,
// which nothing meets.
class CProgressBound
{
public:
    enum class Kind {
        Line, // whole within the bound
        Bulk, // kMinBytes in every bound
    };
    enum class Verdict {
        InTime,
        Silent,  // nothing came for a whole bound: the server stopped, or
                 // never began
        TooSlow, // bytes kept coming, but too slowly
    };

    static constexpr qint64 kMinBytes = 1024;

    void SetBound(qint64 milliseconds) { mBound = milliseconds; }
    [[nodiscard]] qint64 Bound() const { return mBound; }

    // A reply of this kind is awaited from now on.
    void Await(Kind kind, qint64 now);
    // bytes of it, or of the replies after it, came now.
    void Arrived(qint64 bytes, qint64 now);

    [[nodiscard]] Verdict Judge(qint64 now) const;
    // When Judge, asked from now on with nothing more arriving, stops
    // saying InTime.
    [[nodiscard]] qint64 Deadline() const { return mSince + mBound; }
    [[nodiscard]] Kind Awaited() const { return mKind; }

private:
    Kind mKind = Kind::Line;
    qint64 mBound = 120'000;
    // Line: when the reply was awaited. Bulk: that, or when the last full
    // kMinBytes came.
    qint64 mSince = 0;
    // Bulk: the bytes that came since mSince.
    qint64 mBytes = 0;
    // When the reply was awaited, or a byte last came since.
    qint64 mLastProgress = 0;
};
