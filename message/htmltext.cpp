/*
 * Turns HTML into plain text in one forward pass, without building a document tree. HtmlToText
 * looks for the next tag, flushes the text before it into a CTextBuilder, reads the tag with
 * ReadTag and acts on its kind: a line break, a space, a list mark, skipped content or a link
 * target. The flush decodes character references on its way. The builder collapses white space by
 * remembering a pending space, which it writes only when another character follows, so the order
 * of flushes and tag actions decides the layout.
 */
#include "message/htmltext.h"

#include <QHash>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Named character references that mail actually uses; others stay as typed.
const QHash<QString, char32_t> &NamedEntities()
{
    // Built once, at the first call, and shared by later ones. Lookups are case-sensitive, which
    // keeps pairs such as dagger and Dagger apart.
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
        // A name's place in the array gives its code point, so the order must not change: index 0
        // (iexcl) is U+00A1 and index 94 (yuml) is U+00FF.
        for (std::size_t i = 0; i < kLatin1.size(); ++i)
            names.insert(QString::fromUtf16(kLatin1[i]), static_cast<char32_t>(0xA1 + i));
        return names;
    }();
    return table;
}

bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool IsSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

void AppendCodePoint(QString &out, char32_t code)
{
    // NUL, surrogates and values beyond Unicode are not characters.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        code = 0xFFFD;
    // A code point above U+FFFF becomes a surrogate pair, so one reference can add two QChars to
    // out.
    const char32_t one[1] = {code};
    out += QString::fromUcs4(one, 1);
}

// Decodes the character reference at html[at] (an "&"), appending it to out
// and returning the position after it; an unknown or broken one is copied as
// its "&" alone.
qsizetype AppendReference(QStringView html, qsizetype at, QString &out)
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
            // Testing before multiplying keeps code within 32 bits however many digits follow: it
            // is at most 0x10FFFF here, so one more hex digit gives at most 0x10FFFFF. A value
            // that passes the limit on its last digit leaves tooLarge false and is replaced in
            // AppendCodePoint instead.
            if (code > 0x10FFFF)
                tooLarge = true;
            else
                code = code * (hex ? 16 : 10) + static_cast<char32_t>(value);
            ++next;
        }
        // No digits followed, as in "&#;" or "&#x;". Only the "&" is used up, so the caller goes
        // on with "#" as ordinary text.
        if (next == digits) {
            out += u'&';
            return at + 1;
        }
        AppendCodePoint(out, tooLarge ? char32_t(0xFFFD) : code);
        // The semicolon is optional: "&#x41;" and "&#x41" both give "A", and the first also steps
        // over its semicolon.
        return next < size && html[next] == u';' ? next + 1 : next;
    }
    qsizetype end = next;
    // The limit of 10 characters bounds the work for each "&"; the longest name in the table is
    // shorter than that.
    while (end < size && end - next < 10 && (IsAsciiLetter(html[end]) || IsAsciiDigit(html[end])))
        ++end;
    if (end > next) {
        // The whole run of letters and digits must be a name. "&amp;x" gives "&x", but in "&ampx"
        // the run is "ampx", which is not in the table, so the text stays as typed.
        const auto found = NamedEntities().constFind(html.sliced(next, end - next).toString());
        if (found != NamedEntities().cend()) {
            AppendCodePoint(out, found.value());
            return end < size && html[end] == u';' ? end + 1 : end;
        }
    }
    out += u'&';
    return at + 1;
}

// Used for attribute values, where white space is kept as it stands. AppendReference moves at
// least one character forward, so the loop ends.
QString DecodeReferences(QStringView text)
{
    QString out;
    qsizetype at = 0;
    while (at < text.size()) {
        if (text[at] == u'&') {
            at = AppendReference(text, at, out);
        } else {
            out += text[at];
            ++at;
        }
    }
    return out;
}

enum class TagKind : std::uint8_t { Inline, Block, Break, ListItem, Cell, Skipped, Pre, Link };

