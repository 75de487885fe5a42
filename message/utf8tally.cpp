#include "message/utf8tally.h"

#include <algorithm>
#include <cstring>

namespace {

// How many bytes the sequence that byte begins takes; 1 for ASCII and for
// a byte that begins no sequence (the check then finds it wrong).
qsizetype SequenceLength(unsigned char byte)
{
    if (byte >= 0xF0 && byte <= 0xF7)
        return 4;
    if (byte >= 0xE0 && byte <= 0xEF)
        return 3;
    if (byte >= 0xC0 && byte <= 0xDF)
        return 2;
    return 1;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// UTF-16 code units that valid UTF-8 bytes decode to: one per sequence, two
// for a four-byte sequence.
qsizetype Utf16Length(QByteArrayView utf8)
{
    const char *data = utf8.data();
    const qsizetype size = utf8.size();
    // Each byte counts on its own, so the text may be cut anywhere.
    auto count = [data](qsizetype from, qsizetype to) {
        qsizetype units = 0;
        for (qsizetype at = from; at < to; ++at) {
            const auto byte = static_cast<unsigned char>(data[at]);
            units += !IsContinuation(byte);
            units += byte >= 0xF0;
        }
        return units;
    };
    // Mail is mostly ASCII: eight bytes of it at a time are eight units.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    qsizetype units = 0;
    qsizetype at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, sizeof word);
        units += (word & kHighBits) ? count(at, at + 8) : 8;
    }
    return units + count(at, size);
}

} // namespace

void CUtf8Tally::Take(QByteArrayView whole)
{
    mValid = mValid && whole.isValidUtf8();
    if (mValid)
        mUnits += Utf16Length(whole);
}

void CUtf8Tally::Add(QByteArrayView bytes)
{
    if (!mValid || bytes.isEmpty())
        return;
    if (mHeldCount > 0) {
        // The held sequence first, made whole from the start of this piece.
        const qsizetype needed = SequenceLength(static_cast<unsigned char>(mHeld[0])) - mHeldCount;
        const qsizetype taken = std::min(needed, bytes.size());
        std::memcpy(mHeld.data() + mHeldCount, bytes.data(), static_cast<std::size_t>(taken));
        mHeldCount += taken;
        bytes = bytes.sliced(taken);
        if (taken < needed)
            return;
        Take(QByteArrayView(mHeld.data(), mHeldCount));
        mHeldCount = 0;
    }
    // Where the last sequence that has all its bytes here ends: a sequence
    // begun in the last three bytes may go on in the next piece.
    qsizetype end = bytes.size();
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, bytes.size()); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (IsContinuation(byte))
            continue;
        if (SequenceLength(byte) > back)
            end = bytes.size() - back;
        break;
    }
    Take(bytes.first(end));
    mHeldCount = bytes.size() - end;
    std::memcpy(mHeld.data(), bytes.data() + end, static_cast<std::size_t>(mHeldCount));
}

CUtf8Facts CUtf8Tally::Facts() const
{
    const bool valid = mValid && mHeldCount == 0;
    return {valid, valid ? mUnits : 0};
}

CUtf8Facts CUtf8Tally::Of(QByteArrayView bytes)
{
    CUtf8Tally tally;
    tally.Add(bytes);
    return tally.Facts();
}
