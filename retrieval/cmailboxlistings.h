#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <cstdint>
#include <optional>

// What a server says of its mailbox before any message is fetched
// (RFC 1939 section 5 and 7): the octets its STAT reply counts, the size of
// each message (LIST) and its unique id (UIDL). Each reading is lenient in
// what it drops and strict in what it keeps: a line it cannot read leaves
// its message unknown, never another message's entry wrong.

// The size STAT's reply gives ("+OK 2 320": 320); nullopt when it gives
// none, or none that is a number.
[[nodiscard]] std::optional<qint64> StatOctets(QByteArrayView statLine);

// A multi-line UIDL reply's text ("1 whqtswO00WBw418f9t5JxYwZ" a line), for
// a mailbox of count messages: the id of each message listed, by its
// number. An id is 1 to 70 characters from 0x21 to 0x7E; a message listed
// twice, and an id given to two messages, are left out. What it holds is
// in proportion to the text, whatever count says.
[[nodiscard]] QHash<std::int32_t, QByteArray> ReadUidlListing(QByteArrayView text, std::int32_t count);

// A multi-line LIST reply's text ("1 4096" a line): the size of message n
// at n - 1, for every message of the mailbox; empty unless each of them is
// listed once, with a size.
[[nodiscard]] QList<qint64> ReadSizeListing(QByteArrayView text, std::int32_t count);
