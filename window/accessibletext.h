#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// Which item a screen reader asks for, from an offset: the one before the
// item at the offset, that item, or the one after it.
enum class TextItemPlace : std::uint8_t { Before, At, After };

// An item of a text: its start and end offsets in it.
struct CTextItem {
    int start = 0;
    int end = 0;
};

// The item of text that QAccessibleTextInterface's textBeforeOffset,
// textAtOffset and textAfterOffset give, found by Qt's own rules (an item
// runs between two boundaries that start or end one, and the text's ends),
// at once for any text and any offset: Qt 6.4's own search loops for good
// at the end of a text, and where no item starts before the offset.
//
// The text is cut into items by boundary: grapheme clusters (CharBoundary),
// words and the runs between them (WordBoundary), sentences, lines that
// each end after their LF (LineBoundary and ParagraphBoundary: an empty
// line follows a final LF), or the whole text (NoBoundary, with none before
// or after it). offset runs from 0 to the text's length. The end of the
// text falls in its last line, and in no character, word or sentence: the
// one before it is the one Qt's rule gives (of a text that ends in a word,
// that word). None before offset 0, none after the last item or the end,
// none in an empty text or outside the text.
//
// The time taken is linear in the text's length.
[[nodiscard]] std::optional<CTextItem> FindTextItem(QStringView text, int offset,
                                                    QAccessible::TextBoundaryType boundary, TextItemPlace place);

// The text of the item FindTextItem finds for an entry field, with its
// offsets in startOffset and endOffset. The end of the text (offset, or -1)
// falls in the last item, but for CharBoundary, where no character is at
// the end; the item before it is the one before the last. Where there is no
// such item, the text is empty and both offsets are the start of the text
// (Before) or its end (At, After). An offset outside the text gives an
// empty text and -1 for both offsets.
[[nodiscard]] QString AccessibleTextItem(const QString &text, int offset, QAccessible::TextBoundaryType boundary,
                                         TextItemPlace place, int *startOffset, int *endOffset);

// A text control as assistive technology reads it: a widget with the text
// and editable text interfaces, which the subclass implements, and the
// state of a text that can be selected and, unless read-only, edited.
class CAccessibleTextWidget : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface
{
public:
    explicit CAccessibleTextWidget(QWidget *widget) : QAccessibleWidget(widget, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override;

protected:
    [[nodiscard]] QAccessible::State TextState(bool readOnly) const;
};
