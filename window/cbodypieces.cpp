/*
 * Next walks the text once, copying runs of ordinary characters and putting a separator or a line
 * feed for each break. The cursor and the column and block counts outlive a piece, so joining the
 * pieces gives the same lines and blocks wherever the cuts fall; DisplayText relies on this.
 * GivenBack drops the display breaks, but every real break comes back as a line feed, whatever it
 * was before.
 */
#include "window/cbodypieces.h"

#include <algorithm>

namespace {

// The characters that end a block of the text box when text is inserted
// (QTextCursor::insertText): a CR LF counts once.
bool EndsLine(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
    case 0xfdd0: // QTextBeginningOfFrame
    case 0xfdd1: // QTextEndOfFrame
        return true;
    default:
        return false;
    }
}

} // namespace

CBodyPieces::Piece CBodyPieces::Next()
{
    const qsizetype size = mBody.size();
    const QChar *text = mBody.constData();
    const qsizetype limit = mFrom + std::min(kPieceChars, size - mFrom);
    Piece piece;
    QString &out = piece.text;
    // Only display breaks add characters, at most 65536 / 4096 = 16 in a piece.
    out.reserve(limit - mFrom + 16);
    qsizetype runFrom = mFrom;
    qsizetype at = mFrom;
    qsizetype blocks = 0;
    const auto flush = [&] {
        out.append(QStringView(text + runFrom, at - runFrom));
    };
    while (at < limit && blocks < kPieceBlocks) {
        const QChar c = text[at];
        if (EndsLine(c)) {
            flush();
            // A CR LF is one break and stays in one piece.
            at += (c == u'\r' && at + 1 < size && text[at + 1] == u'\n') ? 2 : 1;
            runFrom = at;
            mColumn = 0;
            // Checked only at a break, so a long line can take a block past kBlockChars.
            // mBlockLines counts separators: with 1023 of them, the 1024th line ends the block.
            if (mBlockChars >= kBlockChars || mBlockLines + 1 >= kBlockLines) {
                out.append(u'\n');
                ++blocks;
                mBlockChars = 0;
                mBlockLines = 0;
            } else {
                out.append(QChar(QChar::LineSeparator));
                ++mBlockChars;
                ++mBlockLines;
            }
            continue;
        }
        // Tested before a further character is taken: a line of exactly 4096 characters gets no
        // display break, one of 4097 gets one at index 4096.
        if (mColumn >= kDisplayLineChars) {
            flush();
            runFrom = at;
            piece.displayBreaks.append(out.size());
            out.append(u'\n');
            ++blocks;
            mColumn = 0;
            mBlockChars = 0;
            mBlockLines = 0;
        }
        // A surrogate pair is one character: neither a piece nor a display
        // line ends between its halves.
        const qsizetype width = (c.isHighSurrogate() && at + 1 < size && text[at + 1].isLowSurrogate()) ? 2 : 1;
        at += width;
        mColumn += width;
        mBlockChars += width;
    }
    flush();
    mFrom = at;
    return piece;
}

QString CBodyPieces::TakeText()
{
    mFrom = 0;
    mColumn = 0;
    mBlockChars = 0;
    mBlockLines = 0;
    return std::exchange(mBody, QString());
}

CBodyPieces::Piece CBodyPieces::DisplayText(QString body)
{
    CBodyPieces pieces(std::move(body));
    Piece shown = pieces.Next();
    while (!pieces.AtEnd()) {
        Piece next = pieces.Next();
        // Breaks are relative to their own piece. For 65537 letters the first piece has 15 breaks
        // and 65551 characters; the second starts with a break at 0, which becomes 65551.
        const qsizetype base = shown.text.size();
        for (const qsizetype at : std::as_const(next.displayBreaks))
            shown.displayBreaks.append(base + at);
        shown.text += next.text;
    }
    return shown;
}

QString CBodyPieces::GivenBack(QStringView shown, const QList<qsizetype> &displayBreaks)
{
    QString given;
    given.reserve(shown.size());
    qsizetype from = 0;
    for (const qsizetype at : displayBreaks) {
        // An index that repeats, goes backwards or lies past the end is passed over, which keeps
        // both slices in range.
        if (at < from || at >= shown.size())
            continue;
        given.append(shown.sliced(from, at - from));
        from = at + 1;
    }
    given.append(shown.sliced(from));
    for (QChar &c : given) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return given;
}
