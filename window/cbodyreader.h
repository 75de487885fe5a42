#pragma once

#include "message/cmessage.h"
#include "reading/readingstop.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Makes the text the body box shows of a message on a thread of its own, so
// that the window never waits for it: the readable text
// (CReadableMessage::Body) or the source, the whole message as retrieved
// (MessageText: its header block, the empty line, its body).
//
// One request at a time: a request supersedes the one before it. A request
// still waiting is dropped; the one being made stops at its next slice (the
// source is decoded a slice at a time, and CReadableMessage::Body looks at
// a CReadingStop between its slices) and its result is dropped. So a
// request waits behind at most a slice of a stale one. Either text is made
// only up to the most that the box shows of it (kMaxShownChars), so that
// what is made never holds much more than what is shown. Results come, on the thread the reader
// lives in, through the callback given, each with its ticket; only the
// newest request's result ever comes.
//
// A message is never changed once it is held (CMessages), so the worker
// reads it while the window does; it keeps the message's shared pointer
// until it is done with it.
//
// GMime is used by the reading layer on this one worker thread and, for
// header fields, on the window's thread. GMime 3.2's reference ("How do I
// use GMime with threads?", Frequently Asked Questions) says that objects
// subclassing GObject are not thread-safe and need locking only when the
// same object is used from several threads. Each reading makes, uses and
// drops GMime objects of its own, and the parser options shared by all of
// them are made once (under the C++ static initialisation, which is
// thread-safe, together with g_mime_init) and only read after that.
//
// The destructor supersedes what is being made and waits for the thread to
// end: nothing of the reader outlives it.
class CBodyReader final
{
public:
    enum class Kind : std::uint8_t { Readable, Source };
    using Ticket = std::uint64_t;
    using ResultCallback = std::function<void(Ticket ticket, QString text)>;

    // The source is decoded in slices of this many bytes, checking between
    // them whether the request has been superseded.
    static constexpr qsizetype kSliceBytes = qsizetype(1) << 20;

    // Results are delivered by a queued call on receiver (not null), which
    // must outlive the reader.
    CBodyReader(QObject *receiver, ResultCallback onResult);
    ~CBodyReader();
    CBodyReader(const CBodyReader &) = delete;
    CBodyReader &operator=(const CBodyReader &) = delete;

    // Asks for the text of message (not null); its result comes with the
    // ticket returned.
    Ticket Request(CMessagePtr message, Kind kind);
    // Supersedes the request waiting or being made, as a newer one would:
    // no result comes of it.
    void Cancel();
    // Runs release on the worker thread, before the next request: what it
    // lets go of (a text of a gigabyte) takes the kernel tenths of a second
    // to take back, which the window then does not wait for. Only what no
    // object of another thread refers to may be let go of here. What is still to run when the reader goes is
    // run by its destructor.
    void Discard(std::function<void()> release);

    // The box shows at most this many characters of a text. Its document
    // holds what it shows in one block of memory, which the window's thread
    // must free when the box lets go of it: a few tens of milliseconds for
    // this much, a tenth of a second and more past it.
    static constexpr qsizetype kMaxShownChars = qsizetype(3) << 25;

    // text as the box shows it: whole when it has at most maxChars
    // characters; else its first lines up to maxChars (cut at a line break
    // near the bound where there is one, never inside a surrogate pair),
    // then a line that says how much of it is shown: of total characters,
    // where that is known (not negative), for a text that was made only up
    // to the bound. The message itself is not touched.
    [[nodiscard]] static QString ShownText(QString text, qsizetype maxChars = kMaxShownChars, qsizetype total = -1);

    // The whole message as retrieved, decoded as CMessage decodes its bytes
    // (MessageText), a slice at a time; an empty optional when
    // superseded() says so between two slices. Of a message of more than
    // maxChars characters, only what ShownText shows of it is made.
    [[nodiscard]] static std::optional<QString> SourceText(const CMessage &message,
                                                           const std::function<bool()> &superseded,
                                                           qsizetype maxChars = CReadingStop::kNoBound);

private:
    struct Job {
        Ticket ticket = 0;
        CMessagePtr message;
        Kind kind = Kind::Readable;
    };
    void Run();

    // A message this large is read only once a superseded reading's
    // leftovers are freed, so that two large readings never hold their
    // memory at once.
    static constexpr qsizetype kSmallMessageBytes = qsizetype(16) << 20;

    QObject *mReceiver;
    ResultCallback mOnResult;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::optional<Job> mWaiting;
    std::vector<std::function<void()>> mDiscards;
    bool mStopping = false;
    // The newest ticket handed out; a job whose ticket is older is stale.
    std::atomic<Ticket> mNewest{0};
    std::thread mThread;
};
