#include "reading/parsebudget.h"

#include "reading/linewalk.h"

#include <QByteArray>

#include <cstring>

namespace ParseBudget {
namespace {

// Whether the line begins a Content-Type field: the name, spaces or tabs, a colon.
bool IsContentTypeLine(QByteArrayView line)
{
    static constexpr QByteArrayView kName("content-type");
    if (!StartsWithNoCase(line, kName))
        return false;
    qsizetype at = kName.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at < line.size() && line[at] == ':';
}

qint64 CountBoundaryWords(QByteArrayView line)
{
    static constexpr QByteArrayView kWord("boundary");
    qint64 count = 0;
    for (qsizetype at = 0; at + kWord.size() <= line.size(); ++at) {
        if ((line[at] == 'b' || line[at] == 'B') && StartsWithNoCase(line.sliced(at), kWord)) {
            ++count;
            at += kWord.size() - 1;
        }
    }
    return count;
}

// Whether the parser's work on this structure stays within a fixed budget:
// each "--" line is compared with every boundary open above it, and each
// boundary opened with those already open.
bool IsStructureWithinBounds(const CStructureCount &count)
{
    return count.types <= kMaxStructureLines && count.boundaries * count.dashLines <= kStructureBudget
           && count.boundaries * count.boundaries <= kStructureBudget;
}

} // namespace

CStructureCount CountStructure(QByteArrayView bytes)
{
    CStructureCount count;
    bool inContentType = false;
    ForEachLine(bytes, [&](QByteArrayView line) {
        if (inContentType && (line[0] == ' ' || line[0] == '\t')) {
            count.boundaries += CountBoundaryWords(line);
        } else if (IsContentTypeLine(line)) {
            inContentType = true;
            ++count.types;
            count.boundaries += CountBoundaryWords(line);
        } else {
            inContentType = false;
            if (line.startsWith("--"))
                ++count.dashLines;
        }
    });
    return count;
}

qsizetype CountEncodedWords(QByteArrayView bytes, qsizetype limit)
{
    // memchr for the "=": a general substring search is several times
    // slower over a large attachment, which holds hardly any.
    const char *data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype count = 0;
    qsizetype at = 0;
    while (at + 1 < size && count <= limit) {
        const void *found = std::memchr(data + at, '=', static_cast<std::size_t>(size - 1 - at));
        if (!found)
            break;
        at = static_cast<const char *>(found) - data + 1;
        if (data[at] == '?') {
            ++count;
            ++at;
        }
    }
    return count;
}

Verdict Judge(QByteArrayView message, QByteArrayView body)
{
    if (!IsStructureWithinBounds(CountStructure(message)))
        return Verdict::TooManyParts;
    if (CountEncodedWords(body, kMaxEncodedWords) > kMaxEncodedWords)
        return Verdict::TooManyEncodedWords;
    return Verdict::Within;
}

} // namespace ParseBudget
