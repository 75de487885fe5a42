#include "window/centryfield.h"

#include "window/accessibletext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The entry field as assistive technology reads it: its text, offsets and
// selection are those of CEntryField::AccessibleText(); the word-at-offset
// calls are AccessibleTextItem's.
class CEntryFieldAccessible final : public CAccessibleTextWidget
{
public:
    explicit CEntryFieldAccessible(CEntryField *field) : CAccessibleTextWidget(field) {}

    QAccessible::State state() const override
    {
        QAccessible::State shown = TextState(Field()->isReadOnly());
        shown.passwordEdit = Field()->echoMode() != QLineEdit::Normal;
        return shown;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return Field()->AccessibleText();
        return QAccessibleWidget::text(kind);
    }
    void setText(QAccessible::Text kind, const QString &text) override
    {
        if (kind == QAccessible::Value)
            Field()->setText(text);
        else
            QAccessibleWidget::setText(kind, text);
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !Field()->hasSelectedText())
            return;
        *startOffset = Field()->selectionStart();
        *endOffset = Field()->selectionEnd();
    }
    int selectionCount() const override { return Field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            Field()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        const int start = Clamped(startOffset);
        Field()->setSelection(start, Clamped(endOffset) - start);
    }
    int cursorPosition() const override { return Field()->cursorPosition(); }
    void setCursorPosition(int position) override { Field()->setCursorPosition(Clamped(position)); }
    QString text(int startOffset, int endOffset) const override
    {
        const int start = Clamped(startOffset);
        return Field()->AccessibleText().mid(start, std::max(0, Clamped(endOffset) - start));
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                             int *endOffset) const override
    {
        return AccessibleTextItem(Field()->AccessibleText(), Resolved(offset), boundary, TextItemPlace::Before,
                                  startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                         int *endOffset) const override
    {
        return AccessibleTextItem(Field()->AccessibleText(), Resolved(offset), boundary, TextItemPlace::At, startOffset,
                                  endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *startOffset,
                            int *endOffset) const override
    {
        return AccessibleTextItem(Field()->AccessibleText(), Resolved(offset), boundary, TextItemPlace::After,
                                  startOffset, endOffset);
    }
    int characterCount() const override { return int(Field()->AccessibleText().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect rect = Field()->CharacterRect(Clamped(offset));
        return QRect(Field()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return Field()->cursorPositionAt(Field()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        Field()->setCursorPosition(Clamped(endIndex));
        Field()->setCursorPosition(Clamped(startIndex));
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, {}); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        const int start = Clamped(startOffset);
        Field()->setText(Field()->text().replace(start, std::max(0, Clamped(endOffset) - start), text));
    }

private:
    CEntryField *Field() const { return static_cast<CEntryField *>(widget()); }
    int Clamped(int offset) const { return std::clamp(offset, 0, characterCount()); }
    // -2 stands for the cursor's offset.
    int Resolved(int offset) const { return offset == -2 ? cursorPosition() : offset; }
};

QAccessibleInterface *EntryFieldAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1StringView(CEntryField::staticMetaObject.className()) && object && object->isWidgetType())
        return new CEntryFieldAccessible(static_cast<CEntryField *>(object));
    return nullptr;
}

// The handler that was installed before KeepSecrets: null for Qt's own
// delivery to the platform's accessibility bridge.
QAccessible::UpdateHandler gPassOn = nullptr;

void KeepSecrets(QAccessibleEvent *event);

// Hands event on to gPassOn, or where there is none to the bridge: Qt
// delivers an event there only while no handler is installed.
void PassOn(QAccessibleEvent *event)
{
    QAccessible::installUpdateHandler(gPassOn);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(KeepSecrets);
}

// What a text event of a field in password mode says of a text instead.
QString Stars(const QString &text)
{
    return QString(text.size(), u'*');
}

// Every accessibility event of the application passes here while
// assistive technology listens. The line edit's own text events carry the
// characters inserted, removed or replaced; of an entry field in password
// mode each is handed on with a "*" for each character instead. The
// others are handed on as they came.
void KeepSecrets(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::TableModelChanged:
        // Qt has brought the table's interface up to date before calling the
        // handler, and would do it again if the event were sent anew; the
        // bridge ignores the event.
        if (gPassOn)
            gPassOn(event);
        return;
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
        break;
    default:
        PassOn(event);
        return;
    }
    QObject *object = event->object();
    const auto *field = qobject_cast<const CEntryField *>(object);
    if (!field || field->echoMode() == QLineEdit::Normal) {
        PassOn(event);
        return;
    }
    if (event->type() == QAccessible::TextInserted) {
        const auto *inserted = static_cast<const QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent masked(object, inserted->changePosition(), Stars(inserted->textInserted()));
        masked.setCursorPosition(inserted->cursorPosition());
        PassOn(&masked);
    } else if (event->type() == QAccessible::TextRemoved) {
        const auto *removed = static_cast<const QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent masked(object, removed->changePosition(), Stars(removed->textRemoved()));
        masked.setCursorPosition(removed->cursorPosition());
        PassOn(&masked);
    } else {
        const auto *updated = static_cast<const QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent masked(object, updated->changePosition(), Stars(updated->textRemoved()),
                                          Stars(updated->textInserted()));
        masked.setCursorPosition(updated->cursorPosition());
        PassOn(&masked);
    }
}

} // namespace

