#include "reading/charsetlabels.h"

#include "reading/gmimeobjects.h"

#include <algorithm>
#include <array>

namespace {

constexpr CCharsetConverter kLines{CCharsetReader::Utf8Lines, nullptr, false};
constexpr CCharsetConverter Iconv(const char *name)
{
    return {CCharsetReader::Iconv, name, false};
}
constexpr CCharsetConverter kGb18030{CCharsetReader::Iconv, "GB18030", true};

// An encoding, the converter that reads it, and its labels, separated by spaces.
struct CEncodingRow {
    std::string_view encoding;
    CCharsetConverter converter;
    std::string_view labels;
};

// The WHATWG Encoding Standard's labels (its encodings.json), in its order.
constexpr std::array kEncodings{
    CEncodingRow{"UTF-8", kLines, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    CEncodingRow{"IBM866", Iconv("IBM866"), "866 cp866 csibm866 ibm866"},
    CEncodingRow{"ISO-8859-2", Iconv("ISO-8859-2"),
                 "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    CEncodingRow{"ISO-8859-3", Iconv("ISO-8859-3"),
                 "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    CEncodingRow{"ISO-8859-4", Iconv("ISO-8859-4"),
                 "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    CEncodingRow{"ISO-8859-5", Iconv("ISO-8859-5"),
                 "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    CEncodingRow{"ISO-8859-6", Iconv("ISO-8859-6"),
                 "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
                 "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    CEncodingRow{"ISO-8859-7", Iconv("ISO-8859-7"),
                 "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
                 "iso_8859-7:1987 sun_eu_greek"},
    CEncodingRow{"ISO-8859-8", Iconv("ISO-8859-8"),
                 "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
                 "iso_8859-8 iso_8859-8:1988 visual"},
    // Logical order: the same characters (the order is the bidi algorithm's).
    CEncodingRow{"ISO-8859-8-I", Iconv("ISO-8859-8"), "csiso88598i iso-8859-8-i logical"},
    CEncodingRow{"ISO-8859-10", Iconv("ISO-8859-10"),
                 "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    CEncodingRow{"ISO-8859-13", Iconv("ISO-8859-13"), "iso-8859-13 iso8859-13 iso885913"},
    CEncodingRow{"ISO-8859-14", Iconv("ISO-8859-14"), "iso-8859-14 iso8859-14 iso885914"},
    CEncodingRow{"ISO-8859-15", Iconv("ISO-8859-15"), "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    CEncodingRow{"ISO-8859-16", Iconv("ISO-8859-16"), "iso-8859-16"},
    CEncodingRow{"KOI8-R", Iconv("KOI8-R"), "cskoi8r koi koi8 koi8-r koi8_r"},
    // The web's KOI8-U has the Belarusian letters of KOI8-RU (0xAE is "ў").
    CEncodingRow{"KOI8-U", Iconv("KOI8-RU"), "koi8-ru koi8-u"},
    CEncodingRow{"macintosh", Iconv("MACINTOSH"), "csmacintosh mac macintosh x-mac-roman"},
    // Thai: windows-874 is TIS-620 with the characters of 0x80 to 0x9F.
    CEncodingRow{"windows-874", Iconv("CP874"), "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    CEncodingRow{"windows-1250", Iconv("CP1250"), "cp1250 windows-1250 x-cp1250"},
    CEncodingRow{"windows-1251", Iconv("CP1251"), "cp1251 windows-1251 x-cp1251"},
    // Latin-1 text most often is windows-1252: curly quotes and the euro
    // sign sit in 0x80 to 0x9F, where ISO-8859-1 has invisible controls.
    CEncodingRow{"windows-1252", Iconv("CP1252"),
                 "cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
                 "iso_8859-1:1987 l1 latin1 windows-1252 x-cp1252"},
    // Text labelled ASCII that has 8-bit bytes at all is most often UTF-8.
    CEncodingRow{"windows-1252", kLines, "ansi_x3.4-1968 ascii us-ascii"},
    CEncodingRow{"windows-1253", Iconv("CP1253"), "cp1253 windows-1253 x-cp1253"},
    // Turkish: windows-1254 is ISO-8859-9 with the characters of 0x80 to 0x9F.
    CEncodingRow{"windows-1254", Iconv("CP1254"),
                 "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
                 "windows-1254 x-cp1254"},
    CEncodingRow{"windows-1255", Iconv("CP1255"), "cp1255 windows-1255 x-cp1255"},
    CEncodingRow{"windows-1256", Iconv("CP1256"), "cp1256 windows-1256 x-cp1256"},
    CEncodingRow{"windows-1257", Iconv("CP1257"), "cp1257 windows-1257 x-cp1257"},
    CEncodingRow{"windows-1258", Iconv("CP1258"), "cp1258 windows-1258 x-cp1258"},
    CEncodingRow{"x-mac-cyrillic", Iconv("MAC-CYRILLIC"), "x-mac-cyrillic x-mac-ukrainian"},
    // GBK and GB2312 text is read as GB18030, its superset: its four-byte
    // characters, and the euro sign in either of its two places.
    CEncodingRow{"GBK", kGb18030, "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    CEncodingRow{"gb18030", kGb18030, "gb18030"},
    // The web reads both as one: CP950's Big5 with Hong Kong's characters
    // added. iconv has no such converter, and its Big5-HKSCS reads some of
    // CP950's punctuation otherwise ("‧" as "•") or not at all ("￣", "／"):
    // text labelled Big5 is read as CP950, text labelled Big5-HKSCS as that.
    CEncodingRow{"Big5", Iconv("CP950"), "big5 cn-big5 csbig5 x-x-big5"},
    CEncodingRow{"Big5", Iconv("BIG5-HKSCS"), "big5-hkscs"},
    CEncodingRow{"EUC-JP", {CCharsetReader::EucJp, nullptr, false}, "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    CEncodingRow{"ISO-2022-JP", {CCharsetReader::Iso2022Jp, nullptr, false}, "csiso2022jp iso-2022-jp"},
    // Windows' Shift_JIS (CP932): the NEC and IBM rows, "~" and "\" as ASCII.
    CEncodingRow{"Shift_JIS", Iconv("CP932"),
                 "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    // Korean mail labelled EUC-KR is most often Windows' superset of it.
    CEncodingRow{"EUC-KR", Iconv("CP949"),
                 "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
                 "windows-949"},
    // A byte order mark at the start of the text goes before the label
    // (DecodeInCharset); without one, UTF-16 is little-endian, as Windows
    // writes it and the web reads it.
    CEncodingRow{"UTF-16BE", Iconv("UTF-16BE"), "unicodefffe utf-16be"},
    CEncodingRow{"UTF-16LE", Iconv("UTF-16LE"),
                 "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    CEncodingRow{"x-user-defined", kLines, "x-user-defined"},
    // Not the web's: UTF-7 (RFC 2152), which some mailers still send.
    CEncodingRow{"UTF-7", Iconv("UTF-7"),
                 "csunicode11utf7 unicode-1-1-utf-7 unicode-2-0-utf-7 utf-7 x-unicode-2-0-utf-7"},
};

} // namespace

const std::vector<CCharsetLabel> &CharsetLabels()
{
    static const std::vector<CCharsetLabel> labels = [] {
        std::vector<CCharsetLabel> made;
        for (const CEncodingRow &row : kEncodings) {
            std::string_view rest = row.labels;
            while (!rest.empty()) {
                const std::size_t space = std::min(rest.find(' '), rest.size());
                made.push_back(CCharsetLabel{rest.substr(0, space), row.encoding, row.converter});
                rest.remove_prefix(std::min(space + 1, rest.size()));
            }
        }
        std::sort(made.begin(), made.end(),
                  [](const CCharsetLabel &a, const CCharsetLabel &b) { return a.label < b.label; });
        return made;
    }();
    return labels;
}

namespace {

bool IsLabelSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool SameName(const char *one, const char *other)
{
    return g_ascii_strcasecmp(one, other) == 0;
}

} // namespace

std::optional<CCharsetLabel> FindCharsetLabel(QByteArrayView label)
{
    while (!label.isEmpty() && IsLabelSpace(label.front()))
        label = label.sliced(1);
    while (!label.isEmpty() && IsLabelSpace(label.back()))
        label.chop(1);
    // Longer than any label: "iso-10646-ucs-2", "cseucpkdfmtjapanese" ...
    constexpr qsizetype kLongest = 32;
    if (label.isEmpty() || label.size() > kLongest)
        return std::nullopt;
    std::array<char, kLongest> lower{};
    std::transform(label.begin(), label.end(), lower.begin(), [](char c) { return g_ascii_tolower(c); });
    const std::string_view wanted(lower.data(), static_cast<std::size_t>(label.size()));
    const std::vector<CCharsetLabel> &labels = CharsetLabels();
    const auto found = std::lower_bound(labels.begin(), labels.end(), wanted,
                                        [](const CCharsetLabel &row, std::string_view key) { return row.label < key; });
    if (found == labels.end() || found->label != wanted)
        return std::nullopt;
    return *found;
}

CCharsetConverter ConverterForCharset(const char *charset)
{
    if (!charset || !*charset)
        return kLines;
    if (const std::optional<CCharsetLabel> row = FindCharsetLabel(charset))
        return row->converter;
    (void)ParserOptions();
    if (const std::optional<CCharsetLabel> row = FindCharsetLabel(g_mime_charset_canon_name(charset)))
        return row->converter;
    return Iconv(charset);
}

bool SameConverter(const char *one, const char *other)
{
    const CCharsetConverter first = ConverterForCharset(one);
    const CCharsetConverter second = ConverterForCharset(other);
    if (first.reader != second.reader)
        return false;
    if (first.reader != CCharsetReader::Iconv)
        return true;
    (void)ParserOptions();
    return SameName(first.iconvName, second.iconvName)
           || SameName(g_mime_charset_canon_name(first.iconvName), g_mime_charset_canon_name(second.iconvName));
}

QByteArray HtmlMetaCharset(QByteArrayView label)
{
    const std::optional<CCharsetLabel> row = FindCharsetLabel(label);
    if (!row)
        return label.toByteArray().trimmed().toLower();
    if (row->encoding == "UTF-16LE" || row->encoding == "UTF-16BE")
        return "utf-8";
    if (row->encoding == "x-user-defined")
        return "windows-1252";
    return QByteArray(row->encoding.data(), static_cast<qsizetype>(row->encoding.size())).toLower();
}
