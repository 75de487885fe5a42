#include "window/clistview.h"

#include <QTextDocument>

#include <QGuiApplication>
#include <QHeaderView>
#include <QPalette>
#include <QKeyEvent>
#include <QMouseEvent>

CListModel::CListModel(QObject *parent) : QAbstractItemModel(parent) {}

void CListModel::SetHeaders(const QStringList &headers)
{
    beginResetModel();
    mHeaders = headers;
    endResetModel();
}

void CListModel::SetItems(std::vector<CListItem> items)
{
    beginResetModel();
    mItems = std::move(items);
    endResetModel();
}

QModelIndex CListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= Count() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex CListModel::parent(const QModelIndex &) const
{
    return {};
}

int CListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Count();
}

int CListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(1 + CListItem::SubItemCount);
}

QVariant CListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const CListItem &item = Item(index.row());
    if (role == Qt::ForegroundRole) {
        return item.look == CListItem::Look::Muted ? QVariant(QGuiApplication::palette().color(QPalette::PlaceholderText))
                                                   : QVariant();
    }
    if (role == Qt::AccessibleDescriptionRole)
        return item.note.isEmpty() ? QVariant() : QVariant(item.note);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const QString &text = index.column() == 0 ? item.text : item.subItems[static_cast<std::size_t>(index.column() - 1)];
    if (role == Qt::ToolTipRole) {
        // A tooltip guesses at markup; a header from a message is never read as any.
        const QString tip = item.note.isEmpty() ? text : text.isEmpty() ? item.note : item.note + u'\n' + text;
        return tip.isEmpty() ? QVariant() : QVariant(Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
    }
    return text;
}

QVariant CListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= mHeaders.size())
        return {};
    return mHeaders[section];
}

Qt::ItemFlags CListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

CListView::CListView(QWidget *parent) : QTreeView(parent)
{
    setModel(&mModel);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    // Focus alone makes a row current without selecting it; only a row the
    // user selects is shown.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected) { OnSelectionChanged(selected); });
    connect(this, &QAbstractItemView::clicked, this, &CListView::OnClicked);
}

void CListView::SetColumns(const QStringList &headers, int width)
{
    mModel.SetHeaders(headers);
    header()->setMinimumSectionSize(1);
    header()->setDefaultSectionSize(width);
    for (int section = 0; section < headers.size(); ++section)
        header()->resizeSection(section, width);
}

QRect CListView::RowRect(std::int32_t row) const
{
    return visualRect(mModel.index(row, 0));
}

void CListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex pressed = indexAt(event->position().toPoint());
    mPressOnSelected = pressed.isValid() && selectionModel()->isRowSelected(pressed.row(), {});
    QTreeView::mousePressEvent(event);
}

void CListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const bool choose = event->modifiers() == Qt::NoModifier
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space);
    if (!choose || !current.isValid()) {
        QTreeView::keyPressEvent(event);
        return;
    }
    event->accept();
    if (selectionModel()->isRowSelected(current.row(), {}))
        Q_EMIT ItemClick(current.row());
    else
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CListView::OnSelectionChanged(const QItemSelection &selected)
{
    if (!selected.isEmpty())
        Q_EMIT ItemClick(selected.first().top());
}

void CListView::OnClicked(const QModelIndex &index)
{
    if (mPressOnSelected && index.isValid())
        Q_EMIT ItemClick(index.row());
    mPressOnSelected = false;
}
