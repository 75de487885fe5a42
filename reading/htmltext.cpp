#include "reading/htmltext.h"

#include "reading/charsetlabels.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Named character references that mail actually uses; others stay as typed.
// Each name is known with its ";".
const QHash<QString, char32_t> &NamedEntities()
{
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> names{
            {u"amp"_s, U'&'},        {u"lt"_s, U'<'},         {u"gt"_s, U'>'},
            {u"quot"_s, U'"'},       {u"apos"_s, U'\''},      {u"nbsp"_s, 0xA0},
            {u"ensp"_s, 0x2002},     {u"emsp"_s, 0x2003},     {u"thinsp"_s, 0x2009},
            {u"zwnj"_s, 0x200C},     {u"zwj"_s, 0x200D},      {u"lrm"_s, 0x200E},
            {u"rlm"_s, 0x200F},      {u"ndash"_s, 0x2013},    {u"mdash"_s, 0x2014},
            {u"lsquo"_s, 0x2018},    {u"rsquo"_s, 0x2019},    {u"sbquo"_s, 0x201A},
            {u"ldquo"_s, 0x201C},    {u"rdquo"_s, 0x201D},    {u"bdquo"_s, 0x201E},
            {u"dagger"_s, 0x2020},   {u"Dagger"_s, 0x2021},   {u"bull"_s, 0x2022},
            {u"hellip"_s, 0x2026},   {u"permil"_s, 0x2030},   {u"prime"_s, 0x2032},
            {u"lsaquo"_s, 0x2039},   {u"rsaquo"_s, 0x203A},   {u"euro"_s, 0x20AC},
            {u"trade"_s, 0x2122},    {u"larr"_s, 0x2190},     {u"rarr"_s, 0x2192},
            {u"uarr"_s, 0x2191},     {u"darr"_s, 0x2193},     {u"minus"_s, 0x2212},
            {u"le"_s, 0x2264},       {u"ge"_s, 0x2265},       {u"ne"_s, 0x2260},
            {u"infin"_s, 0x221E},    {u"OElig"_s, 0x152},     {u"oelig"_s, 0x153},
            {u"Scaron"_s, 0x160},    {u"scaron"_s, 0x161},    {u"Yuml"_s, 0x178},
            {u"fnof"_s, 0x192},      {u"circ"_s, 0x2C6},      {u"tilde"_s, 0x2DC},
            {u"Alpha"_s, 0x391},     {u"alpha"_s, 0x3B1},     {u"beta"_s, 0x3B2},
            {u"gamma"_s, 0x3B3},     {u"delta"_s, 0x3B4},     {u"pi"_s, 0x3C0},
            {u"mu"_s, 0x3BC},        {u"Omega"_s, 0x3A9},     {u"omega"_s, 0x3C9},
            {u"AMP"_s, U'&'},        {u"LT"_s, U'<'},         {u"GT"_s, U'>'},
            {u"QUOT"_s, U'"'},       {u"COPY"_s, 0xA9},       {u"REG"_s, 0xAE},
        };
        // The Latin-1 names, U+00A1 to U+00FF in order.
        static constexpr std::array<const char16_t *, 95> kLatin1{
            u"iexcl", u"cent",   u"pound",  u"curren", u"yen",    u"brvbar", u"sect",   u"uml",
            u"copy",  u"ordf",   u"laquo",  u"not",    u"shy",    u"reg",    u"macr",   u"deg",
            u"plusmn", u"sup2",  u"sup3",   u"acute",  u"micro",  u"para",   u"middot", u"cedil",
            u"sup1",  u"ordm",   u"raquo",  u"frac14", u"frac12", u"frac34", u"iquest", u"Agrave",
            u"Aacute", u"Acirc", u"Atilde", u"Auml",   u"Aring",  u"AElig",  u"Ccedil", u"Egrave",
            u"Eacute", u"Ecirc", u"Euml",   u"Igrave", u"Iacute", u"Icirc",  u"Iuml",   u"ETH",
            u"Ntilde", u"Ograve", u"Oacute", u"Ocirc", u"Otilde", u"Ouml",   u"times",  u"Oslash",
            u"Ugrave", u"Uacute", u"Ucirc", u"Uuml",   u"Yacute", u"THORN",  u"szlig",  u"agrave",
            u"aacute", u"acirc", u"atilde", u"auml",   u"aring",  u"aelig",  u"ccedil", u"egrave",
            u"eacute", u"ecirc", u"euml",   u"igrave", u"iacute", u"icirc",  u"iuml",   u"eth",
            u"ntilde", u"ograve", u"oacute", u"ocirc", u"otilde", u"ouml",   u"divide", u"oslash",
            u"ugrave", u"uacute", u"ucirc", u"uuml",   u"yacute", u"thorn",  u"yuml"};
        for (std::size_t i = 0; i < kLatin1.size(); ++i)
            names.insert(QString::fromUtf16(kLatin1[i]), static_cast<char32_t>(0xA1 + i));
        return names;
    }();
    return table;
}

// Whether a named reference may stand with no ";" (HTML5 keeps these for
// old pages): the Latin-1 names and the four of markup.
bool IsLegacyReference(char32_t code)
{
    return (code >= 0xA0 && code <= 0xFF) || code == U'&' || code == U'<' || code == U'>' || code == U'"';
}

// The longest name of the table, and of the names that may stand with no ";".
constexpr qsizetype kLongestName = 10;
constexpr qsizetype kLongestLegacyName = 6;

bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsAsciiAlnum(QChar c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
// HTML's white space; a CR is one too, as the input stream turns it into a LF.
bool IsSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }
// White space that running text collapses: HTML's own, and the line and
// paragraph separators, which the body box would otherwise break a line at.
bool IsCollapsible(QChar c) { return IsSpace(c) || c == QChar(0x2028) || c == QChar(0x2029); }
// Characters a browser shows nothing for: NUL, the other C0 controls but
// HTML's white space, DEL and the C1 controls (such as &#129;, which HTML's
// windows-1252 table leaves as it is).
bool ShowsNothing(QChar c)
{
    const char16_t u = c.unicode();
    return (u < 0x20 && !IsSpace(c)) || (u >= 0x7F && u <= 0x9F);
}
char16_t AsciiLower(QChar c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c.unicode() + (u'a' - u'A')) : c.unicode();
}

// What HTML5 reads a numeric reference of 128 to 159 as: the windows-1252
// character of that byte; 0 where that byte has none (the code point stays).
constexpr std::array<char16_t, 32> kWindows1252{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendCodePoint(QString &out, char32_t code)
{
    if (code >= 0x80 && code <= 0x9F && kWindows1252[code - 0x80] != 0)
        code = kWindows1252[code - 0x80];
    // NUL, surrogates and values beyond Unicode are not characters.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        code = 0xFFFD;
    const char32_t one[1] = {code};
    out += QString::fromUcs4(one, 1);
}

enum class RefContext : std::uint8_t { Text, Attribute };

// Decodes the character reference at html[at] (an "&"), appending it to out
// and returning the position after it; an unknown or broken one is copied as
// its "&" alone.
qsizetype AppendReference(QStringView html, qsizetype at, QString &out, RefContext context)
{
    const qsizetype size = html.size();
    qsizetype next = at + 1;
    if (next < size && html[next] == u'#') {
        ++next;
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
    qsizetype end = next;
    while (end < size && end - next < kLongestName + 1 && IsAsciiAlnum(html[end]))
        ++end;
    const auto &names = NamedEntities();
    if (end > next && end < size && html[end] == u';') {
        const auto found = names.constFind(html.sliced(next, end - next).toString());
        if (found != names.cend()) {
            AppendCodePoint(out, found.value());
            return end + 1;
        }
    }
    // With no ";": the longest of the old names the text starts with.
    for (qsizetype length = std::min(end - next, kLongestLegacyName); length >= 2; --length) {
        const auto found = names.constFind(html.sliced(next, length).toString());
        if (found == names.cend() || !IsLegacyReference(found.value()))
            continue;
        const qsizetype after = next + length;
        // In an attribute, "&copy=1" is a URL's parameter, not a reference.
        if (context == RefContext::Attribute && after < size && (html[after] == u'=' || IsAsciiAlnum(html[after])))
            break;
        AppendCodePoint(out, found.value());
        return after;
    }
    out += u'&';
    return at + 1;
}

QString DecodeAttribute(QStringView value)
{
    QString out;
    qsizetype at = 0;
    while (at < value.size()) {
        const qsizetype amp = value.indexOf(u'&', at);
        const qsizetype plainEnd = amp < 0 ? value.size() : amp;
        out += value.sliced(at, plainEnd - at);
        if (amp < 0)
            break;
        at = AppendReference(value, amp, out, RefContext::Attribute);
    }
    out.replace(QChar(0), QChar(0xFFFD));
    return out;
}

// Whether a character of a link's target is one that shows nothing, moves
// the text around it or breaks the line: controls, line and paragraph
// separators, and format characters (the bidi embeddings, overrides,
// isolates and marks, the zero-width ones, the byte order mark ...).
bool IsHiddenInTarget(char32_t code)
{
    if (code < 0x80)
        return code < 0x20 || code == 0x7F;
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// A link's target as it is shown.
QString ShownTarget(QStringView decoded)
{
    QString out;
    out.reserve(decoded.size());
    for (qsizetype at = 0; at < decoded.size(); ++at) {
        char32_t code = decoded[at].unicode();
        const bool pair = decoded[at].isHighSurrogate() && at + 1 < decoded.size() && decoded[at + 1].isLowSurrogate();
        if (pair)
            code = QChar::surrogateToUcs4(decoded[at], decoded[at + 1]);
        if (!IsHiddenInTarget(code)) {
            out += decoded[at];
            if (pair)
                out += decoded[at + 1];
        }
        if (pair)
            ++at;
    }
    // White space inside reads as the %-escapes a browser sends, so that no
    // target reads as two ("https://a.example/ (https://b.example/)").
    const QString trimmed = out.trimmed();
    if (!std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isSpace(); }))
        return trimmed;
    QString escaped;
    for (const QChar c : trimmed) {
        if (!c.isSpace()) {
            escaped += c;
            continue;
        }
        for (const char byte : QString(c).toUtf8())
            escaped += u'%' + QString::number(static_cast<unsigned char>(byte), 16).toUpper().rightJustified(2, u'0');
    }
    return escaped;
}

// HTML's "rules for parsing integers": white space, a sign, digits; the
// value clamped to what an int holds. None when there are no digits.
std::optional<qint64> ParseInteger(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && IsSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at >= text.size() || !IsAsciiDigit(text[at]))
        return std::nullopt;
    constexpr qint64 kLimit = std::numeric_limits<int>::max();
    qint64 value = 0;
    for (; at < text.size() && IsAsciiDigit(text[at]); ++at)
        value = std::min(value * 10 + (text[at].unicode() - u'0'), kLimit);
    return negative ? -value : value;
}

