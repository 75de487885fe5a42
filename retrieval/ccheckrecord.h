#pragma once

#include "retrieval/cendingwords.h"
#include "retrieval/cfetchplan.h"
#include "retrieval/cretrwindow.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// What one check has met, from StartCheck to its end, beyond the state of
// the dialogue itself: what the server listed of the mailbox, what the
// fetch asked for and what became of it, and why it ended where the program
// ended it. StartCheck makes a new one, so nothing of a check before is
// left.
struct CCheckRecord {
    // The messages named in a box: a long list would only fill it.
    static constexpr qsizetype kNamedUnretrieved = 5;

    // What the server listed of its mailbox: the octets STAT counts, the
    // unique ids (UIDL) by message number, and the sizes (LIST) by number
    // - 1; empty when not listed. And the mailbox, for the book of ids, and
    // the user name USER carried (the field may have changed since).
    std::optional<qint64> statOctets;
    QHash<std::int32_t, QByteArray> ids;
    QList<qint64> sizes;
    QString mailbox;
    QString loginUserName;
    // The messages listed that are held by their unique ids: each one's
    // number and where it is held, by ascending number.
    QList<std::pair<std::int32_t, std::int32_t>> heldIds;

    // USER has gone out; the login went out in one write (PIPELINING), UIDL
    // with it; the server refused UTF8 and the check went on without it.
    bool loginSent = false;
    bool loginPipelined = false;
    bool uidlPipelined = false;
    bool utf8Refused = false;

    // The messages this check fetches, the last of them asked for, and the
    // RETR commands sent and not yet answered.
    CFetchPlan plan;
    std::int32_t lastAsked = 0;
    CRetrWindow window;
    // What became of the messages asked for: kept (added), found held
    // already (a copy of a held message: the same Message-ID and text); the
    // messages the collection held when the fetch began, -1 before.
    std::int32_t keptCount = 0;
    std::int32_t copyCount = 0;
    std::int32_t heldAtFetch = -1;
    // The messages whose RETR had an error reply: how many, the first few
    // of them, and the first such reply as shown, with its reason code.
    std::int32_t unretrievedCount = 0;
    QList<std::int32_t> unretrieved;
    QString firstRetrError;
    ResponseCode firstRetrErrorCode = ResponseCode::None;

    // Whether "You have not mail." was shown.
    bool noMailTold = false;
    // The check timed out with some of the reply come (too slowly).
    bool tooSlow = false;
    // The error reply that ended the check came in the clear on a check
    // that was to be encrypted.
    bool unverified = false;
    // Why the program ended the check on its own: what the host field's
    // text lacks (CServerAddress::Parse), which field holds a line break,
    // or the message that would have taken the session beyond its limit.
    QString hostProblem;
    EntryField refusedField = EntryField::UserName;
    std::int32_t fullAt = 0;
};
