#include "retrieval/cpop3replyreader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The terminating line of a multi-line response, with the line feed before it.
constexpr qsizetype kTerminatorLength = 4; // LF "." CR LF

// Whether the line feed at lineFeed ends a line of a response whose text
// begins at textStart: it follows a CR, or it ends the status line, which a
// lax server may end with LF alone.
bool EndsLine(const char *data, qsizetype lineFeed, qsizetype textStart)
{
    return lineFeed + 1 == textStart || (lineFeed > 0 && data[lineFeed - 1] == '\r');
}

// Removes the leading "." of every line that begins with one (RFC 1939
// section 3), from the line at firstDot (a "." that begins a line) to the
// end. The lines before it are untouched. One pass, in place: the bytes from
// read on are still those that arrived.
void UnstuffFrom(QByteArray &text, qsizetype firstDot)
{
    char *data = text.data();
    const qsizetype size = text.size();
    qsizetype read = firstDot;
    qsizetype write = firstDot;
    while (read < size) {
        if (data[read] == '.')
            ++read;
        // The next CR LF; a line feed right at read follows the removed "."
        // or a line feed, never a CR.
        qsizetype lineEnd = size;
        for (qsizetype from = read; from < size;) {
            const void *found = std::memchr(data + from, '\n', static_cast<std::size_t>(size - from));
            if (!found)
                break;
            const qsizetype lineFeed = static_cast<const char *>(found) - data;
            from = lineFeed + 1;
            if (lineFeed > read && data[lineFeed - 1] == '\r') {
                lineEnd = lineFeed + 1;
                break;
            }
        }
        std::memmove(data + write, data + read, static_cast<std::size_t>(lineEnd - read));
        write += lineEnd - read;
        read = lineEnd;
    }
    text.truncate(write);
}

} // namespace

bool CPop3ReplyReader::ParseCount(QByteArrayView line, std::int32_t &count)
{
    if (line.size() < 5)
        return false;
    qsizetype end = 4;
    while (end < line.size() && line[end] != ' ' && line[end] != '\r' && line[end] != '\n')
        ++end;
    const QByteArrayView digits = line.sliced(4, end - 4);
    if (digits.isEmpty())
        return false;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            return false;
    }
    count = static_cast<std::int32_t>(value);
    return true;
}

void CPop3ReplyReader::Append(QByteArray data)
{
    if (mBuffer.isEmpty()) {
        mBuffer = std::move(data);
        return;
    }
    // Grow the buffer in place, doubling: QByteArray::append makes a new
    // block and copies into it, so that a message near the size limit would
    // briefly take twice the limit.
    const qsizetype needed = mBuffer.size() + data.size();
    if (needed > mBuffer.capacity())
        mBuffer.reserve(std::max(needed, 2 * mBuffer.capacity()));
    mBuffer.append(data);
}

void CPop3ReplyReader::Clear()
{
    mBuffer.clear();
    mScanFrom = 0;
    mTextStart = -1;
    mFirstStuffedDot = -1;
}

CPop3ReplyReader::ReadResult CPop3ReplyReader::TakeStatusLine(QByteArray &line)
{
    const qsizetype lineFeed = mBuffer.indexOf('\n', mScanFrom);
    if (lineFeed < 0) {
        mScanFrom = mBuffer.size();
        return mBuffer.size() > kMaxLineBytes ? ReadResult::LineTooLong : ReadResult::NeedMore;
    }
    line = mBuffer.first(lineFeed + 1);
    mBuffer.remove(0, lineFeed + 1);
    mScanFrom = 0;
    return ReadResult::Complete;
}

