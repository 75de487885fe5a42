#pragma once

#include <QLineEdit>
#include <QString>

// An entry field whose whole text is selected when it gets the focus from
// another control: by Tab (as QLineEdit does), and by the first click into
// it, so that typing replaces a starting text such as "txtHost". A click
// that drags selects what it drags over; a click in a field that the user
// has been in already places the cursor, as usual.
class CEntryField final : public QLineEdit
{
public:
    explicit CEntryField(const QString &text, QWidget *parent);

    // The field has the focus from the start: its text is selected, and the
    // user's first click into it, before any key, keeps it so.
    void SelectAtStart();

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
