#include "reading/htmllinks.h"

#include "reading/htmlcharacters.h"

#include <algorithm>

using namespace HtmlCharacters;

namespace {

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

} // namespace

QString ShownLinkTarget(QStringView href)
{
    QString out;
    out.reserve(href.size());
    for (qsizetype at = 0; at < href.size(); ++at) {
        char32_t code = href[at].unicode();
        const bool pair = href[at].isHighSurrogate() && at + 1 < href.size() && href[at + 1].isLowSurrogate();
        if (pair)
            code = QChar::surrogateToUcs4(href[at], href[at + 1]);
        if (!IsHiddenInTarget(code)) {
            out += href[at];
            if (pair)
                out += href[at + 1];
        }
        if (pair)
            ++at;
    }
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

bool IsLinkTargetShown(QStringView target, QStringView label)
{
    // A URL's scheme is ASCII.
    return !target.isEmpty() && !target.startsWith(u'#') && !StartsWithAsciiNoCase(target, u"javascript:")
           && label != target && !(StartsWithAsciiNoCase(target, u"mailto:") && label == target.sliced(7));
}
