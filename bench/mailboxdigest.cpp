/*
 * Reduces each message to its size and a 64-bit hash, and stores the results as text that can be
 * parsed back into equal entries. Write hashes every message through Of and builds the whole text
 * in memory before opening the file; Read reverses the format line by line. Order is kept, so an
 * entry's position identifies its message. Both fill *error only on failure.
 */
#include "bench/mailboxdigest.h"

#include <QFile>

#include <cstring>

using namespace Qt::StringLiterals;

namespace MailboxDigest {

namespace {

// splitmix64's finish: every bit of x reaches every bit of the result.
std::uint64_t Mix(std::uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

Entry Of(QByteArrayView bytes)
{
    // Eight bytes at a time, each folded in by a multiplication: some GB/s,
    // and the same in every process (Qt's own hash is seeded per process).
    const char *data = bytes.data();
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    // The size seeds the hash because the tail is zero-padded: without it, "a" and "a" plus a zero
    // byte would hash alike.
    std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ size;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, 8);
        hash = (hash ^ word) * 0xff51afd7ed558ccdULL;
        // Multiplication carries only upwards, so the high half is folded down before the next
        // word.
        hash ^= hash >> 32;
    }
    // For 20 bytes, the loop takes 16 and the last 4 land here; stays 0 for multiples of 8.
    std::uint64_t tail = 0;
    if (i < size)
        std::memcpy(&tail, data + i, size - i);
    return {bytes.size(), Mix(hash ^ tail)};
}

bool Write(const QString &path, const QList<QByteArray> &messages, QString *error)
{
    QByteArray text;
    text.reserve(messages.size() * 32);
    for (const QByteArray &message : messages) {
        const Entry entry = Of(message);
        text +=
            QByteArray::number(entry.size) + ' ' + QByteArray::number(static_cast<qulonglong>(entry.hash), 16) + '\n';
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        *error = u"cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    return true;
}

std::optional<std::vector<Entry>> Read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read %1: %2"_s.arg(path, file.errorString());
        return std::nullopt;
    }
    std::vector<Entry> entries;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The final newline leaves an empty last piece after the split.
        if (line.isEmpty())
            continue;
        const qsizetype space = line.indexOf(' ');
        bool sizeOk = false;
        bool hashOk = false;
        Entry entry;
        entry.size = line.left(space).toLongLong(&sizeOk);
        entry.hash = line.mid(space + 1).toULongLong(&hashOk, 16);
        if (space < 0 || !sizeOk || !hashOk) {
            *error = u"%1: not a digest line: %2"_s.arg(path, QString::fromLatin1(line.left(80)));
            // One bad line discards the entries gathered so far; an empty file yields an empty
            // list instead.
            return std::nullopt;
        }
        entries.push_back(entry);
    }
    return entries;
}

} // namespace MailboxDigest
