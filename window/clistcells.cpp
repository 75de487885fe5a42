#include "window/clistcells.h"

#include "reading/creadablemessage.h"
#include "reading/encodedwords.h"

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

// Where a raw prefix of value that ends at cut may end: inside no encoded
// word (EncodedWordCut: a word that does not end within the first most
// characters is left out), never between the two halves of a surrogate pair.
qsizetype RawPrefixCut(QStringView value, qsizetype cut, qsizetype most)
{
    cut = EncodedWordCut(value, cut, most);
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
        const qsizetype cut = RawPrefixCut(value, std::min(raw, value.size()), kMaxRawChars);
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
