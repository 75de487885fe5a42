#include "window/cbodyview.h"

#include "reading/creadablemessage.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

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

// The state (QTextBlock::userState) of a block that follows a display
// break. The block keeps it through the user's edits: when the break is
// deleted the block is merged into the one before it and the state goes
// with it, and a block split by a line break keeps it in its first half.
constexpr int kAfterDisplayBreak = 1;

// The body box as assistive technology reads it: its text, offsets and
// selections are those of the text given back (CBodyView::GivenBack), not
// of the document, which holds the display breaks.
class CBodyAccessible final : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface
{
public:
    explicit CBodyAccessible(CBodyView *box) : QAccessibleWidget(box, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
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

    QAccessible::State state() const override
    {
        QAccessible::State shown = QAccessibleWidget::state();
        shown.selectableText = true;
        shown.multiLine = true;
        shown.editable = !Box()->isReadOnly();
        shown.readOnly = Box()->isReadOnly();
        return shown;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return Box()->toPlainText();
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
    void deleteText(int startOffset, int endOffset) override { CursorOver(startOffset, endOffset).removeSelectedText(); }
    void insertText(int offset, const QString &text) override
    {
        QTextCursor cursor(Box()->document());
        cursor.setPosition(Box()->PositionOf(Clamped(offset)));
        cursor.insertText(text);
    }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        CursorOver(startOffset, endOffset).insertText(text);
    }

private:
    CBodyView *Box() const { return static_cast<CBodyView *>(widget()); }
    int Clamped(int offset) const { return std::clamp(offset, 0, Box()->GivenBackLength()); }
    QTextCursor CursorOver(int startOffset, int endOffset) const
    {
        QTextCursor cursor(Box()->document());
        cursor.setPosition(Box()->PositionOf(Clamped(startOffset)));
        cursor.setPosition(Box()->PositionOf(Clamped(endOffset)), QTextCursor::KeepAnchor);
        return cursor;
    }
};

// The layout of a document the box has let go of while it is emptied: it
// lays out nothing, so that taking the text out costs only the removal.
class CNoLayout final : public QAbstractTextDocumentLayout
{
public:
    explicit CNoLayout(QTextDocument *document) : QAbstractTextDocumentLayout(document) {}
    void draw(QPainter *, const PaintContext &) override {}
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame *) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock &) const override { return {}; }

protected:
    void documentChanged(int, int, int) override {}
};

QAccessibleInterface *BodyAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1StringView(CBodyView::staticMetaObject.className()) && object && object->isWidgetType())
        return new CBodyAccessible(static_cast<CBodyView *>(object));
    return nullptr;
}

} // namespace

CBodyView::CBodyView(QWidget *parent)
    : QPlainTextEdit(parent),
      mReader(this, [this](CBodyReader::Ticket ticket, QString text) { TakeText(ticket, std::move(text)); })
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(BodyAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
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
    connect(&mFiller, &QTimer::timeout, this, &CBodyView::Step);
    connect(document(), &QTextDocument::contentsChange, this, &CBodyView::FollowEdit);
    DescribeView();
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
}

void CBodyView::DescribeView()
{
    switch (mView) {
    case View::Readable:
        setAccessibleDescription(u"The message as text (Ctrl+U shows its source)."_s);
        break;
    case View::Source:
        setAccessibleDescription(u"The message source (Ctrl+U shows its text)."_s);
        break;
    }
}

void CBodyView::ShowHeld()
{
    if (!mMessage)
        return;
    LetGoOfPending();
    LetGoOfDocument();
    setUndoRedoEnabled(true);
    setPlainText(QString::fromUtf16(kReadingText));
    switch (mView) {
    case View::Readable:
        mAwaiting = mReader.Request(mMessage, CBodyReader::Kind::Readable);
        break;
    case View::Source:
        mAwaiting = mReader.Request(mMessage, CBodyReader::Kind::Source);
        break;
    }
}

void CBodyView::TakeText(CBodyReader::Ticket ticket, QString text)
{
    if (ticket != mAwaiting)
        return;
    mAwaiting = 0;
    ShowBody(std::move(text));
    moveCursor(QTextCursor::Start);
    ensureCursorVisible();
    if (Complete())
        Q_EMIT Shown();
}

