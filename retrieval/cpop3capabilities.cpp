#include "retrieval/cpop3capabilities.h"

#include <algorithm>

namespace {

// A character of a tag or a parameter (RFC 2449 section 9: visible US-ASCII).
bool IsVisible(char c)
{
    return c > ' ' && c < 0x7F;
}

} // namespace

std::optional<CPop3Capabilities> CPop3Capabilities::Parse(QByteArrayView text)
{
    CPop3Capabilities capabilities;
    while (!text.isEmpty()) {
        qsizetype end = text.indexOf('\n');
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.first(end);
        text = text.sliced(std::min(end + 1, text.size()));
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || !IsVisible(line.front()))
            return std::nullopt;
        // capability = capa-tag *(SP param)
        qsizetype tagEnd = line.indexOf(' ');
        if (tagEnd < 0)
            tagEnd = line.size();
        const QByteArrayView tag = line.first(tagEnd);
        // Only the tag is read; parameters such as IMPLEMENTATION's free
        // text may hold anything, and cost no capability.
        for (const char c : tag) {
            if (!IsVisible(c))
                return std::nullopt;
        }
        capabilities.mTags.insert(tag.toByteArray().toUpper());
    }
    return capabilities;
}

bool CPop3Capabilities::Has(QByteArrayView tag) const
{
    return mTags.contains(tag.toByteArray().toUpper());
}
