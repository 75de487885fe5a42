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
// slow link holds. These bounds fetch a large mailbox behind a slow link as
// fast as a client with 1,000 outstanding; bench/README.md has the figures.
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
