#include "window/cbodypieces.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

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

// What a character is to the bidi algorithm's rule P2.
enum class CBidiClass : std::uint8_t { Other, LeftToRight, RightToLeft, Isolate, EndOfIsolate };

CBidiClass BidiClass(char32_t code)
{
    switch (QChar::direction(code)) {
    case QChar::DirL:
        return CBidiClass::LeftToRight;
    case QChar::DirR:
    case QChar::DirAL:
        return CBidiClass::RightToLeft;
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
        return CBidiClass::Isolate;
    case QChar::DirPDI:
        return CBidiClass::EndOfIsolate;
    default:
        return CBidiClass::Other;
    }
}

// The character of text at at, a surrogate pair as one; width is its length.
char32_t CodeAt(QStringView text, qsizetype at, qsizetype end, qsizetype *width)
{
    const QChar c = text[at];
    *width = 1;
    if (c.isHighSurrogate() && at + 1 < end && text[at + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, text[at + 1]);
    }
    return c.unicode();
}

} // namespace

CBodyPieces::Direction CBodyPieces::FirstStrong(QStringView text, qsizetype from)
{
    const qsizetype end = std::min(text.size(), from + kDisplayLineChars);
    int isolates = 0;
    qsizetype width = 1;
    for (qsizetype at = from; at < end; at += width) {
        if (EndsLine(text[at]))
            break;
        switch (BidiClass(CodeAt(text, at, end, &width))) {
        case CBidiClass::Isolate:
            ++isolates;
            break;
        case CBidiClass::EndOfIsolate:
            isolates = std::max(0, isolates - 1);
            break;
        case CBidiClass::LeftToRight:
            if (isolates == 0)
                return Direction::LeftToRight;
            break;
        case CBidiClass::RightToLeft:
            if (isolates == 0)
                return Direction::RightToLeft;
            break;
        case CBidiClass::Other:
            break;
        }
    }
    return Direction::Neutral;
}

CBodyPieces::CBodyPieces(QString body) : mBody(std::move(body))
{
    mLineDirection = mBlockDirection = FirstStrong(mBody, 0);
}

std::vector<CBodyPieces::Direction> CBodyPieces::DirectionsFrom(qsizetype from, qsizetype to) const
{
    const QStringView text(mBody);
    qsizetype lineEnd = to;
    const qsizetype reach = std::min(text.size(), to + kDisplayLineChars);
    while (lineEnd < reach && !EndsLine(text[lineEnd]))
        ++lineEnd;
    const auto index = [from](qsizetype place) { return static_cast<std::size_t>(place - from); };
    // Where each isolate ends, forward; then, back from the line's end, a
    // strong character gives its own direction, an isolate the one after
    // its end (none if it does not end), anything else the one after it.
    std::vector<qsizetype> isolateEnd(index(lineEnd), -1);
    std::vector<qsizetype> open;
    qsizetype width = 1;
    for (qsizetype place = from; place < lineEnd; place += width) {
        switch (BidiClass(CodeAt(text, place, lineEnd, &width))) {
        case CBidiClass::Isolate:
            open.push_back(place);
            break;
        case CBidiClass::EndOfIsolate:
            if (!open.empty()) {
                isolateEnd[index(open.back())] = place + width;
                open.pop_back();
            }
            break;
        default:
            break;
        }
    }
    std::vector<Direction> directions(index(lineEnd) + 1, Direction::Neutral);
    for (qsizetype place = lineEnd - 1; place >= from; --place) {
        Direction &direction = directions[index(place)];
        if (text[place].isLowSurrogate() && place > from && text[place - 1].isHighSurrogate()) {
            direction = directions[index(place + 1)];
            continue;
        }
        switch (BidiClass(CodeAt(text, place, lineEnd, &width))) {
        case CBidiClass::LeftToRight:
            direction = Direction::LeftToRight;
            break;
        case CBidiClass::RightToLeft:
            direction = Direction::RightToLeft;
            break;
        case CBidiClass::Isolate: {
            const qsizetype after = isolateEnd[index(place)];
            direction = after < 0 ? Direction::Neutral : directions[index(after)];
            break;
        }
        case CBidiClass::EndOfIsolate:
        case CBidiClass::Other:
            direction = directions[index(place + width)];
            break;
        }
    }
    directions.resize(index(to) + 1);
    return directions;
}

qsizetype CBodyPieces::DisplayLineEnd(qsizetype runFrom, qsizetype at) const
{
    const QStringView text(mBody);
    const qsizetype earliest = std::max(runFrom, at - kWordLookBack);
    // The direction after the last space is read on its own; past it, all
    // those before are found at once, which keeps a line of neutral words
    // far from a strong character linear.
    std::vector<Direction> directions;
    qsizetype end = -1;
    qsizetype anySpace = -1;
    for (qsizetype after = at; after > earliest && end < 0; --after) {
        if (!EndsWord(text[after - 1]))
            continue;
        Direction next = Direction::Neutral;
        if (anySpace < 0) {
            next = FirstStrong(text, after);
        } else {
            if (directions.empty())
                directions = DirectionsFrom(earliest, at);
            next = directions[static_cast<std::size_t>(after - earliest)];
        }
        if (mLineDirection == Direction::Neutral || next == Direction::Neutral || next == mLineDirection)
            end = after;
        else if (anySpace < 0)
            anySpace = after;
    }
    if (end < 0)
        end = anySpace >= 0 ? anySpace : at;
    // Never inside a character as the reader sees it (a letter and its
    // marks, a sequence of emoji): back to where one starts, as found in
    // the stretch before (a run of hundreds of flags, which pair up from
    // the start of the run, may be read out of step). After a space only a
    // mark can join it.
    const bool afterSpace = end > earliest && EndsWord(text[end - 1]) && end < text.size() && !text[end].isMark()
                            && !text[end].isSurrogate() && text[end] != QChar(0x200d);
    if (!afterSpace && end > earliest) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.data() + earliest,
                                      std::min(text.size(), end + 2) - earliest);
        graphemes.setPosition(end - earliest);
        if (!graphemes.isAtBoundary()) {
            const qsizetype start = graphemes.toPreviousBoundary();
            if (start > 0)
                end = earliest + start;
        }
    }
    return end;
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
    const auto flush = [&] { out.append(QStringView(text + runFrom, at - runFrom)); };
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
