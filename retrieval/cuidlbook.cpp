#include "retrieval/cuidlbook.h"

#include <QUrl>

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

QList<std::pair<std::int32_t, std::int32_t>> CUidlBook::Retain(const QString &mailbox,
                                                              const QHash<std::int32_t, QByteArray> &listed)
{
    const auto ids = mBook.find(mailbox);
    if (ids == mBook.end())
        return {};
    QList<std::pair<std::int32_t, std::int32_t>> held;
    for (auto id = listed.cbegin(); id != listed.cend(); ++id) {
        if (const auto known = ids->constFind(id.value()); known != ids->cend())
            held.append({id.key(), known.value()});
    }
    // As a rule every id held is listed again: then nothing is forgotten,
    // and the book is left as it is.
    if (held.size() == ids->size())
        return held;
    if (held.isEmpty()) {
        mBook.erase(ids);
        return held;
    }
    QHash<QByteArray, std::int32_t> kept;
    kept.reserve(held.size());
    for (const auto &[number, position] : std::as_const(held))
        kept.insert(listed.value(number), position);
    *ids = std::move(kept);
    return held;
}
