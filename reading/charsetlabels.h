#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Charset labels, as MIME and HTML name them, and the converter that reads
// each: one table.
//
// The table holds every label of the WHATWG Encoding Standard, under the
// name of the encoding it gives there, with the converter that reads that
// encoding here as browsers read it; and the labels of UTF-7, which mail
// uses and the web does not. A label matches in any case, the white space
// around it trimmed. Mail is read otherwise than a web page in a few rows:
// text labelled ASCII and x-user-defined is read as text with no charset
// (DecodeLines: such text is most often UTF-8); Big5 has no converter that
// reads it as the web does (see its row); and the labels the web reads as
// nothing at all, to keep script out of pages (ISO-2022-KR, ISO-2022-CN,
// HZ), are not in the table, so that iconv reads them where it can.

// How the bytes of a charset become characters.
enum class CCharsetReader : std::uint8_t {
    // Line by line: a valid UTF-8 line as UTF-8, any other as windows-1252.
    Utf8Lines,
    // By the iconv converter named.
    Iconv,
    // By this program's own decoders (japanesetext.h), which read JIS X
    // 0208 as Windows does.
    Iso2022Jp,
    EucJp,
};

struct CCharsetConverter {
    CCharsetReader reader = CCharsetReader::Utf8Lines;
    // For CCharsetReader::Iconv: the converter's name.
    const char *iconvName = nullptr;
    // A byte 0x80 that the converter refuses is the euro sign (GBK's one
    // single-byte character beyond ASCII, which GB18030 gave up).
    bool euroAt0x80 = false;
};

// One row of the table.
struct CCharsetLabel {
    std::string_view label;
    // The name of the encoding the label gives, in the WHATWG Encoding
    // Standard (mail's own for UTF-7).
    std::string_view encoding;
    CCharsetConverter converter;
};

// Every row of the table, sorted by label, each label once.
[[nodiscard]] const std::vector<CCharsetLabel> &CharsetLabels();

// The row of label; none for a label not in the table.
[[nodiscard]] std::optional<CCharsetLabel> FindCharsetLabel(QByteArrayView label);

// The converter that reads text in charset (null or empty: none declared,
// read as CCharsetReader::Utf8Lines): the table's, else the table's for the
// name GMime gives charset (its aliases: "GBK" for "gb2312" ...), else
// iconv by charset's own name (which GMime maps to iconv's when iconv is
// opened). The name given may point into charset.
[[nodiscard]] CCharsetConverter ConverterForCharset(const char *charset);

// Whether two charsets are read by one converter, so that bytes of both may
// be read as one text.
[[nodiscard]] bool SameConverter(const char *one, const char *other);

// The charset a <meta> of an HTML document names with label, as HTML reads
// it: the name of the label's encoding, except that UTF-16's labels read as
// UTF-8 and x-user-defined as windows-1252 (a page that says so of itself
// is not in UTF-16); a label not in the table, in lower case, as it is.
[[nodiscard]] QByteArray HtmlMetaCharset(QByteArrayView label);
