#include "window/cstatusline.h"

#include <QAccessible>
#include <QAccessibleWidget>

using namespace Qt::StringLiterals;

namespace {

QAccessibleInterface *StatusLineAccessible(const QString &className, QObject *object)
{
    if (className != u"CStatusLine"_s || !object || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Notification);
}

} // namespace

CStatusLine::CStatusLine(QWidget *parent) : QLabel(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(StatusLineAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Empty, it is not shown, so that a screen reader does not announce an
    // empty notification as the window opens.
    hide();
}

void CStatusLine::ShowText(const QString &text, const QString &hint)
{
    mText = text;
    mHint = hint;
    const QString whole = hint.isEmpty() ? text : text + u' ' + hint;
    // Server replies reach the status line: its tooltip shows them as text, never as markup.
    setToolTip(Qt::convertFromPlainText(whole, Qt::WhiteSpacePre));
    setAccessibleDescription(whole);
    Lay();
    if (isHidden())
        show();
}

void CStatusLine::Announce()
{
    if (!isVisible())
        return;
    setVisible(false);
    setVisible(true);
}

void CStatusLine::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    Lay();
}

void CStatusLine::Lay()
{
    QString oneLine = mText;
    oneLine.replace(u"\r\n"_s, u" "_s).replace(u'\n', u' ').replace(u'\r', u' ');
    const QFontMetrics metrics = fontMetrics();
    if (mHint.isEmpty()) {
        setText(metrics.elidedText(oneLine, Qt::ElideRight, width()));
        return;
    }
    const QString hint = u' ' + mHint;
    const int room = std::max(0, width() - metrics.horizontalAdvance(hint));
    setText(metrics.elidedText(oneLine, Qt::ElideRight, room) + hint);
}