TagKind KindOf(const QString &name)
{
    static const QHash<QString, TagKind> kinds{
        {u"br"_s, TagKind::Break},          {u"p"_s, TagKind::Block},        {u"div"_s, TagKind::Block},
        {u"h1"_s, TagKind::Block},          {u"h2"_s, TagKind::Block},       {u"h3"_s, TagKind::Block},
        {u"h4"_s, TagKind::Block},          {u"h5"_s, TagKind::Block},       {u"h6"_s, TagKind::Block},
        {u"tr"_s, TagKind::Block},          {u"table"_s, TagKind::Block},    {u"blockquote"_s, TagKind::Block},
        {u"ul"_s, TagKind::Block},          {u"ol"_s, TagKind::Block},       {u"dl"_s, TagKind::Block},
        {u"dt"_s, TagKind::Block},          {u"dd"_s, TagKind::Block},       {u"hr"_s, TagKind::Block},
        {u"section"_s, TagKind::Block},     {u"article"_s, TagKind::Block},  {u"header"_s, TagKind::Block},
        {u"footer"_s, TagKind::Block},      {u"address"_s, TagKind::Block},  {u"center"_s, TagKind::Block},
        {u"form"_s, TagKind::Block},        {u"nav"_s, TagKind::Block},      {u"main"_s, TagKind::Block},
        {u"caption"_s, TagKind::Block},     {u"body"_s, TagKind::Block},     {u"li"_s, TagKind::ListItem},
        {u"td"_s, TagKind::Cell},           {u"th"_s, TagKind::Cell},        {u"script"_s, TagKind::Skipped},
        {u"style"_s, TagKind::Skipped},     {u"title"_s, TagKind::Skipped},  {u"pre"_s, TagKind::Pre},
        {u"a"_s, TagKind::Link},
    };
    // A name not listed counts as inline and leaves no trace in the output, so the text on both
    // sides of it joins up. The lookup expects lower case, which ReadTag delivers.
    return kinds.value(name, TagKind::Inline);
}

// One tag as read from the text.
struct Tag {
    QString name; // lower case; empty for a comment or declaration
    bool closing = false;
    QString href; // the href attribute of an <a>, references decoded
    qsizetype end = 0; // the position after its ">"
};

// Reads the tag that starts at html[at] (a "<" followed by a letter, "/" or
// "!"); a tag with no ">" ends with the text.
Tag ReadTag(QStringView html, qsizetype at)
{
    const qsizetype size = html.size();
    Tag tag;
    qsizetype next = at + 1;
    if (html.sliced(next).startsWith(u"!--")) {
        // A comment runs to "-->", so a ">" inside it does not end it. With no "-->", the rest of
        // the text belongs to the comment.
        const qsizetype close = html.indexOf(u"-->", next + 3);
        tag.end = close < 0 ? size : close + 3;
        return tag;
    }
    if (next < size && (html[next] == u'!' || html[next] == u'?')) {
        const qsizetype close = html.indexOf(u'>', next);
        tag.end = close < 0 ? size : close + 1;
        return tag;
    }
    if (next < size && html[next] == u'/') {
        tag.closing = true;
        ++next;
    }
    const qsizetype nameStart = next;
    while (next < size && (IsAsciiLetter(html[next]) || IsAsciiDigit(html[next])))
        ++next;
    tag.name = html.sliced(nameStart, next - nameStart).toString().toLower();
    // The attributes, quoted values skipped whole.
    while (next < size && html[next] != u'>') {
        if (IsAsciiLetter(html[next])) {
            const qsizetype attrStart = next;
            while (next < size && !IsSpace(html[next]) && html[next] != u'=' && html[next] != u'>')
                ++next;
            const QString attr = html.sliced(attrStart, next - attrStart).toString().toLower();
            while (next < size && IsSpace(html[next]))
                ++next;
            // An attribute without a value. The character at next has not been used yet, so the
            // outer loop looks at it again as the start of another attribute or the end of the
            // tag.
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
                // A quoted value ends at the same kind of quote that opened it, so a ">" within it
                // does not end the tag. With no closing quote, value and tag both run to the end
                // of the text.
                const qsizetype close = html.indexOf(quote, valueStart);
                valueEnd = close < 0 ? size : close;
                next = close < 0 ? size : close + 1;
            } else {
                while (next < size && !IsSpace(html[next]) && html[next] != u'>')
                    ++next;
                valueEnd = next;
            }
            // References are decoded here because the target is later compared with the label,
            // which is decoded too. When href occurs more than once, the last one stays.
            if (attr == u"href"_s && tag.name == u"a"_s)
                tag.href = DecodeReferences(html.sliced(valueStart, valueEnd - valueStart)).trimmed();
        } else {
            ++next;
        }
    }
    tag.end = next < size ? next + 1 : size;
    return tag;
}

