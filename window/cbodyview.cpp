#include "window/cbodyview.h"

#include "window/cbodyaccessible.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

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

// Whether the text box takes the text of key as typed text, as Qt's text
// control does: a printable character, a format character (a right-to-left
// mark, a zero-width joiner, which some keyboard layouts type), a private
// use one, a character past U+FFFF, or a tab; none with Ctrl alone or
// Ctrl+Shift held, but a format character.
bool TypesText(const QKeyEvent *key)
{
    const QString text = key->text();
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    if (first.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return first.isPrint() || first.category() == QChar::Other_PrivateUse || first.isHighSurrogate() || first == u'\t';
}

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

// The text given back of document's positions from to to, displayBreaks
// the document positions of its display breaks, ascending.
QString GivenBackOf(const QTextDocument *document, const std::vector<int> &displayBreaks, int from, int to)
{
    if (to < from)
        std::swap(from, to);
    QTextCursor cursor(const_cast<QTextDocument *>(document));
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    QList<qsizetype> breaks;
    const auto first = std::lower_bound(displayBreaks.begin(), displayBreaks.end(), from);
    for (auto at = first; at != displayBreaks.end() && *at < to; ++at)
        breaks.append(*at - from);
    return CBodyPieces::GivenBack(cursor.selectedText(), breaks);
}

} // namespace

// The text of a large selection of the box, for the clipboard and the X11
// selection: made a slice at a time on the turns after it was taken
// (CBodyView::Step), at once when another program or the clipboard asks for
// it, and before the document it comes from may change or go. It reads the
// document as it was when the selection was taken, from its own copy of
// the display breaks, so a document the box let go of serves it too.
class CSelectionText final : public QMimeData
{
public:
    static constexpr int kSliceChars = 1 << 20;

    CSelectionText(const QTextDocument *document, std::vector<int> displayBreaks, int from, int to)
        : mDocument(document), mDisplayBreaks(std::move(displayBreaks)), mNext(from), mTo(to)
    {
        mText.reserve(to - from);
    }

    [[nodiscard]] const QTextDocument *Document() const { return mDocument; }
    [[nodiscard]] bool Made() const { return mNext >= mTo; }
    // Makes the next slice of the text.
    void Advance() const
    {
        if (Made())
            return;
        const int end = std::min(mTo, mNext + kSliceChars);
        if (mDocument)
            mText += GivenBackOf(mDocument, mDisplayBreaks, mNext, end);
        mNext = end;
    }
    void Finish() const
    {
        while (!Made())
            Advance();
    }

    QStringList formats() const override { return {u"text/plain"_s}; }
    bool hasFormat(const QString &mimeType) const override { return mimeType == u"text/plain"_s; }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        Q_UNUSED(type);
        if (mimeType != u"text/plain"_s)
            return {};
        Finish();
        return mText;
    }

private:
    QPointer<const QTextDocument> mDocument;
    std::vector<int> mDisplayBreaks;
    // What is made of the text so far, made as it is asked for.
    mutable QString mText;
    mutable int mNext;
    int mTo;
};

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
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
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

CBodyView::~CBodyView()
{
    // The clipboard may keep a selection's text past the box.
    FinishCopiesOf(nullptr);
}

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