CEntryField::CEntryField(const QString &text, QWidget *parent) : QLineEdit(text, parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(EntryFieldAccessible);
        gPassOn = QAccessible::installUpdateHandler(KeepSecrets);
        return true;
    }();
    Q_UNUSED(installed);
    // Text put in by the user in any way (a paste from the context
    // menu, a drop) ends the first click's selecting.
    connect(this, &QLineEdit::textEdited, this, [this] { mSelectOnClick = false; });
}

void CEntryField::SelectAtStart()
{
    selectAll();
    mSelectOnClick = true;
}

QString CEntryField::AccessibleText() const
{
    switch (echoMode()) {
    case QLineEdit::Normal:
        return text();
    case QLineEdit::NoEcho:
        return {};
    case QLineEdit::Password:
    case QLineEdit::PasswordEchoOnEdit:
        break;
    }
    return Stars(text());
}

QRect CEntryField::CharacterRect(int offset) const
{
    // The cursor is drawn where the line edit put it (scrolled, after the
    // margins); the character is as far from it as the text's layout says.
    const QString shown = AccessibleText();
    const QRect cursor = cursorRect();
    QTextLayout layout(shown, font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const qreal from = line.isValid() ? line.cursorToX(cursorPosition()) : 0;
    const qreal to = line.isValid() ? line.cursorToX(offset) : 0;
    const int x = cursor.center().x() + int(std::lround(to - from));
    const int width = offset < shown.size() ? QFontMetrics(font()).horizontalAdvance(shown.at(offset)) : 1;
    return {x, cursor.top(), std::max(1, width), cursor.height()};
}

void CEntryField::focusInEvent(QFocusEvent *event)
{
    if (event->reason() == Qt::MouseFocusReason)
        mSelectOnClick = true;
    QLineEdit::focusInEvent(event);
}

void CEntryField::focusOutEvent(QFocusEvent *event)
{
    // The window losing the focus, or a menu taking it, leaves the field
    // as it was; the focus moving to another control does not.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        mSelectOnClick = false;
    QLineEdit::focusOutEvent(event);
}

void CEntryField::keyPressEvent(QKeyEvent *event)
{
    mSelectOnClick = false;
    QLineEdit::keyPressEvent(event);
}

void CEntryField::inputMethodEvent(QInputMethodEvent *event)
{
    mSelectOnClick = false;
    QLineEdit::inputMethodEvent(event);
}

void CEntryField::mousePressEvent(QMouseEvent *event)
{
    // Only a left click selects: a right click (its menu) or a middle
    // click (its paste) into the field ends the selecting.
    if (event->button() != Qt::LeftButton)
        mSelectOnClick = false;
    QLineEdit::mousePressEvent(event);
}

void CEntryField::mouseReleaseEvent(QMouseEvent *event)
{
    QLineEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const bool select = mSelectOnClick && !hasSelectedText();
    mSelectOnClick = false;
    if (select)
        selectAll();
}
