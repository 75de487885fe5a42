#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

// The unique ids (RFC 1939 section 7, UIDL) of the messages a window holds,
// by the mailbox they came from: the server (its host and port) and the
// user. A second check asks the server for the ids and fetches only the
// messages it does not find here. Held in memory only, as long as the
// window's messages; nothing is written anywhere.
//
// An id answers only for the mailbox it was read from: the same id from
// another server, or for another user, is another message.
class CUidlBook
{
public:
    // The mailbox of a check: host as the socket looks it up, compared
    // without regard to case, its port, and the user name exactly as sent.
    [[nodiscard]] static QString Mailbox(const QString &host, quint16 port, const QString &user);

    // The message with this id from this mailbox is held at position (in
    // the window's collection, 1-based).
    void Remember(const QString &mailbox, const QByteArray &id, std::int32_t position);
    // Where the message with this id from this mailbox is held; 0 when this
    // window holds none.
    [[nodiscard]] std::int32_t PositionOf(const QString &mailbox, const QByteArray &id) const;
    // The mailbox's latest listing gave these ids (by message number):
    // every other id of it is forgotten. Their messages have left the
    // server, so an id given again later names a message of its own; and
    // the book holds no more of a mailbox than its listing, however often
    // a server changes its ids.
    // Gives the listed messages whose ids it holds: each one's number and
    // where it is held, in no order.
    QList<std::pair<std::int32_t, std::int32_t>> Retain(const QString &mailbox,
                                                        const QHash<std::int32_t, QByteArray> &listed);
    // Whether any id of this mailbox is known.
    [[nodiscard]] bool Knows(const QString &mailbox) const { return mBook.contains(mailbox); }

private:
    QHash<QString, QHash<QByteArray, std::int32_t>> mBook;
};
