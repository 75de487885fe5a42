#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <type_traits>

// GObjects and GLib strings released when they go out of scope.
struct CGObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using CGObjectPtr = std::unique_ptr<T, CGObjectUnref>;
struct CGFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using CGString = std::unique_ptr<char, CGFree>;

// An iconv converter opened by GMime, closed when it goes out of scope.
struct CIconvClose {
    void operator()(iconv_t converter) const { g_mime_iconv_close(converter); }
};
using CIconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, CIconvClose>;

// The converter from charset to UTF-8 (the charset's name mapped by GMime
// to the one iconv knows); null when iconv does not know it.
[[nodiscard]] CIconvPtr OpenToUtf8(const char *charset);

// GMime's global tables (charset names, iconv cache ...), made on the first
// call and kept to the end of the process, and the options the parser runs
// under: parameters and encoded words read leniently, as mail is written,
// and raw 8-bit header text read as UTF-8, else Latin-1. Every use of GMime
// goes through this first.
[[nodiscard]] GMimeParserOptions *ParserOptions();