CPop3ReplyReader::ReadResult CPop3ReplyReader::TakeMultiLine(QByteArray &statusLine, QByteArray &text)
{
    if (mTextStart < 0) {
        const qsizetype lineFeed = mBuffer.indexOf('\n', mScanFrom);
        if (lineFeed < 0) {
            mScanFrom = mBuffer.size();
            return mBuffer.size() > kMaxLineBytes ? ReadResult::LineTooLong : ReadResult::NeedMore;
        }
        if (!mBuffer.startsWith('+')) {
            // An error reply has no text to follow.
            mScanFrom = 0;
            text.clear();
            return TakeStatusLine(statusLine);
        }
        mTextStart = lineFeed + 1;
        // The status line's own line feed may begin the terminator of an
        // empty message, or a first line that begins with ".".
        mScanFrom = lineFeed;
        mFirstStuffedDot = -1;
        // Servers announce the message's size ("+OK 1234 octets"): room for
        // it at once spares the buffer its moves as it grows. A little more
        // is kept for stuffed dots and the terminator; the limit bounds it.
        std::int32_t announced = 0;
        if (ParseCount(QByteArrayView(mBuffer).first(lineFeed + 1), announced) && announced > 0) {
            const qsizetype octets = announced; // the sum below does not fit 32 bits
            const qsizetype room = std::min<qsizetype>(octets + octets / 32 + 64, mMaxMessageBytes);
            if (mTextStart + room > mBuffer.capacity())
                mBuffer.reserve(mTextStart + room);
        }
    }

    // Only what arrived since the last look is searched: linear in the size
    // of the message, however it is split.
    // The text is judged without the "." CR LF that may follow it, so that
    // a text at the limit passes however the terminator is split.
    const qsizetype terminator = FindTerminator();
    if (terminator < 0) {
        return mBuffer.size() - mTextStart > mMaxMessageBytes + kTerminatorLength - 1 ? ReadResult::TooLarge
                                                                                     : ReadResult::NeedMore;
    }
    if (terminator + 1 - mTextStart > mMaxMessageBytes)
        return ReadResult::TooLarge;

    // Bytes after the terminator belong to whatever the server says next.
    // Whichever is smaller is copied: the rest, when the response takes the
    // buffer; else the response, and the rest stays where it is (a removal
    // at the front moves no bytes). So a batch of pipelined replies that
    // arrives at once is taken in time linear in its size.
    const qsizetype next = terminator + kTerminatorLength;
    QByteArray response;
    if (mBuffer.size() - next > terminator + 1) {
        response = mBuffer.first(terminator + 1);
        mBuffer.remove(0, next);
    } else {
        response = std::move(mBuffer);
        mBuffer = response.sliced(next);
        response.truncate(terminator + 1);
    }
    const qsizetype textStart = std::min(mTextStart, response.size());
    const qsizetype firstDot = mFirstStuffedDot;
    mTextStart = -1;
    mFirstStuffedDot = -1;
    mScanFrom = 0;

    statusLine = response.first(textStart);
    if (firstDot >= 0)
        UnstuffFrom(response, firstDot);
    // A small text is copied into a block of its own size: it may be kept
    // for the whole session, and a mailbox may hold a great many.
    constexpr qsizetype kSmallText = 4096;
    if (response.size() - textStart <= kSmallText) {
        text = response.sliced(textStart);
        text.squeeze();
        return ReadResult::Complete;
    }
    // A buffer grown in steps may hold much more room than the text needs.
    if (response.capacity() - response.size() > std::max<qsizetype>(4096, response.size() / 8))
        response.squeeze();
    response.remove(0, textStart); // the status line; cheap at the front
    text = std::move(response);
    return ReadResult::Complete;
}

qsizetype CPop3ReplyReader::FindTerminator()
{
    const char *data = mBuffer.constData();
    const qsizetype size = mBuffer.size();
    qsizetype at = mScanFrom;
    while (at < size) {
        const void *found = std::memchr(data + at, '\n', static_cast<std::size_t>(size - at));
        if (!found)
            break;
        const qsizetype lineFeed = static_cast<const char *>(found) - data;
        at = lineFeed + 1;
        if (!EndsLine(data, lineFeed, mTextStart))
            continue; // a bare LF inside a line
        if (lineFeed + 1 < size && data[lineFeed + 1] != '.')
            continue;
        if (lineFeed + kTerminatorLength > size) {
            // What follows this line feed has not all arrived: look again from here.
            mScanFrom = lineFeed;
            return -1;
        }
        if (data[lineFeed + 2] == '\r' && data[lineFeed + 3] == '\n')
            return lineFeed;
        if (mFirstStuffedDot < 0)
            mFirstStuffedDot = lineFeed + 1;
    }
    mScanFrom = size;
    return -1;
}
