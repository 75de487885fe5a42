#include "window/centryfield.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

CEntryField::CEntryField(const QString &text, QWidget *parent) : QLineEdit(text, parent)
{
    // Text put in by the user in any way (a paste from the context
    // menu, a drop) ends the first click's selecting.
    connect(this, &QLineEdit::textEdited, this, [this] { mSelectOnClick = false; });
}

void CEntryField::SelectAtStart()
{
    selectAll();
    mSelectOnClick = true;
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
