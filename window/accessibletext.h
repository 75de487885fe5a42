#pragma once

#include <QAccessible>
#include <QString>

#include <cstdint>

// Which item a screen reader asks for, from an offset: the one before the
// item at the offset, that item, or the one after it.
enum class TextItemPlace : std::uint8_t { Before, At, After };

// The text of the item of text that QAccessibleTextInterface's
// textBeforeOffset, textAtOffset and textAfterOffset give, with its offsets
// in startOffset and endOffset; for any text and any offset, at once (Qt
// 6.4's own answer loops for good when the end of a text is the end of a
// word).
//
// The text is cut into items by boundary: grapheme clusters (CharBoundary),
// words and the runs between them (WordBoundary), sentences, lines that
// each end after their LF (LineBoundary and ParagraphBoundary: an empty
// line follows a final LF), or the whole text (NoBoundary). The item at an
// offset is the one it falls in; the end of the text (offset, or -1) falls
// in the last item, but for CharBoundary, where no character is at the
// end. Where there is no such item, the text is empty and both offsets
// are the start of the text (Before) or its end (At, After). An offset
// outside the text gives an empty text and -1 for both offsets.
//
// The time taken is linear in the text's length.
[[nodiscard]] QString AccessibleTextItem(const QString &text, int offset, QAccessible::TextBoundaryType boundary,
                                         TextItemPlace place, int *startOffset, int *endOffset);
