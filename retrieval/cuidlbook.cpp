#include "retrieval/cuidlbook.h"

QString CUidlBook::Mailbox(const QString &host, quint16 port, const QString &user)
{
    // A line break cannot be in a host the socket takes, so the three
    // parts cannot run into one another.
    return host.toCaseFolded() + u'\n' + QString::number(port) + u'\n' + user;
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
