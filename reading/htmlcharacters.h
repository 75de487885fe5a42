#pragma once

#include <QChar>

// The classes of characters that HTML's tokenizer and its text tell apart.
namespace HtmlCharacters {

inline bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
inline bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
inline bool IsAsciiAlnum(QChar c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
// HTML's white space; a CR is one too, as the input stream turns it into a LF.
inline bool IsSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }
inline char16_t AsciiLower(QChar c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c.unicode() + (u'a' - u'A')) : c.unicode();
}

} // namespace HtmlCharacters
