#include "reading/uuencoded.h"

#include <algorithm>
#include <optional>

namespace {

constexpr qsizetype kMaxLineBytes = 45;

// A line without its line break and the white space after it.
QStringView Trimmed(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == u'\n' || line[end - 1] == u'\r' || line[end - 1] == u' ' || line[end - 1] == u'\t'))
        --end;
    return line.first(end);
}

bool IsUuCharacter(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() <= 0x60;
}

// The bytes a line of uuencode carries, or nothing for a line that is not
// one. Trailing spaces (which stand for zero bits) may have been cut off by
// a mailer: a line may be shorter than its count says, never longer than
// that count's characters and a checksum character.
std::optional<qsizetype> UuLineBytes(QStringView line)
{
    // A trailing space is data: only the line break is cut here.
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == u'\n' || line[end - 1] == u'\r'))
        --end;
    line = line.first(end);
    if (line.isEmpty() || !IsUuCharacter(line[0]))
        return std::nullopt;
    const qsizetype bytes = (line[0].unicode() - 0x20) & 0x3f;
    if (bytes > kMaxLineBytes)
        return std::nullopt;
    const qsizetype characters = (bytes + 2) / 3 * 4;
    const QStringView data = line.sliced(1);
    if (data.size() > characters + 1)
        return std::nullopt;
    for (QChar c : data) {
        if (!IsUuCharacter(c))
            return std::nullopt;
    }
    return bytes;
}

constexpr QStringView kBegin(u"begin ");

// Where the first line at or after from that starts with c starts, or -1.
// A search for a line's first character, not for the whole word, looks at
// each character once, a block of them at a time, with no branch per
// character (the compiler makes it vector code): a few ms for 100 MB.
qsizetype LineStartingWith(QStringView text, qsizetype from, char16_t c)
{
    if (from == 0 && text.startsWith(QChar(c)))
        return 0;
    const char16_t *data = text.utf16();
    const qsizetype size = text.size();
    constexpr qsizetype kBlock = 32;
    qsizetype at = std::max<qsizetype>(from, 1);
    for (; at + kBlock <= size; at += kBlock) {
        unsigned found = 0;
        for (qsizetype i = 0; i < kBlock; ++i)
            found |= unsigned(data[at + i - 1] == u'\n') & unsigned(data[at + i] == c);
        if (found)
            break;
    }
    for (; at < size; ++at) {
        if (data[at - 1] == u'\n' && data[at] == c)
            return at;
    }
    return -1;
}

// The name of a begin line ("begin 644 report.txt"), or a null string.
QString BeginName(QStringView line)
{
    if (!line.startsWith(kBegin))
        return {};
    line = Trimmed(line.sliced(kBegin.size()));
    qsizetype digits = 0;
    while (digits < line.size() && line[digits] >= u'0' && line[digits] <= u'7')
        ++digits;
    if (digits == 0 || digits > 6 || digits == line.size() || line[digits] != u' ')
        return {};
    const QStringView name = line.sliced(digits + 1).trimmed();
    return name.isEmpty() ? QString() : name.toString();
}

} // namespace

QList<CUuencodedBlock> FindUuencodedBlocks(QStringView text)
{
    QList<CUuencodedBlock> blocks;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype found = LineStartingWith(text, from, kBegin.front().unicode());
        if (found < 0)
            break;
        if (!text.sliced(found).startsWith(kBegin)) {
            from = found + 1;
            continue;
        }
        const auto lineEnd = [&](qsizetype at) {
            const qsizetype lineFeed = text.indexOf(u'\n', at);
            return lineFeed < 0 ? text.size() : lineFeed + 1;
        };
        qsizetype at = lineEnd(found);
        CUuencodedBlock block;
        block.start = found;
        block.name = BeginName(text.sliced(found, at - found));
        if (block.name.isNull()) {
            from = at;
            continue;
        }
        // Its lines up to "end", each looked at once: a line that ends the
        // search is where the next search starts.
        bool ended = false;
        while (at < text.size()) {
            const qsizetype next = lineEnd(at);
            const QStringView line = text.sliced(at, next - at);
            if (Trimmed(line) == QStringView(u"end")) {
                ended = true;
                at = next;
                break;
            }
            const std::optional<qsizetype> bytes = UuLineBytes(line);
            if (!bytes)
                break;
            block.size += *bytes;
            at = next;
        }
        if (ended) {
            block.end = at;
            blocks.append(std::move(block));
        }
        from = at;
    }
    return blocks;
}
