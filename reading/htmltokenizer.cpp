/*
 * Finds and reads HTML markup by position: the functions take the whole text and an index, and
 * keep nothing between calls. A reader passes the "<" that FindHtmlMarkup gives to ReadHtmlTag,
 * then goes on from the tag's end. ReadHtmlTag does not act on what an element holds, so after the
 * start tag of a raw text element the caller asks HtmlRawTextEnd where that text stops. The answer
 * is the "<" of the end tag, which ReadHtmlTag can read next, or the end of the text.
 */
#include "reading/htmltokenizer.h"

#include "reading/htmlcharacters.h"

#include <cstdint>

using namespace HtmlCharacters;
using namespace Qt::StringLiterals;

namespace {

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
        // The bound keeps the dashes of "<!--" itself from counting as the closing ones. In
        // "<!--a-->" from is 4 and the ">" is at 7, so the dashes at 5 and 6 qualify and the end
        // is 8.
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

// Whether html[at] starts "</name" or "<name" (as given by prefix) followed
// by white space, "/" or ">", the name in any ASCII case.
bool StartsTag(QStringView html, qsizetype at, QStringView prefix)
{
    const qsizetype after = at + prefix.size();
    // A name that runs up to the end of the text has no delimiter after it, so it is no tag. This
    // also keeps the slice below in range.
    if (after >= html.size())
        return false;
    if (!EqualsAsciiNoCase(html.sliced(at, prefix.size()), prefix))
        return false;
    const QChar c = html[after];
    return IsSpace(c) || c == u'/' || c == u'>';
}

// Walks the script once, with dashes counting the unbroken run of "-" just before at. An end tag
// ends the script in Data and Escaped; in DoubleEscaped it only leads back to Escaped.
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
                    // The dashes of "<!--" count towards a closing "-->", so "<!-->" goes straight
                    // back to Data.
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
                    // Without the reset, the ">" of "--<script>" would meet the two dashes from
                    // before the tag and end the section.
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

} // namespace

qsizetype FindHtmlMarkup(QStringView html, qsizetype from)
{
    const qsizetype size = html.size();
    qsizetype lt = html.indexOf(u'<', from);
    while (lt >= 0) {
        const qsizetype after = lt + 1;
        if (after < size && (IsAsciiLetter(html[after]) || html[after] == u'!' || html[after] == u'?'
                             || (html[after] == u'/' && after + 1 < size)))
            return lt;
        // The search resumes right after the refused "<", so that in "<<b>" the second one is
        // found.
        lt = html.indexOf(u'<', after);
    }
    return -1;
}

// Needs a character after html[at], which FindHtmlMarkup ensures. The values are views into html,
// so its text must outlive the tag; the name is a copy.
CHtmlTag ReadHtmlTag(QStringView html, qsizetype at, std::span<const QStringView> wanted)
{
    const qsizetype size = html.size();
    CHtmlTag tag;
    // Sized before any return, so that values[i] matches wanted[i] and can be read for a comment
    // too.
    tag.values.resize(static_cast<qsizetype>(wanted.size()));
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
        // Looks past white space for the "=" without moving next, so that "a = b" is one
        // attribute, while in "a b" the second name is read on its own.
        qsizetype afterName = next;
        while (afterName < size && IsSpace(html[afterName]))
            ++afterName;
        QStringView value;
        if (afterName < size && html[afterName] == u'=') {
            next = afterName + 1;
            while (next < size && IsSpace(html[next]))
                ++next;
            qsizetype valueStart = next;
            qsizetype valueEnd = next;
            if (next < size && (html[next] == u'"' || html[next] == u'\'')) {
                const QChar quote = html[next];
                valueStart = next + 1;
                // A ">" inside the quotes is part of the value. With no closing quote the value
                // takes the rest of the text and the tag stays incomplete.
                const qsizetype close = html.indexOf(quote, valueStart);
                valueEnd = close < 0 ? size : close;
                next = close < 0 ? size : close + 1;
            } else {
                // A "/" does not end an unquoted value: <a href=x/y> gives "x/y", and <br
                // class=x/> gives "x/".
                while (next < size && !IsSpace(html[next]) && html[next] != u'>')
                    ++next;
                valueEnd = next;
            }
            value = html.sliced(valueStart, valueEnd - valueStart);
        }
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            std::optional<QStringView> &slot = tag.values[static_cast<qsizetype>(i)];
            if (!slot && EqualsAsciiNoCase(attr, wanted[i])) {
                // value is still null when no "=" was read; the slot is filled all the same, which
                // tells a bare attribute from an absent one.
                slot = value.isNull() ? QStringView(u"") : value;
                break;
            }
        }
    }
    tag.end = next;
    return tag;
}

qsizetype HtmlRawTextEnd(QStringView html, qsizetype from, QStringView name)
{
    // This comparison is exact, so name must be in lower case, as CHtmlTag::name is; "SCRIPT"
    // would miss the escaped states.
    if (name == u"script")
        return ScriptEnd(html, from);
    const QString endTag = u"</"_s + name.toString();
    qsizetype at = html.indexOf(u"</", from);
    while (at >= 0) {
        if (StartsTag(html, at, endTag))
            return at;
        at = html.indexOf(u"</", at + 2);
    }
    return html.size();
}

qsizetype SkipHtmlLeadingNewline(QStringView html, qsizetype from)
{
    if (from < html.size() && html[from] == u'\n')
        return from + 1;
    // CR LF counts as one line break, and no more than one is skipped: "\r\n\n" keeps its last
    // "\n".
    if (from < html.size() && html[from] == u'\r')
        return from + 1 < html.size() && html[from + 1] == u'\n' ? from + 2 : from + 1;
    return from;
}
