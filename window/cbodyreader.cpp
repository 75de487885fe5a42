#include "window/cbodyreader.h"

#include "reading/creadablemessage.h"
#include "message/messagetext.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;

CBodyReader::CBodyReader(QObject *receiver, ResultCallback onResult)
    : mReceiver(receiver), mOnResult(std::move(onResult))
{
    Q_ASSERT(mReceiver);
    mThread = std::thread([this] { Run(); });
}

CBodyReader::~CBodyReader()
{
    {
        const std::lock_guard lock(mMutex);
        mStopping = true;
        mWaiting.reset();
        ++mNewest;
    }
    mWake.notify_all();
    mThread.join();
    for (const std::function<void()> &release : mDiscards)
        release();
}

CBodyReader::Ticket CBodyReader::Request(CMessagePtr message, Kind kind)
{
    Q_ASSERT(message);
    Ticket ticket = 0;
    {
        const std::lock_guard lock(mMutex);
        ticket = ++mNewest;
        mWaiting = Job{ticket, std::move(message), kind};
    }
    mWake.notify_all();
    return ticket;
}

void CBodyReader::Cancel()
{
    const std::lock_guard lock(mMutex);
    mWaiting.reset();
    ++mNewest;
}

void CBodyReader::Discard(std::function<void()> release)
{
    {
        const std::lock_guard lock(mMutex);
        mDiscards.push_back(std::move(release));
    }
    mWake.notify_all();
}

std::optional<QString> CBodyReader::SourceText(const CMessage &message, const std::function<bool()> &superseded,
                                               qsizetype maxChars)
{
    const QByteArray bytes = message.RawBytes();
    // CMessage reads its text as UTF-8 when all its bytes are UTF-8, else
    // as Latin-1. Slices that end before a byte that starts a character are
    // all valid exactly when the whole is. The length of the text counts
    // the bytes that start a character, and once more those that start a
    // character past U+FFFF (two UTF-16 units).
    bool utf8 = true;
    qsizetype utf8Chars = 0;
    for (qsizetype from = 0; from < bytes.size() && utf8;) {
        if (superseded())
            return std::nullopt;
        const qsizetype end = Utf8SliceEnd(bytes, from, kSliceBytes);
        const QByteArrayView slice = QByteArrayView(bytes).sliced(from, end - from);
        utf8 = slice.isValidUtf8();
        for (const char byte : slice) {
            const auto b = static_cast<unsigned char>(byte);
            utf8Chars += ((b & 0xc0) != 0x80) + (b >= 0xf0);
        }
        from = end;
    }
    const qsizetype total = utf8 ? utf8Chars : bytes.size();
    const qsizetype made = std::min(total, maxChars == CReadingStop::kNoBound ? total : maxChars + 1);
    QString text;
    text.reserve(made);
    for (qsizetype from = 0; from < bytes.size() && text.size() < made;) {
        if (superseded())
            return std::nullopt;
        // As many bytes as characters are still wanted (they make no more
        // characters than that), and never part of a character: the slice
        // of the last few, of several bytes each, ends after the last one.
        const qsizetype want = std::min(kSliceBytes, made - text.size());
        qsizetype end = std::min(bytes.size(), from + want);
        if (utf8) {
            end = Utf8SliceEnd(bytes, from, want);
            while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80)
                ++end;
        }
        text += DecodeMessageBytesAs(QByteArrayView(bytes).sliced(from, end - from), utf8);
        from = end;
    }
    if (made < total)
        return ShownText(std::move(text), maxChars, total);
    return text;
}

QString CBodyReader::ShownText(QString text, qsizetype maxChars, qsizetype total)
{
    if (text.size() <= maxChars)
        return text;
    // A line break in the last stretch before the bound ends the text shown
    // there; a line longer than that is cut at the bound itself.
    constexpr qsizetype kLookBack = 4096;
    qsizetype cut = maxChars;
    const qsizetype lineFeed = QStringView(text).first(maxChars).lastIndexOf(u'\n');
    if (lineFeed >= 0 && maxChars - (lineFeed + 1) <= kLookBack)
        cut = lineFeed + 1;
    else if (text[cut - 1].isHighSurrogate())
        --cut;
    const QString note = total >= 0 ? u"\r\n[The box shows the first %1 of the %2 characters of this text; the message "
                                      "itself is kept whole.]\r\n"_s.arg(QString::number(cut), QString::number(total))
                                    : u"\r\n[The box shows the first %1 characters of this text; the message itself is "
                                      "kept whole.]\r\n"_s.arg(QString::number(cut));
    text.truncate(cut);
    text += note;
    // The rest of the block goes here, on the worker, not with the text
    // later on the window's thread.
    text.squeeze();
    return text;
}

void CBodyReader::Run()
{
    // What a superseded reading let go of (its source, its text so far),
    // freed once the thread has nothing else to do, or before a large
    // message is read: a click away from a large text then waits for no
    // free.
    CReadingLeftovers leftovers;
    for (;;) {
        Job job;
        std::vector<std::function<void()>> discards;
        bool freeLeftovers = false;
        {
            std::unique_lock lock(mMutex);
            mWake.wait(lock, [this, &leftovers] {
                return mStopping || mWaiting.has_value() || !mDiscards.empty() || !leftovers.IsEmpty();
            });
            if (mStopping)
                return;
            // What was let go of goes first, before the next text is made,
            // so that its memory is back before the next text needs as
            // much.
            if (!mDiscards.empty()) {
                discards.swap(mDiscards);
            } else if (!mWaiting || (!leftovers.IsEmpty() && mWaiting->message->HeldBytes() > kSmallMessageBytes)) {
                freeLeftovers = true;
            } else {
                job = std::move(*mWaiting);
                mWaiting.reset();
            }
        }
        if (!discards.empty()) {
            for (const std::function<void()> &release : discards)
                release();
            continue;
        }
        if (freeLeftovers) {
            leftovers.Clear();
            continue;
        }
        const auto superseded = [this, &job] { return mNewest.load() != job.ticket; };
        std::optional<QString> text;
        switch (job.kind) {
        case Kind::Readable: {
            QString made = CReadableMessage(*job.message).Body(CReadingStop(superseded, kMaxShownChars, &leftovers));
            // Made up to the bound, so its length past it is not known; a
            // superseded text is not cut to be shown.
            if (superseded())
                leftovers.Keep(std::move(made));
            else
                text = ShownText(std::move(made));
            break;
        }
        case Kind::Source:
            text = SourceText(*job.message, superseded, kMaxShownChars);
            break;
        }
        job.message.reset();
        const std::lock_guard lock(mMutex);
        // Posted under the lock: once the destructor has taken it, nothing
        // more is posted, and what was posted before goes with the receiver.
        if (!text || mStopping || superseded()) {
            if (text)
                leftovers.Keep(std::move(*text));
            continue;
        }
        QMetaObject::invokeMethod(
            mReceiver,
            [callback = mOnResult, ticket = job.ticket, shown = std::move(*text)]() mutable {
                callback(ticket, std::move(shown));
            },
            Qt::QueuedConnection);
    }
}
