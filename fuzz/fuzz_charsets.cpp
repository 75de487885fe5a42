// libFuzzer target: the charset converters, fed any bytes. The first byte
// picks a label of the charset table (charsetlabels.h); the rest is read in
// it by DecodeInCharset and by a CCharsetDecoder that is used twice, and
// the Japanese decoders read the same bytes on their own.
//
// Promised: one text whichever way the bytes are read (a kept converter
// starts each text from its initial state); the Japanese decoders and the
// line reader give at most one character for each byte, read ASCII text
// with no escape as itself, and are in step again after bad bytes: at the
// next ASCII byte in EUC-JP, at the next "ESC ( B" in ISO-2022-JP.

#include "reading/charsetlabels.h"
#include "reading/charsettext.h"
#include "reading/japanesetext.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Fail(int line)
{
    std::fprintf(stderr, "%s:%d: requirement failed\n", __FILE__, line);
    std::abort();
}
#define Require(condition) ((condition) ? void() : Fail(__LINE__))

bool IsAsciiWithoutEscape(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0 && c != '\x1b'; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<CCharsetLabel> &labels = CharsetLabels();
    const CCharsetLabel &row = labels[data[0] % labels.size()];
    const std::string label(row.label);
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    const QString text = DecodeInCharset(bytes, label.c_str());
    CCharsetDecoder decoder;
    Require(decoder.Decode(bytes, label.c_str()) == text);
    Require(decoder.Decode(bytes, label.c_str()) == text);

    const QString iso2022Jp = DecodeIso2022Jp(bytes);
    const QString eucJp = DecodeEucJp(bytes);
    Require(iso2022Jp.size() <= bytes.size());
    Require(eucJp.size() <= bytes.size());
    const bool ownReader = row.converter.reader != CCharsetReader::Iconv;
    if (ownReader)
        Require(text.size() <= bytes.size());
    if (IsAsciiWithoutEscape(bytes)) {
        const QString ascii = QString::fromLatin1(bytes);
        Require(iso2022Jp == ascii);
        Require(eucJp == ascii);
        if (ownReader)
            Require(text == ascii);
    }
    // Below the bound on refused bytes, which no text this short reaches.
    if (bytes.size() < kMaxRefusedBytes) {
        Require(DecodeEucJp(bytes.toByteArray() + "A") == eucJp + u'A');
        Require(DecodeIso2022Jp(bytes.toByteArray() + "\x1b(BA") == iso2022Jp + u'A');
    }
    return 0;
}
