#include "retrieval/cpasswordmask.h"

#include "message/messagetext.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kShortestRun = 4;
const QString kMask = u"********"_s;
// A grapheme cluster longer than this is read a piece of this many
// characters at a time: normalising a piece costs up to the square of its
// length (its marks are put in order two at a time), and no character of a
// password is written with so many.
constexpr qsizetype kLongestPiece = 32;

struct CCodeRange
{
    char32_t first;
    char32_t last;
};

// Unicode's default-ignorable code points (DerivedCoreProperties.txt),
// which are drawn as nothing: the soft hyphen, the zero-width space and
// joiners, the bidi marks, embeddings, overrides and isolates, the word
// joiner and invisible operators, the Hangul fillers, the variation
// selectors, the byte order mark, the tags.
constexpr CCodeRange kDefaultIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// The blank braille pattern: no dot is raised, and it is drawn as a space,
// although it is a symbol and no white space.
constexpr char32_t kBlankBraille = 0x2800;

// Whether the eye sees nothing of c between two other characters: a
// control character (NUL, CR, DEL, a C1 control ...), white space or what
// is drawn as it, or a default-ignorable code point.
bool Unseen(char32_t c)
{
    if (QChar::category(c) == QChar::Other_Control || QChar::isSpace(c) || c == kBlankBraille)
        return true;
    return std::any_of(std::begin(kDefaultIgnorable), std::end(kDefaultIgnorable),
                       [c](const CCodeRange &range) { return c >= range.first && c <= range.last; });
}

// Appends what the eye reads of piece (a grapheme cluster, or a piece of a
// long one) to read: its NFKD form, case-folded, with the characters the
// eye does not see left out. Fullwidth letters and ligatures read as the
// plain letters they show, and an accented letter as the letter and its
// accent, however it is written: composed, it would hide the letter under
// an accent put after it ("pw-Z" and U+0301 compose to "pw-\u0179").
void AppendRead(QStringView piece, QString &read)
{
    if (piece.size() == 1 && piece[0].unicode() < 0x80) {
        const char16_t c = piece[0].unicode();
        if (!Unseen(c))
            read += QChar(c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c);
        return;
    }
    const QString normal = piece.toString()
                               .normalized(QString::NormalizationForm_KD)
                               .toCaseFolded()
                               .normalized(QString::NormalizationForm_KD);
    for (qsizetype at = 0; at < normal.size(); ++at) {
        const bool pair =
            normal[at].isHighSurrogate() && at + 1 < normal.size() && normal[at + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(normal[at], normal[at + 1]) : normal[at].unicode();
        if (!Unseen(c)) {
            read += normal[at];
            if (pair)
                read += normal[at + 1];
        }
        if (pair)
            ++at;
    }
}

// The characters of a text from start to end.
struct CSource
{
    qsizetype start;
    qsizetype end;
};

// A text as the eye reads it (AppendRead, cluster by cluster), and for
// each character of that reading the characters of the text it was read
// from, so that a run found in the reading is masked in the text.
struct CReading
{
    QString text;
    std::vector<CSource> from;
};

CReading Reading(const QString &text)
{
    CReading reading;
    reading.text.reserve(text.size());
    reading.from.reserve(size_t(text.size()));
    const auto read = [&](qsizetype start, qsizetype end) {
        AppendRead(QStringView(text).sliced(start, end - start), reading.text);
        reading.from.resize(size_t(reading.text.size()), CSource{start, end});
    };
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end != -1; end = clusters.toNextBoundary()) {
        while (end - start > kLongestPiece) {
            qsizetype cut = start + kLongestPiece;
            if (text[cut].isLowSurrogate() && text[cut - 1].isHighSurrogate())
                --cut;
            read(start, cut);
            start = cut;
        }
        read(start, end);
        start = end;
    }
    return reading;
}

// text drawn the other way round: its grapheme clusters (a letter with its
// accents, a Hangul syllable, a pair of surrogates) in the opposite order,
// each as it is, as a right-to-left override draws them.
QString Backwards(const QString &text)
{
    QString backwards;
    backwards.reserve(text.size());
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    clusters.toEnd();
    qsizetype end = text.size();
    for (qsizetype start = clusters.toPreviousBoundary(); start != -1; start = clusters.toPreviousBoundary()) {
        backwards += QStringView(text).sliced(start, end - start);
        end = start;
    }
    return backwards;
}

// One way a password may come back in a reply, as the eye reads it
// (AppendRead). Read as UTF-8, the Latin-1 bytes of a password
// (fromLatin1Bytes) make fewer characters than it has: each stands for as
// many of the password's as it has bytes.
struct CSpelling
{
    QString text;
    bool fromLatin1Bytes = false;
    bool operator==(const CSpelling &) const = default;
};

