#include "retrieval/cuidlbook.h"

#include <QUrl>

#include <algorithm>

QString CUidlBook::Mailbox(const QString &host, quint16 port, const QString &user)
{
    // The name as the socket looks it up (its ASCII form, in lower case):
    // names whose letters fold to one text may still be two servers. An
    // address has no such form, and is compared as typed, case folded.
    QString server = QString::fromLatin1(QUrl::toAce(host)).toLower();
    if (server.isEmpty())
        server = host.toCaseFolded();
    // A line break cannot be in a host the socket takes, so the three
    // parts cannot run into one another.
    return server + u'\n' + QString::number(port) + u'\n' + user;
}

void CUidlBook::Remember(const QString &mailbox, const QByteArray &id, std::int32_t position)
{
    if (id.isEmpty() || position < 1)
        return;
    mBook[mailbox].insert(id, position);
}

std::int32_t CUidlBook::PositionOf(const QString &mailbox, const QByteArray &id) const
{
    if (id.isEmpty())
        return 0;
    const auto ids = mBook.constFind(mailbox);
    if (ids == mBook.cend())
        return 0;
    return ids->value(id, 0);
}

const QHash<QByteArray, std::int32_t> &CUidlBook::IdsOf(const QString &mailbox) const
{
    static const QHash<QByteArray, std::int32_t> kNone;
    const auto ids = mBook.constFind(mailbox);
    return ids == mBook.cend() ? kNone : *ids;
}

void CUidlBook::Retain(const QString &mailbox, const QHash<std::int32_t, QByteArray> &listed)
{
    const auto ids = mBook.find(mailbox);
    if (ids == mBook.end())
        return;
    // As a rule every id held is listed again: then nothing is forgotten,
    // and the book is left as it is.
    const QHash<QByteArray, std::int32_t> &known = *ids;
    const auto listedKnown = std::count_if(listed.cbegin(), listed.cend(),
                                           [&known](const QByteArray &id) { return known.contains(id); });
    if (listedKnown == ids->size())
        return;
    QHash<QByteArray, std::int32_t> kept;
    for (const QByteArray &id : listed) {
        if (const auto held = ids->constFind(id); held != ids->cend())
            kept.insert(id, held.value());
    }
    if (kept.isEmpty())
        mBook.erase(ids);
    else
        *ids = std::move(kept);
}
