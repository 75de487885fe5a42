#include "retrieval/cpasswordmask.h"

#include "message/messagetext.h"

#include <QList>

#include <algorithm>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kShortestRun = 4;
const QString kMask = u"********"_s;

// The text with each character case-folded where that keeps its length
// (nearly always), so that positions in it are positions in the text.
QString Folded(const QString &text)
{
    QString folded = text;
    for (qsizetype at = 0; at < folded.size(); ++at) {
        const QChar c = folded[at];
        if (c.isHighSurrogate() && at + 1 < folded.size() && folded[at + 1].isLowSurrogate()) {
            const char32_t f = QChar::toCaseFolded(QChar::surrogateToUcs4(c, folded[at + 1]));
            if (QChar::requiresSurrogates(f)) {
                folded[at] = QChar(QChar::highSurrogate(f));
                folded[at + 1] = QChar(QChar::lowSurrogate(f));
            }
            ++at;
        } else if (!c.isSurrogate()) {
            const char32_t f = QChar::toCaseFolded(char32_t(c.unicode()));
            if (!QChar::requiresSurrogates(f))
                folded[at] = QChar(char16_t(f));
        }
    }
    return folded;
}

// One way a password may come back in a reply, case-folded. Read as UTF-8,
// the Latin-1 bytes of a password (fromLatin1Bytes) make fewer characters
// than it has: each stands for as many of the password's as it has bytes.
struct CSpelling
{
    QString text;
    bool fromLatin1Bytes = false;
    bool operator==(const CSpelling &) const = default;
};

// The ways a password may come back in a reply, as the reply's text reads:
// as typed, in upper or lower case, and with its UTF-8 bytes read as
// Latin-1 or its Latin-1 bytes read as UTF-8; case-folded, each once.
QList<CSpelling> Spellings(const QString &password)
{
    QList<CSpelling> spellings;
    const auto add = [&](const QString &spelling, bool fromLatin1Bytes) {
        const CSpelling folded{Folded(spelling), fromLatin1Bytes};
        if (!folded.text.isEmpty() && !spellings.contains(folded))
            spellings.append(folded);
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

// For each position of the text, the UTF-8 length of the characters
// before it (each half of a pair counts two): how many of a password's
// characters a run of a fromLatin1Bytes spelling stands for.
std::vector<qint32> BytesBefore(const QString &text)
{
    std::vector<qint32> before(size_t(text.size()) + 1, 0);
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        const qint32 bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isSurrogate(c) ? 2 : 3;
        before[size_t(at) + 1] = before[size_t(at)] + bytes;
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
    const QString folded = Folded(text);
    // +1 where a masked stretch begins, -1 after it ends.
    std::vector<qint32> edges(size_t(text.size()) + 1, 0);
    std::vector<qint32> bytesBefore;
    bool any = false;
    for (const QString &password : passwords) {
        if (password.isEmpty())
            continue;
        const bool longPassword = password.size() >= kShortestRun;
        for (const CSpelling &spelling : Spellings(password)) {
            const qsizetype shortest =
                longPassword ? std::min(kShortestRun, spelling.text.size()) : spelling.text.size();
            // A run of a fromLatin1Bytes spelling also counts by the
            // password's characters it stands for.
            const bool weighed = longPassword && spelling.fromLatin1Bytes;
            if (weighed && bytesBefore.empty())
                bytesBefore = BytesBefore(folded);
            const std::vector<qint32> runs = CSuffixAutomaton(spelling.text).Runs(folded);
            for (qsizetype at = 0; at < text.size(); ++at) {
                const qint32 run = runs[size_t(at)];
                const bool hides = run >= shortest
                                   || (weighed && run > 0
                                       && bytesBefore[size_t(at) + 1] - bytesBefore[size_t(at + 1 - run)]
                                              >= kShortestRun);
                if (hides) {
                    ++edges[size_t(at - run + 1)];
                    --edges[size_t(at + 1)];
                    any = true;
                }
            }
        }
    }
    if (!any)
        return text;

    std::vector<bool> masked(size_t(text.size()));
    qint32 depth = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        depth += edges[size_t(at)];
        masked[size_t(at)] = depth > 0;
    }
    // A character beyond 16 bits is masked whole or not at all.
    for (qsizetype at = 1; at < text.size(); ++at) {
        if (text[at].isLowSurrogate() && text[at - 1].isHighSurrogate()
            && (masked[size_t(at)] || masked[size_t(at - 1)]))
            masked[size_t(at)] = masked[size_t(at - 1)] = true;
    }
    QString shown;
    shown.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (!masked[size_t(at)])
            shown += text[at];
        else if (at == 0 || !masked[size_t(at - 1)])
            shown += kMask;
    }
    return shown;
}

QString ShownServerReply(QByteArrayView reply, const QStringList &passwords)
{
    constexpr qsizetype kShownCharacters = 1024;
    QString text = MaskPasswords(DecodeMessageBytes(reply), passwords);
    if (text.size() > kShownCharacters) {
        qsizetype end = kShownCharacters;
        if (text[end].isLowSurrogate())
            --end;
        text = text.first(end) + u'…';
    }
    return text;
}
