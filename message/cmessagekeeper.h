#pragma once

#include "message/cmessages.h"

#include <QHash>
#include <QMultiHash>

#include <cstdint>
#include <limits>
#include <vector>

// Keeps each message of a check once in a collection that earlier checks of
// the same session filled: a message that is already held is not added
// again. A message with a Message-ID no held message has is added under it;
// the same text fetched again is held already; any other message is added
// without a key, unless an earlier check kept the same text without a key.
// Each message held without a key answers for one message of a check, so two
// equal messages of one mailbox are both kept.
class CMessageKeeper
{
public:
    enum class Kept {
        Added,       // the message was added to the collection
        HeldAlready, // the collection held the same text already
        Full,        // adding it would take the collection beyond the limit
    };

    // What a held message costs beyond its texts and its key: the message
    // object, its entry in the collection and in its index. Measured with
    // bench/keep_bench: a kept 30-byte message with a Message-ID takes 357
    // bytes of memory, of which its texts (75) and its key (58) are counted
    // on their own; one without takes 248. Rounded up, so that the count
    // stays above what a message is measured to take.
    static constexpr qint64 kOverheadPerMessage = 256;
    // What the window holds for a held message: its list row (with a key of
    // its own for a message held without a key) and the list view's record
    // of the row. A row holds no text of its message: the list reads From,
    // Subject and Date from the message for the rows it draws, and keeps
    // those of a fixed number of rows, each cut to what it shows. Measured
    // with bench/window_bench: 400,000 rows of keyless messages take 160
    // bytes each; rounded up.
    static constexpr qint64 kListRowPerMessage = 192;

    // What message costs when held under key (empty: none): its texts
    // (CMessage::HeldBytes), the key as the collection holds it (and again
    // as its index holds it, case-folded, when folding changes it),
    // kOverheadPerMessage and kListRowPerMessage.
    [[nodiscard]] static qint64 Cost(const CMessage &message, const QString &key);

    // The most the collection may take, texts and overheads together; a
    // message that would take it further is not added.
    void SetLimit(qint64 bytes) { mLimit = bytes; }
    [[nodiscard]] qint64 Limit() const { return mLimit; }

    // Starts a check: every message held now counts as an earlier one.
    void BeginCheck();

    // Keeps message in messages, or finds it held already, or refuses it
    // when there is no room for it.
    [[nodiscard]] Kept Keep(CMessages &messages, const CMessagePtr &message);

    // The check has fetched every message of the mailbox: each held message
    // is marked by whether this check found it on the server.
    void CompleteCheck(CMessages &messages);

    // How large the text of the next message may be: what the limit still
    // leaves, or, when that is less, as much as the largest held message
    // takes, for a message fetched again is found held and costs nothing.
    [[nodiscard]] qint64 RoomForNext(const CMessages &messages);

    // The text message number of this check is likely to have: that of the
    // message an earlier check kept at the same position, made from bytes
    // (a mailbox that has not changed sends its messages in the order they
    // were kept); empty when there is none. A message made from these very
    // bytes (CPop3ReplyReader::ExpectText gives them back when the text that
    // came equals them) is found held by them, without a look at its text.
    [[nodiscard]] QByteArray LikelyText(const CMessages &messages, std::int32_t number);

    // How many messages this check added.
    [[nodiscard]] std::int32_t AddedThisCheck() const { return mAddedThisCheck; }
    // Where the message the last Keep added or found held is in the
    // collection (1-based); 0 when it refused it.
    [[nodiscard]] std::int32_t LastPosition() const { return mLastPosition; }

    // A message held before this check is on the server still, known
    // without fetching it again (by its unique id): CompleteCheck counts it
    // found. position is within the collection's count.
    void MarkFound(const CMessages &messages, std::int32_t position);

    // Counts what the messages held before this check cost, unless it has
    // been counted: ahead of the first question that needs it, while the
    // caller waits for the server anyway.
    void CountHeldNow(const CMessages &messages) { CountHeld(messages); }

    // What the limit still leaves for this check's messages, texts and
    // overheads together: beneath 0 when the collection is beyond it.
    [[nodiscard]] qint64 Room(const CMessages &messages);
    // What a message of octets is likely to cost when held (Cost): its
    // bytes, and kOverheadPerMessage, kListRowPerMessage and
    // kLikelyKeyAndBlock besides.
    [[nodiscard]] static qint64 LikelyCost(qint64 octets);
    // A key as the collection holds it twice (a Message-ID of some 50
    // characters) and the block of the text; rounded up.
    static constexpr qint64 kLikelyKeyAndBlock = 256;

    // Whether this check found the message at the 1-based position of the
    // collection it kept in: it added it, or found it held already. What the
    // mailbox checked holds of the session's messages.
    [[nodiscard]] bool FoundThisCheck(std::int32_t position) const;
    // Whether CompleteCheck ran for this check: it found every message of
    // the mailbox, so a held message it did not find is no longer there.
    [[nodiscard]] bool Completed() const { return mCompleted; }

private:
    // Where an earlier check kept this text without a key that no message
    // of this check has matched yet (a match is used up); 0 when none did.
    [[nodiscard]] std::int32_t FetchedBefore(const CMessages &messages, const CMessage &message);
    // Counts, once per check, what the messages held before it cost.
    void CountHeld(const CMessages &messages);
    // Whether the collection's index holds a folded copy of key besides it.
    [[nodiscard]] static bool FoldingChanges(const QString &key);

    // Messages held when this check kept its first one; -1 before that.
    std::int32_t mHeldBeforeCheck = -1;
    std::int32_t mAddedThisCheck = 0;
    std::int32_t mLastPosition = 0;
    // Which messages held before this check it found again, by position.
    std::vector<bool> mSeen;
    qint64 mLimit = std::numeric_limits<qint64>::max();
    // What the collection's messages cost, counted when this check keeps
    // its first one.
    qint64 mHeldCost = 0;
    // What the largest held message takes (CMessage::HeldBytes).
    qint64 mLargestHeld = 0;
    // Positions of messages held without a key from earlier checks, by a
    // hash of their text, that no message of this check has matched yet;
    // made when first needed.
    QMultiHash<std::size_t, std::int32_t> mEarlierKeyless;
    // Positions of the messages whose texts LikelyText gave this check, by
    // where their bytes are.
    QHash<const char *, std::int32_t> mLikely;
    bool mEarlierKeylessBuilt = false;
    bool mCompleted = false;
};
