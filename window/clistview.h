#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <QTreeView>

#include <array>
#include <cstdint>
#include <vector>

// One row of a CListView: a key, the row's own text (first column), three
// sub-items (the next columns) and a number the owner links the row with.
// A muted row is drawn in the palette's placeholder text colour, and its
// note leads its tooltip and is its accessible description.
struct CListItem {
    static constexpr std::size_t SubItemCount = 3;
    enum class Look : std::uint8_t { Normal, Muted };

    QString key;
    QString text;
    std::array<QString, SubItemCount> subItems;
    std::int32_t tag = 0;
    Look look = Look::Normal;
    QString note;
};

// The rows of a CListView as a flat, read-only table model. Rows are only
// replaced all at once; nothing sorts them.
//
// A cell shows a shortened copy of its text (ShownText), and its tooltip
// and what a screen reader reads of it are no longer than that, however
// long the header field is: the layout of a text costs time in proportion to
// its length, at every paint. The item keeps its whole text.
class CListModel final : public QAbstractItemModel
{
    Q_OBJECT
public:
    // At most this many characters of a text are shown, then "…".
    static constexpr qsizetype kShownChars = 1000;
    // A tooltip shows at most this many lines.
    static constexpr qsizetype kToolTipLines = 8;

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
    // Replaces all rows with items, in one reset.
    void SetItems(std::vector<CListItem> items);

    [[nodiscard]] std::int32_t Count() const { return static_cast<std::int32_t>(mItems.size()); }
    // 0-based; the caller keeps row within Count().
    [[nodiscard]] const CListItem &Item(std::int32_t row) const { return mItems[static_cast<std::size_t>(row)]; }

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &child) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QStringList mHeaders;
    std::vector<CListItem> mItems;
};

// A list in report view: a header with fixed columns, rows with a key, a
// text and three sub-items. ItemClick is raised when the user clicks a row,
// moves to one with the arrow keys, or presses Enter or Space on one. The
// rows are never sorted, a click on a header does nothing, and the texts are
// shown as plain text.
class CListView final : public QTreeView
{
    Q_OBJECT
public:
    explicit CListView(QWidget *parent = nullptr);

    // The columns, each width pixels wide.
    void SetColumns(const QStringList &headers, int width);

    void SetItems(std::vector<CListItem> items) { mModel.SetItems(std::move(items)); }
    [[nodiscard]] std::int32_t Count() const { return mModel.Count(); }
    [[nodiscard]] const CListItem &Item(std::int32_t row) const { return mModel.Item(row); }

    // The rectangle of a row's first cell, in viewport coordinates.
    [[nodiscard]] QRect RowRect(std::int32_t row) const;

Q_SIGNALS:
    // row is 0-based.
    void ItemClick(std::int32_t row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void OnSelectionChanged(const QItemSelection &selected);
    void OnClicked(const QModelIndex &index);

    CListModel mModel;
    // A press on the row that was selected already: its click raises
    // ItemClick again, since the selection does not change.
    bool mPressOnSelected = false;
};
