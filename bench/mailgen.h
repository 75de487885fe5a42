#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// Mailboxes for the benchmark, made from a fixed seed so that every run and
// every machine gets the same bytes: real-looking header blocks (folded
// Received lines, MIME headers, some UTF-8), multipart bodies with text
// parts, base64 attachments and lines that begin with ".".
namespace MailGen {

struct Profile {
    QString name;
    QList<QByteArray> messages;
    qint64 octets = 0; // the sum of the message sizes
};

// count messages of 2 to 20 KB each.
[[nodiscard]] Profile Many(int count, std::uint64_t seed = 1);
// count messages of low to high octets each, named `name`.
[[nodiscard]] Profile Sized(const QString &name, int count, qint64 low, qint64 high, std::uint64_t seed);
// One message of about `bytes` octets, mostly one base64 attachment.
[[nodiscard]] Profile Big(qint64 bytes = 50LL * 1024 * 1024, std::uint64_t seed = 2);
// Messages of mixed sizes (mostly small, some of hundreds of KB, a few of
// several MB) until about `bytes` octets in all.
[[nodiscard]] Profile Mixed(qint64 bytes = 200LL * 1024 * 1024, std::uint64_t seed = 3);

// One message of about `bytes` octets; `number` makes its Message-ID unique.
[[nodiscard]] QByteArray Message(std::uint64_t &state, int number, qint64 bytes);

} // namespace MailGen
