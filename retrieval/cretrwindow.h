#pragma once

#include <QtGlobal>

#include <cstdint>

// The RETR commands a check keeps awaiting their replies (RFC 2449 section
// 6.6, PIPELINING): as many as fill the link, within two bounds, or one at
// a time for a server that does not list PIPELINING.
//
// The client never waits on a write (the socket layer buffers what the
// kernel does not take) and reads the replies as they come, so the bounds
// only keep what is asked and not yet answered to what a round trip of a
// slow link holds. Bounds of 100 commands and 1 KB make 10,000 messages
// behind a 50 ms round trip come 6.4 times slower than a client with 1,000
// outstanding; with these bounds they come as fast (measured with
// bench/delay_proxy and Dovecot: 10,000 messages of 2 to 20 KB in 0.80 to
// 0.88 s, the minimal client with 1,000 outstanding 0.84 to 0.86 s).
class CRetrWindow
{
public:
    static constexpr std::int32_t kMaxCommands = 1000;
    static constexpr qsizetype kMaxBytes = 16 * 1024;

    // A new check: nothing outstanding; pipelining or one at a time.
    void Reset(bool pipelining);

    // Whether a command of bytes may go out now: one always when nothing is
    // outstanding; more only while both bounds hold with it.
    [[nodiscard]] bool MayAsk(qsizetype bytes) const;
    void Asked(qsizetype bytes);
    void Answered(qsizetype bytes);

    [[nodiscard]] std::int32_t Outstanding() const { return mOutstanding; }
    [[nodiscard]] qsizetype OutstandingBytes() const { return mBytes; }

    // What "RETR number" takes on the wire, with its CR LF.
    [[nodiscard]] static qsizetype RetrBytes(std::int32_t number);

private:
    bool mPipelining = false;
    std::int32_t mOutstanding = 0;
    qsizetype mBytes = 0;
};
