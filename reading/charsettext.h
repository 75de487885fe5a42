#pragma once

#include "reading/readingstop.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <vector>

// Text bytes made into characters in the charset they are declared in, by
// the converter the charset's label names (charsetlabels.h): iconv's, or
// this program's own for Japanese. No byte is dropped: what cannot be read
// in its charset is read as Latin-1.

// Bytes read line by line: a line that is valid UTF-8 as UTF-8, any other
// line as windows-1252 (8-bit Western text: its curly quotes, dashes and
// euro sign in 0x80 to 0x9F, where Latin-1 has invisible controls; the five
// bytes windows-1252 leaves empty stay as Latin-1 reads them). When all of
// bytes is valid UTF-8, that is its UTF-8.
[[nodiscard]] QString DecodeLines(QByteArrayView bytes);

// Bytes as windows-1252, as DecodeLines reads a line that is not UTF-8.
[[nodiscard]] QString DecodeWindows1252(QByteArrayView bytes);
// text with its characters U+0080 to U+009F (what 8-bit bytes are when
// read as Latin-1) as windows-1252 reads those bytes.
[[nodiscard]] QString WithC1AsWindows1252(QString text);
// One code point as WithC1AsWindows1252 reads it: U+0080 to U+009F as
// windows-1252 reads the byte of that value, where it has a character for
// it; any other as it is.
[[nodiscard]] char32_t C1AsWindows1252(char32_t code);

// Bytes of text in charset (null or empty: none declared), read by the
// converter ConverterForCharset gives. No charset, US-ASCII or UTF-8, or a
// charset iconv does not know: DecodeLines. A byte invalid in the charset
// is read as Latin-1; past kMaxRefusedBytes of those in one text, the rest
// of it is read by DecodeLines, so that time stays linear. Made until stop
// is due (CReadingStop), a slice at a time, by iconv and by DecodeLines.
[[nodiscard]] QString DecodeInCharset(QByteArrayView bytes, const char *charset,
                                      const CReadingStop &stop = CReadingStop());

inline constexpr int kMaxRefusedBytes = 4096;

// DecodeInCharset for many short texts (the encoded words of one value):
// the converters opened are kept for the next text in the same charset, the
// last kKeptConverters of them, so that a run of texts costs one opening
// per charset rather than one per text.
class CCharsetDecoder
{
public:
    static constexpr std::size_t kKeptConverters = 8;

    CCharsetDecoder();
    ~CCharsetDecoder();
    CCharsetDecoder(const CCharsetDecoder &) = delete;
    CCharsetDecoder &operator=(const CCharsetDecoder &) = delete;

    [[nodiscard]] QString Decode(QByteArrayView bytes, const char *charset);

private:
    struct CKept;
    std::vector<CKept> mKept;
};