// Builds the text, keeping track of the line breaks and spaces it ends in.
class CTextBuilder
{
public:
    void AppendText(QStringView text, bool preformatted)
    {
        for (const QChar c : text) {
            if (preformatted) {
                // A CR is dropped and a LF writes the whole CRLF, so both line-ending styles come
                // out the same.
                if (c == u'\r')
                    continue;
                if (c == u'\n') {
                    AppendBreak();
                } else {
                    AppendChar(c);
                }
                continue;
            }
            if (IsSpace(c)) {
                // A run of white space sets the flag once and so becomes at most one space, also
                // when the run continues on the other side of a tag.
                mPendingSpace = true;
                continue;
            }
            AppendChar(c);
        }
    }
    void AppendChar(QChar c)
    {
        // The pending space is written only between two characters of a line; at the start of a
        // line it is dropped, so indentation in the source does not show.
        if (mPendingSpace && !AtLineStart())
            mOut += u' ';
        mPendingSpace = false;
        mOut += c;
    }
    void AppendString(const QString &text)
    {
        // Unlike AppendText, this does not collapse white space: a space in text is written as a
        // character. The list mark and decoded references depend on that.
        for (const QChar c : text)
            AppendChar(c);
    }
    void AppendSpace() { mPendingSpace = true; }
    void AppendBreak()
    {
        mOut += u"\r\n"_s;
        // Dropping the pending space here keeps a blank that stood before the break from opening
        // the next line.
        mPendingSpace = false;
    }
    // Starts a new line unless the text is at the start of one; at most one
    // empty line is kept between blocks.
    void EnsureLineStart()
    {
        mPendingSpace = false;
        // Nested or adjacent blocks ask for a line start several times but get one break, since
        // the second request finds the text at a line start already.
        if (!AtLineStart())
            AppendBreak();
    }
    [[nodiscard]] bool AtLineStart() const { return mOut.isEmpty() || mOut.endsWith(u'\n'); }
    [[nodiscard]] qsizetype Size() const { return mOut.size(); }
    [[nodiscard]] QStringView Since(qsizetype from) const { return QStringView(mOut).sliced(from); }
    QString Take() { return std::move(mOut); }

private:
    QString mOut;
    bool mPendingSpace = false;
};

} // namespace