// The ways a password may come back in a reply, as the eye reads them: as
// typed, in upper or lower case, and with its UTF-8 bytes read as Latin-1
// or its Latin-1 bytes read as UTF-8; each also backwards (Backwards), each
// once. A password written backwards inside a right-to-left override
// (U+202E) is drawn in its own order, and with the override shown as a
// space it reads backwards, which is as plain.
QList<CSpelling> Spellings(const QString &password)
{
    QList<CSpelling> spellings;
    const auto add = [&](const QString &spelling, bool fromLatin1Bytes) {
        const QString read = Reading(spelling).text;
        if (read.isEmpty())
            return;
        for (const CSpelling &way :
             {CSpelling{read, fromLatin1Bytes}, CSpelling{Reading(Backwards(spelling)).text, fromLatin1Bytes}}) {
            if (!spellings.contains(way))
                spellings.append(way);
        }
    };
    for (const QString &cased : {password, password.toUpper(), password.toLower()}) {
        add(cased, false);
        add(QString::fromLatin1(cased.toUtf8()), false);
        const bool latin1 =
            std::all_of(cased.cbegin(), cased.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
        if (latin1) {
            const QByteArray bytes = cased.toLatin1();
            if (QByteArrayView(bytes).isValidUtf8())
                add(QString::fromUtf8(bytes), true);
        }
    }
    return spellings;
}

// For each position of the reading of text, the UTF-8 length of the text
// read before it (each half of a pair counts two), each piece of the text
// counted at the first character read of it: how many of a password's
// characters a run of a fromLatin1Bytes spelling stands for. A composed
// "é" stands for two, although it reads as two characters.
std::vector<qint32> BytesBefore(const CReading &reading, const QString &text)
{
    std::vector<qint32> before(size_t(reading.text.size()) + 1, 0);
    for (size_t at = 0; at < reading.from.size(); ++at) {
        qint32 bytes = 0;
        const CSource &source = reading.from[at];
        if (at == 0 || reading.from[at - 1].start != source.start) {
            for (qsizetype of = source.start; of < source.end; ++of) {
                const char16_t c = text[of].unicode();
                bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isSurrogate(c) ? 2 : 3;
            }
        }
        before[at + 1] = before[at] + bytes;
    }
    return before;
}

// The suffix automaton of one spelling: it reads the text once and knows,
// at each character, the longest run ending there that is part of the
// spelling.
class CSuffixAutomaton
{
public:
    explicit CSuffixAutomaton(const QString &word)
    {
        AddState(0, -1);
        qint32 last = 0;
        for (const QChar c : word) {
            const char16_t ch = c.unicode();
            const qint32 current = AddState(mStates[size_t(last)].length + 1, 0);
            qint32 p = last;
            while (p != -1 && !Next(p, ch)) {
                SetNext(p, ch, current);
                p = mStates[size_t(p)].link;
            }
            if (p != -1) {
                const qint32 q = *Next(p, ch);
                if (mStates[size_t(p)].length + 1 == mStates[size_t(q)].length) {
                    mStates[size_t(current)].link = q;
                } else {
                    const qint32 clone = AddState(mStates[size_t(p)].length + 1, mStates[size_t(q)].link);
                    mNext[size_t(clone)] = mNext[size_t(q)];
                    while (p != -1 && Next(p, ch) && *Next(p, ch) == q) {
                        SetNext(p, ch, clone);
                        p = mStates[size_t(p)].link;
                    }
                    mStates[size_t(q)].link = clone;
                    mStates[size_t(current)].link = clone;
                }
            }
            last = current;
        }
    }

    // For each character of text, the length of the longest run that ends
    // there and is part of the word.
    [[nodiscard]] std::vector<qint32> Runs(const QString &text) const
    {
        std::vector<qint32> runs(size_t(text.size()));
        qint32 state = 0;
        qint32 length = 0;
        for (qsizetype at = 0; at < text.size(); ++at) {
            const char16_t ch = text[at].unicode();
            while (state != 0 && !Next(state, ch)) {
                state = mStates[size_t(state)].link;
                length = mStates[size_t(state)].length;
            }
            if (const qint32 *next = Next(state, ch)) {
                state = *next;
                ++length;
            } else {
                state = 0;
                length = 0;
            }
            runs[size_t(at)] = length;
        }
        return runs;
    }

private:
    struct State
    {
        qint32 length;
        qint32 link;
    };

    [[nodiscard]] const qint32 *Next(qint32 state, char16_t ch) const
    {
        const std::map<char16_t, qint32> &next = mNext[size_t(state)];
        const auto found = next.find(ch);
        return found == next.end() ? nullptr : &found->second;
    }
    void SetNext(qint32 state, char16_t ch, qint32 to) { mNext[size_t(state)][ch] = to; }
    qint32 AddState(qint32 length, qint32 link)
    {
        mStates.push_back({length, link});
        mNext.emplace_back();
        return qint32(mStates.size() - 1);
    }

    std::vector<State> mStates;
    // The transitions of each state: at most one per character of the word.
    std::vector<std::map<char16_t, qint32>> mNext;
};

} // namespace

