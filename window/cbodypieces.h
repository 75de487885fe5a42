#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <utility>
#include <vector>

// Cuts a text into the pieces that the body box is filled with, one after
// another, in the form the box's document holds it.
//
// The text box (QTextDocument) makes a block of every line it is given; a
// block costs over a hundred bytes, and so a text of short lines would cost
// many times its size. It makes no block of a line separator (U+2028) inside
// a block, which it lays out as a line break, and which QTextDocument gives
// back as a line feed. So lines are joined into blocks with U+2028: a line
// break (an LF, a CR LF, a lone CR, a paragraph separator, and U+FDD0 and
// U+FDD1, which the document reads as block ends) is a U+2028 inside the
// block, and ends the block (an LF in the piece) once the block holds
// kBlockChars characters or kBlockLines lines.
//
// A block is one paragraph of the bidi algorithm, laid out in the direction
// of its first strong character, and a line separator does not end one. So
// a line whose first strong character (FirstStrong) is of the other
// direction than its block's starts a block of its own; a line with none
// (digits, punctuation, an empty line) joins the block it is in. Text of
// one direction is joined into blocks as above.
//
// The layout of one block costs time in proportion to its length, every
// time it comes into view (a screenful of lines of 64 K characters about a
// quarter of a second), wrapped or not: a wrapped block is laid out whole to
// show any of its lines. So a line longer than kDisplayLineChars is shown as
// several lines of at most that length: a display break, an LF in the piece
// that ends a block. A display line ends after a space near its bound where
// there is one (so that the box, wrapping at words, cuts no word there), and
// rather before a word of its line's direction, which the next display line,
// a block of its own, then takes. The text is not changed: each display
// break's place in the piece is told (Piece::displayBreaks), and the box
// gives back its text without them (CBodyView).
//
// A piece ends after at most kPieceChars characters of the text or
// kPieceBlocks blocks, whichever comes first, which keeps each to a few
// milliseconds. A piece never ends between a CR and its LF or inside a
// surrogate pair, and neither does a display line, which also never ends
// inside a character as the reader sees it (a letter and its marks).
class CBodyPieces
{
public:
    static constexpr qsizetype kPieceChars = qsizetype(1) << 16;
    static constexpr qsizetype kPieceBlocks = 1024;
    static constexpr qsizetype kDisplayLineChars = qsizetype(1) << 12;
    static constexpr qsizetype kBlockChars = qsizetype(1) << 11;
    static constexpr qsizetype kBlockLines = 1024;

    struct Piece {
        // Blocks end with an LF; lines inside a block with U+2028.
        QString text;
        // The indexes in text of the LFs that are display breaks, ascending.
        QList<qsizetype> displayBreaks;
    };

    // The direction a line is laid out in: that of its first strong
    // character (the bidi algorithm's rule P2: isolates skipped), neutral
    // when it has none.
    enum class Direction : std::uint8_t { Neutral, LeftToRight, RightToLeft };

    CBodyPieces() = default;
    explicit CBodyPieces(QString body);

    [[nodiscard]] bool AtEnd() const { return mFrom >= mBody.size(); }
    // The next piece; empty at the end.
    [[nodiscard]] Piece Next();
    // The text the pieces are cut from, handed over (to be let go of
    // elsewhere); nothing is left to come after it.
    [[nodiscard]] QString TakeText();

    // The whole text as the document holds it: all its pieces joined.
    [[nodiscard]] static Piece DisplayText(QString body);
    // What the box gives back of document text shown (as DisplayText makes
    // it, or a document's raw text, its block ends U+2029): the display
    // breaks left out, and every other block end and line separator an LF.
    [[nodiscard]] static QString GivenBack(QStringView shown, const QList<qsizetype> &displayBreaks);
    // The direction of the line of text from from on, read from at most
    // kDisplayLineChars of it.
    [[nodiscard]] static Direction FirstStrong(QStringView text, qsizetype from);

private:
    // How far back from a display line's bound its end is looked for after
    // a word.
    static constexpr qsizetype kWordLookBack = 512;
    // Where the display line that reaches its bound at at ends: after the
    // last space, among the kWordLookBack characters before at that are
    // still to be put into the piece (from runFrom), before which the next
    // word is in the line's direction, else after the last space, else at;
    // in each case where a character as the reader sees it (a grapheme
    // cluster) starts.
    [[nodiscard]] qsizetype DisplayLineEnd(qsizetype runFrom, qsizetype at) const;
    // The direction of the line from each place from from to to (as
    // FirstStrong gives it, read up to kDisplayLineChars past to), indexed
    // from from; in time linear in that stretch.
    [[nodiscard]] std::vector<Direction> DirectionsFrom(qsizetype from, qsizetype to) const;

    QString mBody;
    // Where the next piece starts, how long the display line is there, and
    // how many characters and lines the block there holds.
    qsizetype mFrom = 0;
    qsizetype mColumn = 0;
    qsizetype mBlockChars = 0;
    qsizetype mBlockLines = 0;
    // The direction of the line there, and of the block there (of its
    // first line that has a strong character).
    Direction mLineDirection = Direction::Neutral;
    Direction mBlockDirection = Direction::Neutral;
};
