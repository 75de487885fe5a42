#pragma once

#include <QList>

#include <cstdint>
#include <optional>

// Which messages of a mailbox a check fetches: every one the window does not
// hold already by its unique id, in ascending order; and, when the session
// cannot keep them all and their sizes are known, only the newest that fit,
// the oldest left on the server. A pure function of what the server listed
// and what the session holds, so that each case can be read as a table.
// What it holds is in proportion to what the server listed, not to the
// count STAT gives.

// What the check knows of the mailbox before fetching from it.
struct CMailboxFacts
{
    std::int32_t count = 0;
    // The messages held already, known by their unique ids, ascending: not
    // fetched.
    QList<std::int32_t> heldById;
    // Every message's size from LIST (message n at n - 1), or empty.
    QList<qint64> sizes;
    // With the sizes: whether message n is held already as far as can be
    // told (the message an earlier check kept at its place has its size),
    // so that fetched again and found held it takes no room.
    QList<bool> likelyHeld;
};

// The messages first to last, but those held by their ids.
class CFetchPlan
{
public:
    [[nodiscard]] std::int32_t First() const { return mFirst; }
    [[nodiscard]] std::int32_t Last() const { return mLast; }
    // How many are fetched.
    [[nodiscard]] std::int32_t Count() const;
    [[nodiscard]] bool IsEmpty() const { return Count() == 0; }
    // The first message fetched after number (0: the first of all); 0 when
    // there is none.
    [[nodiscard]] std::int32_t After(std::int32_t number) const;

    // How many messages are held by their ids, and not fetched.
    [[nodiscard]] std::int32_t HeldById() const { return mHeldById; }
    // How many of the oldest messages, not held already (by their ids or
    // likely), are left on the server for want of room.
    [[nodiscard]] std::int32_t LeftOldest() const { return mLeftOldest; }

private:
    friend CFetchPlan MakeFetchPlan(const CMailboxFacts &, std::optional<qint64>, qint64);

    std::int32_t mFirst = 1;
    std::int32_t mLast = 0;
    // The messages from first to last held by their ids, ascending.
    QList<std::int32_t> mSkipped;
    std::int32_t mHeldById = 0;
    std::int32_t mLeftOldest = 0;
};

// The plan for a mailbox. room is what the session may still take, nullopt
// when it is not to be weighed; a message not held takes its size and
// costPerMessage. The newest messages are taken while they fit; without
// the sizes, every message not held by its id is fetched.
[[nodiscard]] CFetchPlan MakeFetchPlan(const CMailboxFacts &mailbox, std::optional<qint64> room,
                                       qint64 costPerMessage);
