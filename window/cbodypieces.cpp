#include "window/cbodypieces.h"

namespace {

// The characters that end a block of the text box when text is inserted
// (QTextCursor::insertText): a CR LF counts once.
bool EndsBlock(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::ParagraphSeparator:
    case 0xfdd0: // QTextBeginningOfFrame
    case 0xfdd1: // QTextEndOfFrame
        return true;
    default:
        return false;
    }
}

} // namespace

QString CBodyPieces::Next()
{
    const qsizetype size = mBody.size();
    const QChar *text = mBody.constData();
    const qsizetype limit = mFrom + std::min(kPieceChars, size - mFrom);
    QString piece;
    qsizetype runFrom = mFrom;
    qsizetype at = mFrom;
    qsizetype breaks = 0;
    while (at < limit && breaks < kPieceBreaks) {
        const QChar c = text[at];
        if (EndsBlock(c)) {
            // A CR LF is one break and stays in one piece.
            at += (c == u'\r' && at + 1 < size && text[at + 1] == u'\n') ? 2 : 1;
            ++breaks;
            mColumn = 0;
            continue;
        }
        if (mColumn >= kDisplayLineChars) {
            piece.append(QStringView(text + runFrom, at - runFrom));
            piece.append(u'\n');
            runFrom = at;
            ++breaks;
            mColumn = 0;
        }
        // A surrogate pair is one character: neither a piece nor a display
        // line ends between its halves.
        const qsizetype width = (c.isHighSurrogate() && at + 1 < size && text[at + 1].isLowSurrogate()) ? 2 : 1;
        at += width;
        mColumn += width;
    }
    if (piece.isEmpty())
        piece = mBody.sliced(mFrom, at - mFrom);
    else
        piece.append(QStringView(text + runFrom, at - runFrom));
    mFrom = at;
    if (AtEnd()) {
        mBody.clear();
        mFrom = 0;
        mColumn = 0;
    }
    return piece;
}

QString CBodyPieces::DisplayText(QString body)
{
    CBodyPieces pieces(std::move(body));
    QString shown = pieces.Next();
    while (!pieces.AtEnd())
        shown += pieces.Next();
    return shown;
}
