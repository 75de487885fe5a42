#include "window/cbodyview.h"

#include "message/creadablemessage.h"

#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

// Ctrl+U, the key of the source toggle, pressed or asked about.
bool IsSourceKey(const QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    return key->key() == Qt::Key_U && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

} // namespace

CBodyView::CBodyView(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control, so the window works from the keyboard alone.
    setTabChangesFocus(true);

    mShowSource = new QAction(u"Show message source"_s, this);
    mShowSource->setObjectName(u"actShowSource"_s);
    mShowSource->setCheckable(true);
    mShowSource->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    mShowSource->setShortcutContext(Qt::WindowShortcut);
    addAction(mShowSource);
    connect(mShowSource, &QAction::toggled, this,
            [this](bool checked) { SetView(checked ? View::Source : View::Readable); });
    KeepSourceKey(this);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &CBodyView::ShowContextMenu);

    mFiller.setInterval(0);
    connect(&mFiller, &QTimer::timeout, this, &CBodyView::AppendSlice);
}

CBodyView::~CBodyView() = default;

void CBodyView::KeepSourceKey(QWidget *box)
{
    box->installEventFilter(this);
}

void CBodyView::ShowMessage(CMessagePtr message)
{
    Q_ASSERT(message);
    mMessage = std::move(message);
    ShowHeld();
    if (mView == View::Source)
        Q_EMIT StatusChanged(u"Showing the message source (Ctrl+U shows its text)."_s);
}

void CBodyView::ShowHeld()
{
    if (!mMessage)
        return;
    switch (mView) {
    case View::Readable:
        ShowBody(CReadableMessage(*mMessage).Body());
        break;
    case View::Source:
        ShowBody(mMessage->MessageBody());
        break;
    }
    moveCursor(QTextCursor::Start);
    ensureCursorVisible();
}

void CBodyView::SetView(View view)
{
    if (mShowSource->isChecked() != (view == View::Source))
        mShowSource->setChecked(view == View::Source); // comes back here through toggled
    if (view == mView)
        return;
    mView = view;
    switch (view) {
    case View::Readable:
        Q_EMIT StatusChanged(u"Showing the message as text (Ctrl+U shows its source)."_s);
        break;
    case View::Source:
        Q_EMIT StatusChanged(u"Showing the message source (Ctrl+U shows its text)."_s);
        break;
    }
    ShowHeld();
}

bool CBodyView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched->isWidgetType() && IsSourceKey(event)) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Left unclaimed, so that the window's shortcut gets the key.
            event->ignore();
            return true;
        case QEvent::KeyPress:
            // Reached the box all the same (no shortcut took it): toggle
            // here, and keep the key from the box.
            mShowSource->toggle();
            return true;
        default:
            break;
        }
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

void CBodyView::ShowContextMenu(const QPoint &position)
{
    QMenu *menu = createStandardContextMenu(position);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(mShowSource);
    menu->popup(viewport()->mapToGlobal(position));
}

void CBodyView::ShowBody(QString body)
{
    mFiller.stop();
    CBodyPieces pieces(std::move(body));
    const QString first = pieces.Next();
    if (pieces.AtEnd()) {
        mPending = {};
        setUndoRedoEnabled(true);
        setPlainText(first);
        return;
    }
    // One setPlainText of tens of megabytes holds the window for seconds:
    // the box shows the first piece at once, and the timer appends the rest
    // on the turns of the event loop that follow.
    setUndoRedoEnabled(false);
    setPlainText(first);
    mPending = std::move(pieces);
    mFiller.start();
}

void CBodyView::AppendSlice()
{
    QElapsedTimer turn;
    turn.start();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    do
        cursor.insertText(mPending.Next());
    while (!mPending.AtEnd() && turn.elapsed() < kFillMilliseconds);
    if (mPending.AtEnd()) {
        mFiller.stop();
        mPending = {};
        setUndoRedoEnabled(true);
    }
}
