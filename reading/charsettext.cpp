#include "reading/charsettext.h"

#include "reading/charsetlabels.h"
#include "reading/gmimeobjects.h"
#include "reading/japanesetext.h"
#include "reading/linewalk.h"
#include "message/messagetext.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

// The characters windows-1252 has at 0x80 to 0x9F; 0 at the five bytes it
// leaves without one.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};

// iconv to UTF-8 by converter; a byte it refuses is taken as Latin-1 (0x80
// as the euro sign where euroAt0x80 says so). Past
// kMaxRefusedBytes such bytes the charset is plainly not the text's: the
// rest is read as DecodeLines reads it, so time stays linear (one iconv call
// per refused byte costs far more than reading one). Made until stop is due,
// looked at for each buffer of UTF-8 taken.
QString ConvertWithIconv(QByteArrayView bytes, iconv_t converter, bool euroAt0x80,
                         const CReadingStop &stop = CReadingStop())
{
    // From the initial shift state, whatever the last text left.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
    QString text;
    text.reserve(bytes.size());
    // The UTF-8 iconv writes, taken into text whenever it is full.
    QByteArray out(std::clamp<qsizetype>(bytes.size() * 2 + 16, 64, 1 << 20), Qt::Uninitialized);
    const auto takeOut = [&](char *outAt) { text += QString::fromUtf8(out.constData(), outAt - out.constData()); };
    char *in = const_cast<char *>(bytes.data());
    std::size_t inLeft = static_cast<std::size_t>(bytes.size());
    int refused = 0;
    // in == nullptr asks iconv to end its shift state, once all is read.
    bool ended = false;
    while (!ended) {
        char *outAt = out.data();
        std::size_t outLeft = static_cast<std::size_t>(out.size());
        const bool ending = inLeft == 0;
        const std::size_t result = ending ? iconv(converter, nullptr, nullptr, &outAt, &outLeft)
                                          : iconv(converter, &in, &inLeft, &outAt, &outLeft);
        const int error = errno;
        takeOut(outAt);
        if (stop.Due(text.size()))
            break;
        if (result != kFailed) {
            ended = ending;
        } else if (error == E2BIG) {
            continue;
        } else if (ending) {
            ended = true;
        } else if (++refused > kMaxRefusedBytes) {
            // EILSEQ, EINVAL, too often.
            text += DecodeByLineSlices(QByteArrayView(in, static_cast<qsizetype>(inLeft)), stop.After(text.size()),
                                       DecodeLines);
            ended = true;
        } else {
            // EILSEQ, EINVAL: a byte that is not of this charset, or a
            // sequence that the text ends inside.
            text += euroAt0x80 && *in == '\x80' ? QChar(0x20ac) : QChar::fromLatin1(*in);
            ++in;
            --inLeft;
        }
    }
    return text;
}

// Bytes read by a converter that is not iconv's.
QString DecodeWithoutIconv(QByteArrayView bytes, CCharsetReader reader, const CReadingStop &stop = CReadingStop())
{
    switch (reader) {
    case CCharsetReader::Iso2022Jp:
        return DecodeIso2022Jp(bytes, stop);
    case CCharsetReader::EucJp:
        return DecodeEucJp(bytes, stop);
    case CCharsetReader::Utf8Lines:
    case CCharsetReader::Iconv:
        break;
    }
    return DecodeLines(bytes);
}

// A byte order mark of UTF-16 at the start of bytes goes before the label
// that names UTF-16, as the web reads it: the mark is taken off and the
// converter of its order used.
void TakeByteOrderMark(QByteArrayView &bytes, CCharsetConverter &converter)
{
    if (converter.reader != CCharsetReader::Iconv
        || (g_ascii_strcasecmp(converter.iconvName, "UTF-16LE") != 0
            && g_ascii_strcasecmp(converter.iconvName, "UTF-16BE") != 0))
        return;
    if (bytes.startsWith("\xff\xfe"))
        converter.iconvName = "UTF-16LE";
    else if (bytes.startsWith("\xfe\xff"))
        converter.iconvName = "UTF-16BE";
    else
        return;
    bytes = bytes.sliced(2);
}

} // namespace

QString DecodeWindows1252(QByteArrayView bytes)
{
    QString text = QString::fromLatin1(bytes);
    return WithC1AsWindows1252(std::move(text));
}

QString WithC1AsWindows1252(QString text)
{
    for (QChar &c : text)
        c = QChar(static_cast<char16_t>(C1AsWindows1252(c.unicode())));
    return text;
}

char32_t C1AsWindows1252(char32_t code)
{
    if (code < 0x80 || code > 0x9f)
        return code;
    const char16_t high = kWindows1252High[code - 0x80];
    return high != 0 ? high : code;
}

QString DecodeLines(QByteArrayView bytes)
{
    if (bytes.isValidUtf8())
        return DecodeMessageBytesAs(bytes, true);
    QString text;
    text.reserve(bytes.size());
    ForEachLine(bytes, [&](QByteArrayView line) {
        text += line.isValidUtf8() ? DecodeMessageBytesAs(line, true) : DecodeWindows1252(line);
    });
    return text;
}

QString DecodeInCharset(QByteArrayView bytes, const char *charset, const CReadingStop &stop)
{
    CCharsetConverter converter = ConverterForCharset(charset);
    if (converter.reader == CCharsetReader::Utf8Lines)
        return DecodeByLineSlices(bytes, stop, DecodeLines);
    if (converter.reader != CCharsetReader::Iconv)
        return DecodeWithoutIconv(bytes, converter.reader, stop);
    TakeByteOrderMark(bytes, converter);
    const CIconvPtr opened = OpenToUtf8(converter.iconvName);
    return opened ? ConvertWithIconv(bytes, opened.get(), converter.euroAt0x80, stop)
                  : DecodeByLineSlices(bytes, stop, DecodeLines);
}

struct CCharsetDecoder::CKept {
    QByteArray charset;
    // Null when iconv does not know the charset.
    CIconvPtr converter;
};

CCharsetDecoder::CCharsetDecoder() = default;
CCharsetDecoder::~CCharsetDecoder() = default;

QString CCharsetDecoder::Decode(QByteArrayView bytes, const char *charset)
{
    CCharsetConverter converter = ConverterForCharset(charset);
    if (converter.reader != CCharsetReader::Iconv)
        return DecodeWithoutIconv(bytes, converter.reader);
    TakeByteOrderMark(bytes, converter);
    const char *from = converter.iconvName;
    // The last used is kept at the back.
    auto kept = std::find_if(mKept.begin(), mKept.end(), [&](const CKept &entry) {
        return g_ascii_strcasecmp(entry.charset.constData(), from) == 0;
    });
    if (kept == mKept.end()) {
        if (mKept.size() == kKeptConverters)
            mKept.erase(mKept.begin());
        mKept.push_back(CKept{QByteArray(from), OpenToUtf8(from)});
    } else {
        std::rotate(kept, kept + 1, mKept.end());
    }
    iconv_t opened = mKept.back().converter.get();
    return opened ? ConvertWithIconv(bytes, opened, converter.euroAt0x80) : DecodeLines(bytes);
}
