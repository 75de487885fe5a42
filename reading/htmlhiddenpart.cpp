#include "reading/htmlhiddenpart.h"

#include <QSet>

#include <algorithm>
#include <initializer_list>
#include <utility>

using namespace Qt::StringLiterals;

bool IsVoidHtmlElement(const QString &name)
{
    static const QSet<QString> kVoid{u"area"_s,   u"base"_s,  u"basefont"_s, u"bgsound"_s, u"br"_s,     u"col"_s,
                                     u"embed"_s,  u"frame"_s, u"hr"_s,       u"image"_s,   u"img"_s,    u"input"_s,
                                     u"keygen"_s, u"link"_s,  u"meta"_s,     u"param"_s,   u"source"_s, u"track"_s,
                                     u"wbr"_s};
    return kVoid.contains(name);
}

// What an element does to the closable elements open around it, as HTML's
// parser treats it. Each set is a mask of kinds (1 << Closable).
struct CHtmlHiddenPart::Traits {
    std::uint8_t closes = 0;    // what its start tag closes
    std::uint8_t stops = 0;     // whose reach ends at it (HTML's scopes, in short)
    std::uint8_t endCloses = 0; // what is closed with it at its end tag
    std::int8_t kind = -1;      // the closable kind it is, or -1
    bool heading = false;       // h1 to h6
    bool tablePart = false;     // a table's cell, row, section or caption
};

const CHtmlHiddenPart::Traits &CHtmlHiddenPart::TraitsOf(const QString &name)
{
    constexpr std::uint8_t p = 1 << Paragraph, i = 1 << Item, d = 1 << Definition, c = 1 << Cell, r = 1 << Row,
                           s = 1 << Section, a = 1 << Anchor;
    constexpr std::uint8_t inCell = p | i | d;
    static const QHash<QString, Traits> kTraits = [] {
        QHash<QString, Traits> traits;
        // The blocks whose start tag closes an open <p>, and whose end tag
        // closes one inside them.
        for (const QString &element :
             {u"address"_s, u"article"_s, u"aside"_s,    u"blockquote"_s, u"center"_s, u"details"_s,
              u"dialog"_s,  u"dir"_s,     u"div"_s,      u"dl"_s,         u"fieldset"_s, u"figcaption"_s,
              u"figure"_s,  u"footer"_s,  u"header"_s,   u"hgroup"_s,     u"main"_s,   u"menu"_s,
              u"nav"_s,     u"ol"_s,      u"p"_s,        u"search"_s,     u"section"_s, u"summary"_s,
              u"ul"_s,      u"h1"_s,      u"h2"_s,       u"h3"_s,         u"h4"_s,     u"h5"_s,
              u"h6"_s,      u"pre"_s,     u"listing"_s,  u"form"_s,       u"hr"_s,     u"li"_s,
              u"dd"_s,      u"dt"_s,      u"xmp"_s,      u"plaintext"_s})
            traits[element] = Traits{p, 0, p};
        for (const QString &element : {u"h1"_s, u"h2"_s, u"h3"_s, u"h4"_s, u"h5"_s, u"h6"_s})
            traits[element].heading = true;
        traits[u"p"_s].kind = Paragraph;
        traits[u"li"_s] = Traits{p | i, 0, p | i, Item};
        for (const QString &element : {u"dt"_s, u"dd"_s})
            traits[element] = Traits{p | d, 0, p | d, Definition};
        for (const QString &element : {u"ol"_s, u"ul"_s, u"menu"_s, u"dir"_s, u"dl"_s})
            traits[element] = Traits{p, i | d, inCell};
        traits[u"blockquote"_s].stops = i | d;
        for (const QString &element : {u"applet"_s, u"caption"_s, u"marquee"_s, u"object"_s})
            traits[element] = Traits{0, p, inCell};
        traits[u"button"_s] = Traits{0, inCell, inCell};
        traits[u"html"_s] = Traits{0, p | c | r | s, 0};
        traits[u"table"_s] = Traits{0, inCell | c | r | s, inCell | c | r | s};
        for (const QString &element : {u"td"_s, u"th"_s})
            traits[element] = Traits{c, inCell, inCell | c, Cell};
        traits[u"tr"_s] = Traits{c | r, 0, inCell | c | r, Row};
        for (const QString &element : {u"tbody"_s, u"thead"_s, u"tfoot"_s})
            traits[element] = Traits{c | r | s, 0, inCell | c | r | s, Section};
        for (const QString &element :
             {u"caption"_s, u"colgroup"_s, u"tbody"_s, u"td"_s, u"tfoot"_s, u"th"_s, u"thead"_s, u"tr"_s})
            traits[element].tablePart = true;
        // Every element above is one of HTML's special ones, between which
        // and an open <a> a new <a> does not close it.
        for (Traits &special : traits)
            special.stops |= a;
        traits[u"a"_s] = Traits{a, 0, a, Anchor};
        return traits;
    }();
    static const Traits kNone;
    const auto found = kTraits.constFind(name);
    return found == kTraits.cend() ? kNone : *found;
}