enum class TagKind : std::uint8_t {
    Inline,
    Block,
    Paragraph,
    Break,
    List,
    ListItem,
    Quote,
    Cell,
    Pre,
    Link,
    Hidden,    // raw text or RCDATA, left out
    RawShown,  // raw text shown as typed (xmp)
    RcdataShown, // RCDATA shown, references decoded (textarea)
    PlainText, // everything after it is text
};

TagKind KindOf(const QString &name)
{
    static const QHash<QString, TagKind> kinds{
        {u"br"_s, TagKind::Break},           {u"p"_s, TagKind::Paragraph},     {u"div"_s, TagKind::Block},
        {u"h1"_s, TagKind::Paragraph},       {u"h2"_s, TagKind::Paragraph},    {u"h3"_s, TagKind::Paragraph},
        {u"h4"_s, TagKind::Paragraph},       {u"h5"_s, TagKind::Paragraph},    {u"h6"_s, TagKind::Paragraph},
        {u"tr"_s, TagKind::Block},           {u"table"_s, TagKind::Block},     {u"blockquote"_s, TagKind::Quote},
        {u"ul"_s, TagKind::List},            {u"ol"_s, TagKind::List},         {u"menu"_s, TagKind::List},
        {u"dir"_s, TagKind::List},           {u"dl"_s, TagKind::Block},        {u"dt"_s, TagKind::Block},
        {u"dd"_s, TagKind::Block},           {u"hr"_s, TagKind::Block},        {u"section"_s, TagKind::Block},
        {u"article"_s, TagKind::Block},      {u"header"_s, TagKind::Block},    {u"footer"_s, TagKind::Block},
        {u"address"_s, TagKind::Block},      {u"center"_s, TagKind::Block},    {u"form"_s, TagKind::Block},
        {u"nav"_s, TagKind::Block},          {u"main"_s, TagKind::Block},      {u"caption"_s, TagKind::Block},
        {u"body"_s, TagKind::Block},         {u"aside"_s, TagKind::Block},     {u"figure"_s, TagKind::Block},
        {u"figcaption"_s, TagKind::Block},   {u"details"_s, TagKind::Block},   {u"summary"_s, TagKind::Block},
        {u"fieldset"_s, TagKind::Block},     {u"legend"_s, TagKind::Block},    {u"li"_s, TagKind::ListItem},
        {u"td"_s, TagKind::Cell},            {u"th"_s, TagKind::Cell},         {u"pre"_s, TagKind::Pre},
        {u"listing"_s, TagKind::Pre},        {u"a"_s, TagKind::Link},          {u"script"_s, TagKind::Hidden},
        {u"style"_s, TagKind::Hidden},       {u"title"_s, TagKind::Hidden},    {u"iframe"_s, TagKind::Hidden},
        {u"noembed"_s, TagKind::Hidden},     {u"noframes"_s, TagKind::Hidden}, {u"xmp"_s, TagKind::RawShown},
        {u"textarea"_s, TagKind::RcdataShown}, {u"plaintext"_s, TagKind::PlainText},
    };
    return kinds.value(name, TagKind::Inline);
}

// One tag as read from the text.
struct Tag {
    QString name; // lower case; empty for a comment, declaration or bogus tag
    bool closing = false;
    bool complete = false; // ended by its ">", not by the end of the text
    // The attributes read (the first of each name, as HTML5 keeps),
    // references decoded; set only where the tag's name uses them.
    std::optional<QString> href;  // a
    std::optional<QString> start; // ol
    std::optional<QString> value; // li
    qsizetype end = 0; // the position after it
};

// The end of the comment whose "<!--" ends just before html[from]: after
// "-->" or "--!>", or right after "<!-->" and "<!--->"; or the end of the text.
qsizetype CommentEnd(QStringView html, qsizetype from)
{
    const qsizetype size = html.size();
    if (from < size && html[from] == u'>')
        return from + 1;
    if (from + 1 < size && html[from] == u'-' && html[from + 1] == u'>')
        return from + 2;
    qsizetype close = html.indexOf(u'>', from);
    while (close >= 0) {
        if (close - 2 >= from && html[close - 1] == u'-' && html[close - 2] == u'-')
            return close + 1;
        if (close - 3 >= from && html[close - 1] == u'!' && html[close - 2] == u'-' && html[close - 3] == u'-')
            return close + 1;
        close = html.indexOf(u'>', close + 1);
    }
    return size;
}

// The end of a bogus comment or declaration: its first ">".
qsizetype DeclarationEnd(QStringView html, qsizetype from)
{
    const qsizetype close = html.indexOf(u'>', from);
    return close < 0 ? html.size() : close + 1;
}

