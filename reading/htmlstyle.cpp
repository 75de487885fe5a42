/*
 * Decides from a style attribute's text whether its element is hidden. Comments are cut out first,
 * then one scan splits the text into declarations and passes each display or visibility value to
 * its own Declared, which keeps the winner. The two winners are weighed together only after the
 * scan, so a later declaration can still overturn an earlier one.
 */
#include "reading/htmlstyle.h"

#include "reading/htmlcharacters.h"

#include <QString>

using namespace HtmlCharacters;

namespace {

// A style with its comments removed.
QString WithoutComments(QStringView style)
{
    QString out;
    out.reserve(style.size());
    qsizetype at = 0;
    while (at < style.size()) {
        const qsizetype open = style.indexOf(u"/*", at);
        if (open < 0) {
            out += style.sliced(at);
            break;
        }
        out += style.sliced(at, open - at);
        out += u' ';
        const qsizetype close = style.indexOf(u"*/", open + 2);
        // A comment never closed takes the rest of the style with it.
        if (close < 0)
            break;
        at = close + 2;
    }
    return out;
}

// One property's value as the cascade of one style attribute leaves it.
struct Declared {
    bool set = false;
    bool important = false;
    bool hides = false;

    void Take(bool isImportant, bool isHiding)
    {
        // For "display:none!important;display:block" the second call returns here, and hides stays
        // true.
        if (set && important && !isImportant)
            return;
        set = true;
        important = isImportant;
        hides = isHiding;
    }
};

} // namespace

CHtmlStyleDisplay InlineStyleDisplay(QStringView style)
{
    QString withoutComments;
    QStringView text = style;
    for (qsizetype slash = style.indexOf(u'/'); slash >= 0; slash = style.indexOf(u'/', slash + 1)) {
        if (slash + 1 < style.size() && style[slash + 1] == u'*') {
            withoutComments = WithoutComments(style);
            text = withoutComments;
            break;
        }
    }
    Declared display;
    Declared visibility;
    // Declarations are set apart by ";" outside quotes and parentheses.
    qsizetype start = 0;
    QChar quote;
    int parentheses = 0;
    // The extra pass at text.size() ends the last declaration, which needs no ";" and may have a
    // quote or parenthesis still open.
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if (at < text.size()) {
            const QChar c = text[at];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                continue;
            }
            if (c == u'"' || c == u'\'') {
                quote = c;
                continue;
            }
            if (c == u'(')
                ++parentheses;
            else if (c == u')' && parentheses > 0)
                --parentheses;
            if (c != u';' || parentheses > 0)
                continue;
        }
        const QStringView declaration = text.sliced(start, at - start);
        start = at + 1;
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QStringView property = TrimmedOfSpace(declaration.first(colon));
        QStringView value = TrimmedOfSpace(declaration.sliced(colon + 1));
        bool important = false;
        const qsizetype bang = value.lastIndexOf(u'!');
        if (bang >= 0 && EqualsAsciiNoCase(TrimmedOfSpace(value.sliced(bang + 1)), u"important")) {
            important = true;
            value = TrimmedOfSpace(value.first(bang));
        }
        if (EqualsAsciiNoCase(property, u"display"))
            display.Take(important, EqualsAsciiNoCase(value, u"none"));
        else if (EqualsAsciiNoCase(property, u"visibility"))
            visibility.Take(important, EqualsAsciiNoCase(value, u"hidden") || EqualsAsciiNoCase(value, u"collapse"));
    }
    if ((display.set && display.hides) || (visibility.set && visibility.hides))
        return CHtmlStyleDisplay::Hidden;
    // A visibility that doesn't hide gives Unset, not Shown, when no display is set.
    return display.set ? CHtmlStyleDisplay::Shown : CHtmlStyleDisplay::Unset;
}
