#include "reading/charsettext.h"

#include "reading/gmimeobjects.h"
#include "reading/linewalk.h"
#include "message/messagetext.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace {

// An iconv converter opened by GMime, closed when it goes out of scope, as
// the GObjects are released.
struct CIconvClose {
    void operator()(iconv_t converter) const { g_mime_iconv_close(converter); }
};
using CIconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, CIconvClose>;

// The converter from charset to UTF-8; null when iconv does not know it.
CIconvPtr OpenToUtf8(const char *charset)
{
    iconv_t converter = g_mime_iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)))
        return nullptr;
    return CIconvPtr(converter);
}

bool ReadsAsUtf8(const char *charset)
{
    const char *canonical = g_mime_charset_canon_name(charset);
    return g_ascii_strcasecmp(canonical, "utf-8") == 0 || g_ascii_strcasecmp(canonical, "us-ascii") == 0
           || g_ascii_strcasecmp(canonical, "ascii") == 0;
}

// The charset bytes are converted from: none (null) when they read as
// UTF-8; windows-1252 for ISO-8859-1, which text labelled so most often is
// (curly quotes, the euro sign in 0x80 to 0x9F, where ISO-8859-1 has only
// invisible controls; the two agree on every other byte).
const char *ConvertedCharset(const char *charset)
{
    (void)ParserOptions();
    if (!charset || !*charset || ReadsAsUtf8(charset))
        return nullptr;
    for (const char *latin1 : {"iso-8859-1", "latin1", "l1", "cp819", "ibm819", "iso-ir-100", "csisolatin1"}) {
        if (g_ascii_strcasecmp(g_mime_charset_canon_name(charset), latin1) == 0)
            return "windows-1252";
    }
    return charset;
}

// iconv to UTF-8 by converter; a byte it refuses is taken as Latin-1. Past
// kMaxRefusedBytes such bytes the charset is plainly not the text's: the
// rest is read as DecodeLines reads it, so time stays linear (one iconv call
// per refused byte costs far more than reading one). Made until stop is due,
// looked at for each buffer of UTF-8 taken.
QString ConvertWithIconv(QByteArrayView bytes, iconv_t converter, const CReadingStop &stop = CReadingStop())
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
            text += QChar::fromLatin1(*in);
            ++in;
            --inLeft;
        }
    }
    return text;
}

} // namespace

QString DecodeLines(QByteArrayView bytes)
{
    if (bytes.isValidUtf8())
        return DecodeMessageBytesAs(bytes, true);
    QString text;
    text.reserve(bytes.size());
    ForEachLine(bytes, [&](QByteArrayView line) { text += DecodeMessageBytes(line); });
    return text;
}

QString DecodeInCharset(QByteArrayView bytes, const char *charset, const CReadingStop &stop)
{
    const char *from = ConvertedCharset(charset);
    const CIconvPtr converter = from ? OpenToUtf8(from) : nullptr;
    return converter ? ConvertWithIconv(bytes, converter.get(), stop) : DecodeByLineSlices(bytes, stop, DecodeLines);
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
    const char *from = ConvertedCharset(charset);
    if (!from)
        return DecodeLines(bytes);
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
    iconv_t converter = mKept.back().converter.get();
    return converter ? ConvertWithIconv(bytes, converter) : DecodeLines(bytes);
}
