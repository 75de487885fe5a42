/*
 * Reduces a mailbox to a range of message numbers and the held ones to skip inside it; Count and
 * After work from these alone and need the held numbers ascending, without duplicates.
 */
#include "retrieval/cfetchplan.h"

#include <algorithm>

std::int32_t CFetchPlan::Count() const
{
    // The range is empty when even the newest message does not fit: of 5 messages, mFirst is 6 and
    // mLast 5.
    return mLast < mFirst ? 0 : mLast - mFirst + 1 - static_cast<std::int32_t>(mSkipped.size());
}

std::int32_t CFetchPlan::After(std::int32_t number) const
{
    std::int32_t next = std::max(number + 1, mFirst);
    auto skipped = std::lower_bound(mSkipped.cbegin(), mSkipped.cend(), next);
    // With 4 and 5 skipped, After(3) steps past both to 6.
    while (skipped != mSkipped.cend() && *skipped == next) {
        ++next;
        ++skipped;
    }
    return next <= mLast ? next : 0;
}

CFetchPlan MakeFetchPlan(const CMailboxFacts &mailbox, std::optional<qint64> room, qint64 costPerMessage)
{
    CFetchPlan plan;
    plan.mLast = mailbox.count;
    plan.mHeldById = static_cast<std::int32_t>(mailbox.heldById.size());
    const auto held = [&](std::int32_t number) {
        return std::binary_search(mailbox.heldById.cbegin(), mailbox.heldById.cend(), number);
    };
    if (room && mailbox.sizes.size() == mailbox.count) {
        qint64 left = *room;
        for (std::int32_t number = mailbox.count; number >= 1; --number) {
            const bool free = held(number) || mailbox.likelyHeld.value(number - 1);
            const qint64 cost = free ? 0 : mailbox.sizes[number - 1] + costPerMessage;
            // Stops here even if an older message would fit: with room 100, costPerMessage 10 and
            // sizes 20, 50, 60, message 3 leaves 30, message 2 needs 60, so mFirst is 3.
            if (cost > left) {
                plan.mFirst = number + 1;
                break;
            }
            left -= cost;
        }
    }
    for (const std::int32_t number : mailbox.heldById) {
        // Count subtracts the size of mSkipped, so held numbers below mFirst must stay out.
        if (number >= plan.mFirst && number <= plan.mLast)
            plan.mSkipped.append(number);
    }
    // The oldest not fetched, but those held already, by their ids or as
    // far as can be told.
    for (std::int32_t number = 1; number < plan.mFirst && number <= mailbox.count; ++number) {
        if (!held(number) && !mailbox.likelyHeld.value(number - 1))
            ++plan.mLeftOldest;
    }
    return plan;
}