// Reads the tag that starts at html[at], a "<" followed by a letter, "/",
// "!" or "?", as the HTML5 tokenizer does.
Tag ReadTag(QStringView html, qsizetype at)
{
    const qsizetype size = html.size();
    Tag tag;
    qsizetype next = at + 1;
    if (html[next] == u'!') {
        tag.complete = true;
        tag.end = html.sliced(next).startsWith(u"!--") ? CommentEnd(html, next + 3) : DeclarationEnd(html, next);
        return tag;
    }
    if (html[next] == u'?') {
        tag.complete = true;
        tag.end = DeclarationEnd(html, next);
        return tag;
    }
    if (html[next] == u'/') {
        tag.closing = true;
        ++next;
        if (next < size && !IsAsciiLetter(html[next])) {
            // "</>" is nothing; "</" and anything else a bogus comment.
            tag.complete = true;
            tag.end = html[next] == u'>' ? next + 1 : DeclarationEnd(html, next);
            return tag;
        }
    }
    const qsizetype nameStart = next;
    while (next < size && !IsSpace(html[next]) && html[next] != u'/' && html[next] != u'>')
        ++next;
    tag.name.reserve(next - nameStart);
    for (const QChar c : html.sliced(nameStart, next - nameStart))
        tag.name += c.isNull() ? QChar(0xFFFD) : QChar(AsciiLower(c));
    const TagKind kind = KindOf(tag.name);
    // The attributes: a name up to white space, "/", ">" or "=", then maybe
    // "=" and a value, quoted or up to white space or ">".
    while (next < size) {
        const QChar c = html[next];
        if (c == u'>') {
            tag.complete = true;
            ++next;
            break;
        }
        if (IsSpace(c) || c == u'/') {
            ++next;
            continue;
        }
        const qsizetype attrStart = next;
        ++next; // a first "=" belongs to the name
        while (next < size && !IsSpace(html[next]) && html[next] != u'/' && html[next] != u'>'
               && html[next] != u'=')
            ++next;
        const QStringView attr = html.sliced(attrStart, next - attrStart);
        while (next < size && IsSpace(html[next]))
            ++next;
        if (next >= size || html[next] != u'=')
            continue;
        ++next;
        while (next < size && IsSpace(html[next]))
            ++next;
        qsizetype valueStart = next;
        qsizetype valueEnd = next;
        if (next < size && (html[next] == u'"' || html[next] == u'\'')) {
            const QChar quote = html[next];
            valueStart = next + 1;
            const qsizetype close = html.indexOf(quote, valueStart);
            valueEnd = close < 0 ? size : close;
            next = close < 0 ? size : close + 1;
        } else {
            while (next < size && !IsSpace(html[next]) && html[next] != u'>')
                ++next;
            valueEnd = next;
        }
        std::optional<QString> *slot = nullptr;
        if (kind == TagKind::Link && attr.compare(u"href", Qt::CaseInsensitive) == 0)
            slot = &tag.href;
        else if (tag.name == u"ol"_s && attr.compare(u"start", Qt::CaseInsensitive) == 0)
            slot = &tag.start;
        else if (kind == TagKind::ListItem && attr.compare(u"value", Qt::CaseInsensitive) == 0)
            slot = &tag.value;
        if (slot && !slot->has_value())
            *slot = DecodeAttribute(html.sliced(valueStart, valueEnd - valueStart));
    }
    tag.end = next;
    return tag;
}

// Whether html[at] starts "</name" or "<name" (as given by prefix) followed
// by white space, "/" or ">", the name in any case.
bool StartsTag(QStringView html, qsizetype at, QStringView prefix)
{
    const qsizetype after = at + prefix.size();
    if (after >= html.size())
        return false;
    if (html.sliced(at, prefix.size()).compare(prefix, Qt::CaseInsensitive) != 0)
        return false;
    const QChar c = html[after];
    return IsSpace(c) || c == u'/' || c == u'>';
}

// Where the raw text or RCDATA of a name element that starts at html[from]
// ends: at the "<" of its end tag, or at the end of the text.
qsizetype RawTextEnd(QStringView html, qsizetype from, const QString &name)
{
    const QString endTag = u"</"_s + name;
    qsizetype at = html.indexOf(u"</", from);
    while (at >= 0) {
        if (StartsTag(html, at, endTag))
            return at;
        at = html.indexOf(u"</", at + 2);
    }
    return html.size();
}

// The same for a script, whose "<!--" starts a section where "<script"
// starts another that only "-->" ends (HTML5's script data escaped and
// double escaped states).
qsizetype ScriptEnd(QStringView html, qsizetype from)
{
    enum class State : std::uint8_t { Data, Escaped, DoubleEscaped };
    State state = State::Data;
    int dashes = 0;
    const qsizetype size = html.size();
    qsizetype at = from;
    while (at < size) {
        const QChar c = html[at];
        switch (state) {
        case State::Data:
            if (c == u'<') {
                if (StartsTag(html, at, u"</script"))
                    return at;
                if (html.sliced(at).startsWith(u"<!--")) {
                    state = State::Escaped;
                    dashes = 2;
                    at += 4;
                    continue;
                }
            }
            break;
        case State::Escaped:
        case State::DoubleEscaped:
            if (c == u'-') {
                ++dashes;
                ++at;
                continue;
            }
            if (c == u'>' && dashes >= 2) {
                state = State::Data;
            } else if (c == u'<' && state == State::Escaped) {
                if (StartsTag(html, at, u"</script"))
                    return at;
                if (StartsTag(html, at, u"<script")) {
                    state = State::DoubleEscaped;
                    at += 7;
                    dashes = 0;
                    continue;
                }
            } else if (c == u'<' && StartsTag(html, at, u"</script")) {
                state = State::Escaped;
                at += 8;
                dashes = 0;
                continue;
            }
            dashes = 0;
            break;
        }
        ++at;
    }
    return size;
}

// A box of lines: a quote, whose lines start with "> ", or a list, whose
// items are counted.
struct Box {
    enum class Kind : std::uint8_t { Quote, List };
    Kind kind = Kind::Quote;
    bool ordered = false;
    qint64 next = 1;
};

// Builds the text: collapses white space, holds back line breaks until the
// next text (so that no run of empty lines and no trailing space is left),
// starts each line with the marks of the boxes it is in, and keeps track of
// the bidi formatting left open on the line.
class CTextBuilder
{
public:
    static constexpr int kShownDepth = 32;
    static constexpr int kMaxBoxes = 1024;

    explicit CTextBuilder(qsizetype inputSize) : mMarkBudget(2 * inputSize + 4096) {}

