#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>

// A maildir (new/, cur/, tmp/) filled the way a delivery agent would, for the
// real-server harnesses, and read back.
namespace TestMaildir {

struct DeliveryOptions {
    // Adds ",S=<bytes>,W=<bytes with CR LF line ends>" to each file name, as
    // Dovecot's own delivery does, so that sizes need no reading of the file.
    bool sizesInName = false;
    // fsync each file and the folder, as a careful delivery agent does.
    bool sync = false;
    // Owner of the folders and files (when running as root).
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    // How many were delivered before: the time stamps go on after theirs.
    qsizetype delivered = 0;
};

// Makes dir and its new/, cur/ and tmp/.
[[nodiscard]] bool Create(const QString &dir, const DeliveryOptions &options, QString *error);

// Writes each message, byte for byte, as one file in new/. The names begin
// with a time stamp that grows by one per message, so a server that orders
// new mail by it keeps the order given.
[[nodiscard]] bool Deliver(const QString &dir, const QList<QByteArray> &messages, const DeliveryOptions &options,
                           QString *error);

// The files in new/ and cur/, in the order they were delivered.
[[nodiscard]] QList<QByteArray> Read(const QString &dir);
// The path of the file at index in that order; empty when there is none.
[[nodiscard]] QString FileAt(const QString &dir, qsizetype index);

} // namespace TestMaildir
