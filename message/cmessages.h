#pragma once

#include "message/cmessage.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <iterator>
#include <variant>
#include <vector>

// One entry of CMessages: a message and the key it was added under (empty
// when it has none).
struct CMessagesEntry {
    CMessagePtr message;
    QString key;
};

// The ordered collection of messages. Entries keep the order in which they
// were added; each has an optional string key. Keys are unique and compared
// without regard to letter case.
//
// Failures (a key already present, a key or position not present) reach the
// caller as CErrorRecord and leave the collection as it was.
class CMessages
{
public:
    // Either a string key or a 1-based position.
    using IndexKey = std::variant<QString, std::int32_t>;

    // Appends oMessage, under sKey when sKey is not empty, without a key when
    // it is. Throws DuplicateKey when sKey is already held.
    void Add(const CMessagePtr &oMessage, const QString &sKey);

    // The message under the key, or at the 1-based position. Throws NoSuchItem
    // when there is none.
    [[nodiscard]] CMessagePtr Item(const IndexKey &vntIndexKey) const;
    [[nodiscard]] CMessagePtr operator[](const IndexKey &vntIndexKey) const { return Item(vntIndexKey); }
    [[nodiscard]] CMessagePtr operator[](const QString &sKey) const { return Item(sKey); }
    [[nodiscard]] CMessagePtr operator[](std::int32_t position) const { return Item(position); }

    // The message under the key, or nullptr; never throws.
    [[nodiscard]] CMessagePtr Find(const QString &sKey) const;
    [[nodiscard]] bool Contains(const QString &sKey) const;

    [[nodiscard]] std::int32_t Count() const { return static_cast<std::int32_t>(mItems.size()); }

    // Removes the entry under the key, or at the 1-based position. Throws
    // NoSuchItem when there is none.
    void Remove(const IndexKey &vntIndexKey);

    // The key an entry was added under (empty when it has none), by 1-based
    // position; the reference holds until the collection changes.
    [[nodiscard]] const QString &KeyAt(std::int32_t position) const;
    // The 1-based position of the entry under the key; 0 when there is none.
    [[nodiscard]] std::int32_t PositionOf(const QString &sKey) const;

    // Whether the last check that fetched the whole mailbox found a message
    // on the server; a message is OnServer when it is added. By 1-based
    // position; the caller keeps it within Count().
    enum class Presence : std::uint8_t { OnServer, NoLongerOnServer };
    void SetPresence(std::int32_t position, Presence presence);
    [[nodiscard]] Presence PresenceAt(std::int32_t position) const;

    // Ordered iteration over the messages: for (const CMessagePtr &m : messages).
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CMessagePtr;
        using difference_type = std::ptrdiff_t;
        using pointer = const CMessagePtr *;
        using reference = const CMessagePtr &;

        const_iterator() = default;
        reference operator*() const { return mIt->message; }
        pointer operator->() const { return &mIt->message; }
        const_iterator &operator++() { ++mIt; return *this; }
        const_iterator operator++(int) { auto old = *this; ++mIt; return old; }
        bool operator==(const const_iterator &other) const = default;

    private:
        friend class CMessages;
        explicit const_iterator(std::vector<CMessagesEntry>::const_iterator it) : mIt(it) {}
        std::vector<CMessagesEntry>::const_iterator mIt;
    };

    [[nodiscard]] const_iterator begin() const { return const_iterator(mItems.cbegin()); }
    [[nodiscard]] const_iterator end() const { return const_iterator(mItems.cend()); }
    [[nodiscard]] const_iterator NewEnum() const { return begin(); }

private:
    [[nodiscard]] std::size_t IndexOf(const IndexKey &vntIndexKey, const char *operation) const;
    static QString Fold(const QString &sKey) { return sKey.toCaseFolded(); }
    void Reindex();

    std::vector<CMessagesEntry> mItems;
    QHash<QString, std::size_t> mIndex; // folded key -> position in mItems
    std::vector<bool> mNoLongerOnServer; // by position in mItems
};

