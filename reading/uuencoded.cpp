#include "reading/uuencoded.h"

#include "message/messagetext.h"

#include <algorithm>

namespace {

constexpr qsizetype kMaxLineBytes = 45;
constexpr QByteArrayView kBegin("begin ");

// A line without its line break.
QByteArrayView WithoutBreak(QByteArrayView line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// A line without its line break and the white space after it.
QByteArrayView Trimmed(QByteArrayView line)
{
    line = WithoutBreak(line);
    while (line.endsWith(' ') || line.endsWith('\t'))
        line.chop(1);
    return line;
}

bool IsUuCharacter(char c)
{
    return c >= 0x20 && c <= 0x60;
}

// The bytes a line of uuencode carries, or nothing for a line that is not
// one. Trailing spaces (which stand for zero bits) may have been cut off by
// a mailer: a line may be shorter than its count says, never longer than
// that count's characters and a checksum character.
std::optional<qsizetype> UuLineBytes(QByteArrayView line)
{
    // A trailing space is data: only the line break is cut here.
    line = WithoutBreak(line);
    if (line.isEmpty() || !IsUuCharacter(line[0]))
        return std::nullopt;
    const qsizetype bytes = (line[0] - 0x20) & 0x3f;
    if (bytes > kMaxLineBytes)
        return std::nullopt;
    const qsizetype characters = (bytes + 2) / 3 * 4;
    const QByteArrayView data = line.sliced(1);
    if (data.size() > characters + 1 || !std::all_of(data.begin(), data.end(), IsUuCharacter))
        return std::nullopt;
    return bytes;
}

// The name of a begin line ("begin 644 report.txt"), or a null string.
QString BeginName(QByteArrayView line)
{
    line = Trimmed(line.sliced(kBegin.size()));
    qsizetype digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '7')
        ++digits;
    if (digits == 0 || digits > 6 || digits == line.size() || line[digits] != ' ')
        return {};
    const QByteArrayView name = line.sliced(digits + 1).trimmed();
    return name.isEmpty() ? QString() : DecodeMessageBytes(name);
}

// Where the first line at or after from that starts with c starts, or -1.
// A search for a line's first character, not for the whole word, looks at
// each byte once, a block of them at a time, with no branch per byte (the
// compiler makes it vector code): a few ms for 100 MB.
qsizetype LineStartingWith(QByteArrayView bytes, qsizetype from, char c)
{
    if (from == 0 && bytes.startsWith(c))
        return 0;
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    constexpr qsizetype kBlock = 64;
    qsizetype at = std::max<qsizetype>(from, 1);
    for (; at + kBlock <= size; at += kBlock) {
        unsigned found = 0;
        for (qsizetype i = 0; i < kBlock; ++i)
            found |= unsigned(data[at + i - 1] == '\n') & unsigned(data[at + i] == c);
        if (found)
            break;
    }
    for (; at < size; ++at) {
        if (data[at - 1] == '\n' && data[at] == c)
            return at;
    }
    return -1;
}

} // namespace

std::optional<CUuencodedBlock> NextUuencodedBlock(QByteArrayView bytes, qsizetype from, const CReadingStop &stop)
{
    const auto lineEnd = [&](qsizetype at) {
        const qsizetype lineFeed = bytes.indexOf('\n', at);
        return lineFeed < 0 ? bytes.size() : lineFeed + 1;
    };
    qsizetype looked = 0;
    const auto superseded = [&] { return ++looked % CReadingStop::kSlice == 0 && stop.Superseded(); };
    while (from < bytes.size()) {
        const qsizetype found = LineStartingWith(bytes, from, kBegin.front());
        if (found < 0 || superseded())
            return std::nullopt;
        if (!bytes.sliced(found).startsWith(kBegin)) {
            from = found + 1;
            continue;
        }
        qsizetype at = lineEnd(found);
        CUuencodedBlock block;
        block.start = found;
        block.name = BeginName(bytes.sliced(found, at - found));
        if (block.name.isNull()) {
            from = at;
            continue;
        }
        // Its lines up to "end", each looked at once: a line that ends the
        // search is where the next search starts.
        while (at < bytes.size()) {
            if (superseded())
                return std::nullopt;
            const qsizetype next = lineEnd(at);
            const QByteArrayView line = bytes.sliced(at, next - at);
            if (Trimmed(line) == "end") {
                block.end = next;
                return block;
            }
            const std::optional<qsizetype> lineBytes = UuLineBytes(line);
            if (!lineBytes)
                break;
            block.size += *lineBytes;
            at = next;
        }
        from = at;
    }
    return std::nullopt;
}