QString HtmlToText(QStringView html)
{
    CTextBuilder out;
    const qsizetype size = html.size();
    int preDepth = 0;
    // The open link: its target and where its label starts.
    QString linkTarget;
    qsizetype linkLabelStart = -1;
    // The skipped elements whose end tag the rest of the text does not hold:
    // it is looked for once, not again for every start tag.
    QHash<QString, bool> unclosed;
    qsizetype at = 0;
    qsizetype textStart = 0;
    // Writes the text from textStart up to end. It reads preDepth at the time of the call, so it
    // must run before a tag changes that depth.
    auto flushText = [&](qsizetype end) {
        if (end <= textStart)
            return;
        QStringView text = html.sliced(textStart, end - textStart);
        qsizetype from = 0;
        while (from < text.size()) {
            const qsizetype amp = text.indexOf(u'&', from);
            const qsizetype plainEnd = amp < 0 ? text.size() : amp;
            out.AppendText(text.sliced(from, plainEnd - from), preDepth > 0);
            if (amp < 0)
                break;
            QString decoded;
            // The returned position counts from the "&", hence the added amp. In "a &lt; b" the
            // "&" is at 2 and the reference is 4 long, so the loop goes on at 6.
            from = amp + AppendReference(text.sliced(amp), 0, decoded);
            // Outside preformatted text a decoded space is kept as a character rather than
            // collapsed. Inside it, a decoded line feed has to become a full line break, which
            // AppendText sees to.
            if (preDepth > 0)
                out.AppendText(decoded, true);
            else
                out.AppendString(decoded);
        }
    };
    while (at < size) {
        const qsizetype lt = html.indexOf(u'<', at);
        if (lt < 0)
            break;
        const qsizetype after = lt + 1;
        // A "<" that cannot start a tag is text, as in "a < b". Only at moves on; textStart stays,
        // so the next flush includes the "<".
        if (after >= size
            || !(IsAsciiLetter(html[after]) || html[after] == u'/' || html[after] == u'!' || html[after] == u'?')) {
            at = after;
            continue;
        }
        flushText(lt);
        const Tag tag = ReadTag(html, lt);
        at = tag.end;
        textStart = at;
        if (tag.name.isEmpty())
            continue;
        switch (KindOf(tag.name)) {
        case TagKind::Inline:
            break;
        case TagKind::Block:
            out.EnsureLineStart();
            break;
        case TagKind::Break:
            out.AppendBreak();
            break;
        case TagKind::ListItem:
            out.EnsureLineStart();
            if (!tag.closing)
                out.AppendString(u"* "_s);
            break;
        case TagKind::Cell:
            // The start and end tags of neighbouring cells set the same flag, so cells holding "a"
            // and "b" come out as "a b".
            out.AppendSpace();
            break;
        case TagKind::Pre:
            out.EnsureLineStart();
            // A depth rather than a flag, so that nested preformatted elements end at the
            // outermost end tag. The lower bound keeps a stray end tag from making the depth
            // negative.
            preDepth = tag.closing ? std::max(preDepth - 1, 0) : preDepth + 1;
            break;
        case TagKind::Skipped:
            if (!tag.closing && !unclosed.value(tag.name)) {
                // Everything up to the matching end tag is left out; without
                // one, only the tag itself is.
                const QString endTag = u"</"_s + tag.name;
                // The content is not read as tags, so a "<" inside a script or style sheet has no
                // effect on the text.
                const qsizetype close = html.indexOf(endTag, at, Qt::CaseInsensitive);
                if (close < 0) {
                    unclosed.insert(tag.name, true);
                } else {
                    const qsizetype closeEnd = html.indexOf(u'>', close);
                    at = closeEnd < 0 ? size : closeEnd + 1;
                    // Moving textStart past the end tag is what leaves the content out of the next
                    // flush.
                    textStart = at;
                }
            }
            break;
        case TagKind::Link:
            if (!tag.closing) {
                linkTarget = tag.href;
                // The builder's text only grows until Take, so this offset stays valid until the
                // end tag reads the label back. Another link start before that replaces target and
                // offset.
                linkLabelStart = out.Size();
            } else if (linkLabelStart >= 0) {
                const QString label = out.Since(linkLabelStart).trimmed().toString();
                // The target is shown only when it tells more than the label: a link labelled
                // Report to page.html gives "Report (page.html)". Empty targets, places in the
                // same page, scripts and labels equal to the target add nothing. For a mail link
                // the 7 characters of "mailto:" are cut off before comparing; the prefix test
                // ahead of it guarantees they are there.
                const bool shown = !linkTarget.isEmpty() && !linkTarget.startsWith(u'#')
                                   && !linkTarget.startsWith(u"javascript:"_s, Qt::CaseInsensitive)
                                   && label != linkTarget
                                   && !(linkTarget.startsWith(u"mailto:"_s, Qt::CaseInsensitive)
                                        && label == QStringView(linkTarget).sliced(7));
                if (shown) {
                    out.AppendSpace();
                    out.AppendString(u"("_s + linkTarget + u')');
                }
                linkTarget.clear();
                linkLabelStart = -1;
            }
            break;
        }
    }
    // The loop flushes only ahead of a tag, so the text after the last one, or the whole input
    // when it has no tags, is written here. Nothing is left to write when a tag ran to the end.
    flushText(size);
    return out.Take();
}
