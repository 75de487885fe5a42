#include "window/accessibletext.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// The characters (graphemes), words or sentences of a text, walked as Qt's
// own text interface walks them, but ending at the text's ends.
class CItemFinder
{
public:
    CItemFinder(QTextBoundaryFinder::BoundaryType type, QStringView text)
        : mFinder(type, text.data(), text.size()), mLength(static_cast<int>(text.size()))
    {
    }

    // The item at place from offset (below the text's length for At).
    std::optional<CTextItem> Item(TextItemPlace place, int offset)
    {
        mFinder.setPosition(offset);
        switch (place) {
        case TextItemPlace::At: {
            const int start = Back();
            return CTextItem{start, On()};
        }
        case TextItemPlace::Before: {
            const int end = Back();
            if (end == 0)
                return std::nullopt;
            mFinder.toPreviousBoundary();
            return CTextItem{Back(), end};
        }
        case TextItemPlace::After: {
            const int start = On();
            const int end = start < mLength ? On() : start;
            if (end <= start)
                return std::nullopt;
            return CTextItem{start, end};
        }
        }
        return std::nullopt;
    }

private:
    static constexpr QTextBoundaryFinder::BoundaryReasons kItem =
        QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;

    // Back from where the finder is to a boundary of an item, or to the start.
    int Back()
    {
        while (mFinder.position() > 0 && !(mFinder.boundaryReasons() & kItem))
            mFinder.toPreviousBoundary();
        return static_cast<int>(std::max<qsizetype>(0, mFinder.position()));
    }
    // On from where the finder is to the next boundary of an item, or to the end.
    int On()
    {
        do {
            if (mFinder.toNextBoundary() < 0)
                return mLength;
        } while (mFinder.position() < mLength && !(mFinder.boundaryReasons() & kItem));
        return static_cast<int>(mFinder.position());
    }

    QTextBoundaryFinder mFinder;
    int mLength;
};

// The line at place from offset, in a text that is not empty: each ends
// after its LF; the one before ends where the line at offset starts, the
// one after starts where it ends.
std::optional<CTextItem> Line(QStringView text, int offset, TextItemPlace place)
{
    const int length = static_cast<int>(text.size());
    int at = offset;
    switch (place) {
    case TextItemPlace::Before: {
        const qsizetype lineFeed = offset > 0 ? text.lastIndexOf(u'\n', offset - 1) : -1;
        if (lineFeed < 0)
            return std::nullopt;
        at = static_cast<int>(lineFeed);
        break;
    }
    case TextItemPlace::At:
        break;
    case TextItemPlace::After: {
        const qsizetype lineFeed = text.indexOf(u'\n', std::min(offset, length - 1));
        if (lineFeed < 0)
            return std::nullopt;
        at = static_cast<int>(lineFeed) + 1;
        break;
    }
    }
    const int start = at > 0 ? static_cast<int>(text.lastIndexOf(u'\n', at - 1)) + 1 : 0;
    const qsizetype lineFeed = text.indexOf(u'\n', std::min(at, length - 1));
    return CTextItem{start, lineFeed < 0 ? length : static_cast<int>(lineFeed) + 1};
}

} // namespace

std::optional<CTextItem> FindTextItem(QStringView text, int offset, QAccessible::TextBoundaryType boundary,
                                      TextItemPlace place)
{
    const int length = static_cast<int>(text.size());
    if (offset < 0 || offset > length || length == 0 || (offset == length && place == TextItemPlace::After))
        return std::nullopt;
    QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Grapheme;
    switch (boundary) {
    case QAccessible::NoBoundary:
        return place == TextItemPlace::At ? std::optional(CTextItem{0, length}) : std::nullopt;
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
        return Line(text, offset, place);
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
    if (offset == length && place == TextItemPlace::At)
        return std::nullopt;
    return CItemFinder(type, text).Item(place, offset);
}

QString AccessibleTextItem(const QString &text, int offset, QAccessible::TextBoundaryType boundary, TextItemPlace place,
                           int *startOffset, int *endOffset)
{
    const int length = int(text.size());
    if (offset == -1)
        offset = length;
    if (offset < 0 || offset > length) {
        *startOffset = *endOffset = -1;
        return {};
    }
    // The end falls in the last word or sentence.
    if (offset == length && length > 0
        && (boundary == QAccessible::WordBoundary || boundary == QAccessible::SentenceBoundary))
        --offset;
    const std::optional<CTextItem> item = FindTextItem(text, offset, boundary, place);
    if (!item) {
        *startOffset = *endOffset = place == TextItemPlace::Before ? 0 : length;
        return {};
    }
    *startOffset = item->start;
    *endOffset = item->end;
    return text.mid(item->start, item->end - item->start);
}

void *CAccessibleTextWidget::interface_cast(QAccessible::InterfaceType type)
{
    switch (type) {
    case QAccessible::TextInterface:
        return static_cast<QAccessibleTextInterface *>(this);
    case QAccessible::EditableTextInterface:
        return static_cast<QAccessibleEditableTextInterface *>(this);
    default:
        return QAccessibleWidget::interface_cast(type);
    }
}

QAccessible::State CAccessibleTextWidget::TextState(bool readOnly) const
{
    QAccessible::State shown = QAccessibleWidget::state();
    shown.selectableText = true;
    shown.editable = !readOnly;
    shown.readOnly = readOnly;
    return shown;
}
