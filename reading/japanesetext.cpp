#include "reading/japanesetext.h"

#include "reading/charsettext.h"
#include "reading/gmimeobjects.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

// A table of 94 x 94 cells (JIS X 0208, JIS X 0212), row by row; 0 where a
// cell has no character.
constexpr int kCells = 94;
using CJisTable = std::array<char16_t, std::size_t(kCells) * kCells>;

// The table as iconv reads charset: each cell's bytes (bytesOf writes them
// and gives their count) converted alone.
template<typename BytesOf>
CJisTable ReadTable(const char *charset, BytesOf bytesOf)
{
    CJisTable table{};
    const CIconvPtr converter = OpenToUtf8(charset);
    if (!converter)
        return table;
    for (int row = 0; row < kCells; ++row) {
        for (int cell = 0; cell < kCells; ++cell) {
            char in[4];
            std::size_t inLeft = bytesOf(row, cell, in);
            char *inAt = in;
            char out[8];
            char *outAt = out;
            std::size_t outLeft = sizeof out;
            iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
            if (iconv(converter.get(), &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) || inLeft)
                continue;
            const QString character = QString::fromUtf8(out, outAt - out);
            if (character.size() == 1)
                table[std::size_t(row) * kCells + std::size_t(cell)] = character[0].unicode();
        }
    }
    return table;
}

// JIS X 0208 as Windows reads it: CP932's characters at the Shift_JIS
// bytes of each cell (two rows to one lead byte).
const CJisTable &Jis0208()
{
    static const CJisTable table = ReadTable("CP932", [](int row, int cell, char *in) {
        in[0] = char(row / 2 + (row < 62 ? 0x81 : 0xc1));
        const int trail = row % 2 ? cell + 0x9f : cell + (cell < 63 ? 0x40 : 0x41);
        in[1] = char(trail);
        return std::size_t(2);
    });
    return table;
}

// JIS X 0212, as EUC-JP-MS reads it after its 0x8F.
const CJisTable &Jis0212()
{
    static const CJisTable table = ReadTable("EUC-JP-MS", [](int row, int cell, char *in) {
        in[0] = char(0x8f);
        in[1] = char(row + 0xa1);
        in[2] = char(cell + 0xa1);
        return std::size_t(3);
    });
    return table;
}

bool InRange(unsigned char byte, unsigned char first, unsigned char last)
{
    return byte >= first && byte <= last;
}

// The text being read: characters, bytes refused as Latin-1, and, past
// kMaxRefusedBytes of those, the rest read by DecodeLines; made until stop
// is due, looked at every CReadingStop::kSlice bytes.
class CJapaneseText
{
public:
    CJapaneseText(QByteArrayView bytes, const CReadingStop &stop) : mBytes(bytes), mStop(stop)
    {
        const bool bounded = stop.MaxChars() != CReadingStop::kNoBound;
        mText.reserve(bounded ? std::min(bytes.size(), stop.MaxChars() + 1) : bytes.size());
    }

    [[nodiscard]] unsigned char At(qsizetype at) const { return static_cast<unsigned char>(mBytes[at]); }
    [[nodiscard]] qsizetype Size() const { return mBytes.size(); }
    // Whether the text is made, when the byte at at is the next to read.
    [[nodiscard]] bool Done(qsizetype at)
    {
        if (at >= mBytes.size() || mGaveUp)
            return true;
        if (at < mNextLook)
            return false;
        mNextLook = at + CReadingStop::kSlice;
        return mStop.Due(mText.size());
    }

    void Add(char16_t character) { mText += QChar(character); }
    // A cell of table read, or its bytes refused when it has no character.
    void AddCell(const CJisTable &table, int row, int cell, qsizetype at, qsizetype count)
    {
        if (const char16_t character = table[std::size_t(row) * kCells + std::size_t(cell)])
            Add(character);
        else
            Refuse(at, count);
    }
    // count bytes from at, each as Latin-1, unless there are too many.
    void Refuse(qsizetype at, qsizetype count)
    {
        for (qsizetype i = at; i < at + count && !mGaveUp; ++i) {
            if (++mRefused > kMaxRefusedBytes) {
                mText += DecodeByLineSlices(mBytes.sliced(i), mStop.After(mText.size()), DecodeLines);
                mGaveUp = true;
            } else {
                mText += QChar::fromLatin1(mBytes[i]);
            }
        }
    }

