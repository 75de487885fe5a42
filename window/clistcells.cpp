#include "window/clistcells.h"

#include "reading/creadablemessage.h"

#include <QStringView>

#include <algorithm>

namespace {

// What the list is given of a header field that it shows as it is: its
// first CListModel::kSourceChars characters, then "…" where it goes on.
QString ListedText(const QString &value)
{
    constexpr qsizetype kChars = CListModel::kSourceChars;
    if (value.size() <= kChars)
        return value;
    return value.first(kChars) + QChar(0x2026);
}

// Where the scan of what may be an encoded word (RFC 2047 section 2,
// "=?charset?encoding?text?=") that begins at start ended: after its "?="
// when it is one, else where it was found not to be one (white space, but
// for the spaces and TABs a Q word's text may hold, or a "?" too many), or
// at the end of text.
struct CWordScan {
    qsizetype stop = 0;
    bool word = false;
};

CWordScan ScanEncodedWord(QStringView text, qsizetype start)
{
    int questionMarks = 0;
    bool q = false;
    // Where not a word is found to end: at the first space of a Q word's
    // text, as for any other word.
    qsizetype firstSpace = -1;
    const auto notWord = [&](qsizetype at) { return CWordScan{firstSpace >= 0 ? firstSpace : at, false}; };
    for (qsizetype i = start + 2; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSpace()) {
            if (!q || questionMarks != 2 || (c != u' ' && c != u'\t'))
                return notWord(i);
            if (firstSpace < 0)
                firstSpace = i;
        }
        if (c != u'?')
            continue;
        if (++questionMarks == 1)
            q = i + 1 < text.size() && (text[i + 1] == u'Q' || text[i + 1] == u'q');
        if (questionMarks < 3)
            continue;
        if (i + 1 < text.size() && text[i + 1] == u'=')
            return {i + 2, true};
        return notWord(i);
    }
    return notWord(text.size());
}

// Where a raw prefix of value that ends at cut may end, so that it does not
// end inside an encoded word: at the end of the word the cut falls into,
// where that is within the first most characters, else before the word;
// never between the two halves of a surrogate pair. One pass over the
// prefix, from its start.
qsizetype EncodedWordCut(QStringView value, qsizetype cut, qsizetype most)
{
    const QStringView text = value.first(std::min(value.size(), most));
    qsizetype at = 0;
    while (at < cut) {
        const qsizetype start = text.indexOf(u"=?", at);
        if (start < 0 || start >= cut)
            break;
        const CWordScan scan = ScanEncodedWord(text, start);
        if (scan.word && scan.stop > cut) {
            cut = scan.stop;
            break;
        }
        if (!scan.word && scan.stop >= text.size()) {
            // A word that does not end within the first most characters.
            if (scan.stop > cut)
                cut = start;
            break;
        }
        at = scan.stop;
    }
    if (cut > 0 && cut < value.size() && value[cut - 1].isHighSurrogate())
        --cut;
    return cut;
}

// The most of a raw value that ListedHeaderText reads.
constexpr qsizetype kMaxRawHeaderChars = CReadableMessage::kMaxHeaderChars;

// What the list is given of From or Subject: at least the first
// CListModel::kSourceChars characters of the decoded value where it has
// them (more are never shown), then "…" where it goes on. Only a raw prefix
// is decoded, grown until it gives that many, and never past kMaxRawChars
// characters of the raw value, so that a cell costs the same however long
// the field is, and whatever it is made of (a value of empty encoded words
// gives nothing). value may be a prefix of the field, of more than
// kMaxRawChars characters where the field has more.
QString ListedHeaderText(const QString &value)
{
    constexpr qsizetype kChars = CListModel::kSourceChars;
    // A prefix is decoded whole: DecodeHeaderText cuts nothing of it.
    constexpr qsizetype kMaxRawChars = kMaxRawHeaderChars;
    static_assert(kMaxRawChars >= 4 * kChars);
    if (value.size() <= kChars)
        return CReadableMessage::DecodeHeaderText(value);
    for (qsizetype raw = kChars;; raw = std::min(4 * raw, kMaxRawChars)) {
        const qsizetype cut = EncodedWordCut(value, std::min(raw, value.size()), kMaxRawChars);
        QString decoded = CReadableMessage::DecodeHeaderText(value.first(cut));
        if (cut >= value.size())
            return decoded;
        if (decoded.size() >= kChars || raw >= kMaxRawChars)
            return decoded + QChar(0x2026);
    }
}

} // namespace

CListTexts ListCellTexts(const CMessage &message)
{
    // Only the start of a field is read: past what the list is given, a
    // field of hundreds of megabytes would be decoded whole for one cell.
    constexpr qsizetype kHeaderChars = kMaxRawHeaderChars + 1;
    constexpr qsizetype kDateChars = CListModel::kSourceChars + 1;
    return {ListedHeaderText(message.GetPrefix(CMessage::Field::From, kHeaderChars)),
            ListedHeaderText(message.GetPrefix(CMessage::Field::Subject, kHeaderChars)),
            ListedText(message.GetPrefix(CMessage::Field::SendDate, kDateChars)), QString::number(message.Size())};
}
