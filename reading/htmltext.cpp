#include "reading/htmltext.h"

#include "reading/htmlcharacters.h"
#include "reading/htmlhiddenpart.h"
#include "reading/htmllinks.h"
#include "reading/htmlreferences.h"
#include "reading/htmlstyle.h"
#include "reading/htmltokenizer.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

using namespace HtmlCharacters;
using namespace Qt::StringLiterals;

namespace {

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

// How the items of an ordered list are counted: its type attribute.
enum class NumberStyle : std::uint8_t { Decimal, LowerAlpha, UpperAlpha, LowerRoman, UpperRoman };

std::optional<NumberStyle> NumberStyleOf(QStringView type)
{
    if (type == u"1")
        return NumberStyle::Decimal;
    if (type == u"a")
        return NumberStyle::LowerAlpha;
    if (type == u"A")
        return NumberStyle::UpperAlpha;
    if (type == u"i")
        return NumberStyle::LowerRoman;
    if (type == u"I")
        return NumberStyle::UpperRoman;
    return std::nullopt;
}

// A number as a list of that style counts it: letters a to z, then aa, ab
// ...; Roman numerals from 1 to 3999; any other number in digits, as CSS
// falls back.
QString FormatNumber(qint64 number, NumberStyle style)
{
    switch (style) {
    case NumberStyle::Decimal:
        break;
    case NumberStyle::LowerAlpha:
    case NumberStyle::UpperAlpha: {
        if (number < 1)
            break;
        const char16_t a = style == NumberStyle::LowerAlpha ? u'a' : u'A';
        QString letters;
        for (qint64 n = number; n > 0; n = (n - 1) / 26)
            letters.prepend(QChar(char16_t(a + (n - 1) % 26)));
        return letters;
    }
    case NumberStyle::LowerRoman:
    case NumberStyle::UpperRoman: {
        if (number < 1 || number > 3999)
            break;
        static constexpr std::array<std::pair<int, const char16_t *>, 13> kNumerals{{
            {1000, u"M"}, {900, u"CM"}, {500, u"D"}, {400, u"CD"}, {100, u"C"}, {90, u"XC"}, {50, u"L"},
            {40, u"XL"}, {10, u"X"}, {9, u"IX"}, {5, u"V"}, {4, u"IV"}, {1, u"I"}}};
        QString numeral;
        qint64 rest = number;
        for (const auto &[value, letters] : kNumerals) {
            for (; rest >= value; rest -= value)
                numeral += QStringView(letters);
        }
        return style == NumberStyle::LowerRoman ? numeral.toLower() : numeral;
    }
    }
    return QString::number(number);
}

// The most boxes (quotes and lists) a text follows; the ones opened past
// them count as the innermost one kept.
constexpr qsizetype kMaxBoxes = 1024;

enum class TagKind : std::uint8_t {
    Inline,
    Block,
    Paragraph,
    Break,
    Rule,
    List,
    ListItem,
    Quote,
    InlineQuote,
    Cell,
    Pre,
    Link,
    Image,
    Template,
    Hidden,      // raw text or RCDATA, left out
    RawShown,    // raw text shown as typed (xmp)
    RcdataShown, // RCDATA shown, references decoded (textarea)
    PlainText,   // everything after it is text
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
        {u"dd"_s, TagKind::Block},           {u"hr"_s, TagKind::Rule},         {u"section"_s, TagKind::Block},
        {u"article"_s, TagKind::Block},      {u"header"_s, TagKind::Block},    {u"footer"_s, TagKind::Block},
        {u"address"_s, TagKind::Block},      {u"center"_s, TagKind::Block},    {u"form"_s, TagKind::Block},
        {u"nav"_s, TagKind::Block},          {u"main"_s, TagKind::Block},      {u"caption"_s, TagKind::Block},
        {u"body"_s, TagKind::Block},         {u"aside"_s, TagKind::Block},     {u"figure"_s, TagKind::Block},
        {u"figcaption"_s, TagKind::Block},   {u"details"_s, TagKind::Block},   {u"summary"_s, TagKind::Block},
        {u"fieldset"_s, TagKind::Block},     {u"legend"_s, TagKind::Block},    {u"li"_s, TagKind::ListItem},
        {u"td"_s, TagKind::Cell},            {u"th"_s, TagKind::Cell},         {u"pre"_s, TagKind::Pre},
        {u"listing"_s, TagKind::Pre},        {u"a"_s, TagKind::Link},          {u"img"_s, TagKind::Image},
        {u"q"_s, TagKind::InlineQuote},      {u"template"_s, TagKind::Template}, {u"script"_s, TagKind::Hidden},
        {u"style"_s, TagKind::Hidden},       {u"title"_s, TagKind::Hidden},    {u"iframe"_s, TagKind::Hidden},
        {u"noembed"_s, TagKind::Hidden},     {u"noframes"_s, TagKind::Hidden}, {u"xmp"_s, TagKind::RawShown},
        {u"textarea"_s, TagKind::RcdataShown}, {u"plaintext"_s, TagKind::PlainText},
    };
    return kinds.value(name, TagKind::Inline);
}

