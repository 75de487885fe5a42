#pragma once

#include <QString>
#include <QStringView>

#include <utility>

// Cuts a message body into the pieces that txtBody is filled with, one after
// another, and breaks its very long lines for display.
//
// The text box (QTextDocument) makes a line break of an LF, a CR LF, a lone
// CR and a paragraph separator; each costs about as much to insert as a few
// dozen characters (some 3 us), and the layout of one line costs time in
// proportion to its length, every time it comes into view (a screenful of
// lines of 64 K characters about a quarter of a second). So a piece ends
// after at most kPieceChars characters or kPieceBreaks line breaks,
// whichever comes first, which keeps each to a few milliseconds, and a line
// longer than kDisplayLineChars is shown as several lines of that length (a
// line feed is put into the text shown; the body itself is not touched). A
// piece never ends between a CR and its LF or inside a surrogate pair, and
// neither does a display line.
//
// Joined together, the pieces are the body with those line feeds added, and
// nothing else changed: every character comes, in order.
class CBodyPieces
{
public:
    static constexpr qsizetype kPieceChars = qsizetype(1) << 16;
    static constexpr qsizetype kPieceBreaks = 1024;
    static constexpr qsizetype kDisplayLineChars = qsizetype(1) << 12;

    CBodyPieces() = default;
    explicit CBodyPieces(QString body) : mBody(std::move(body)) {}

    [[nodiscard]] bool AtEnd() const { return mFrom >= mBody.size(); }
    // The next piece as it is shown; empty at the end.
    [[nodiscard]] QString Next();

    // The whole body as it is shown: all its pieces joined.
    [[nodiscard]] static QString DisplayText(QString body);

private:
    QString mBody;
    // Where the next piece starts, and how long the display line is there.
    qsizetype mFrom = 0;
    qsizetype mColumn = 0;
};
