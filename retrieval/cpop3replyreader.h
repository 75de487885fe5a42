#pragma once

#include "message/utf8tally.h"
#include "retrieval/ctcpclient.h"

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
// A response's text is unstuffed and checked as UTF-8 as its bytes arrive:
// each call does work in proportion to the bytes added since the last, and
// the call that finds the terminator has only those left to do, however
// large the text. The text grows in a block of its own that is only ever
// extended at its end, so that it grows in place and the memory a message
// takes stays close to its size and never much above the limit.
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
    // The most room the size a RETR reply announces sets aside before its
    // text has come: the size is a hint, and a text beyond it grows.
    static constexpr qsizetype kMaxAnnouncedRoom = qsizetype(16) << 20;

    void SetMaxMessageBytes(qsizetype bytes) { mMaxMessageBytes = bytes; }
    [[nodiscard]] qsizetype MaxMessageBytes() const { return mMaxMessageBytes; }

    // Adds bytes that arrived.
    void Append(QByteArray data);
    // Adds what client has received, read into the reader's own buffer,
    // whose block stays for the next read.
    void Append(CTcpClient &client) { client.ReadInto(mBuffer); }

    // Takes one status line, with its line break, into line.
    [[nodiscard]] ReadResult TakeStatusLine(QByteArray &line);

    // Takes one multi-line response: its status line, with its line break,
    // into statusLine, and its text into text. A status line that does not
    // begin with "+" is a one-line error reply: Complete with an empty text.
    // Bytes after the terminator stay for the next reply.
    [[nodiscard]] ReadResult TakeMultiLine(QByteArray &statusLine, QByteArray &text);
    // What TakeMultiLine found of the text it last gave: CUtf8Tally::Of(text),
    // for CMessage::CreateFromBytes.
    [[nodiscard]] const CUtf8Facts &LastTextFacts() const { return mLastFacts; }

    // The text the next multi-line response is likely to have (that of a
    // message held from an earlier check). While the text that comes equals
    // it, the bytes are compared and not kept a second time; a text that
    // equals it all is given as expected itself, sharing its block. Holds
    // for the next response that begins, and goes with it.
    void ExpectText(QByteArray expected) { mExpectedNext = std::move(expected); }

    // Drops every byte held and any response half taken.
    void Clear();

    // The bytes that came and are not yet taken into a reply.
    [[nodiscard]] qsizetype Waiting() const { return mBuffer.size(); }

    // Whether no byte is held: none waiting, and no response half taken.
    [[nodiscard]] bool IsEmpty() const { return mBuffer.isEmpty() && !mInResponse; }

    // A count in a reply (the STAT count, the size a RETR reply announces):
    // the digits after "+OK " up to the next space or the end of the line.
    // False for anything that is not a number that fits.
    [[nodiscard]] static bool ParseCount(QByteArrayView line, std::int32_t &count);

private:
    // Takes the text's bytes from mBuffer up to the terminator or the end
    // of what has come: unstuffed into mText, looked at once. True when
    // the terminator was found; it and the bytes before it are gone from
    // mBuffer.
    [[nodiscard]] bool TakeText();
    // Adds unstuffed bytes to the text: compared with the expected text
    // while they match it, else into mText.
    void AppendText(QByteArrayView bytes);
    // Adds bytes to mText, growing it in place.
    void GrowText(QByteArrayView bytes);

    // Bytes that came and are not yet taken: a status line, the part of a
    // text not yet decided (at most the few bytes of a line's start), and
    // whatever follows a reply.
    QByteArray mBuffer;
    qsizetype mMaxMessageBytes = kMaxMessageBytes;
    // Where the next search for a status line's end may begin.
    qsizetype mScanFrom = 0;

    // A multi-line response whose status line is whole, and its text so far.
    bool mInResponse = false;
    QByteArray mStatusLine;
    QByteArray mText;
    // The octets of the text as they came, stuffed dots included: what the
    // limit is held to.
    qsizetype mWireTextBytes = 0;
    // The next byte begins a line of the text.
    bool mAtLineStart = false;
    // The text's last byte so far; 0 while it is empty.
    char mLastTextByte = 0;
    // The text expected for the next response, and for this one while
    // the first mMatched bytes of the text that came equal it (they are
    // not in mText then).
    QByteArray mExpectedNext;
    QByteArray mExpected;
    qsizetype mMatched = 0;
    // The room the status line's count asks for the text; 0 without one.
    qsizetype mAnnouncedRoom = 0;
    CUtf8Tally mTally;
    CUtf8Facts mLastFacts;
};