void CBodyView::ShowNoMessage()
{
    mMessage.reset();
    mAwaiting = 0;
    mReader.Cancel();
    LetGoOfPending();
    LetGoOfDocument();
    FinishCopiesOf(document());
    setUndoRedoEnabled(true);
    setPlainText(QString());
    mDisplayBreaks.clear();
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
    FinishCopiesOf(document());
    setUndoRedoEnabled(true);
    setPlainText(QString::fromUtf16(kReadingText));
    // The readable text wraps at the box's width, at words (a word longer
    // than a line anywhere), as mail is read; the source stays the text box
    // it is, unwrapped with both scroll bars. Set while the document is
    // small, since a change of wrapping lays all of it out anew.
    switch (mView) {
    case View::Readable:
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        mAwaiting = mReader.Request(mMessage, CBodyReader::Kind::Readable);
        break;
    case View::Source:
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
    // The menu hides before the entry chosen runs: an edit among them
    // (undo, cut, paste, delete) finds the selections' texts made.
    connect(menu, &QMenu::aboutToHide, this, [this] { FinishCopiesOf(document()); });
    if (QAction *cut = menu->findChild<QAction *>(u"edit-cut"_s)) {
        disconnect(cut, &QAction::triggered, nullptr, nullptr);
        connect(cut, &QAction::triggered, this, &CBodyView::CutSelection);
    }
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
        // A selection's text still to be made from it goes first.
        if (CopiesFrom(old))
            return;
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
    // The texts of selections taken go first, then half of the turn goes
    // to emptying while a body comes, so that all of them move on.
    AdvanceCopies(turn, kFillMilliseconds / 2);
    EmptyLetGo(turn, mPending.AtEnd() ? kFillMilliseconds : kFillMilliseconds / 2);
    if (!mPending.AtEnd() && turn.elapsed() < kFillMilliseconds) {
        AppendSlice(turn);
        if (mPending.AtEnd())
            Q_EMIT Shown();
    }
    if (mPending.AtEnd() && mLetGo.empty() && mCopies.empty())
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
    FinishCopiesOf(document());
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
    return GivenBackOf(document(), mDisplayBreaks, from, to);
}

QString CBodyView::GivenBackText() const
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
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    if (to - from <= CSelectionText::kSliceChars) {
        auto *mime = new QMimeData;
        mime->setText(GivenBack(from, to));
        return mime;
    }
    const auto first = std::lower_bound(mDisplayBreaks.begin(), mDisplayBreaks.end(), from);
    const auto after = std::lower_bound(first, mDisplayBreaks.end(), to);
    auto *selection = new CSelectionText(document(), std::vector<int>(first, after), from, to);
    mCopies.emplace_back(selection);
    mFiller.start();
    return selection;
}

void CBodyView::AdvanceCopies(const QElapsedTimer &turn, qint64 milliseconds)
{
    std::erase_if(mCopies, [](const QPointer<CSelectionText> &copy) { return copy.isNull() || copy->Made(); });
    for (const QPointer<CSelectionText> &copy : mCopies) {
        while (!copy->Made() && turn.elapsed() < milliseconds)
            copy->Advance();
    }
}

void CBodyView::FinishCopiesOf(const QTextDocument *changed)
{
    for (const QPointer<CSelectionText> &copy : mCopies) {
        if (copy && (!changed || copy->Document() == changed))
            copy->Finish();
    }
}

bool CBodyView::CopiesFrom(const QTextDocument *document) const
{
    return std::any_of(mCopies.cbegin(), mCopies.cend(), [document](const QPointer<CSelectionText> &copy) {
        return copy && !copy->Made() && copy->Document() == document;
    });
}

void CBodyView::keyPressEvent(QKeyEvent *event)
{
    // A key that may change the text: typed text, a line break, a deletion,
    // undo and redo, cut and paste.
    const bool edits = TypesText(event) || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete
                       || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event == QKeySequence::Undo
                       || event == QKeySequence::Redo || event == QKeySequence::Cut || event == QKeySequence::Paste
                       || event == QKeySequence::DeleteEndOfWord || event == QKeySequence::DeleteStartOfWord
                       || event == QKeySequence::DeleteEndOfLine || event == QKeySequence::DeleteCompleteLine;
    if (edits && !isReadOnly())
        FinishCopiesOf(document());
    if (event == QKeySequence::Cut && !isReadOnly()) {
        CutSelection();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CBodyView::CutSelection()
{
    QTextCursor cursor = textCursor();
    if (isReadOnly() || !cursor.hasSelection())
        return;
    // The text box's own cut gives the clipboard the selection's text and
    // takes the selection out at once; a large one's text would then be
    // made from what is left.
    copy();
    FinishCopiesOf(document());
    cursor.removeSelectedText();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CBodyView::inputMethodEvent(QInputMethodEvent *event)
{
    if (!isReadOnly())
        FinishCopiesOf(document());
    QPlainTextEdit::inputMethodEvent(event);
}

void CBodyView::dropEvent(QDropEvent *event)
{
    if (!isReadOnly())
        FinishCopiesOf(document());
    QPlainTextEdit::dropEvent(event);
}

void CBodyView::insertFromMimeData(const QMimeData *source)
{
    FinishCopiesOf(document());
    QPlainTextEdit::insertFromMimeData(source);
}

void CBodyView::PrepareEdit()
{
    FinishCopiesOf(document());
}