QString MaskPasswords(const QString &text, const QStringList &passwords)
{
    if (text.isEmpty())
        return text;
    const CReading reading = Reading(text);
    // +1 where a masked stretch of text begins, -1 after it ends.
    std::vector<qint32> edges(size_t(text.size()) + 1, 0);
    std::vector<qint32> bytesBefore;
    bool any = false;
    // +1 and -1 in edges for each place where word stands whole in text.
    const auto maskWhole = [&](const QString &word) {
        const std::vector<qint32> runs = CSuffixAutomaton(word).Runs(text);
        for (qsizetype at = 0; at < text.size(); ++at) {
            if (runs[size_t(at)] == word.size()) {
                ++edges[size_t(at + 1 - word.size())];
                --edges[size_t(at + 1)];
                any = true;
            }
        }
    };
    for (const QString &password : passwords) {
        const qsizetype length = Reading(password).text.size();
        if (length == 0) {
            // The eye reads nothing of it (white space, invisible
            // characters): it is looked for as it was typed, and with its
            // controls as spaces, as a reply shows them.
            if (password.isEmpty())
                continue;
            maskWhole(password);
            if (const QString shown = WithoutControls(password); shown != password)
                maskWhole(shown);
            continue;
        }
        const bool longPassword = length >= kShortestRun;
        for (const CSpelling &spelling : Spellings(password)) {
            const qsizetype shortest =
                longPassword ? std::min(kShortestRun, spelling.text.size()) : spelling.text.size();
            // A run of a fromLatin1Bytes spelling also counts by the
            // password's characters it stands for.
            const bool weighed = longPassword && spelling.fromLatin1Bytes;
            if (weighed && bytesBefore.empty())
                bytesBefore = BytesBefore(reading, text);
            const std::vector<qint32> runs = CSuffixAutomaton(spelling.text).Runs(reading.text);
            for (qsizetype at = 0; at < reading.text.size(); ++at) {
                qint32 run = runs[size_t(at)];
                // A run does not begin with the accent of a letter outside
                // it: "ÿ" followed by "ssw" is no part of "pässwörd".
                for (qsizetype first = at + 1 - run;
                     run > 0 && first > 0 && reading.text[first].isMark()
                     && reading.from[size_t(first)].start == reading.from[size_t(first - 1)].start;
                     ++first)
                    --run;
                const bool hides = run >= shortest
                                   || (weighed && run > 0
                                       && bytesBefore[size_t(at) + 1] - bytesBefore[size_t(at + 1 - run)]
                                              >= kShortestRun);
                if (hides) {
                    // The run's characters as the text has them, and all
                    // that the eye does not see between them.
                    ++edges[size_t(reading.from[size_t(at + 1 - run)].start)];
                    --edges[size_t(reading.from[size_t(at)].end)];
                    any = true;
                }
            }
        }
    }
    if (!any)
        return text;

    QString shown;
    shown.reserve(text.size());
    qint32 depth = 0;
    bool masking = false;
    for (qsizetype at = 0; at < text.size(); ++at) {
        depth += edges[size_t(at)];
        if (depth == 0)
            shown += text[at];
        else if (!masking)
            shown += kMask;
        masking = depth > 0;
    }
    return shown;
}

QString ShownServerReply(QByteArrayView reply, const QStringList &passwords)
{
    constexpr qsizetype kShownCharacters = 1024;
    // The line break that ends the reply is kept as it came; any other
    // control, and each bidi control, shows as a space, as in a header
    // value: a reply keeps to its line, in the order it was written.
    const qsizetype ending = reply.endsWith("\r\n") ? 2 : reply.endsWith('\n') ? 1 : 0;
    const QByteArrayView line = reply.first(reply.size() - ending);
    const QString text = MaskPasswords(WithoutControls(DecodeMessageBytes(line)), passwords);
    return CutWithEllipsis(text, kShownCharacters) + QString::fromLatin1(reply.last(ending));
}
