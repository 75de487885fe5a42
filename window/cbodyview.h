#pragma once

#include "window/cbodypieces.h"
#include "message/cmessage.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

#include <cstdint>

class QAction;

// The message body box, txtBody: a text box with both scroll bars, which
// the user may type into, showing one message in the chosen view.
//
// A body of more than one piece (CBodyPieces) is put into the box piece after
// piece, as many per turn of the event loop as fit into kFillMilliseconds, so
// that the window keeps answering while a very large message is shown.
//
// Ctrl+U and the box's context menu ("Show message source", the action
// actShowSource) switch between the views; the choice holds for the messages
// shown after it. Each switch says which view is shown through StatusChanged.
class CBodyView final : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int kFillMilliseconds = 20;

    // What the box shows of a message: its readable text (CReadableMessage)
    // or its source, MessageBody (long lines broken for display, as in every
    // body).
    enum class View : std::uint8_t { Readable, Source };

    explicit CBodyView(QWidget *parent = nullptr);
    ~CBodyView() override;

    [[nodiscard]] View ShownView() const { return mView; }
    void SetView(View view);
    // Shows message (not null) in the chosen view, from its first line.
    void ShowMessage(CMessagePtr message);
    // The source toggle, added to the box; its shortcut, Ctrl+U, works in
    // the whole window.
    [[nodiscard]] QAction *SourceAction() const { return mShowSource; }
    // Keeps Ctrl+U for the source toggle while box (a text box of the same
    // window) has the focus: on X11 a line edit claims it for its
    // delete-line binding, and an editable text box may with other key
    // bindings. The body box keeps it for itself.
    void KeepSourceKey(QWidget *box);

Q_SIGNALS:
    // A line for the window's status line.
    void StatusChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Shows mMessage in the chosen view, from its first line.
    void ShowHeld();
    // Replaces all of the box's text with body, shown from its first line,
    // its lines longer than CBodyPieces::kDisplayLineChars broken for display.
    void ShowBody(QString body);
    void AppendSlice();
    void ShowContextMenu(const QPoint &position);

    CMessagePtr mMessage;
    View mView = View::Readable;
    // What is still to come of the body being put into the box.
    CBodyPieces mPending;
    QTimer mFiller;
    QAction *mShowSource = nullptr;
};
