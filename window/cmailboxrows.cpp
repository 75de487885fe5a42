#include "window/cmailboxrows.h"

void CMailboxRows::Checked(const Mailbox &mailbox, const std::vector<std::int32_t> &found, bool complete)
{
    std::vector<Row> &rows = mRows[Key(mailbox)];
    std::vector<Row> merged;
    merged.reserve(rows.size() + found.size());
    auto held = rows.cbegin();
    auto seen = found.cbegin();
    while (held != rows.cend() || seen != found.cend()) {
        if (seen == found.cend() || (held != rows.cend() && held->position < *seen)) {
            // Not found this time: gone, if this check would have found it.
            merged.push_back({held->position, complete || held->gone});
            ++held;
            continue;
        }
        if (held != rows.cend() && held->position == *seen)
            ++held;
        merged.push_back({*seen, false});
        ++seen;
    }
    rows = std::move(merged);
}

std::vector<CMailboxRows::Row> CMailboxRows::Rows(const Mailbox &mailbox) const
{
    return mRows.value(Key(mailbox));
}

QString CMailboxRows::Key(const Mailbox &mailbox)
{
    // A line break is in no server name and in no user name that was sent.
    return mailbox.server.toCaseFolded() + u'\n' + mailbox.user;
}
