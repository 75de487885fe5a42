#include "window/cbodyaccessible.h"

#include "window/accessibletext.h"
#include "window/cbodyview.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace {

// The stretch of offsets on each side of an offset within which the text
// interface finds the character, word, sentence or paragraph there (and as
// far again for the one before or after it): a unit longer than that (a
// 50 MB line, a word of base64) is given as far as it reaches into it.
constexpr int kUnitReach = 8192;

// The body box as assistive technology reads it: its text, offsets and
// selections are those of the text given back (CBodyView::GivenBack), not
// of the document, which holds the display breaks. Every answer is read
// from the few blocks around the offset asked about, never from the whole
// text: a character, a word, a sentence or a paragraph (a line of the
// text) within kUnitReach of it, and a line as the box shows it (wrapped
// or not) from the layout of its block.
class CBodyAccessible final : public CAccessibleTextWidget
{
public:
    explicit CBodyAccessible(CBodyView *box) : CAccessibleTextWidget(box) {}

    QAccessible::State state() const override
    {
        QAccessible::State shown = TextState(Box()->isReadOnly());
        shown.multiLine = true;
        return shown;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return Box()->GivenBackText();
        return QAccessibleWidget::text(kind);
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        const QTextCursor cursor = Box()->textCursor();
        if (selectionIndex != 0 || !cursor.hasSelection())
            return;
        *startOffset = Box()->OffsetOf(cursor.selectionStart());
        *endOffset = Box()->OffsetOf(cursor.selectionEnd());
    }
    int selectionCount() const override { return Box()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = Box()->textCursor();
        cursor.clearSelection();
        Box()->setTextCursor(cursor);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        Box()->setTextCursor(CursorOver(startOffset, endOffset));
    }
    int cursorPosition() const override { return Box()->OffsetOf(Box()->textCursor().position()); }
    void setCursorPosition(int position) override
    {
        QTextCursor cursor = Box()->textCursor();
        cursor.setPosition(Box()->PositionOf(Clamped(position)));
        Box()->setTextCursor(cursor);
    }
    QString text(int startOffset, int endOffset) const override
    {
        return Box()->GivenBack(Box()->PositionOf(Clamped(startOffset)), Box()->PositionOf(Clamped(endOffset)));
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                         int *endOffset) const override
    {
        return Unit(TextItemPlace::At, offset, type, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        return Unit(TextItemPlace::Before, offset, type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        return Unit(TextItemPlace::After, offset, type, startOffset, endOffset);
    }
    int characterCount() const override { return Box()->GivenBackLength(); }
    QRect characterRect(int offset) const override
    {
        QTextCursor cursor(Box()->document());
        cursor.setPosition(Box()->PositionOf(Clamped(offset)));
        QRect rect = Box()->cursorRect(cursor);
        rect.setWidth(std::max(1, Box()->fontMetrics().horizontalAdvance(u'x')));
        return QRect(Box()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = Box()->viewport()->mapFromGlobal(point);
        return Box()->OffsetOf(Box()->cursorForPosition(local).position());
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        QTextCursor cursor = CursorOver(startIndex, endIndex);
        Box()->setTextCursor(cursor);
        Box()->ensureCursorVisible();
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override
    {
        Box()->PrepareEdit();
        CursorOver(startOffset, endOffset).removeSelectedText();
    }
    void insertText(int offset, const QString &text) override
    {
        Box()->PrepareEdit();
        QTextCursor cursor(Box()->document());
        cursor.setPosition(Box()->PositionOf(Clamped(offset)));
        cursor.insertText(text);
    }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        Box()->PrepareEdit();
        CursorOver(startOffset, endOffset).insertText(text);
    }

private:
    CBodyView *Box() const { return static_cast<CBodyView *>(widget()); }
    int Clamped(int offset) const { return std::clamp(offset, 0, Box()->GivenBackLength()); }
    // The unit of type at place from offset. A line is one the box shows;
    // any other unit is found by Qt's own rules in the text within
    // kUnitReach of offset.
    QString Unit(TextItemPlace place, int offset, QAccessible::TextBoundaryType type, int *startOffset,
                 int *endOffset) const
    {
        *startOffset = *endOffset = -1;
        const int length = characterCount();
        if (offset == -1)
            offset = length;
        if (offset < 0 || offset > length)
            return {};
        if (type == QAccessible::LineBoundary)
            return ShownLine(place, offset, startOffset, endOffset);
        if (type == QAccessible::NoBoundary) {
            if (place != TextItemPlace::At)
                return {};
            *startOffset = 0;
            *endOffset = length;
            return text(0, length);
        }
        // A word or a sentence never ends at the end of the text: the unit
        // there is the one the text ends with, and none comes after it.
        if (offset == length && length > 0
            && (type == QAccessible::WordBoundary || type == QAccessible::SentenceBoundary)) {
            if (place == TextItemPlace::After)
                return {};
            if (place == TextItemPlace::At)
                --offset;
        }
        // The unit at offset reaches at most kUnitReach to either side of
        // it, and the one before or after it as far again.
        const int from = std::max(0, offset - (place == TextItemPlace::Before ? 2 : 1) * kUnitReach);
        const int to = std::min(length, offset + (place == TextItemPlace::After ? 2 : 1) * kUnitReach);
        const QString near = text(from, to);
        const std::optional<CTextItem> unit = FindTextItem(near, offset - from, type, place);
        if (!unit)
            return {};
        *startOffset = from + unit->start;
        *endOffset = from + unit->end;
        return near.sliced(unit->start, unit->end - unit->start);
    }
    // The line the box shows at place from offset: a line of its block's
    // layout (laid out here if it is not yet), with the line break that
    // ends it, where the text has one; the line before is the one that
    // ends where it starts, the line after the one that starts where it
    // ends.
    QString ShownLine(TextItemPlace place, int offset, int *startOffset, int *endOffset) const
    {
        auto [start, end] = ShownLineAround(offset);
        switch (place) {
        case TextItemPlace::Before:
            if (start == 0)
                return {};
            std::tie(start, end) = ShownLineAround(start - 1);
            break;
        case TextItemPlace::At:
            break;
        case TextItemPlace::After:
            if (end >= characterCount() || end == start)
                return {};
            std::tie(start, end) = ShownLineAround(end);
            break;
        }
        *startOffset = start;
        *endOffset = end;
        return text(start, end);
    }
    std::pair<int, int> ShownLineAround(int offset) const
    {
        QTextDocument *document = Box()->document();
        const int position = Box()->PositionOf(offset);
        const QTextBlock block = document->findBlock(position);
        if (!block.isValid())
            return {offset, offset};
        (void)document->documentLayout()->blockBoundingRect(block);
        const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
        if (!line.isValid())
            return {Box()->OffsetOf(block.position()), Box()->OffsetOf(block.position() + block.length() - 1)};
        const int start = block.position() + line.textStart();
        int end = start + line.textLength();
        // The block's end after its last line, when it is a line break of
        // the text (a display break gives back nothing) and not the end of
        // the document.
        if (line.lineNumber() == block.layout()->lineCount() - 1 && block.next().isValid())
            ++end;
        return {Box()->OffsetOf(start), Box()->OffsetOf(end)};
    }
    QTextCursor CursorOver(int startOffset, int endOffset) const
    {
        QTextCursor cursor(Box()->document());
        cursor.setPosition(Box()->PositionOf(Clamped(startOffset)));
        cursor.setPosition(Box()->PositionOf(Clamped(endOffset)), QTextCursor::KeepAnchor);
        return cursor;
    }
};

} // namespace

QAccessibleInterface *BodyAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1StringView(CBodyView::staticMetaObject.className()) && object && object->isWidgetType())
        return new CBodyAccessible(static_cast<CBodyView *>(object));
    return nullptr;
}
