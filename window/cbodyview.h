#pragma once

#include "window/cbodypieces.h"
#include "window/cbodyreader.h"
#include "message/cmessage.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

class CSelectionText;
class QAction;
class QMimeData;
class QTextDocument;

// The message body box, txtBody: a text box with both scroll bars, which
// the user may type into, showing one message in the chosen view. The
// readable text wraps at the box's width, at words (a word longer than a
// line anywhere), with no horizontal scroll bar where nothing is wider
// than the box; the source, and the box before any message, are the text
// box as it is: unwrapped, with both scroll bars.
//
// The text shown is made off the window's thread (CBodyReader); the box says
// kReadingText until it comes. A newer message, a switch of view, no
// message (ShowNoMessage) or the end of the box supersedes it: an older
// message's text is never shown after a newer one was asked for. The text
// is then put into the box piece after piece (CBodyPieces), as many per
// turn of the event loop as fit into kFillMilliseconds, so that the window
// keeps answering while a very large message is shown; Complete() says when
// all of it is in.
//
// What the box gives back is the text shown, for lines of any length: copy
// and drag (createMimeDataFromSelection), GivenBackText() and the accessible
// text interface leave out the display breaks of long lines and the breaks
// of the wrapping, and give every line break as an LF (a U+2028 or U+2029
// of the text too, which the box shows as a line break; and U+FDD0 and
// U+FDD1, which the document holds as block ends). The box's document holds
// the display breaks as block ends too, so the text box's own toPlainText()
// holds an LF at each of them. The display breaks are followed through the
// user's edits: one that is deleted is gone (an undo that brings its
// character back brings a line break). The text events the box sends to assistive technology as it
// changes (Qt's own) count the display breaks in their offsets.
//
// The accessible text answers each call from the blocks around the offset
// asked about (a line is a line as the box shows it, wrapped or not); the
// text of a large selection (copy, drag, the X11 selection that select-all
// sets) is made a slice at a time on the turns after it is taken, or at
// once when another program asks for it: no call and no selection holds the
// window for the whole text.
//
// Ctrl+U and the box's context menu ("Show message source", the action
// actShowSource) switch between the views; the choice holds for the messages
// shown after it. The view shown is the action's check mark and the box's
// accessible description; the window's status line is left to the check.
class CBodyView final : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int kFillMilliseconds = 20;
    // What the box says while the text of the message asked for is made.
    static constexpr char16_t kReadingText[] = u"Reading the message\u2026";

    // What the box shows of a message: its readable text (CReadableMessage)
    // or its source, the whole message as retrieved (MessageText: its
    // header block, the empty line, its body).
    enum class View : std::uint8_t { Readable, Source };

    explicit CBodyView(QWidget *parent = nullptr);
    ~CBodyView() override;

    void SetView(View view);
    // Shows message (not null) in the chosen view, from its first line.
    void ShowMessage(CMessagePtr message);
    // Shows no message: the box is empty, unwrapped, as before any message,
    // in either view, and the text of the message asked for last never
    // comes.
    void ShowNoMessage();
    // Whether the text of the message asked for is all in the box (true
    // before any was asked for).
    [[nodiscard]] bool Complete() const { return !mAwaiting && mPending.AtEnd(); }

    // The box's text, as it gives it back (see above).
    [[nodiscard]] QString GivenBackText() const;
    // The text given back of the document's positions from to to.
    [[nodiscard]] QString GivenBack(int from, int to) const;
    // The length of the text given back, and the mapping between its
    // offsets and the document's positions (a display break has no offset:
    // the position after it takes the offset it would have had).
    [[nodiscard]] int GivenBackLength() const;
    [[nodiscard]] int OffsetOf(int position) const;
    [[nodiscard]] int PositionOf(int offset) const;
    // Keeps Ctrl+U for the source toggle while box (a text box of the same
    // window) has the focus: on X11 a line edit claims it for its
    // delete-line binding, and an editable text box may with other key
    // bindings. The body box keeps it for itself.
    void KeepSourceKey(QWidget *box);
    // To be called before the text is edited other than through the box's
    // own events (the accessible editable text): the texts of the
    // selections taken from it are made first.
    void PrepareEdit();

Q_SIGNALS:
    // All of the text asked for is in the box.
    void Shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The selection's text for copy, drag and the X11 selection: made at
    // once when it is short, else a CSelectionText, made a slice at a time
    // on the turns that follow and whenever it is asked for.
    [[nodiscard]] QMimeData *createMimeDataFromSelection() const override;
    // The user's edits: each makes the texts of the selections taken from
    // the document before it changes it.
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    // Shows mMessage in the chosen view, from its first line.
    void ShowHeld();
    // Replaces all of the box's text with body, shown from its first line,
    // its lines longer than CBodyPieces::kDisplayLineChars broken for display.
    void ShowBody(QString body);
    // Puts pieces into the box until the turn has taken kFillMilliseconds.
    void AppendSlice(const QElapsedTimer &turn);
    // One turn's work of the filler: the documents let go of are emptied,
    // then the body still to come goes in.
    void Step();
    // A text this large is let go of on the worker's thread
    // (CBodyReader::Discard), not the window's.
    static constexpr int kLetGoChars = 1 << 20;
    void LetGoOfPending();
    // A document this large is not deleted at once: it leaves the box, and
    // is emptied from its end, kEmptyChars at a time, on the turns that
    // follow, then deleted once it is empty. All of that runs on the
    // window's thread, the thread of the text controls, cursors, layouts
    // and fonts that refer to it.
    static constexpr int kEmptyChars = 1 << 18;
    void LetGoOfDocument();
    // Empties and deletes what was let go of until the turn has taken
    // milliseconds.
    void EmptyLetGo(const QElapsedTimer &turn, qint64 milliseconds);
    void TakeText(CBodyReader::Ticket ticket, QString text);
    // The selections' texts still to be made: their slices until the turn
    // has taken milliseconds; all of those from a document (from any, for
    // null) at once; whether any from document is still to be made.
    void AdvanceCopies(const QElapsedTimer &turn, qint64 milliseconds);
    void FinishCopiesOf(const QTextDocument *changed);
    [[nodiscard]] bool CopiesFrom(const QTextDocument *document) const;
    // Says which view is shown, to a screen reader.
    void DescribeView();
    void ShowContextMenu(const QPoint &position);
    // Cut (Ctrl+X and the context menu's entry): the selection's text is
    // made before the selection is taken out of the box.
    void CutSelection();
    // Keeps mDisplayBreaks on their characters through an edit.
    void FollowEdit(int position, int charsRemoved, int charsAdded);

    CMessagePtr mMessage;
    View mView = View::Readable;
    // What is still to come of the body being put into the box.
    CBodyPieces mPending;
    // Runs Step on every turn while a body is still to come, a document
    // let go of is still to be emptied or a selection's text to be made.
    mutable QTimer mFiller;
    // The documents the box let go of, still to be emptied (its children).
    std::vector<QTextDocument *> mLetGo;
    // The large selections' texts given out (the clipboard owns them).
    mutable std::vector<QPointer<CSelectionText>> mCopies;
    QAction *mShowSource = nullptr;
    // The document positions of the block ends that are display breaks,
    // ascending.
    std::vector<int> mDisplayBreaks;
    // The ticket of the text asked for and not yet come; 0 for none.
    CBodyReader::Ticket mAwaiting = 0;
    // Declared last: destroyed first, so that its thread has ended before
    // anything it reports to goes.
    CBodyReader mReader;
};