// The attributes the text is made from, in the order ReadHtmlTag is asked
// for them.
enum class Attr : std::uint8_t { Href, Start, Value, Type, Reversed, Alt, Style, Hidden };
constexpr std::array<QStringView, 8> kWanted{u"href", u"start", u"value", u"type",
                                             u"reversed", u"alt", u"style", u"hidden"};

std::optional<QStringView> AttributeOf(const CHtmlTag &tag, Attr attr)
{
    return tag.values[static_cast<qsizetype>(attr)];
}
std::optional<QString> DecodedAttributeOf(const CHtmlTag &tag, Attr attr)
{
    const std::optional<QStringView> raw = AttributeOf(tag, attr);
    return raw ? std::optional<QString>(DecodeHtmlAttribute(*raw)) : std::nullopt;
}

// Whether a start tag's element is not shown, nor anything in it: its style
// says display: none (or a visibility that hides), or it has the hidden
// attribute and its style sets no other display.
bool IsHiddenElement(const CHtmlTag &tag)
{
    const std::optional<QStringView> style = AttributeOf(tag, Attr::Style);
    CHtmlStyleDisplay display = CHtmlStyleDisplay::Unset;
    if (style)
        display = style->contains(u'&') ? InlineStyleDisplay(DecodeHtmlAttribute(*style)) : InlineStyleDisplay(*style);
    switch (display) {
    case CHtmlStyleDisplay::Hidden:
        return true;
    case CHtmlStyleDisplay::Shown:
        return false;
    case CHtmlStyleDisplay::Unset:
        break;
    }
    return AttributeOf(tag, Attr::Hidden).has_value();
}

// Whether a list counts down from its number of items: it is reversed and
// has no start.
bool CountsDownFromItems(const CHtmlTag &tag)
{
    if (!AttributeOf(tag, Attr::Reversed))
        return false;
    const std::optional<QString> start = DecodedAttributeOf(tag, Attr::Start);
    return !start || !ParseInteger(*start);
}

// The item counts of the lists of a document, for an <ol reversed> with no
// start, which counts down from its number of items. A list's items are
// the <li> inside it and no list within it; any list's end tag ends the
// innermost list, as the text's boxes do, and lists nested deeper than the
// boxes kept are not counted. Each part of the document is read for it at
// most once: the counts of the lists of that kind inside a list are kept
// when it is read, until the text reaches them.
class CItemCounts
{
public:
    // The count of the list whose start tag is at html[at] and ends before
    // html[contentStart]. Asked for lists in the order of the text.
    qint64 Of(QStringView html, qsizetype at, qsizetype contentStart, const CReadingStop &stop)
    {
        // Lists the text did not ask for (inside a hidden part) are passed.
        while (!mCounts.empty() && mCounts.front().at < at)
            mCounts.pop_front();
        if (at >= mReadUpTo)
            Read(html, at, contentStart, stop);
        if (mCounts.empty() || mCounts.front().at != at)
            return 0;
        const qint64 count = mCounts.front().count;
        mCounts.pop_front();
        return count;
    }

private:
    struct Count {
        qsizetype at; // where its start tag is
        qint64 count;
    };

