#include "reading/htmlhiddenpart.h"

#include <QSet>

#include <algorithm>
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

void CHtmlHiddenPart::Start(const QString &name)
{
    if (name == u"template"_s)
        ++mTemplates;
    else
        Push(name);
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
    if (mUnkept == 0) {
        CloseImplied(tag.name);
        if (mOpen.isEmpty())
            return false;
    }
    if (!IsVoidHtmlElement(tag.name))
        Push(tag.name);
    return true;
}

bool CHtmlHiddenPart::TakesEnd(const QString &name)
{
    if (mUnkept > 0) {
        --mUnkept;
        return true;
    }
    // </p> closes the innermost <p> it reaches; with none, it makes an
    // element of its own in a browser, as </br> does. Void elements have no
    // end tag. None of these ends what is open around them.
    if (name == u"p"_s) {
        const qsizetype paragraph = mOpen.back().nearest[Paragraph];
        if (paragraph >= 0)
            PopTo(paragraph);
        return true;
    }
    if (IsVoidHtmlElement(name))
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

void CHtmlHiddenPart::CloseImplied(const QString &name)
{
    if (mOpen.isEmpty())
        return;
    const auto &nearest = mOpen.back().nearest;
    static const QSet<QString> kClosesParagraph{
        u"address"_s, u"article"_s, u"aside"_s,  u"blockquote"_s, u"center"_s, u"details"_s, u"dialog"_s,
        u"dir"_s,     u"div"_s,     u"dl"_s,     u"fieldset"_s,   u"figcaption"_s, u"figure"_s, u"footer"_s,
        u"header"_s,  u"hgroup"_s,  u"main"_s,   u"menu"_s,       u"nav"_s,    u"ol"_s,      u"p"_s,
        u"search"_s,  u"section"_s, u"summary"_s, u"ul"_s,        u"h1"_s,     u"h2"_s,      u"h3"_s,
        u"h4"_s,      u"h5"_s,      u"h6"_s,     u"pre"_s,        u"listing"_s, u"form"_s,   u"hr"_s,
        u"li"_s,      u"dd"_s,      u"dt"_s,     u"xmp"_s,        u"plaintext"_s};
    qsizetype closeAt = -1;
    if (name == u"li"_s)
        closeAt = nearest[Item];
    else if (name == u"dt"_s || name == u"dd"_s)
        closeAt = nearest[Definition];
    else if (name == u"td"_s || name == u"th"_s)
        closeAt = nearest[Cell];
    else if (name == u"tr"_s)
        closeAt = nearest[Row] >= 0 ? nearest[Row] : nearest[Cell];
    else if (name == u"tbody"_s || name == u"thead"_s || name == u"tfoot"_s)
        closeAt = nearest[Section] >= 0 ? nearest[Section] : nearest[Row] >= 0 ? nearest[Row] : nearest[Cell];
    if (kClosesParagraph.contains(name) && nearest[Paragraph] >= 0)
        closeAt = closeAt < 0 ? nearest[Paragraph] : std::min(closeAt, nearest[Paragraph]);
    if (closeAt >= 0)
        PopTo(closeAt);
}

void CHtmlHiddenPart::PopTo(qsizetype index)
{
    while (mOpen.size() > index)
        --mCounts[mOpen.takeLast().name];
}

void CHtmlHiddenPart::Push(const QString &name)
{
    if (mOpen.size() >= kMaxOpen) {
        ++mUnkept;
        return;
    }
    Open open{name, {}};
    if (mOpen.isEmpty())
        open.nearest.fill(-1);
    else
        open.nearest = mOpen.back().nearest;
    // Where each kind's search stops (HTML's scopes, in short).
    static const QSet<QString> kStopsParagraph{u"applet"_s, u"button"_s, u"caption"_s, u"html"_s, u"marquee"_s,
                                                u"object"_s, u"table"_s,  u"td"_s,      u"th"_s};
    static const QSet<QString> kStopsItem{u"ol"_s,  u"ul"_s,    u"menu"_s, u"dir"_s,        u"dl"_s,
                                           u"table"_s, u"td"_s,  u"th"_s,   u"blockquote"_s, u"button"_s};
    if (kStopsParagraph.contains(name))
        open.nearest[Paragraph] = -1;
    if (kStopsItem.contains(name))
        open.nearest[Item] = open.nearest[Definition] = -1;
    if (name == u"table"_s || name == u"html"_s)
        open.nearest[Cell] = open.nearest[Row] = open.nearest[Section] = -1;
    const qsizetype index = mOpen.size();
    if (name == u"p"_s)
        open.nearest[Paragraph] = index;
    else if (name == u"li"_s)
        open.nearest[Item] = index;
    else if (name == u"dt"_s || name == u"dd"_s)
        open.nearest[Definition] = index;
    else if (name == u"td"_s || name == u"th"_s)
        open.nearest[Cell] = index;
    else if (name == u"tr"_s)
        open.nearest[Row] = index;
    else if (name == u"tbody"_s || name == u"thead"_s || name == u"tfoot"_s)
        open.nearest[Section] = index;
    ++mCounts[name];
    mOpen.append(std::move(open));
}
