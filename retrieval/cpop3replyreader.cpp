#include "retrieval/cpop3replyreader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// The terminating line of a multi-line response, with the line feed before it.
constexpr qsizetype kTerminatorLength = 4; // LF "." CR LF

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
    if (mBuffer.isEmpty())
        mBuffer = std::move(data);
    else
        mBuffer.append(data);
}

void CPop3ReplyReader::Clear()
{
    mBuffer.clear();
    mScanFrom = 0;
    mInResponse = false;
    mStatusLine.clear();
    mText = QByteArray();
    mWireTextBytes = 0;
    mAtLineStart = false;
    mExpectedNext = QByteArray();
    mExpected = QByteArray();
    mMatched = 0;
    mTally.Clear();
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
    if (!mInResponse) {
        const qsizetype lineFeed = mBuffer.indexOf('\n', mScanFrom);
        if (lineFeed < 0) {
            mScanFrom = mBuffer.size();
            return mBuffer.size() > kMaxLineBytes ? ReadResult::LineTooLong : ReadResult::NeedMore;
        }
        if (!mBuffer.startsWith('+')) {
            // An error reply has no text to follow.
            mScanFrom = 0;
            text.clear();
            mLastFacts = CUtf8Facts();
            mExpectedNext = QByteArray();
            return TakeStatusLine(statusLine);
        }
        mStatusLine = mBuffer.first(lineFeed + 1);
        mBuffer.remove(0, lineFeed + 1);
        mScanFrom = 0;
        mInResponse = true;
        // The status line's own line feed, even a bare one, begins the
        // text's first line: it may begin the terminator of an empty
        // message, or a first line that begins with ".".
        mAtLineStart = true;
        mWireTextBytes = 0;
        mLastTextByte = 0;
        mText = QByteArray();
        mTally.Clear();
        mExpected = std::exchange(mExpectedNext, QByteArray());
        mMatched = 0;
        // Servers announce the message's size ("+OK 1234 octets"): room for
        // it at once spares the text its moves as it grows. A little more
        // is kept in case the count is short; the limit bounds it, and so
        // does kMaxAnnouncedRoom, since any server can announce a gigabyte
        // and send a hundred bytes.
        std::int32_t announced = 0;
        mAnnouncedRoom = 0;
        if (ParseCount(mStatusLine, announced) && announced > 0) {
            const qsizetype octets = announced; // the sum below does not fit 32 bits
            mAnnouncedRoom = std::min({octets + octets / 32 + 64, mMaxMessageBytes, kMaxAnnouncedRoom});
        }
        // A text compared with the expected one takes no room unless it differs.
        if (mExpected.isNull())
            mText.reserve(mAnnouncedRoom);
    }

    // The text is judged without the "." CR LF that may follow it, so that
    // a text at the limit passes however the terminator is split.
    if (!TakeText()) {
        return mWireTextBytes + mBuffer.size() > mMaxMessageBytes + kTerminatorLength - 1 ? ReadResult::TooLarge
                                                                                          : ReadResult::NeedMore;
    }
    if (mWireTextBytes > mMaxMessageBytes)
        return ReadResult::TooLarge;

    statusLine = std::move(mStatusLine);
    mStatusLine = QByteArray();
    mLastFacts = mTally.Facts();
    mTally.Clear();
    mInResponse = false;
    if (!mExpected.isNull()) {
        // Every byte that came matched: the text is the expected one, or
        // the start of it.
        text = mMatched == mExpected.size() ? std::move(mExpected) : mExpected.first(mMatched);
        mExpected = QByteArray();
        mMatched = 0;
        return ReadResult::Complete;
    }
    // A small text is held in a block of its own size: it may be kept for
    // the whole session, and a mailbox may hold a great many. A large one
    // is cut down only when much of its room is unused; the block shrinks
    // where it is.
    constexpr qsizetype kSmallText = 4096;
    if (mText.size() <= kSmallText
        || mText.capacity() - mText.size() > std::max<qsizetype>(kSmallText, mText.size() / 8))
        mText.squeeze();
    text = std::move(mText);
    mText = QByteArray();
    return ReadResult::Complete;
}

void CPop3ReplyReader::AppendText(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    mTally.Add(bytes);
    mLastTextByte = bytes.back();
    if (!mExpected.isNull()) {
        if (bytes.size() <= mExpected.size() - mMatched
            && std::memcmp(mExpected.constData() + mMatched, bytes.data(), static_cast<std::size_t>(bytes.size()))
                   == 0) {
            mMatched += bytes.size();
            return;
        }
        // The text differs: what matched goes into a text of its own.
        const QByteArray expected = std::exchange(mExpected, QByteArray());
        mText.reserve(std::max(mAnnouncedRoom, mMatched + bytes.size()));
        GrowText(QByteArrayView(expected).first(mMatched));
        mMatched = 0;
    }
    GrowText(bytes);
}

void CPop3ReplyReader::GrowText(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // The block is only extended at its end and never shared while the
    // text grows, so that growing it moves the block as a whole (realloc)
    // instead of copying it into a new one beside the old, doubling so that
    // a text that keeps coming is moved seldom.
    const qsizetype needed = mText.size() + bytes.size();
    if (needed > mText.capacity())
        mText.reserve(std::max(needed, std::min(2 * mText.capacity(), mMaxMessageBytes + kTerminatorLength)));
    mText.append(bytes);
}

bool CPop3ReplyReader::TakeText()
{
    const char *data = mBuffer.constData();
    const qsizetype size = mBuffer.size();
    // The next byte to decide on, and the first one not yet in the text.
    qsizetype at = 0;
    qsizetype runStart = 0;
    bool ended = false;
    while (at < size) {
        if (mAtLineStart) {
            if (data[at] == '.') {
                // ". CR LF" ends the text; any other "." that begins a line
                // is a stuffed one, removed (RFC 1939 section 3).
                if (at + 1 == size || (data[at + 1] == '\r' && at + 2 == size))
                    break; // which it is has not all come yet
                AppendText(QByteArrayView(data + runStart, at - runStart));
                mWireTextBytes += at - runStart;
                if (data[at + 1] == '\r' && data[at + 2] == '\n') {
                    at += kTerminatorLength - 1;
                    runStart = at;
                    ended = true;
                    break;
                }
                ++mWireTextBytes; // the stuffed dot
                runStart = ++at;
            }
            mAtLineStart = false;
        }
        // A line begins after CR LF only: a bare LF is text.
        const void *found = std::memchr(data + at, '\n', static_cast<std::size_t>(size - at));
        if (!found) {
            at = size;
            break;
        }
        const qsizetype lineFeed = static_cast<const char *>(found) - data;
        // The byte before the line feed is still among the bytes that came
        // unless it went into the text on an earlier call.
        mAtLineStart = lineFeed > runStart ? data[lineFeed - 1] == '\r' : mLastTextByte == '\r';
        at = lineFeed + 1;
    }
    if (!ended) {
        AppendText(QByteArrayView(data + runStart, at - runStart));
        mWireTextBytes += at - runStart;
    }
    // Its block stays for the next piece (CTcpClient::ReadInto reads into it).
    if (at == size)
        mBuffer.truncate(0);
    else
        mBuffer.remove(0, at);
    return ended;
}
