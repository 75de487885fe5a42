/*
 * Stores the entries in order in one vector, a server flag for each at the same position in a
 * second, and a hash from case-folded key to zero-based position. Add appends to both vectors and
 * Remove erases from both, so the two keep equal length and order. The hash holds keyed entries
 * only. Positions from callers start at 1; IndexOf turns them, or a key, into a vector index and
 * throws when nothing matches.
 */
#include "message/cmessages.h"

#include "message/cerrorrecord.h"

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void ThrowNoSuchItem(const char *operation)
{
    throw CErrorRecord(MessageErrors::NoSuchItem, u"CMessages."_s + QLatin1StringView(operation),
                       u"No message with this key or position"_s);
}

} // namespace

void CMessages::Add(const CMessagePtr &oMessage, const QString &sKey)
{
    if (sKey.isEmpty()) {
        mItems.push_back({oMessage, QString()});
        mNoLongerOnServer.push_back(false);
        return;
    }
    QString folded = Fold(sKey);
    // The duplicate check comes before any change, so a refused Add leaves the vectors and the
    // hash as they were.
    if (mIndex.contains(folded)) {
        throw CErrorRecord(MessageErrors::DuplicateKey, u"CMessages.Add"_s,
                           u"A message with this key is already held"_s);
    }
    // Most keys are folded already: the index then shares the entry's string.
    if (folded == sKey)
        folded = sKey;
    // The size before the append is the index the new entry is about to get, so this insert must
    // precede push_back.
    mIndex.insert(folded, mItems.size());
    mItems.push_back({oMessage, sKey});
    mNoLongerOnServer.push_back(false);
}

CMessagePtr CMessages::Item(const IndexKey &vntIndexKey) const
{
    return mItems[IndexOf(vntIndexKey, "Item")].message;
}

CMessagePtr CMessages::Find(const QString &sKey) const
{
    if (sKey.isEmpty())
        return nullptr;
    const auto it = mIndex.constFind(Fold(sKey));
    return it == mIndex.cend() ? nullptr : mItems[*it].message;
}

bool CMessages::Contains(const QString &sKey) const
{
    return !sKey.isEmpty() && mIndex.contains(Fold(sKey));
}

void CMessages::Remove(const IndexKey &vntIndexKey)
{
    const std::size_t index = IndexOf(vntIndexKey, "Remove");
    const bool last = index + 1 == mItems.size();
    // The key is read from the entry, so its hash entry has to go before the entry is erased.
    if (!mItems[index].key.isEmpty())
        mIndex.remove(Fold(mItems[index].key));
    mItems.erase(mItems.begin() + static_cast<std::ptrdiff_t>(index));
    mNoLongerOnServer.erase(mNoLongerOnServer.begin() + static_cast<std::ptrdiff_t>(index));
    // Later entries have moved down by one: after removing position 2 of 5, old positions 3 to 5
    // are 2 to 4. Removing the last entry moves none.
    if (!last)
        Reindex();
}

const QString &CMessages::KeyAt(std::int32_t position) const
{
    return mItems[IndexOf(position, "KeyAt")].key;
}

std::int32_t CMessages::PositionOf(const QString &sKey) const
{
    if (sKey.isEmpty())
        return 0;
    const auto it = mIndex.constFind(Fold(sKey));
    return it == mIndex.cend() ? 0 : static_cast<std::int32_t>(*it + 1);
}

void CMessages::SetPresence(std::int32_t position, Presence presence)
{
    mNoLongerOnServer[IndexOf(position, "SetPresence")] = presence == Presence::NoLongerOnServer;
}

CMessages::Presence CMessages::PresenceAt(std::int32_t position) const
{
    return mNoLongerOnServer[IndexOf(position, "PresenceAt")] ? Presence::NoLongerOnServer : Presence::OnServer;
}

std::size_t CMessages::IndexOf(const IndexKey &vntIndexKey, const char *operation) const
{
    if (const auto *position = std::get_if<std::int32_t>(&vntIndexKey)) {
        if (*position < 1 || static_cast<std::size_t>(*position) > mItems.size())
            ThrowNoSuchItem(operation);
        return static_cast<std::size_t>(*position - 1);
    }
    const QString &key = std::get<QString>(vntIndexKey);
    // An empty key counts as not found, so an entry without a key is reached by position only.
    const auto it = key.isEmpty() ? mIndex.cend() : mIndex.constFind(Fold(key));
    if (it == mIndex.cend())
        ThrowNoSuchItem(operation);
    return *it;
}

void CMessages::Reindex()
{
    mIndex.clear();
    for (std::size_t i = 0; i < mItems.size(); ++i) {
        if (!mItems[i].key.isEmpty())
            mIndex.insert(Fold(mItems[i].key), i);
    }
}
