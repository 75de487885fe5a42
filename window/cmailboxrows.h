#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

// Which of the session's messages the list shows after a check: those of
// the mailbox checked. The session keeps every message of every check (the
// collection only grows); a mailbox's rows are the messages its checks
// found, kept new or held already, in the collection's order. A row is
// gone when the mailbox's last check that fetched the whole mailbox did
// not find it.
//
// A mailbox is a server and a user name; the server's letter case does not
// count, the user name's does.
class CMailboxRows
{
public:
    struct Mailbox {
        QString server;
        QString user;
    };
    struct Row {
        std::int32_t position = 0; // 1-based, in the collection
        bool gone = false;
    };

    // A check of mailbox found the messages at these positions (ascending);
    // complete when it fetched the whole mailbox.
    void Checked(const Mailbox &mailbox, const std::vector<std::int32_t> &found, bool complete);
    // The rows of mailbox, by ascending position; none for a mailbox never checked.
    [[nodiscard]] std::vector<Row> Rows(const Mailbox &mailbox) const;

private:
    [[nodiscard]] static QString Key(const Mailbox &mailbox);

    QHash<QString, std::vector<Row>> mRows;
};