void CBodyView::SetView(View view)
{
    if (mShowSource->isChecked() != (view == View::Source))
        mShowSource->setChecked(view == View::Source); // comes back here through toggled
    if (view == mView)
        return;
    mView = view;
    DescribeView();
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

void CBodyView::LetGoOfPending()
{
    QString text = mPending.TakeText();
    if (text.size() >= kLetGoChars)
        mReader.Discard([text = std::move(text)] { Q_UNUSED(text); });
}

void CBodyView::LetGoOfDocument()
{
    QTextDocument *old = document();
    if (old->characterCount() < kLetGoChars)
        return;
    // The box takes a fresh document of its own. The old one becomes the
    // box's child (the text control deletes the documents that are its
    // own), loses its layout, and records its undo steps: without them,
    // the document compacts its text store after each removal, copying
    // all that remains, and emptying it would take a time that grows with
    // the square of its length.
    disconnect(old, nullptr, this, nullptr);
    old->setParent(this);
    setDocument(nullptr);
    document()->setDefaultFont(old->defaultFont());
    connect(document(), &QTextDocument::contentsChange, this, &CBodyView::FollowEdit);
    mDisplayBreaks.clear();
    old->setDocumentLayout(new CNoLayout(old));
    old->setUndoRedoEnabled(true);
    mLetGo.push_back(old);
    mFiller.start();
}

void CBodyView::EmptyLetGo(const QElapsedTimer &turn, qint64 milliseconds)
{
    while (!mLetGo.empty() && turn.elapsed() < milliseconds) {
        QTextDocument *old = mLetGo.front();
        const int end = old->characterCount() - 1;
        if (end <= kEmptyChars) {
            mLetGo.erase(mLetGo.begin());
            delete old;
            continue;
        }
        QTextCursor cursor(old);
        cursor.setPosition(end);
        cursor.setPosition(end - kEmptyChars, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

void CBodyView::Step()
{
    QElapsedTimer turn;
    turn.start();
    // Half of the turn goes to emptying while a body comes, so that both
    // move on.
    EmptyLetGo(turn, mPending.AtEnd() ? kFillMilliseconds : kFillMilliseconds / 2);
    if (!mPending.AtEnd() && turn.elapsed() < kFillMilliseconds) {
        AppendSlice(turn);
        if (mPending.AtEnd())
            Q_EMIT Shown();
    }
    if (mPending.AtEnd() && mLetGo.empty())
        mFiller.stop();
}

void CBodyView::ShowBody(QString body)
{
    LetGoOfPending();
    mPending = CBodyPieces(std::move(body));
    // The box is emptied and takes the first piece at once; a body of more
    // than one piece comes on the turns of the event loop that follow,
    // since one setPlainText of tens of megabytes holds the window for
    // seconds.
    setUndoRedoEnabled(false);
    setPlainText(QString());
    mDisplayBreaks.clear();
    QElapsedTimer turn;
    turn.start();
    AppendSlice(turn);
    if (!mPending.AtEnd())
        mFiller.start();
}

void CBodyView::AppendSlice(const QElapsedTimer &turn)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    do {
        const CBodyPieces::Piece piece = mPending.Next();
        const int base = cursor.position();
        cursor.insertText(piece.text);
        for (const qsizetype at : piece.displayBreaks) {
            const int position = base + static_cast<int>(at);
            document()->findBlock(position + 1).setUserState(kAfterDisplayBreak);
            mDisplayBreaks.push_back(position);
        }
    } while (!mPending.AtEnd() && turn.elapsed() < kFillMilliseconds);
    if (mPending.AtEnd()) {
        LetGoOfPending();
        setUndoRedoEnabled(true);
    }
}

void CBodyView::FollowEdit(int position, int charsRemoved, int charsAdded)
{
    // The display breaks after the change move with the text. Those among
    // the characters it covers are read again from the blocks that follow
    // them: an edit block that moves text, as a drop does, is told as one
    // change over all that lies between, breaks that stay included.
    const auto first = std::lower_bound(mDisplayBreaks.begin(), mDisplayBreaks.end(), position);
    const auto after = std::lower_bound(first, mDisplayBreaks.end(), position + charsRemoved);
    for (auto at = after; at != mDisplayBreaks.end(); ++at)
        *at += charsAdded - charsRemoved;
    std::vector<int> within;
    for (QTextBlock block = document()->findBlock(position + 1);
         block.isValid() && block.position() <= position + charsAdded; block = block.next()) {
        if (block.userState() == kAfterDisplayBreak && block.position() > position)
            within.push_back(block.position() - 1);
    }
    mDisplayBreaks.insert(mDisplayBreaks.erase(first, after), within.cbegin(), within.cend());
}

QString CBodyView::GivenBack(int from, int to) const
{
    if (to < from)
        std::swap(from, to);
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    QList<qsizetype> breaks;
    const auto first = std::lower_bound(mDisplayBreaks.begin(), mDisplayBreaks.end(), from);
    for (auto at = first; at != mDisplayBreaks.end() && *at < to; ++at)
        breaks.append(*at - from);
    return CBodyPieces::GivenBack(cursor.selectedText(), breaks);
}

QString CBodyView::toPlainText() const
{
    return GivenBack(0, document()->characterCount() - 1);
}

int CBodyView::GivenBackLength() const
{
    return document()->characterCount() - 1 - static_cast<int>(mDisplayBreaks.size());
}

int CBodyView::OffsetOf(int position) const
{
    const auto before = std::lower_bound(mDisplayBreaks.begin(), mDisplayBreaks.end(), position);
    return position - static_cast<int>(before - mDisplayBreaks.begin());
}

int CBodyView::PositionOf(int offset) const
{
    // The i-th display break (from 0) would sit at offset break - i; those
    // at or before offset come before its position.
    std::size_t low = 0;
    std::size_t high = mDisplayBreaks.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (mDisplayBreaks[middle] - static_cast<int>(middle) <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    return offset + static_cast<int>(low);
}

QMimeData *CBodyView::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto *mime = new QMimeData;
    mime->setText(GivenBack(cursor.selectionStart(), cursor.selectionEnd()));
    return mime;
}
