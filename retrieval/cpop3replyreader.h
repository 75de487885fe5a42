#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// Frames the replies of a POP3 server (RFC 1939 section 3) out of the bytes
// as they arrive, in pieces of any size: whole status lines, and whole
// multi-line responses with their status line, terminator and stuffed dots
// removed.
//
// A status line ends with its line feed (CR LF, or LF alone from a lax
// server). A multi-line response ends only with CR LF "." CR LF; the line
// break that ends its status line may begin that terminator (an empty
// message). A line begins after CR LF: a bare LF inside a line neither ends
// the response nor begins a line whose leading "." is removed.
//
// Each byte is looked at a bounded number of times however the response is
// split, and the buffer grows in place, so that the memory a message takes
// stays close to its size and never much above the limit.
//
// Failures are reported as a ReadResult; the reader keeps its bytes until
// Clear().
class CPop3ReplyReader
{
public:
    enum class ReadResult {
        Complete,    // a whole status line or response was taken
        NeedMore,    // it has not all arrived yet
        LineTooLong, // a status line longer than kMaxLineBytes has no end
        TooLarge,    // a response's text is beyond the message limit
    };

    // A one-line reply is at most 512 octets; a line far longer than that
    // with no end is not a reply.
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    // A single message larger than this is refused: far above any real
    // mail, low enough that a server that never ends a message cannot take
    // all memory.
    static constexpr qsizetype kMaxMessageBytes = qsizetype(1) << 30;

    void SetMaxMessageBytes(qsizetype bytes) { mMaxMessageBytes = bytes; }
    [[nodiscard]] qsizetype MaxMessageBytes() const { return mMaxMessageBytes; }

    // Adds bytes that arrived.
    void Append(QByteArray data);

    // Takes one status line, with its line break, into line.
    [[nodiscard]] ReadResult TakeStatusLine(QByteArray &line);

    // Takes one multi-line response: its status line, with its line break,
    // into statusLine, and its text into text. A status line that does not
    // begin with "+" is a one-line error reply: Complete with an empty text.
    // Bytes after the terminator stay for the next reply.
    [[nodiscard]] ReadResult TakeMultiLine(QByteArray &statusLine, QByteArray &text);

    // Drops every byte held and any response half taken.
    void Clear();

    [[nodiscard]] bool IsEmpty() const { return mBuffer.isEmpty(); }

    // A count in a reply (the STAT count, the size a RETR reply announces):
    // the digits after "+OK " up to the next space or the end of the line.
    // False for anything that is not a number that fits.
    [[nodiscard]] static bool ParseCount(QByteArrayView line, std::int32_t &count);

private:
    // Where the terminator's line feed is, or -1 when it has not come yet.
    [[nodiscard]] qsizetype FindTerminator();

    QByteArray mBuffer;
    qsizetype mMaxMessageBytes = kMaxMessageBytes;
    // Where the next search for a line end or the terminator may begin.
    qsizetype mScanFrom = 0;
    // In a multi-line response: where its text begins, once the status line
    // is whole; -1 before.
    qsizetype mTextStart = -1;
    // In a multi-line response: the first "." that begins a line; -1 while
    // there is none.
    qsizetype mFirstStuffedDot = -1;
};