    void AppendText(QStringView text, bool preformatted)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (ShowsNothing(c))
                continue;
            if (preformatted) {
                if (c == u'\r' || c == u'\n') {
                    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                        ++i;
                    mPendingSpace = false;
                    ++mBreaks;
                    mMinDepth = std::min(mMinDepth, mBoxes.size());
                } else {
                    AppendChar(c, Spacing::Kept);
                }
                continue;
            }
            if (IsCollapsible(c)) {
                mPendingSpace = true;
                continue;
            }
            // A word: its first character starts it as any does, the rest
            // goes in at once.
            qsizetype end = i + 1;
            while (end < text.size() && !IsCollapsible(text[end]) && !ShowsNothing(text[end]))
                ++end;
            // No-break spaces that start a line are held back (see AppendChar).
            while (i + 1 < end && text[i] == QChar(0xA0)) {
                AppendChar(text[i], Spacing::Collapsed);
                ++i;
            }
            AppendChar(text[i], Spacing::Collapsed);
            const QStringView rest = text.sliced(i + 1, end - i - 1);
            mOut += rest;
            for (const QChar r : rest)
                TrackBidi(r.unicode());
            i = end - 1;
        }
    }
    void AppendString(QStringView text)
    {
        for (const QChar c : text)
            AppendChar(c, Spacing::Collapsed);
    }
    void AppendSpace() { mPendingSpace = true; }
    // Text that belongs after the last one written, set apart by a space,
    // on its line even when a line break is held back.
    void AppendAfterLine(QStringView text)
    {
        if (mBreaks > 0 && !mOut.isEmpty()) {
            mOut += u' ';
            mOut += text;
            return;
        }
        const bool spaceAfter = mPendingSpace;
        mPendingSpace = true;
        AppendString(text);
        mPendingSpace = spaceAfter;
    }
    // A <br>: one more line break, at most one empty line in a row.
    void AppendBreak() { RequestBreaks(std::min<qsizetype>(mBreaks + 1, 2)); }
    void EndLine() { RequestBreaks(std::max<qsizetype>(mBreaks, 1)); }
    void EndParagraph() { RequestBreaks(2); }

    void OpenBox(Box box)
    {
        if (mBoxes.size() >= kMaxBoxes) {
            ++mUnkeptBoxes;
            return;
        }
        InnermostOf(box.kind).append(mBoxes.size());
        mBoxes.append(box);
        UpdatePrefix();
    }
    // Closes the innermost box of this kind, and those inside it.
    void CloseBox(Box::Kind kind)
    {
        if (mUnkeptBoxes > 0) {
            --mUnkeptBoxes;
            return;
        }
        if (InnermostOf(kind).isEmpty())
            return;
        const qsizetype at = InnermostOf(kind).back();
        for (QList<qsizetype> *boxes : {&mLists, &mQuotes}) {
            while (!boxes->isEmpty() && boxes->back() >= at)
                boxes->removeLast();
        }
        mBoxes.resize(at);
        mMinDepth = std::min(mMinDepth, mBoxes.size());
        UpdatePrefix();
    }
    [[nodiscard]] bool InList() const { return !mLists.isEmpty(); }
    // The marker of a new list item: "* ", or the next number of its list.
    [[nodiscard]] QString NextItemMarker(const std::optional<qint64> &value)
    {
        if (mLists.isEmpty() || !mBoxes[mLists.back()].ordered)
            return u"* "_s;
        Box &box = mBoxes[mLists.back()];
        const qint64 number = value.value_or(box.next);
        box.next = number + 1;
        return QString::number(number) + u". "_s;
    }
    // A list item's marker, on a line of its own; the blocks that start
    // right after it (an item's <p>) start no other.
    void AppendMarker(QStringView marker)
    {
        mAfterMarker = false;
        EndLine();
        StartContent();
        if (mMarkBudget >= marker.size()) {
            mMarkBudget -= marker.size();
            mOut += marker;
        }
        mLineFresh = true;
        mAfterMarker = true;
    }
    // Closes the bidi embeddings, overrides and isolates open on the line.
    void CloseBidi()
    {
        while (!mBidi.isEmpty()) {
            mOut += mBidi.back() == BidiKind::Isolate ? QChar(0x2069) : QChar(0x202C);
            mBidi.removeLast();
        }
        mBidiOverflow = 0;
    }
    // The text from the next character on is watched: Since(Mark()) is it.
    void StartMark() { mMark = -1; mMarkWanted = true; }
    [[nodiscard]] QStringView Marked() const
    {
        return mMark < 0 ? QStringView() : QStringView(mOut).sliced(mMark);
    }
    [[nodiscard]] qsizetype Size() const { return mOut.size(); }

    QString Take()
    {
        if (mBreaks > 0 && !mOut.isEmpty())
            mOut += u"\r\n"_s;
        mBreaks = 0;
        return std::move(mOut);
    }

