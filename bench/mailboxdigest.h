#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What a mailbox holds, message by message, in a form small enough to hand
// to a client process: each message's size and a hash of its bytes. The
// benchmark writes it for the mailbox it delivered; the program's clients
// (fetch_pellomar, window_check) compare what they hold with it.
namespace MailboxDigest {

struct Entry {
    qsizetype size = 0;
    std::uint64_t hash = 0;
    friend bool operator==(const Entry &, const Entry &) = default;
};

// The entry of one message's bytes: its size and a 64-bit hash of them,
// the same in every process.
[[nodiscard]] Entry Of(QByteArrayView bytes);

// One line per message, "size hash", in mailbox order.
[[nodiscard]] bool Write(const QString &path, const QList<QByteArray> &messages, QString *error);
[[nodiscard]] std::optional<std::vector<Entry>> Read(const QString &path, QString *error);

} // namespace MailboxDigest