    QString Take() { return std::move(mText); }

private:
    QByteArrayView mBytes;
    const CReadingStop &mStop;
    QString mText;
    qsizetype mNextLook = CReadingStop::kSlice;
    int mRefused = 0;
    bool mGaveUp = false;
};

enum class CShift : std::uint8_t { Ascii, Roman, Katakana, Jis0208 };

// The shift state an escape sequence ("ESC" first, second) sets.
std::optional<CShift> Escaped(unsigned char first, unsigned char second)
{
    if (first == '(' && second == 'B')
        return CShift::Ascii;
    if (first == '(' && second == 'J')
        return CShift::Roman;
    if (first == '(' && second == 'I')
        return CShift::Katakana;
    if (first == '$' && (second == '@' || second == 'B'))
        return CShift::Jis0208;
    return std::nullopt;
}

} // namespace

QString DecodeIso2022Jp(QByteArrayView bytes, const CReadingStop &stop)
{
    const CJisTable &jis0208 = Jis0208();
    CJapaneseText text(bytes, stop);
    CShift shift = CShift::Ascii;
    const qsizetype size = text.Size();
    qsizetype at = 0;
    while (!text.Done(at)) {
        const unsigned char byte = text.At(at);
        if (byte == 0x1b) {
            const std::optional<CShift> escaped =
                at + 2 < size ? Escaped(text.At(at + 1), text.At(at + 2)) : std::nullopt;
            if (escaped) {
                shift = *escaped;
                at += 3;
            } else {
                text.Refuse(at++, 1);
            }
            continue;
        }
        // Line ends, tabs and spaces are themselves in every shift state.
        if (byte <= 0x20) {
            text.Add(byte);
            ++at;
            continue;
        }
        switch (shift) {
        case CShift::Ascii:
            if (byte < 0x80)
                text.Add(byte);
            else
                text.Refuse(at, 1);
            ++at;
            break;
        case CShift::Roman:
            if (byte == 0x5c)
                text.Add(u'\u00a5');
            else if (byte == 0x7e)
                text.Add(u'\u203e');
            else if (byte < 0x80)
                text.Add(byte);
            else
                text.Refuse(at, 1);
            ++at;
            break;
        case CShift::Katakana:
            if (byte <= 0x5f)
                text.Add(char16_t(0xff61 - 0x21 + byte));
            else
                text.Refuse(at, 1);
            ++at;
            break;
        case CShift::Jis0208:
            if (byte <= 0x7e && at + 1 < size && InRange(text.At(at + 1), 0x21, 0x7e)) {
                text.AddCell(jis0208, byte - 0x21, text.At(at + 1) - 0x21, at, 2);
                at += 2;
            } else {
                text.Refuse(at++, 1);
            }
            break;
        }
    }
    return text.Take();
}

QString DecodeEucJp(QByteArrayView bytes, const CReadingStop &stop)
{
    CJapaneseText text(bytes, stop);
    const qsizetype size = text.Size();
    qsizetype at = 0;
    while (!text.Done(at)) {
        const unsigned char byte = text.At(at);
        if (byte < 0x80) {
            text.Add(byte);
            ++at;
            continue;
        }
        if (byte != 0x8e && byte != 0x8f && !InRange(byte, 0xa1, 0xfe)) {
            text.Refuse(at++, 1);
            continue;
        }
        // A lead byte (after 0x8F, the first of a JIS X 0212 pair too) and
        // the byte that ends its character.
        const bool jis0212 = byte == 0x8f && at + 1 < size && InRange(text.At(at + 1), 0xa1, 0xfe);
        const qsizetype last = at + (jis0212 ? 2 : 1);
        if (last >= size) {
            text.Refuse(at, size - at);
            break;
        }
        const unsigned char lead = text.At(last - 1);
        const unsigned char trail = text.At(last);
        if (byte == 0x8e && InRange(trail, 0xa1, 0xdf)) {
            text.Add(char16_t(0xff61 - 0xa1 + trail));
        } else if (byte != 0x8e && InRange(lead, 0xa1, 0xfe) && InRange(trail, 0xa1, 0xfe)) {
            text.AddCell(jis0212 ? Jis0212() : Jis0208(), lead - 0xa1, trail - 0xa1, at, last + 1 - at);
        } else if (trail < 0x80) {
            // ASCII after a lead is read again, as itself.
            text.Refuse(at, last - at);
            at = last;
            continue;
        } else {
            // Any other byte is refused with its lead, as the web reads it,
            // so that it starts no character of its own out of step.
            text.Refuse(at, last + 1 - at);
        }
        at = last + 1;
    }
    return text.Take();
}
