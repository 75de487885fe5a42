/*
 * Turns text/enriched into plain text in one forward pass. EnrichedToText splits the input into
 * runs of line breaks, "<<" pairs, commands and single characters, and hands each to a
 * CEnrichedWriter. The writer's nesting depths, changed by commands, decide whether what follows
 * is dropped, folded or quoted. Take moves the text out, so it must be the last call.
 */
#include "reading/enrichedtext.h"

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMaxCommandName = 60;
// Deeper excerpts are still counted, so that their closings match, but get no further marks.
constexpr qsizetype kShownDepth = 32;

bool IsCommandChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
}

// A command at text[at] (a "<" not followed by another): its name and
// whether it ends one, and where it ends; none when it is no command.
struct Command {
    QStringView name;
    bool closing = false;
    qsizetype end = 0;
};
std::optional<Command> ReadCommand(QStringView text, qsizetype at)
{
    Command command;
    qsizetype next = at + 1;
    if (next < text.size() && text[next] == u'/') {
        command.closing = true;
        ++next;
    }
    const qsizetype nameStart = next;
    // Stops one character past the limit: enough to tell a name as too long, while a "<" with no
    // ">" costs a bounded look ahead.
    while (next < text.size() && next - nameStart <= kMaxCommandName && IsCommandChar(text[next]))
        ++next;
    const qsizetype length = next - nameStart;
    if (length == 0 || length > kMaxCommandName || next >= text.size() || text[next] != u'>')
        return std::nullopt;
    command.name = text.sliced(nameStart, length);
    command.end = next + 1;
    return command;
}

class CEnrichedWriter
{
public:
    // Bounds all quote marks together, so that many short lines in deep excerpts cannot swell the
    // output beyond a multiple of the input. Marks that no longer fit are left out; the text
    // itself is still written.
    explicit CEnrichedWriter(qsizetype inputSize) : mMarkBudget(2 * inputSize + 4096) {}

    void Append(QChar c)
    {
        if (mParams > 0)
            return;
        mEndsInBreak = false;
        StartLine();
        if (mPendingSpace) {
            mOut += u' ';
            mPendingSpace = false;
        }
        mOut += c;
    }
    // A run of count line breaks.
    void AppendBreaks(qsizetype count)
    {
        if (mParams > 0)
            return;
        mEndsInBreak = true;
        // Filled text: one break becomes a space, written only if a character follows; a run of n
        // gives n - 1 line ends, so 3 breaks give 2. Inside nofill each break counts.
        if (mNofill == 0) {
            if (count == 1) {
                mPendingSpace = true;
                return;
            }
            --count;
        }
        mPendingSpace = false;
        for (qsizetype i = 0; i < count; ++i)
            EndLine();
    }
    void Apply(const Command &command)
    {
        qsizetype *depth = nullptr;
        if (command.name.compare(u"param", Qt::CaseInsensitive) == 0)
            depth = &mParams;
        else if (command.name.compare(u"nofill", Qt::CaseInsensitive) == 0)
            depth = &mNofill;
        else if (command.name.compare(u"excerpt", Qt::CaseInsensitive) == 0)
            depth = &mExcerpts;
        // Any other command vanishes, and the text it encloses stays.
        if (!depth)
            return;
        // A closing without its opening is ignored, so no depth falls below zero.
        if (!command.closing)
            ++*depth;
        else if (*depth > 0)
            --*depth;
    }
    [[nodiscard]] qsizetype Size() const { return mOut.size(); }
    QString Take()
    {
        // A single final break in filled text is still only a pending space; it ends the line here
        // instead.
        if (mLineStarted && mEndsInBreak)
            mOut += u"\r\n"_s;
        return std::move(mOut);
    }

private:
    void StartLine()
    {
        if (mLineStarted)
            return;
        mLineStarted = true;
        AppendMarks(u"> "_s.repeated(std::min(mExcerpts, kShownDepth)));
    }
    void EndLine()
    {
        // An empty line is quoted too, without the trailing space: "> >" at depth 2.
        if (!mLineStarted)
            AppendMarks(u"> "_s.repeated(std::min(mExcerpts, kShownDepth)).trimmed());
        mLineStarted = false;
        mOut += u"\r\n"_s;
    }
    void AppendMarks(const QString &marks)
    {
        if (mMarkBudget < marks.size())
            return;
        mMarkBudget -= marks.size();
        mOut += marks;
    }

    QString mOut;
    bool mLineStarted = false; // the line has its marks and maybe text
    bool mPendingSpace = false;
    bool mEndsInBreak = false; // the last of the text shown was a line break
    qsizetype mParams = 0;
    qsizetype mNofill = 0;
    qsizetype mExcerpts = 0;
    qsizetype mMarkBudget;
};

} // namespace

QString EnrichedToText(QStringView text, const CReadingStop &stop)
{
    CEnrichedWriter out(text.size());
    qsizetype at = 0;
    for (qsizetype looks = 1; at < text.size(); ++looks) {
        if (looks % CReadingStop::kSlice == 0 && stop.Due(out.Size()))
            break;
        const QChar c = text[at];
        if (c == u'\r' || c == u'\n') {
            qsizetype breaks = 0;
            while (at < text.size() && (text[at] == u'\r' || text[at] == u'\n')) {
                // CR LF counts as one break, as does a lone CR or LF.
                if (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n')
                    ++at;
                ++at;
                ++breaks;
            }
            out.AppendBreaks(breaks);
            continue;
        }
        if (c == u'<') {
            if (at + 1 < text.size() && text[at + 1] == u'<') {
                out.Append(u'<');
                at += 2;
                continue;
            }
            if (const std::optional<Command> command = ReadCommand(text, at)) {
                out.Apply(*command);
                at = command->end;
                continue;
            }
        }
        // A "<" that begins no command also lands here and is kept as text.
        out.Append(c);
        ++at;
    }
    return out.Take();
}
