#pragma once

#include "message/messagetext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

// The large buffers a superseded reading let go of, kept for whoever asked
// for it to free when it suits them: freeing hundreds of megabytes takes
// tens of milliseconds, which the next, newer text need not wait for.
class CReadingLeftovers
{
public:
    void Keep(QString &&text) { mTexts.push_back(std::move(text)); }
    void Keep(QByteArray &&bytes) { mBytes.push_back(std::move(bytes)); }
    [[nodiscard]] bool IsEmpty() const { return mTexts.empty() && mBytes.empty(); }
    void Clear()
    {
        mTexts.clear();
        mBytes.clear();
    }

private:
    std::vector<QString> mTexts;
    std::vector<QByteArray> mBytes;
};

// When the making of a readable text stops before its end: once the one who
// asked for it no longer wants it (a newer request superseded it), or once
// it holds more than the most that will be shown of it (maxChars).
//
// CReadableMessage::Body and the converters it calls (charsets, HTML,
// format=flowed) look at it between slices of their work, each slice a
// bounded amount of it (some thousands of characters or lines), and end
// early when it is due: the text then ends wherever they were. A text made
// up to a bound holds more than maxChars characters when anything was left
// out; one that holds at most maxChars is whole. A superseded text is
// whatever was made by then, and is to be dropped.
//
// A default CReadingStop never stops: the whole text is made.
class CReadingStop
{
public:
    // Characters or lines a converter goes through between two looks.
    static constexpr qsizetype kSlice = qsizetype(1) << 14;
    static constexpr qsizetype kNoBound = std::numeric_limits<qsizetype>::max();

    CReadingStop() = default;
    // superseded is called between slices, on the thread that reads; it must
    // be cheap (an atomic load) and may be empty.
    // leftovers, if given, must outlive every copy of the stop and is used
    // on the thread that reads.
    CReadingStop(std::function<bool()> superseded, qsizetype maxChars, CReadingLeftovers *leftovers = nullptr)
        : mSuperseded(std::move(superseded)), mMaxChars(maxChars), mLeftovers(leftovers)
    {
    }

    // Whether a converter whose text holds made characters stops now.
    [[nodiscard]] bool Due(qsizetype made) const { return made > mMaxChars || Superseded(); }
    [[nodiscard]] bool Superseded() const { return mSuperseded && mSuperseded(); }
    [[nodiscard]] qsizetype MaxChars() const { return mMaxChars; }
    // Lets go of a large buffer of the reading: once superseded, into the
    // leftovers (if there are any), to be freed later; otherwise it stays
    // with the caller, who frees it as ever.
    template<typename Buffer>
    void LeaveIfSuperseded(Buffer &buffer) const
    {
        if (mLeftovers && Superseded())
            mLeftovers->Keep(std::move(buffer));
    }
    // The stop of a text that goes after made characters of the whole: the
    // same request, with the room that is left.
    [[nodiscard]] CReadingStop After(qsizetype made) const
    {
        CReadingStop rest = *this;
        if (mMaxChars != kNoBound)
            rest.mMaxChars = std::max<qsizetype>(0, mMaxChars - made);
        return rest;
    }
    // The same request with no bound: for the source a text is converted
    // from, which may hold far more than its text.
    [[nodiscard]] CReadingStop WithoutBound() const
    {
        CReadingStop rest = *this;
        rest.mMaxChars = kNoBound;
        return rest;
    }

private:
    std::function<bool()> mSuperseded;
    qsizetype mMaxChars = kNoBound;
    CReadingLeftovers *mLeftovers = nullptr;
};

// decode (QString(QByteArrayView)) of bytes, a slice of about kSliceBytes
// at a time, each slice ending after an LF (a longer line is one slice),
// until stop is due: for a decoding that reads bytes line by line, so that
// the slices read as the whole would. Such a decoding makes at most one
// character of a byte; a line longer than the room the bound leaves is cut
// after room + 1 bytes, or after the UTF-8 sequence that holds the last of
// them (a sequence cut would read as other characters), and its rest, if
// the bound still leaves room, read as a line of its own.
inline constexpr qsizetype kSliceBytes = qsizetype(1) << 20;
template<typename Decode>
[[nodiscard]] QString DecodeByLineSlices(QByteArrayView bytes, const CReadingStop &stop, Decode &&decode)
{
    const bool bounded = stop.MaxChars() != CReadingStop::kNoBound;
    QString text;
    text.reserve(bounded ? std::min(bytes.size(), stop.MaxChars() + 1) : bytes.size());
    qsizetype from = 0;
    while (from < bytes.size() && !stop.Due(text.size())) {
        qsizetype end = std::min(bytes.size(), from + kSliceBytes);
        if (end < bytes.size()) {
            const qsizetype lineFeed = bytes.indexOf('\n', end - 1);
            end = lineFeed < 0 ? bytes.size() : lineFeed + 1;
        }
        if (bounded) {
            const qsizetype room = stop.MaxChars() - text.size() + 1;
            if (end - from > room) {
                end = Utf8SliceEnd(bytes, from, room);
                for (const qsizetype cut = end; end < bytes.size() && end - cut < 3
                                                && (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80;)
                    ++end;
            }
        }
        text += decode(bytes.sliced(from, end - from));
        from = end;
    }
    return text;
}
