#pragma once

#include <QLineEdit>
#include <QRect>
#include <QString>

// An entry field whose whole text is selected when it gets the focus from
// another control: by Tab (as QLineEdit does), and by the first click into
// it, so that typing replaces a starting text such as "txtHost". A click
// that drags selects what it drags over; a click in a field that the user
// has been in already places the cursor, as usual.
//
// To assistive technology the field is an editable text of its own: it
// answers the word-at-offset calls at every offset, the end included. A
// field in password mode (any echo mode but Normal) gives a "*" for each
// of its characters, in every text call and in every text event it sends
// (a character typed, the text removed or replaced), so that no program on
// the accessibility bus learns a character of the password typed or of the
// one it replaces; a screen reader says "star". The accessible interface
// and the update handler that masks the events are installed when the
// first field is made; the handler hands every event on to the one
// installed before it, or to Qt's platform bridge. A handler installed
// after it (a test's) would take the events before they are masked.
class CEntryField final : public QLineEdit
{
    Q_OBJECT
public:
    explicit CEntryField(const QString &text, QWidget *parent);

    // The field has the focus from the start: its text is selected, and the
    // user's first click into it, before any key, keeps it so.
    void SelectAtStart();

    // The text as assistive technology is given it: the text, or a "*" for
    // each of its characters in password mode (nothing with NoEcho).
    [[nodiscard]] QString AccessibleText() const;
    // Where the character at offset of AccessibleText() is shown, in the
    // field's coordinates.
    [[nodiscard]] QRect CharacterRect(int offset) const;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // The next click's release selects the whole text (unless it dragged).
    bool mSelectOnClick = false;
};
