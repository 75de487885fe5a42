#include "window/accessibletext.h"

#include <QTextBoundaryFinder>

#include <vector>

namespace {

struct CItem
{
    int start;
    int end;
};

// The items of text for boundary, in order; together they are the text.
std::vector<CItem> Items(const QString &text, QAccessible::TextBoundaryType boundary)
{
    const int length = int(text.size());
    std::vector<CItem> items;
    QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Grapheme;
    switch (boundary) {
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary: {
        int start = 0;
        for (int at = 0; at < length; ++at) {
            if (text[at] == u'\n') {
                items.push_back({start, at + 1});
                start = at + 1;
            }
        }
        items.push_back({start, length});
        return items;
    }
    case QAccessible::NoBoundary:
        items.push_back({0, length});
        return items;
    case QAccessible::CharBoundary:
        type = QTextBoundaryFinder::Grapheme;
        break;
    case QAccessible::WordBoundary:
        type = QTextBoundaryFinder::Word;
        break;
    case QAccessible::SentenceBoundary:
        type = QTextBoundaryFinder::Sentence;
        break;
    }
    // An item ends where one begins or ends (a word, or the run of spaces
    // and punctuation between two); a mere chance to break a line inside
    // such a run is no end.
    QTextBoundaryFinder finder(type, text);
    int start = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        const auto reasons = finder.boundaryReasons();
        if (at == length || (reasons & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem))) {
            items.push_back({start, int(at)});
            start = int(at);
        }
    }
    return items;
}

QString Item(const QString &text, int start, int end, int *startOffset, int *endOffset)
{
    *startOffset = start;
    *endOffset = end;
    return text.mid(start, end - start);
}

} // namespace

QString AccessibleTextItem(const QString &text, int offset, QAccessible::TextBoundaryType boundary,
                           TextItemPlace place, int *startOffset, int *endOffset)
{
    const int length = int(text.size());
    if (offset == -1)
        offset = length;
    if (offset < 0 || offset > length) {
        *startOffset = *endOffset = -1;
        return {};
    }
    const std::vector<CItem> items = Items(text, boundary);
    const int count = int(items.size());
    // The item the offset falls in; count for none.
    int index = 0;
    while (index < count && items[size_t(index)].end <= offset)
        ++index;
    if (index == count && boundary != QAccessible::CharBoundary && count > 0)
        index = count - 1;
    switch (place) {
    case TextItemPlace::Before:
        if (index > 0)
            return Item(text, items[size_t(index - 1)].start, items[size_t(index - 1)].end, startOffset, endOffset);
        return Item(text, 0, 0, startOffset, endOffset);
    case TextItemPlace::At:
        if (index < count)
            return Item(text, items[size_t(index)].start, items[size_t(index)].end, startOffset, endOffset);
        break;
    case TextItemPlace::After:
        if (index + 1 < count)
            return Item(text, items[size_t(index + 1)].start, items[size_t(index + 1)].end, startOffset, endOffset);
        break;
    }
    return Item(text, length, length, startOffset, endOffset);
}
