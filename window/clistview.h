#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <QTreeView>

#include <QCache>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// One row of a CListView: a key, a number the owner links the row with, and
// its look. A muted row is drawn in the palette's placeholder text colour,
// and its note leads its tooltip and is its accessible description.
//
// The row holds none of its texts: the list asks its text source for them
// when the row is drawn or read (CListModel::TextSource), so that a row
// costs the same whatever its message's header fields hold.
struct CListItem {
    static constexpr std::size_t SubItemCount = 3;
    enum class Look : std::uint8_t { Normal, Muted };

    QString key;
    std::int32_t tag = 0;
    Look look = Look::Normal;
    QString note;
};

// A row's texts: its own text (the first column) and its sub-items.
using CListTexts = std::array<QString, 1 + CListItem::SubItemCount>;

// The rows of a CListView as a flat, read-only table model. Rows are only
// replaced all at once; nothing sorts them.
//
// A cell shows a shortened copy of its text (ShownText), and its tooltip
// and what a screen reader reads of it are no longer than that, however
// long the header field is: the layout of a text costs time in proportion to
// its length, at every paint. The texts of a row are asked of the text
// source when the row is first drawn or read, and the texts of the last
// kCachedRows rows asked for are kept, so that a list of any number of rows
// is filled at the cost of its rows alone.
class CListModel final : public QAbstractItemModel
{
    Q_OBJECT
public:
    // The texts of a row, each at least its first kSourceChars characters
    // where it has that many (more are never shown); a text cut shorter than
    // the field ends with "…". Called only for rows that are drawn or read.
    using TextSource = std::function<CListTexts(const CListItem &item)>;
    // At most this many characters of a text are shown, then "…".
    static constexpr qsizetype kShownChars = 1000;
    // A tooltip shows at most this many lines.
    static constexpr qsizetype kToolTipLines = 8;
    // What a text source gives of a longer text: enough for the cut after
    // kShownChars to find the end of the character the user sees there.
    static constexpr qsizetype kSourceChars = kShownChars + 2;
    // The rows whose texts are kept.
    static constexpr int kCachedRows = 256;

    explicit CListModel(QObject *parent = nullptr);

    // What a cell shows of text: one line, each line break (CR LF, CR, LF,
    // line or paragraph separator) a space, cut after kShownChars characters
    // at the end of a character as the user sees it (a grapheme cluster;
    // never inside a surrogate pair) and followed by "…". Text that is one
    // short line already comes back as it is.
    [[nodiscard]] static QString ShownText(const QString &text);
    // What a cell's tooltip shows of text, as plain text: the same cut, its
    // line breaks kept as LF, at most kToolTipLines lines ("…" where cut).
    [[nodiscard]] static QString ToolTipText(const QString &text);

    void SetHeaders(const QStringList &headers);
    // Replaces all rows with items, in one reset; their texts come from
    // source.
    void SetItems(std::vector<CListItem> items, TextSource source);

    [[nodiscard]] std::int32_t Count() const { return static_cast<std::int32_t>(mItems.size()); }
    // 0-based; the caller keeps row within Count().
    [[nodiscard]] const CListItem &Item(std::int32_t row) const { return mItems[static_cast<std::size_t>(row)]; }

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &child) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    [[nodiscard]] const CListTexts &Texts(int row) const;

    QStringList mHeaders;
    std::vector<CListItem> mItems;
    TextSource mSource;
    mutable QCache<int, CListTexts> mTexts{kCachedRows};
};

// A list in report view: a header with fixed columns, rows with a key, a
// text and three sub-items. ItemClick is raised when the user clicks a row,
// moves to one with the arrow keys, or presses Enter or Space on one; where
// no row is selected, the first Down or Up selects the current row (the
// first, where none is current), and a screen reader is told of it as of a
// move. The rows are never sorted, a click on a
// header does nothing, and the texts are shown as plain text.
class CListView final : public QTreeView
{
    Q_OBJECT
public:
    explicit CListView(QWidget *parent = nullptr);

    // The columns, each width pixels wide.
    void SetColumns(const QStringList &headers, int width);

    void SetItems(std::vector<CListItem> items, CListModel::TextSource source)
    {
        mModel.SetItems(std::move(items), std::move(source));
    }
    [[nodiscard]] std::int32_t Count() const { return mModel.Count(); }
    [[nodiscard]] const CListItem &Item(std::int32_t row) const { return mModel.Item(row); }

    // The rectangle of a row's first cell, in viewport coordinates.
    [[nodiscard]] QRect RowRect(std::int32_t row) const;

    // Makes row the current and the selected row, in view, without raising
    // ItemClick: the owner shows its message already.
    void SelectQuietly(std::int32_t row);

Q_SIGNALS:
    // row is 0-based.
    void ItemClick(std::int32_t row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void OnSelectionChanged(const QItemSelection &selected);
    void OnClicked(const QModelIndex &index);
    // Raises the focus event a screen reader reads for the row of index
    // (its first cell), as the view does when the current row changes.
    void TellFocus(const QModelIndex &index);

    CListModel mModel;
    // A press on the row that was selected already: its click raises
    // ItemClick again, since the selection does not change.
    bool mPressOnSelected = false;
    // Set while SelectQuietly selects.
    bool mQuiet = false;
};
