#include "retrieval/cmailboxlistings.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// A number of decimal digits alone, not beyond limit.
std::optional<qint64> ReadNumber(QByteArrayView digits, qint64 limit)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

// Calls take(number, rest) for each line "number rest" of a listing whose
// number is a message of the mailbox, the line break dropped.
template<typename Take>
void ForEachLine(QByteArrayView text, std::int32_t count, Take take)
{
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(at, end - at);
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        const std::optional<qint64> number = ReadNumber(line.first(space), count);
        if (number && *number >= 1)
            take(static_cast<std::int32_t>(*number), line.sliced(space + 1));
    }
}

bool IsUniqueId(QByteArrayView id)
{
    if (id.isEmpty() || id.size() > 70)
        return false;
    for (const char c : id) {
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

} // namespace

std::optional<qint64> StatOctets(QByteArrayView statLine)
{
    QByteArrayView line = statLine;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // "+OK", the count, the octets; anything after them is the server's own.
    const QList<QByteArrayView> words = [&] {
        QList<QByteArrayView> split;
        qsizetype at = 0;
        while (at <= line.size() && split.size() < 3) {
            qsizetype end = line.indexOf(' ', at);
            if (end < 0)
                end = line.size();
            split.append(line.sliced(at, end - at));
            at = end + 1;
        }
        return split;
    }();
    if (words.size() < 3)
        return std::nullopt;
    return ReadNumber(words[2], std::numeric_limits<qint64>::max() / 16);
}

QHash<std::int32_t, QByteArray> ReadUidlListing(QByteArrayView text, std::int32_t count)
{
    QHash<std::int32_t, QByteArray> ids;
    // Numbers listed more than once, and the owners of ids given more than
    // once: left out at the end.
    QSet<std::int32_t> unknown;
    QHash<QByteArrayView, std::int32_t> owner;
    // A line for each message, as a rule: room made once, not as they come.
    const qsizetype lines = std::min<qsizetype>(count, text.count('\n') + 1);
    ids.reserve(lines);
    owner.reserve(lines);
    ForEachLine(text, count, [&](std::int32_t number, QByteArrayView id) {
        if (ids.contains(number) || unknown.contains(number) || !IsUniqueId(id)) {
            unknown.insert(number);
            return;
        }
        if (const auto other = owner.constFind(id); other != owner.cend()) {
            unknown.insert(number);
            unknown.insert(other.value());
            return;
        }
        owner.insert(id, number);
        ids.insert(number, id.toByteArray());
    });
    for (const std::int32_t number : std::as_const(unknown))
        ids.remove(number);
    return ids;
}

QList<qint64> ReadSizeListing(QByteArrayView text, std::int32_t count)
{
    // Fewer lines than messages cannot list them all: nothing is made for
    // a count the text does not bear out.
    if (count < 1 || text.count('\n') < count)
        return {};
    QList<qint64> sizes(count, -1);
    bool whole = true;
    std::int32_t listed = 0;
    ForEachLine(text, count, [&](std::int32_t number, QByteArrayView rest) {
        qint64 &size = sizes[number - 1];
        // A size may be followed by more the server adds (RFC 1939 leaves
        // the rest of a scan listing to it).
        const qsizetype space = rest.indexOf(' ');
        const std::optional<qint64> read
            = ReadNumber(space < 0 ? rest : rest.first(space), std::numeric_limits<qint64>::max() / 16);
        if (size >= 0 || !read) {
            whole = false;
            return;
        }
        size = *read;
        ++listed;
    });
    if (!whole || listed != count)
        return {};
    return sizes;
}
