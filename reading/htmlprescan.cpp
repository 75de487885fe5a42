/*
 * Finds the character encoding that an HTML document names for itself in its opening bytes. A byte
 * order mark decides at once; without one, a single pass over the bytes looks for a <meta> whose
 * attributes declare a charset, and stops at the first that yields a name. The branches of the
 * pass and the attribute reader beneath them share one position, mAt, which only moves forward, so
 * each must leave it where the next can go on. An empty result means that no usable declaration
 * was found.
 */
#include "reading/htmlprescan.h"

#include "reading/charsetlabels.h"

#include <QList>

#include <algorithm>
#include <cstdint>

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
                // The search starts at the comment's own dashes, so "<!-->" is a whole comment:
                // its ">" is at mAt + 4, after the dashes at mAt + 2 and mAt + 3. Those two dashes
                // come before any ">" found, so looking two bytes back stays inside the comment.
                while (close >= 0 && !(mBytes[close - 1] == '-' && mBytes[close - 2] == '-'))
                    close = mBytes.indexOf('>', close + 1);
                if (close < 0)
                    return {};
                mAt = close + 1;
            } else if (rest.size() >= 6 && QByteArrayView(rest.first(5)).compare("<meta", Qt::CaseInsensitive) == 0
                       && (IsSpaceByte(rest[5]) || rest[5] == '/')) {
                mAt += 6;
                // Meta stops at the tag's ">" or at the end of the bytes. When it yields nothing
                // the scan goes on from there, and the ">" is passed as an ordinary byte.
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
                // The attributes are read, rather than the next ">" searched for, because a quoted
                // value may hold a ">" or a "<meta" that is only text.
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
            // The first attribute of a name counts; a repeated one is ignored, even when the first
            // was empty.
            if (seen.contains(name))
                continue;
            seen.append(name);
            if (name == "http-equiv") {
                gotPragma = gotPragma || value == "content-type";
            } else if (name == "content") {
                // A non-empty charset attribute outranks content in either order: read earlier, it
                // keeps this from running; read later, it replaces what was found here.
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
        // A charset taken from content counts only beside http-equiv="content-type", which may
        // come after it in the tag, so this is decided once all attributes are read.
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
            // An "=" in first place belongs to the name: "=a=b" is the attribute "=a" with the
            // value "b".
            if (c == '=' && !name.isEmpty()) {
                ++mAt;
                break;
            }
            if (IsSpaceByte(c)) {
                while (mAt < size && IsSpaceByte(mBytes[mAt]))
                    ++mAt;
                if (mAt >= size)
                    return false;
                // In "async src=x" the byte after the space is no "=", so "async" has an empty
                // value and mAt stays on the "s" of "src" for the next call.
                if (mBytes[mAt] != '=')
                    return true;
                ++mAt;
                break;
            }
            // The "/" or ">" is left unread: the next call skips the one and ends at the other.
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
        // An unquoted value that runs into the end may be cut short, "utf-" for "utf-8", so it is
        // not reported as an attribute.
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
            // A "charset" without "=" after it is passed over and the search resumes behind it.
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
            // In "text/html; charset=utf-8" the word is found at 11, the "=" is at 18, and the
            // bytes from 19 up to 24 give "utf-8".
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
