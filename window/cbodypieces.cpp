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

// A space after which a display line may end: a word ends there.
bool EndsWord(QChar c)
{
    return c == u' ' || c == u'\t' || c == QChar(0x3000);
}

} // namespace

CBodyPieces::Direction CBodyPieces::FirstStrong(QStringView text, qsizetype from)
{
    const qsizetype end = std::min(text.size(), from + kDisplayLineChars);
    int isolates = 0;
    for (qsizetype at = from; at < end; ++at) {
        const QChar c = text[at];
        if (EndsLine(c))
            break;
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && at + 1 < end && text[at + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text[++at]);
        switch (QChar::direction(code)) {
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
            ++isolates;
            break;
        case QChar::DirPDI:
            isolates = std::max(0, isolates - 1);
            break;
        case QChar::DirL:
            if (isolates == 0)
                return Direction::LeftToRight;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (isolates == 0)
                return Direction::RightToLeft;
            break;
        default:
            break;
        }
    }
    return Direction::Neutral;
}

CBodyPieces::CBodyPieces(QString body) : mBody(std::move(body))
{
    mLineDirection = mBlockDirection = FirstStrong(mBody, 0);
}

qsizetype CBodyPieces::DisplayLineEnd(qsizetype runFrom, qsizetype at) const
{
    const QChar *text = mBody.constData();
    const qsizetype earliest = std::max(runFrom, at - kWordLookBack);
    qsizetype anySpace = -1;
    for (qsizetype end = at; end > earliest; --end) {
        if (!EndsWord(text[end - 1]))
            continue;
        const Direction next = FirstStrong(mBody, end);
        if (mLineDirection == Direction::Neutral || next == Direction::Neutral || next == mLineDirection)
            return end;
        if (anySpace < 0)
            anySpace = end;
    }
    return anySpace >= 0 ? anySpace : at;
}

CBodyPieces::Piece CBodyPieces::Next()
{
    const qsizetype size = mBody.size();
    const QChar *text = mBody.constData();
    const qsizetype limit = mFrom + std::min(kPieceChars, size - mFrom);
    Piece piece;
    QString &out = piece.text;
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
            // A line laid out in another direction than the block's starts
            // a block of its own: a block is one paragraph of the bidi
            // algorithm, and a line separator does not end one.
            mLineDirection = FirstStrong(mBody, at);
            const bool turns = mLineDirection != Direction::Neutral && mBlockDirection != Direction::Neutral
                               && mLineDirection != mBlockDirection;
            if (turns || mBlockChars >= kBlockChars || mBlockLines + 1 >= kBlockLines) {
                out.append(u'\n');
                ++blocks;
                mBlockChars = 0;
                mBlockLines = 0;
                mBlockDirection = mLineDirection;
            } else {
                out.append(QChar(QChar::LineSeparator));
                ++mBlockChars;
                ++mBlockLines;
                if (mBlockDirection == Direction::Neutral)
                    mBlockDirection = mLineDirection;
            }
            continue;
        }
        if (mColumn >= kDisplayLineChars) {
            // The display line ends after a word where there is one near,
            // before a word in the line's own direction where there is
            // one, since the next display line is a block of its own and
            // takes the direction of its first letter.
            const qsizetype end = DisplayLineEnd(runFrom, at);
            const qsizetype stop = at;
            at = end;
            flush();
            at = stop;
            runFrom = end;
            piece.displayBreaks.append(out.size());
            out.append(u'\n');
            ++blocks;
            mColumn = at - end;
            mBlockChars = at - end;
            mBlockLines = 0;
            mBlockDirection = FirstStrong(mBody, end);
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
    mLineDirection = mBlockDirection = Direction::Neutral;
    return std::exchange(mBody, QString());
}

CBodyPieces::Piece CBodyPieces::DisplayText(QString body)
{
    CBodyPieces pieces(std::move(body));
    Piece shown = pieces.Next();
    while (!pieces.AtEnd()) {
        Piece next = pieces.Next();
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
