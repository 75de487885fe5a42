/*
 * Sets GMime up once for the whole program and opens its converters to UTF-8, each of which asks
 * for that setup first.
 */
#include "reading/gmimeobjects.h"

#include <cstdint>

GMimeParserOptions *ParserOptions()
{
    static GMimeParserOptions *options = [] {
        g_mime_init();
        GMimeParserOptions *made = g_mime_parser_options_new();
        g_mime_parser_options_set_rfc2047_compliance_mode(made, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(made, GMIME_RFC_COMPLIANCE_LOOSE);
        const char *fallback[] = {"UTF-8", "ISO-8859-1", nullptr};
        g_mime_parser_options_set_fallback_charsets(made, fallback);
        return made;
    }();
    return options;
}

CIconvPtr OpenToUtf8(const char *charset)
{
    (void)ParserOptions();
    iconv_t converter = g_mime_iconv_open("UTF-8", charset);
    // iconv reports failure as -1, not null, so without this test CIconvPtr would own and close an
    // invalid handle.
    if (converter == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)))
        return nullptr;
    return CIconvPtr(converter);
}
