#pragma once

#include "retrieval/cfetchplan.h"

#include <QList>
#include <QtGlobal>

#include <cstdint>

// The RETR commands a check keeps awaiting their replies (RFC 2449 section
// 6.6, PIPELINING): as many as fill the link, within two bounds, or one at
// a time for a server that does not list PIPELINING. A pure reckoning:
// which numbers go out now follows from the fetch plan, the bounds, what is
// outstanding and the session's room, so that each case reads as a table.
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

    CRetrWindow() = default;
    // Other bounds, for tests.
    CRetrWindow(std::int32_t maxCommands, qsizetype maxBytes) : mMaxCommands(maxCommands), mMaxBytes(maxBytes) {}

    // A new check: nothing outstanding; pipelining or one at a time.
    void Reset(bool pipelining);

    // The messages to ask for now, in order: those the plan fetches after
    // lastAsked, the first always when nothing is outstanding; more only
    // while both bounds hold with it, and while the room the session has
    // left (room) is more than the least each one outstanding will take
    // (perMessage). Each is Asked once it is sent.
    [[nodiscard]] QList<std::int32_t> ToAsk(const CFetchPlan &plan, std::int32_t lastAsked, qint64 room,
                                            qint64 perMessage) const;

    // Whether a command of bytes may go out now: one always when nothing is
    // outstanding; more only while both bounds hold with it.
    [[nodiscard]] bool MayAsk(qsizetype bytes) const;
    // RETR of this number is sent, and its reply taken.
    void Asked(std::int32_t number);
    void Answered(std::int32_t number);

    [[nodiscard]] std::int32_t Outstanding() const { return mOutstanding; }
    [[nodiscard]] qsizetype OutstandingBytes() const { return mBytes; }

    // What "RETR number" takes on the wire, with its CR LF.
    [[nodiscard]] static qsizetype RetrBytes(std::int32_t number);

private:
    [[nodiscard]] bool MayAsk(std::int32_t outstanding, qsizetype outstandingBytes, qsizetype bytes) const;

    std::int32_t mMaxCommands = kMaxCommands;
    qsizetype mMaxBytes = kMaxBytes;
    bool mPipelining = false;
    std::int32_t mOutstanding = 0;
    qsizetype mBytes = 0;
};
