#include "message/cmessagekeeper.h"

#include <algorithm>

qint64 CMessageKeeper::Cost(const CMessage &message, const QString &key)
{
    qint64 cost = message.HeldBytes() + kOverheadPerMessage + kListRowPerMessage;
    if (!key.isEmpty()) {
        // Strings of the key's length at the least, whatever room they have.
        const qint64 keyBytes = std::max(CMessage::HeldBytesOf(key), qint64(2) * key.size());
        cost += keyBytes;
        if (FoldingChanges(key))
            cost += keyBytes;
    }
    return cost;
}

bool CMessageKeeper::FoldingChanges(const QString &key)
{
    // A Message-ID is ASCII as a rule: only its capitals fold, and the
    // check makes no folded copy to compare. Other text folds as the
    // collection's index folds it.
    for (const QChar c : key) {
        if (c.unicode() >= 0x80)
            return key.toCaseFolded() != key;
    }
    return std::any_of(key.cbegin(), key.cend(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
}

void CMessageKeeper::BeginCheck()
{
    mHeldBeforeCheck = -1;
    mAddedThisCheck = 0;
    mEarlierKeyless.clear();
    mEarlierKeylessBuilt = false;
    mSeen.clear();
    mLikely.clear();
    mCompleted = false;
}

bool CMessageKeeper::FoundThisCheck(std::int32_t position) const
{
    // Nothing counted: no message of this check came.
    if (mHeldBeforeCheck < 0 || position < 1)
        return false;
    if (position > mHeldBeforeCheck)
        return true;
    return mSeen[static_cast<std::size_t>(position - 1)];
}

QByteArray CMessageKeeper::LikelyText(const CMessages &messages, std::int32_t number)
{
    CountHeld(messages);
    if (number < 1 || number > mHeldBeforeCheck)
        return {};
    QByteArray bytes = messages[number]->SourceBytes();
    if (!bytes.isEmpty())
        mLikely.insert(bytes.constData(), number);
    return bytes;
}

void CMessageKeeper::CompleteCheck(CMessages &messages)
{
    mCompleted = true;
    for (std::int32_t position = 1; position <= messages.Count(); ++position) {
        const bool earlier = position <= mHeldBeforeCheck || mHeldBeforeCheck < 0;
        const bool seen = !earlier || (static_cast<std::size_t>(position) <= mSeen.size() && mSeen[position - 1]);
        messages.SetPresence(position, seen ? CMessages::Presence::OnServer : CMessages::Presence::NoLongerOnServer);
    }
}

void CMessageKeeper::CountHeld(const CMessages &messages)
{
    if (mHeldBeforeCheck >= 0)
        return;
    mHeldBeforeCheck = messages.Count();
    mSeen.assign(static_cast<std::size_t>(mHeldBeforeCheck), false);
    mHeldCost = 0;
    mLargestHeld = 0;
    std::int32_t position = 0;
    for (const CMessagePtr &message : messages) {
        mHeldCost += Cost(*message, messages.KeyAt(++position));
        mLargestHeld = std::max<qint64>(mLargestHeld, message->HeldBytes());
    }
}

void CMessageKeeper::MarkFound(const CMessages &messages, std::int32_t position)
{
    CountHeld(messages);
    if (position >= 1 && position <= mHeldBeforeCheck)
        mSeen[static_cast<std::size_t>(position - 1)] = true;
}

qint64 CMessageKeeper::Room(const CMessages &messages)
{
    CountHeld(messages);
    return mLimit - mHeldCost;
}

qint64 CMessageKeeper::LikelyCost(qint64 octets)
{
    return octets + kOverheadPerMessage + kListRowPerMessage + kLikelyKeyAndBlock;
}

qint64 CMessageKeeper::RoomForNext(const CMessages &messages)
{
    CountHeld(messages);
    return std::max(mLimit - mHeldCost, mLargestHeld);
}

CMessageKeeper::Kept CMessageKeeper::Keep(CMessages &messages, const CMessagePtr &message)
{
    CountHeld(messages);
    mLastPosition = 0;
    const QString key = message->MessageID();
    // One lookup: where the key is held, 0 when it is not (or is empty).
    const std::int32_t position = messages.PositionOf(key);
    const CMessagePtr held = position > 0 ? messages[position] : nullptr;
    if (!key.isEmpty() && !held) {
        const qint64 cost = Cost(*message, key);
        if (cost > mLimit - mHeldCost)
            return Kept::Full;
        messages.Add(message, key);
        mHeldCost += cost;
        mLargestHeld = std::max<qint64>(mLargestHeld, message->HeldBytes());
        ++mAddedThisCheck;
        mLastPosition = messages.Count();
        return Kept::Added;
    }
    // A message held without a key (none, or a Message-ID already taken by
    // another text) is known again by its text among those an earlier check
    // kept without a key.
    if (held && held->HasSameText(*message)) {
        if (position <= mHeldBeforeCheck)
            mSeen[static_cast<std::size_t>(position - 1)] = true;
        mLastPosition = position;
        return Kept::HeldAlready;
    }
    // The reader found the text equal to that of an earlier check's message
    // and gave that message's bytes: the same text, held without a key.
    if (const auto likely = mLikely.constFind(message->SourceBytes().constData()); likely != mLikely.cend()) {
        const std::int32_t at = likely.value();
        if (messages[at]->SharesBytesWith(*message) && !mSeen[static_cast<std::size_t>(at - 1)]
            && messages.KeyAt(at).isEmpty()) {
            mSeen[static_cast<std::size_t>(at - 1)] = true;
            mLastPosition = at;
            return Kept::HeldAlready;
        }
    }
    if (const std::int32_t at = FetchedBefore(messages, *message); at > 0) {
        mLastPosition = at;
        return Kept::HeldAlready;
    }
    const qint64 cost = Cost(*message, QString());
    if (cost > mLimit - mHeldCost)
        return Kept::Full;
    messages.Add(message, QString());
    mHeldCost += cost;
    mLargestHeld = std::max<qint64>(mLargestHeld, message->HeldBytes());
    ++mAddedThisCheck;
    mLastPosition = messages.Count();
    return Kept::Added;
}

std::int32_t CMessageKeeper::FetchedBefore(const CMessages &messages, const CMessage &message)
{
    if (!mEarlierKeylessBuilt) {
        mEarlierKeylessBuilt = true;
        for (std::int32_t position = 1; position <= mHeldBeforeCheck; ++position) {
            if (messages.KeyAt(position).isEmpty())
                mEarlierKeyless.insert(messages[position]->TextHash(), position);
        }
    }
    // Nothing to find: the text is not hashed (a pass over all of it).
    if (mEarlierKeyless.isEmpty())
        return 0;
    // By a hash of the text, not its size: notices of one length ("Your
    // code is 00001234") would all share one bucket, and a second check
    // over many of them would compare each with all.
    const std::size_t hash = message.TextHash();
    for (auto it = mEarlierKeyless.find(hash); it != mEarlierKeyless.end() && it.key() == hash; ++it) {
        // One found by its bytes (LikelyText) is used up as well.
        if (mSeen[static_cast<std::size_t>(it.value() - 1)])
            continue;
        if (messages[it.value()]->HasSameText(message)) {
            const std::int32_t position = it.value();
            mSeen[static_cast<std::size_t>(position - 1)] = true;
            mEarlierKeyless.erase(it);
            return position;
        }
    }
    return 0;
}