private:
    enum class Spacing : std::uint8_t { Collapsed, Kept };
    enum class BidiKind : std::uint8_t { Embedding, Isolate };

    QList<qsizetype> &InnermostOf(Box::Kind kind) { return kind == Box::Kind::List ? mLists : mQuotes; }

    void RequestBreaks(qsizetype breaks)
    {
        mHeldSpaces = 0;
        if (mAfterMarker)
            return;
        mPendingSpace = false;
        mBreaks = std::max(mBreaks, breaks);
        mMinDepth = std::min(mMinDepth, mBoxes.size());
    }
    void UpdatePrefix()
    {
        mPrefix = Prefix(mBoxes.size());
    }
    [[nodiscard]] QString Prefix(qsizetype depth) const
    {
        QString prefix;
        bool inList = false;
        for (qsizetype i = 0; i < std::min<qsizetype>(depth, kShownDepth); ++i) {
            if (mBoxes[i].kind == Box::Kind::Quote) {
                prefix += u"> "_s;
            } else {
                if (inList)
                    prefix += u"   "_s;
                inList = true;
            }
        }
        return prefix;
    }
    void AppendPrefix(QStringView prefix)
    {
        if (mMarkBudget < prefix.size())
            return;
        mMarkBudget -= prefix.size();
        mOut += prefix;
    }
    // Writes the line breaks held back, with the empty lines among them
    // marked as the boxes they lie in, and the marks of the line to come.
    void StartContent()
    {
        if (!mOut.isEmpty() && mBreaks > 0) {
            const QString blank = Prefix(mMinDepth).trimmed();
            mOut += u"\r\n"_s;
            for (qsizetype i = 1; i < mBreaks; ++i) {
                AppendPrefix(blank);
                mOut += u"\r\n"_s;
            }
            mBidi.clear();
            mBidiOverflow = 0;
        }
        if (mOut.isEmpty() || mBreaks > 0) {
            AppendPrefix(mPrefix);
            mLineFresh = true;
        }
        mBreaks = 0;
        mMinDepth = mBoxes.size();
    }
    void AppendChar(QChar c, Spacing spacing)
    {
        const bool lineStart = mOut.isEmpty() || mBreaks > 0 || mLineFresh;
        // No-break spaces at the start of a line wait for the line's text: a
        // line of them alone (an editor's "<p>&nbsp;</p>") is an empty line.
        if (c == QChar(0xA0) && spacing == Spacing::Collapsed && lineStart) {
            ++mHeldSpaces;
            return;
        }
        if (mOut.isEmpty() || mBreaks > 0)
            StartContent();
        if (mHeldSpaces > 0) {
            mOut += QString(mHeldSpaces, QChar(0xA0));
            mHeldSpaces = 0;
            mLineFresh = false;
        }
        if (mPendingSpace && !mLineFresh && spacing == Spacing::Collapsed)
            mOut += u' ';
        mPendingSpace = false;
        mLineFresh = false;
        mAfterMarker = false;
        if (mMarkWanted) {
            mMark = mOut.size();
            mMarkWanted = false;
        }
        mOut += c;
        TrackBidi(c.unicode());
    }
    void TrackBidi(char16_t c)
    {
        constexpr qsizetype kMaxBidi = 128; // past 125, the bidi algorithm ignores them
        switch (c) {
        case 0x202A: case 0x202B: case 0x202D: case 0x202E:
        case 0x2066: case 0x2067: case 0x2068:
            if (mBidi.size() >= kMaxBidi)
                ++mBidiOverflow;
            else
                mBidi.append(c >= 0x2066 ? BidiKind::Isolate : BidiKind::Embedding);
            break;
        case 0x202C:
            if (mBidiOverflow > 0)
                --mBidiOverflow;
            else if (!mBidi.isEmpty() && mBidi.back() == BidiKind::Embedding)
                mBidi.removeLast();
            break;
        case 0x2069:
            if (mBidiOverflow > 0) {
                --mBidiOverflow;
            } else {
                const qsizetype isolate = mBidi.lastIndexOf(BidiKind::Isolate);
                if (isolate >= 0)
                    mBidi.resize(isolate);
            }
            break;
        default:
            break;
        }
    }

    QString mOut;
    bool mPendingSpace = false;
    bool mLineFresh = true; // nothing but marks on the line yet
    bool mAfterMarker = false; // a list item's marker and nothing after it
    qsizetype mBreaks = 0; // line breaks held back
    qsizetype mHeldSpaces = 0; // no-break spaces held back at a line's start
    QList<Box> mBoxes;
    qsizetype mUnkeptBoxes = 0; // opened past kMaxBoxes
    // Where in mBoxes the lists and the quotes are, innermost last.
    QList<qsizetype> mLists;
    QList<qsizetype> mQuotes;
    qsizetype mMinDepth = 0; // the fewest boxes open since the last text
    QString mPrefix;
    qsizetype mMarkBudget;
    QList<BidiKind> mBidi;
    qsizetype mBidiOverflow = 0;
    qsizetype mMark = -1;
    bool mMarkWanted = false;
};

// The open link: its target and whether one is open.
struct OpenLink {
    bool open = false;
    QString target;
};

void CloseLink(CTextBuilder &out, OpenLink &link)
{
    if (!link.open)
        return;
    link.open = false;
    const QString &target = link.target;
    const QString label = out.Marked().trimmed().toString();
    const bool shown = !target.isEmpty() && !target.startsWith(u'#')
                       && !target.startsWith(u"javascript:"_s, Qt::CaseInsensitive) && label != target
                       && !(target.startsWith(u"mailto:"_s, Qt::CaseInsensitive)
                            && label == QStringView(target).sliced(7));
    if (!shown)
        return;
    out.CloseBidi();
    out.AppendAfterLine(u"("_s + target + u')');
}

// Skips the line break right after <pre>, <listing> and <textarea>, as HTML5 does.
qsizetype SkipLeadingNewline(QStringView html, qsizetype at)
{
    if (at < html.size() && html[at] == u'\n')
        return at + 1;
    if (at < html.size() && html[at] == u'\r')
        return at + 1 < html.size() && html[at + 1] == u'\n' ? at + 2 : at + 1;
    return at;
}

} // namespace

