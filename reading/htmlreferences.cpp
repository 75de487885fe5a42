#include "reading/htmlreferences.h"

#include "reading/charsettext.h"
#include "reading/htmlcharacters.h"
#include "reading/htmlnamedreferences.h"

#include <algorithm>
#include <array>
#include <string_view>

using namespace HtmlCharacters;

namespace {

void AppendCodePoint(QString &out, char32_t code)
{
    // HTML5 reads a numeric reference of 128 to 159 as the windows-1252
    // character of that byte.
    code = C1AsWindows1252(code);
    // NUL, surrogates and values beyond Unicode are not characters.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        code = 0xFFFD;
    if (QChar::requiresSurrogates(code)) {
        out += QChar(QChar::highSurrogate(code));
        out += QChar(QChar::lowSurrogate(code));
    } else {
        out += QChar(static_cast<char16_t>(code));
    }
}

// The entry of the table named exactly name (ASCII), or null.
const CHtmlNamedReference *FindReference(std::string_view name)
{
    const auto found = std::lower_bound(kHtmlNamedReferences.cbegin(), kHtmlNamedReferences.cend(), name,
                                        [](const CHtmlNamedReference &entry, std::string_view key) {
                                            return entry.name < key;
                                        });
    return found != kHtmlNamedReferences.cend() && found->name == name ? &*found : nullptr;
}

void AppendNamed(QString &out, const CHtmlNamedReference &entry)
{
    AppendCodePoint(out, entry.first);
    if (entry.second != 0)
        AppendCodePoint(out, entry.second);
}

// A numeric reference: html[next] is the character after "&#".
qsizetype AppendNumeric(QStringView html, qsizetype at, qsizetype next, QString &out)
{
    const qsizetype size = html.size();
    const bool hex = next < size && (html[next] == u'x' || html[next] == u'X');
    if (hex)
        ++next;
    const qsizetype digits = next;
    char32_t code = 0;
    bool tooLarge = false;
    while (next < size) {
        const QChar c = html[next];
        int value = -1;
        if (IsAsciiDigit(c))
            value = c.unicode() - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            value = c.unicode() - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            value = c.unicode() - u'A' + 10;
        if (value < 0)
            break;
        if (code > 0x10FFFF)
            tooLarge = true;
        else
            code = code * (hex ? 16 : 10) + static_cast<char32_t>(value);
        ++next;
    }
    if (next == digits) {
        out += u'&';
        return at + 1;
    }
    AppendCodePoint(out, tooLarge ? char32_t(0xFFFD) : code);
    return next < size && html[next] == u';' ? next + 1 : next;
}

} // namespace

qsizetype AppendHtmlReference(QStringView html, qsizetype at, QString &out, CHtmlReferenceContext context)
{
    const qsizetype size = html.size();
    const qsizetype next = at + 1;
    if (next < size && html[next] == u'#')
        return AppendNumeric(html, at, next + 1, out);
    // The letters and digits after "&", as many as the longest name holds,
    // and a ";" after them: every name is letters and digits, and maybe ";".
    std::array<char, kLongestHtmlReferenceName> name{};
    std::size_t length = 0;
    qsizetype end = next;
    while (end < size && length < name.size() - 1 && IsAsciiAlnum(html[end]))
        name[length++] = static_cast<char>(html[end++].unicode());
    if (length == 0) {
        out += u'&';
        return at + 1;
    }
    if (end < size && html[end] == u';') {
        name[length] = ';';
        if (const CHtmlNamedReference *entry = FindReference(std::string_view(name.data(), length + 1))) {
            AppendNamed(out, *entry);
            return end + 1;
        }
    }
    // With no ";": the longest of the old names the text starts with. No
    // name with ";" is longer than these and not among the ones tried above,
    // as ";" ends the letters.
    for (std::size_t shorter = std::min(length, kLongestHtmlLegacyName); shorter >= 2; --shorter) {
        const CHtmlNamedReference *entry = FindReference(std::string_view(name.data(), shorter));
        if (!entry)
            continue;
        const qsizetype after = next + static_cast<qsizetype>(shorter);
        // In an attribute, "&copy=1" is a URL's parameter, not a reference.
        if (context == CHtmlReferenceContext::Attribute && after < size
            && (html[after] == u'=' || IsAsciiAlnum(html[after])))
            break;
        AppendNamed(out, *entry);
        return after;
    }
    out += u'&';
    return at + 1;
}

QString DecodeHtmlAttribute(QStringView value)
{
    QString out;
    qsizetype at = 0;
    while (at < value.size()) {
        const qsizetype amp = value.indexOf(u'&', at);
        const qsizetype plainEnd = amp < 0 ? value.size() : amp;
        out += value.sliced(at, plainEnd - at);
        if (amp < 0)
            break;
        at = AppendHtmlReference(value, amp, out, CHtmlReferenceContext::Attribute);
    }
    out.replace(QChar(0), QChar(0xFFFD));
    return out;
}
