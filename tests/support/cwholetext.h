#pragma once

#include <QAccessible>
#include <QString>

#include <utility>

// A text with the text interface Qt gives any text: its characters, words,
// sentences and lines (QAccessibleTextInterface's textAtOffset and the
// rest) are found by Qt's own rules, which read all of the text on each
// call. What a text interface of the program answers is checked against
// it; it has no caret, selection or place on the screen. (Asked for a word
// or a sentence at the end of a text, or where none starts before the
// offset, Qt 6.4's rules never return.)
class CWholeText final : public QAccessibleTextInterface
{
public:
    explicit CWholeText(QString text) : mText(std::move(text)) {}

    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        return mText.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(mText.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QString mText;
};