QString HtmlToText(QStringView html, const CReadingStop &stop)
{
    const qsizetype size = html.size();
    CTextBuilder out(size);
    int preDepth = 0;
    OpenLink link;
    // A byte order mark is not text.
    qsizetype at = html.startsWith(QChar(0xFEFF)) ? 1 : 0;
    qsizetype textStart = at;
    auto appendText = [&](QStringView text, bool decode, bool preformatted) {
        qsizetype from = 0;
        while (from < text.size()) {
            const qsizetype amp = decode ? text.indexOf(u'&', from) : -1;
            const qsizetype plainEnd = amp < 0 ? text.size() : amp;
            out.AppendText(text.sliced(from, plainEnd - from), preformatted);
            if (amp < 0)
                break;
            QString decoded;
            from = AppendReference(text, amp, decoded, RefContext::Text);
            out.AppendText(decoded, preformatted);
        }
    };
    auto flushText = [&](qsizetype end) {
        if (end > textStart)
            appendText(html.sliced(textStart, end - textStart), true, preDepth > 0);
    };
    for (qsizetype looks = 1; at < size; ++looks) {
        if (looks % CReadingStop::kSlice == 0 && stop.Due(out.Size())) {
            textStart = size; // the rest is not made
            break;
        }
        const qsizetype lt = html.indexOf(u'<', at);
        if (lt < 0)
            break;
        const qsizetype after = lt + 1;
        if (after >= size
            || !(IsAsciiLetter(html[after]) || html[after] == u'/' || html[after] == u'!' || html[after] == u'?')
            || (html[after] == u'/' && after + 1 >= size)) {
            at = after;
            continue;
        }
        flushText(lt);
        const Tag tag = ReadTag(html, lt);
        at = tag.end;
        textStart = at;
        if (tag.name.isEmpty() || !tag.complete)
            continue;
        switch (KindOf(tag.name)) {
        case TagKind::Inline:
            break;
        case TagKind::Block:
            out.EndLine();
            break;
        case TagKind::Paragraph:
            // Inside a list, a paragraph is one of an item's lines.
            if (out.InList())
                out.EndLine();
            else
                out.EndParagraph();
            break;
        case TagKind::Break:
            out.AppendBreak();
            break;
        case TagKind::List: {
            if (tag.closing)
                out.CloseBox(Box::Kind::List);
            if (out.InList())
                out.EndLine();
            else
                out.EndParagraph();
            if (!tag.closing) {
                Box box{Box::Kind::List, tag.name == u"ol"_s, 1};
                if (tag.start)
                    box.next = ParseInteger(*tag.start).value_or(1);
                out.OpenBox(box);
            }
            break;
        }
        case TagKind::ListItem:
            out.EndLine();
            if (!tag.closing)
                out.AppendMarker(out.NextItemMarker(tag.value ? ParseInteger(*tag.value) : std::nullopt));
            break;
        case TagKind::Quote:
            out.EndParagraph();
            if (tag.closing)
                out.CloseBox(Box::Kind::Quote);
            else
                out.OpenBox(Box{Box::Kind::Quote, false, 1});
            break;
        case TagKind::Cell:
            out.AppendSpace();
            break;
        case TagKind::Pre:
            out.EndLine();
            preDepth = tag.closing ? std::max(preDepth - 1, 0) : preDepth + 1;
            if (!tag.closing)
                at = textStart = SkipLeadingNewline(html, at);
            break;
        case TagKind::Link:
            CloseLink(out, link);
            if (!tag.closing) {
                link.open = true;
                link.target = tag.href ? ShownTarget(*tag.href) : QString();
                out.StartMark();
            }
            break;
        case TagKind::Hidden:
        case TagKind::RawShown:
        case TagKind::RcdataShown: {
            if (tag.closing)
                break;
            const TagKind kind = KindOf(tag.name);
            qsizetype contentStart = at;
            if (kind == TagKind::RcdataShown)
                contentStart = SkipLeadingNewline(html, at);
            const qsizetype end = tag.name == u"script"_s ? ScriptEnd(html, contentStart)
                                                         : RawTextEnd(html, contentStart, tag.name);
            if (kind != TagKind::Hidden) {
                out.EndLine();
                appendText(html.sliced(contentStart, end - contentStart), kind == TagKind::RcdataShown, true);
                out.EndLine();
            }
            // The end tag itself is read as a tag, to its ">".
            at = end < size ? ReadTag(html, end).end : size;
            textStart = at;
            break;
        }
        case TagKind::PlainText:
            if (tag.closing)
                break;
            out.EndLine();
            appendText(html.sliced(at), false, true);
            at = textStart = size;
            break;
        }
    }
    flushText(size);
    CloseLink(out, link);
    return out.Take();
}

namespace {

// The HTML5 prescan, on at most the first 1,024 bytes.
class CPrescan
{
public:
    explicit CPrescan(QByteArrayView bytes) : mBytes(bytes.first(std::min<qsizetype>(bytes.size(), 1024))) {}