void CHtmlHiddenPart::Follow(const CHtmlTag &tag)
{
    const Traits &traits = TraitsOf(tag.name);
    if (Ignored(traits))
        return;
    if (tag.closing) {
        ClearAround(traits.endCloses);
        if (tag.name == u"table"_s && mTablesAround > 0)
            --mTablesAround;
        return;
    }
    CloseAround(traits.closes);
    // What is open around it is out of reach from inside it, and stays so
    // here: a later element closes it no more.
    ClearAround(traits.stops);
    if (traits.kind >= 0)
        mAround[traits.kind] = true;
    if (tag.name == u"table"_s)
        ++mTablesAround;
}

void CHtmlHiddenPart::Start(const QString &name)
{
    if (name == u"template"_s) {
        ++mTemplates;
        return;
    }
    const Traits &traits = TraitsOf(name);
    if (Ignored(traits))
        return;
    CloseAround(traits.closes);
    Push(name, traits);
}

bool CHtmlHiddenPart::Takes(const CHtmlTag &tag)
{
    if (mTemplates > 0) {
        if (tag.name == u"template"_s)
            mTemplates += tag.closing ? -1 : 1;
        return true;
    }
    if (tag.closing)
        return TakesEnd(tag.name);
    if (tag.name == u"template"_s) {
        ++mTemplates;
        return true;
    }
    const Traits &traits = TraitsOf(tag.name);
    if (Ignored(traits))
        return true;
    if (mUnkept == 0) {
        CloseImplied(traits);
        if (mOpen.isEmpty())
            return false;
    }
    if (!IsVoidHtmlElement(tag.name))
        Push(tag.name, traits);
    return true;
}

bool CHtmlHiddenPart::TakesEnd(const QString &name)
{
    if (mUnkept > 0) {
        --mUnkept;
        return true;
    }
    // </p> closes the innermost <p> it reaches, and with one around the
    // part, the part; with none, it makes an element of its own in a
    // browser, as </br> does. Void elements have no end tag, and a table's
    // part outside any table none that a browser reads.
    if (name == u"p"_s) {
        const qsizetype paragraph = mOpen.back().nearest[Paragraph];
        if (paragraph == kAround) {
            mOpen.clear();
            mCounts.clear();
            return false;
        }
        if (paragraph >= 0)
            PopTo(paragraph);
        return true;
    }
    if (IsVoidHtmlElement(name) || Ignored(TraitsOf(name)))
        return true;
    if (mCounts.value(name) == 0) {
        mOpen.clear();
        mCounts.clear();
        return false;
    }
    while (!mOpen.isEmpty()) {
        const QString popped = mOpen.takeLast().name;
        --mCounts[popped];
        if (popped == name)
            break;
    }
    return true;
}

void CHtmlHiddenPart::CloseImplied(const Traits &traits)
{
    if (mOpen.isEmpty())
        return;
    // The outermost element the start tag closes: one around the part
    // closes all of it.
    qsizetype closeAt = -1;
    const auto &nearest = mOpen.back().nearest;
    for (qsizetype kind = 0; kind < kClosables; ++kind) {
        if (!(traits.closes & (1 << kind)) || nearest[kind] == -1)
            continue;
        const qsizetype at = nearest[kind] == kAround ? 0 : nearest[kind];
        closeAt = closeAt < 0 ? at : std::min(closeAt, at);
    }
    // A heading right inside a heading ends it.
    if (traits.heading && TraitsOf(mOpen.back().name).heading)
        closeAt = closeAt < 0 ? mOpen.size() - 1 : std::min(closeAt, mOpen.size() - 1);
    if (closeAt >= 0)
        PopTo(closeAt);
}

void CHtmlHiddenPart::Push(const QString &name, const Traits &traits)
{
    if (mOpen.size() >= kMaxOpen) {
        ++mUnkept;
        return;
    }
    Open open{name, {}};
    if (mOpen.isEmpty()) {
        for (qsizetype kind = 0; kind < kClosables; ++kind)
            open.nearest[kind] = mAround[kind] ? kAround : -1;
    } else {
        open.nearest = mOpen.back().nearest;
    }
    for (qsizetype kind = 0; kind < kClosables; ++kind) {
        if (traits.stops & (1 << kind))
            open.nearest[kind] = -1;
    }
    if (traits.kind >= 0)
        open.nearest[traits.kind] = mOpen.size();
    ++mCounts[name];
    mOpen.append(std::move(open));
}

void CHtmlHiddenPart::PopTo(qsizetype index)
{
    while (mOpen.size() > index)
        --mCounts[mOpen.takeLast().name];
}

bool CHtmlHiddenPart::Ignored(const Traits &traits) const
{
    return traits.tablePart && mTablesAround == 0 && mCounts.value(u"table"_s) == 0;
}

void CHtmlHiddenPart::CloseAround(std::uint8_t kinds)
{
    // A cell, row or section closes what is open inside it.
    if (kinds & (1 << Cell | 1 << Row | 1 << Section))
        kinds |= 1 << Paragraph | 1 << Item | 1 << Definition;
    ClearAround(kinds);
}

void CHtmlHiddenPart::ClearAround(std::uint8_t kinds)
{
    for (qsizetype kind = 0; kind < kClosables; ++kind) {
        if (kinds & (1 << kind))
            mAround[kind] = false;
    }
}