    // Reads on until the list ends, or the text is no longer wanted.
    void Read(QStringView html, qsizetype at, qsizetype contentStart, const CReadingStop &stop)
    {
        // The lists open, innermost last: the index of each one's count in
        // mCounts (-1 for one not asked for), and its items.
        QList<std::pair<qsizetype, qint64>> open{{qsizetype(mCounts.size()), 0}};
        mCounts.push_back({at, 0});
        qsizetype unkept = 0; // lists open past kMaxBoxes
        qsizetype next = contentStart;
        for (qsizetype looks = 1; !open.isEmpty(); ++looks) {
            if (looks % CReadingStop::kSlice == 0 && stop.Superseded()) {
                next = html.size();
                break;
            }
            const qsizetype lt = FindHtmlMarkup(html, next);
            if (lt < 0) {
                next = html.size();
                break;
            }
            const CHtmlTag tag = ReadHtmlTag(html, lt, kWanted);
            next = tag.end;
            if (tag.name.isEmpty() || !tag.complete)
                continue;
            const TagKind kind = KindOf(tag.name);
            if (!tag.closing
                && (kind == TagKind::Hidden || kind == TagKind::RawShown || kind == TagKind::RcdataShown)) {
                const qsizetype end = HtmlRawTextEnd(html, next, tag.name);
                next = end < html.size() ? ReadHtmlTag(html, end).end : html.size();
            } else if (!tag.closing && kind == TagKind::PlainText) {
                next = html.size();
                break;
            } else if (kind == TagKind::List && tag.closing) {
                if (unkept > 0) {
                    --unkept;
                    continue;
                }
                const auto [index, items] = open.takeLast();
                if (index >= 0)
                    mCounts[static_cast<std::size_t>(index)].count = items;
            } else if (kind == TagKind::List) {
                if (open.size() >= kMaxBoxes) {
                    ++unkept;
                    continue;
                }
                qsizetype index = -1;
                if (tag.name == u"ol"_s && CountsDownFromItems(tag)) {
                    index = qsizetype(mCounts.size());
                    mCounts.push_back({lt, 0});
                }
                open.append({index, 0});
            } else if (kind == TagKind::ListItem && !tag.closing && unkept == 0) {
                ++open.back().second;
            }
        }
        for (const auto &[index, items] : std::as_const(open)) {
            if (index >= 0)
                mCounts[static_cast<std::size_t>(index)].count = items;
        }
        mReadUpTo = next;
    }

    std::deque<Count> mCounts; // in the order of the text
    qsizetype mReadUpTo = -1;
};

// A box of lines: a quote, whose lines start with "> ", or a list, whose
// items are counted.
struct Box {
    enum class Kind : std::uint8_t { Quote, List };
    Kind kind = Kind::Quote;
    bool ordered = false;
    qint64 next = 1;
    NumberStyle style = NumberStyle::Decimal;
    bool reversed = false;
};