    QByteArray Run()
    {
        const qsizetype size = mBytes.size();
        while (mAt < size) {
            const QByteArrayView rest = mBytes.sliced(mAt);
            if (rest.startsWith("<!--")) {
                // To the first "-->", whose dashes may be those of "<!--".
                qsizetype close = mBytes.indexOf('>', mAt + 2);
                while (close >= 0 && !(mBytes[close - 1] == '-' && mBytes[close - 2] == '-'))
                    close = mBytes.indexOf('>', close + 1);
                if (close < 0)
                    return {};
                mAt = close + 1;
            } else if (rest.size() >= 6 && QByteArrayView(rest.first(5)).compare("<meta", Qt::CaseInsensitive) == 0
                       && (IsSpaceByte(rest[5]) || rest[5] == '/')) {
                mAt += 6;
                QByteArray charset = Meta();
                if (!charset.isEmpty())
                    return charset;
            } else if (rest.size() >= 2
                       && (IsLetterByte(rest[1]) || (rest[1] == '/' && rest.size() >= 3 && IsLetterByte(rest[2])))) {
                // Any other tag: its name, then its attributes, skipped.
                while (mAt < size && !IsSpaceByte(mBytes[mAt]) && mBytes[mAt] != '>')
                    ++mAt;
                QByteArray name;
                QByteArray value;
                while (Attribute(name, value)) {
                }
                ++mAt;
            } else if (rest.startsWith("<!") || rest.startsWith("</") || rest.startsWith("<?")) {
                const qsizetype close = mBytes.indexOf('>', mAt + 2);
                if (close < 0)
                    return {};
                mAt = close + 1;
            } else {
                ++mAt;
            }
        }
        return {};
    }

private:
    static bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
    static bool IsLetterByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

    // The attributes of a <meta>, and the charset they declare.
    QByteArray Meta()
    {
        enum class Pragma : std::uint8_t { Unset, Needed, NotNeeded };
        QList<QByteArray> seen;
        bool gotPragma = false;
        Pragma needPragma = Pragma::Unset;
        QByteArray charset;
        QByteArray name;
        QByteArray value;
        while (Attribute(name, value)) {
            if (seen.contains(name))
                continue;
            seen.append(name);
            if (name == "http-equiv") {
                gotPragma = gotPragma || value == "content-type";
            } else if (name == "content") {
                if (charset.isEmpty()) {
                    const QByteArray found = CharsetFromContent(value);
                    if (!found.isEmpty()) {
                        charset = found;
                        needPragma = Pragma::Needed;
                    }
                }
            } else if (name == "charset") {
                charset = value.trimmed();
                needPragma = Pragma::NotNeeded;
            }
        }
        if (needPragma == Pragma::Unset || (needPragma == Pragma::Needed && !gotPragma))
            return {};
        charset = charset.trimmed().toLower();
        // A name that can be a charset's: letters, digits and ".:_-" (the
        // labels HTML knows are all of these).
        if (charset.isEmpty() || charset.size() > 40
            || !std::all_of(charset.cbegin(), charset.cend(), [](char c) {
                   return IsLetterByte(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
               }))
            return {};
        return HtmlMetaCharset(charset);
    }

    // HTML5's "get an attribute": false at the tag's ">" or the end.
    bool Attribute(QByteArray &name, QByteArray &value)
    {
        const qsizetype size = mBytes.size();
        name.clear();
        value.clear();
        while (mAt < size && (IsSpaceByte(mBytes[mAt]) || mBytes[mAt] == '/'))
            ++mAt;
        if (mAt >= size || mBytes[mAt] == '>')
            return false;
        // The name.
        for (;;) {
            if (mAt >= size)
                return false;
            const char c = mBytes[mAt];
            if (c == '=' && !name.isEmpty()) {
                ++mAt;
                break;
            }
            if (IsSpaceByte(c)) {
                while (mAt < size && IsSpaceByte(mBytes[mAt]))
                    ++mAt;
                if (mAt >= size)
                    return false;
                if (mBytes[mAt] != '=')
                    return true;
                ++mAt;
                break;
            }
            if (c == '/' || c == '>')
                return true;
            name += LowerByte(c);
            ++mAt;
        }
        // The value.
        while (mAt < size && IsSpaceByte(mBytes[mAt]))
            ++mAt;
        if (mAt >= size)
            return false;
        const char first = mBytes[mAt];
        if (first == '"' || first == '\'') {
            ++mAt;
            while (mAt < size && mBytes[mAt] != first)
                value += LowerByte(mBytes[mAt++]);
            if (mAt >= size)
                return false;
            ++mAt;
            return true;
        }
        if (first == '>')
            return true;
        while (mAt < size && !IsSpaceByte(mBytes[mAt]) && mBytes[mAt] != '>')
            value += LowerByte(mBytes[mAt++]);
        return mAt < size;
    }

    // HTML5's "extract a character encoding from a meta element".
    static QByteArray CharsetFromContent(const QByteArray &content)
    {
        qsizetype at = 0;
        for (;;) {
            const qsizetype found = content.indexOf("charset", at);
            if (found < 0)
                return {};
            at = found + 7;
            while (at < content.size() && IsSpaceByte(content[at]))
                ++at;
            if (at >= content.size() || content[at] != '=')
                continue;
            ++at;
            while (at < content.size() && IsSpaceByte(content[at]))
                ++at;
            if (at >= content.size())
                return {};
            const char quote = content[at];
            if (quote == '"' || quote == '\'') {
                const qsizetype close = content.indexOf(quote, at + 1);
                return close < 0 ? QByteArray() : content.sliced(at + 1, close - at - 1);
            }
            qsizetype end = at;
            while (end < content.size() && !IsSpaceByte(content[end]) && content[end] != ';')
                ++end;
            return content.sliced(at, end - at);
        }
    }

    QByteArrayView mBytes;
    qsizetype mAt = 0;
};

} // namespace

QByteArray HtmlDeclaredCharset(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return "utf-8";
    if (bytes.startsWith("\xFE\xFF"))
        return "utf-16be";
    if (bytes.startsWith("\xFF\xFE"))
        return "utf-16le";
    return CPrescan(bytes).Run();
}
