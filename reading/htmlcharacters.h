#pragma once

#include <QChar>
#include <QStringView>

// The classes of characters that HTML's tokenizer and its text tell apart,
// and its names compared as HTML and CSS compare them.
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

// Whether text is name (lower case ASCII) in any case of its ASCII letters,
// as HTML and CSS compare their names: no other letter folds to one of
// them, as Unicode folds "ſ" (long s) to "s".
inline bool EqualsAsciiNoCase(QStringView text, QStringView name)
{
    if (text.size() != name.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (AsciiLower(text[i]) != name[i].unicode())
            return false;
    }
    return true;
}
inline bool StartsWithAsciiNoCase(QStringView text, QStringView name)
{
    return text.size() >= name.size() && EqualsAsciiNoCase(text.first(name.size()), name);
}

// text without HTML's white space at its ends, which is CSS's too.
inline QStringView TrimmedOfSpace(QStringView text)
{
    while (!text.isEmpty() && IsSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsSpace(text.back()))
        text.chop(1);
    return text;
}

} // namespace HtmlCharacters