// Builds the text: collapses white space, holds back line breaks until the
// next text (so that no run of empty lines and no trailing space is left),
// starts each line with the marks of the boxes it is in, and keeps track of
// the bidi formatting left open on the line. What it adds that is not in
// the document (marks, markers, rules, quotation marks) comes out of a
// budget of twice the document's length.
class CTextBuilder
{
public:
    static constexpr int kShownDepth = 32;
    static constexpr qsizetype kRuleLength = 40;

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
    void AppendSpace() { mPendingSpace = true; }
    // Text that belongs after the last one written, set apart by a space,
    // on its line even when a line break is held back.
    void AppendAfterLine(QStringView text)
    {
        CloseBidi();
        if (mBreaks > 0 && !mOut.isEmpty()) {
            mOut += u' ';
            mOut += text;
            return;
        }
        AppendApart(text);
    }
    // Text where the next text would go, set apart by a space from the text
    // before it on its line, with any bidi formatting left open there closed.
    void AppendApart(QStringView text)
    {
        const bool spaceAfter = mPendingSpace;
        mPendingSpace = true;
        if (mOut.isEmpty() || mBreaks > 0)
            StartContent();
        CloseBidi();
        AppendString(text);
        mPendingSpace = spaceAfter;
    }
    // Added text that goes in as a word of the text would.
    void AppendAdded(QStringView text)
    {
        if (mMarkBudget < text.size())
            return;
        mMarkBudget -= text.size();
        AppendString(text);
    }
    // A <br>: one more line break, at most one empty line in a row.
    void AppendBreak() { RequestBreaks(std::min<qsizetype>(mBreaks + 1, 2)); }
    void EndLine() { RequestBreaks(std::max<qsizetype>(mBreaks, 1)); }
    void EndParagraph() { RequestBreaks(2); }
    // An <hr>: a line of its own drawn across.
    void AppendRule()
    {
        EndLine();
        AppendAdded(QString(kRuleLength, QChar(0x2500)));
        EndLine();
    }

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
    // The marker of a new list item: "* ", or the next number of its list
    // (value when the item gives one), in its list's style or the item's.
    [[nodiscard]] QString NextItemMarker(const std::optional<qint64> &value, std::optional<NumberStyle> itemStyle)
    {
        if (mLists.isEmpty() || !mBoxes[mLists.back()].ordered)
            return u"* "_s;
        Box &box = mBoxes[mLists.back()];
        const qint64 number = value.value_or(box.next);
        box.next = box.reversed ? number - 1 : number + 1;
        return FormatNumber(number, itemStyle.value_or(box.style)) + u". "_s;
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
    // The text from the next character on is watched: Marked() is it,
    // empty while nothing has been written since.
    void StartMark() { mMark = -1; mMarkWanted = true; }
    [[nodiscard]] bool HasMarked() const { return mMark >= 0; }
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

    void AppendString(QStringView text)
    {
        for (const QChar c : text)
            AppendChar(c, Spacing::Collapsed);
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
    // Opened inside a hidden part: it shows its target only when text of
    // its own shows after the part, as a browser carries an <a> left open
    // on to the text after the element that hid it.
    bool hiddenStart = false;
};

// Ends the open link: its target after its label's last line, or, when it
// showed no text (an image with no alt), where the link stands, on a line
// of its own when the link came after a line break; never after the text
// of something else.
void CloseLink(CTextBuilder &out, OpenLink &link)
{
    if (!link.open)
        return;
    link.open = false;
    if (link.hiddenStart && !out.HasMarked())
        return;
    const QString label = out.Marked().trimmed().toString();
    if (!IsLinkTargetShown(link.target, label))
        return;
    const QString shown = u"("_s + link.target + u')';
    if (out.HasMarked())
        out.AppendAfterLine(shown);
    else
        out.AppendApart(shown);
}

// A link's start or end tag: each ends the link open; a start tag opens
// its own, inside a hidden part or not.
void FollowLink(CTextBuilder &out, OpenLink &link, const CHtmlTag &tag, bool inHiddenPart)
{
    CloseLink(out, link);
    if (tag.closing)
        return;
    const std::optional<QString> href = DecodedAttributeOf(tag, Attr::Href);
    link.open = true;
    link.target = href ? ShownLinkTarget(*href) : QString();
    link.hiddenStart = inHiddenPart;
    out.StartMark();
}

// Where a run of text can be cut at or after at so that its two pieces go
// into the text as the whole run would: after a line feed or a space that
// collapses (the next piece starts a word as any word starts); in
// preformatted text after any character but a CR, whose LF may follow.
// The run's size when there is no such place.
qsizetype TextCutAfter(QStringView run, qsizetype at, bool preformatted)
{
    for (; at < run.size(); ++at) {
        const QChar last = run[at - 1];
        if (preformatted ? last != u'\r' : IsCollapsible(last))
            return at;
    }
    return run.size();
}

// The quotation marks of <q>, by depth: double outside, single within.
QStringView OpeningQuote(qsizetype depth) { return depth == 0 ? u"\u201c" : u"\u2018"; }
QStringView ClosingQuote(qsizetype depth) { return depth == 0 ? u"\u201d" : u"\u2019"; }

} // namespace

QString HtmlToText(QStringView html, const CReadingStop &stop)
{
    const qsizetype size = html.size();
    CTextBuilder out(size);
    CHtmlHiddenPart hidden;
    CItemCounts itemCounts;
    int preDepth = 0;
    qsizetype quoteDepth = 0;
    OpenLink link;
    // A byte order mark is not text.
    qsizetype at = html.startsWith(QChar(0xFEFF)) ? 1 : 0;
    qsizetype textStart = at;
    // Whether the stop came due inside a text: nothing more is made.
    bool stopped = false;
    // A long run of text goes in a slice at a time, with a look at the stop
    // before each, so that text with no tag for megabytes (a <pre>) is cut
    // at the bound as tags are. Each slice ends where the text goes in as
    // it would in one piece (TextCutAfter).
    auto appendRun = [&](QStringView run, bool preformatted) {
        qsizetype from = 0;
        while (run.size() - from > CReadingStop::kSlice) {
            const qsizetype cut = TextCutAfter(run, from + CReadingStop::kSlice, preformatted);
            if (cut >= run.size())
                break;
            out.AppendText(run.sliced(from, cut - from), preformatted);
            from = cut;
            if (stop.Due(out.Size())) {
                stopped = true;
                return;
            }
        }
        out.AppendText(run.sliced(from), preformatted);
    };
    auto appendText = [&](QStringView text, bool decode, bool preformatted) {
        qsizetype from = 0;
        while (from < text.size() && !stopped) {
            const qsizetype amp = decode ? text.indexOf(u'&', from) : -1;
            const qsizetype plainEnd = amp < 0 ? text.size() : amp;
            appendRun(text.sliced(from, plainEnd - from), preformatted);
            if (amp < 0 || stopped)
                break;
            QString decoded;
            from = AppendHtmlReference(text, amp, decoded, CHtmlReferenceContext::Text);
            out.AppendText(decoded, preformatted);
        }
    };
    auto flushText = [&](qsizetype end) {
        if (end > textStart && !hidden.Active() && !stopped)
            appendText(html.sliced(textStart, end - textStart), true, preDepth > 0);
    };
    for (qsizetype looks = 1; at < size && !stopped; ++looks) {
        if (looks % CReadingStop::kSlice == 0 && stop.Due(out.Size())) {
            textStart = size; // the rest is not made
            break;
        }
        const qsizetype lt = FindHtmlMarkup(html, at);
        if (lt < 0)
            break;
        flushText(lt);
        const CHtmlTag tag = ReadHtmlTag(html, lt, kWanted);
        at = tag.end;
        textStart = at;
        if (tag.name.isEmpty() || !tag.complete)
            continue;
        const TagKind kind = KindOf(tag.name);
        // Raw text is read to its end tag whether it is shown or not.
        if (!tag.closing && (kind == TagKind::Hidden || kind == TagKind::RawShown || kind == TagKind::RcdataShown)) {
            const qsizetype contentStart = kind == TagKind::RcdataShown ? SkipHtmlLeadingNewline(html, at) : at;
            const qsizetype end = HtmlRawTextEnd(html, contentStart, tag.name);
            if (kind != TagKind::Hidden && !hidden.Active() && !IsHiddenElement(tag)) {
                out.EndLine();
                appendText(html.sliced(contentStart, end - contentStart), kind == TagKind::RcdataShown, true);
                out.EndLine();
            }
            // The end tag itself is read as a tag, to its ">".
            at = end < size ? ReadHtmlTag(html, end).end : size;
            textStart = at;
            continue;
        }
        if (!tag.closing && kind == TagKind::PlainText) {
            if (!hidden.Active() && !IsHiddenElement(tag)) {
                out.EndLine();
                appendText(html.sliced(at), false, true);
            }
            at = textStart = size;
            continue;
        }
        if (hidden.Active()) {
            // A link's tags inside a hidden part (not a template's) still
            // open and close it.
            const bool inTemplate = hidden.InTemplate();
            if (hidden.Takes(tag)) {
                if (kind == TagKind::Link && !inTemplate)
                    FollowLink(out, link, tag, true);
                continue;
            }
        }
        if (!tag.closing && (kind == TagKind::Template || IsHiddenElement(tag))) {
            // A hidden <a> ends the link open, and shows nothing of its own.
            if (kind == TagKind::Link)
                CloseLink(out, link);
            if (IsVoidHtmlElement(tag.name))
                hidden.Follow(tag);
            else
                hidden.Start(tag.name);
            continue;
        }
        hidden.Follow(tag);
        switch (kind) {
        case TagKind::Inline:
        case TagKind::Template:
        case TagKind::Hidden:
        case TagKind::RawShown:
        case TagKind::RcdataShown:
        case TagKind::PlainText:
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
        case TagKind::Rule:
            out.AppendRule();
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
                if (box.ordered) {
                    const std::optional<QString> type = DecodedAttributeOf(tag, Attr::Type);
                    box.style = type ? NumberStyleOf(*type).value_or(NumberStyle::Decimal) : NumberStyle::Decimal;
                    box.reversed = AttributeOf(tag, Attr::Reversed).has_value();
                    const std::optional<QString> start = DecodedAttributeOf(tag, Attr::Start);
                    std::optional<qint64> first = start ? ParseInteger(*start) : std::nullopt;
                    if (!first && box.reversed)
                        first = itemCounts.Of(html, lt, at, stop);
                    box.next = first.value_or(1);
                }
                out.OpenBox(box);
            }
            break;
        }
        case TagKind::ListItem:
            out.EndLine();
            if (!tag.closing) {
                const std::optional<QString> value = DecodedAttributeOf(tag, Attr::Value);
                const std::optional<QString> type = DecodedAttributeOf(tag, Attr::Type);
                out.AppendMarker(out.NextItemMarker(value ? ParseInteger(*value) : std::nullopt,
                                                    type ? NumberStyleOf(*type) : std::nullopt));
            }
            break;
        case TagKind::Quote:
            out.EndParagraph();
            if (tag.closing)
                out.CloseBox(Box::Kind::Quote);
            else
                out.OpenBox(Box{Box::Kind::Quote, false, 1});
            break;
        case TagKind::InlineQuote:
            if (!tag.closing) {
                out.AppendAdded(OpeningQuote(quoteDepth));
                ++quoteDepth;
            } else if (quoteDepth > 0) {
                --quoteDepth;
                out.AppendAdded(ClosingQuote(quoteDepth));
            }
            break;
        case TagKind::Cell:
            out.AppendSpace();
            break;
        case TagKind::Pre:
            out.EndLine();
            preDepth = tag.closing ? std::max(preDepth - 1, 0) : preDepth + 1;
            if (!tag.closing)
                at = textStart = SkipHtmlLeadingNewline(html, at);
            break;
        case TagKind::Link:
            FollowLink(out, link, tag, false);
            break;
        case TagKind::Image:
            // An image reads as its alt text, as a text browser shows it.
            if (const std::optional<QString> alt = DecodedAttributeOf(tag, Attr::Alt); alt && !tag.closing)
                out.AppendText(*alt, false);
            break;
        }
    }
    flushText(size);
    CloseLink(out, link);
    return out.Take();
}
