#pragma once

#include <QByteArrayAlgorithms>
#include <QByteArrayView>

// Calls visit(QByteArrayView line) for each line of bytes, in order, each
// line with its LF (a CR before it stays too); a last line with no LF is a
// line as well. Empty bytes have no lines. One pass, no copy.
template<typename Visit>
void ForEachLine(QByteArrayView bytes, Visit &&visit)
{
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype lineFeed = bytes.indexOf('\n', from);
        const qsizetype end = lineFeed < 0 ? bytes.size() : lineFeed + 1;
        visit(bytes.sliced(from, end - from));
        from = end;
    }
}

// Whether line begins with prefix, in ASCII letters of either case (field
// names and calendar property names are case-insensitive).
inline bool StartsWithNoCase(QByteArrayView line, QByteArrayView prefix)
{
    return line.size() >= prefix.size() && qstrnicmp(line.data(), prefix.data(), prefix.size()) == 0;
}
