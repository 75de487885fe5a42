#pragma once

#include <QLabel>
#include <QString>

// The window's status line: one line of plain text, cut with "…" where it is
// too long, with the whole text in its tooltip and its accessible
// description. While a check runs, a hint on how to stop it follows the
// text and is never cut.
//
// It is where the window announces the result of a check to a screen
// reader. Orca speaks neither a label's changes nor a status bar's, but it
// speaks an object of the notification role as it is shown; the line has
// that role, and Announce() shows it anew (it is hidden and shown within
// one turn of the event loop, so nothing changes on screen). The words
// spoken are its accessible name and description: "Status" and the text.
// It is hidden until it first has a text, and showing it then is heard too.
class CStatusLine final : public QLabel
{
    Q_OBJECT
public:
    explicit CStatusLine(QWidget *parent = nullptr);

    // Shows text; hint, when not empty, after it, however short text is cut.
    void ShowText(const QString &text, const QString &hint = {});
    // The whole text shown, without the hint.
    [[nodiscard]] QString Text() const { return mText; }
    // Makes a screen reader speak the line as it is now.
    void Announce();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Lay();

    QString mText;
    QString mHint;
};
