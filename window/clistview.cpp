#include "window/clistview.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPalette>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <algorithm>

namespace {

constexpr QChar kEllipsis(0x2026);

bool IsLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::LineSeparator:
    case QChar::ParagraphSeparator:
        return true;
    default:
        return false;
    }
}

// Where text is cut to keep at most chars characters: at the end of a
// grapheme cluster, or, in a cluster of hundreds of combining marks, at
// least between two code points. A boundary finder reads all of its text,
// so it is given only the cut's neighbourhood: the start, since regional
// indicators pair from there, and the code point after the cut.
qsizetype CutPosition(QStringView text, qsizetype chars)
{
    // The callers read a result below text.size() as the sign that something was cut, and add the
    // ellipsis only then.
    if (text.size() <= chars)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.first(std::min(text.size(), chars + 2)));
    finder.setPosition(chars);
    const qsizetype boundary = finder.isAtBoundary() ? chars : finder.toPreviousBoundary();
    // With chars 1000, an emoji filling positions 999 and 1000 gives boundary 999, which is taken.
    // A cluster that began at 200 gives 200, which would lose most of the text, so the cut then
    // falls inside the cluster.
    if (boundary >= chars / 2)
        return boundary;
    return text[chars - 1].isHighSurrogate() && text[chars].isLowSurrogate() ? chars - 1 : chars;
}

} // namespace

CListModel::CListModel(QObject *parent) : QAbstractItemModel(parent) {}

QString CListModel::ShownText(const QString &text)
{
    // Most cells end here without a new string being built: QString shares its data, so returning
    // text copies no characters.
    if (text.size() <= kShownChars && std::none_of(text.cbegin(), text.cend(), IsLineBreak))
        return text;
    const qsizetype cut = CutPosition(text, kShownChars);
    QString shown;
    shown.reserve(cut + 1);
    for (qsizetype i = 0; i < cut; ++i) {
        const QChar c = text[i];
        // A CR LF pair becomes one space, put in for the CR; the LF after it is skipped. So
        // "a\r\nb" gives "a b", while "a\n\nb" keeps two spaces.
        if (!IsLineBreak(c))
            shown += c;
        else if (!(c == u'\n' && i > 0 && text[i - 1] == u'\r'))
            shown += u' ';
    }
    if (cut < text.size())
        shown += kEllipsis;
    return shown;
}

QString CListModel::ToolTipText(const QString &text)
{
    const qsizetype cut = CutPosition(text, kShownChars);
    QString shown;
    shown.reserve(cut + 1);
    qsizetype lines = 1;
    for (qsizetype i = 0; i < cut; ++i) {
        const QChar c = text[i];
        if (!IsLineBreak(c)) {
            shown += c;
            continue;
        }
        if (c == u'\n' && i > 0 && text[i - 1] == u'\r')
            continue;
        // lines counts the line being written, starting at 1. With a limit of 8, seven breaks are
        // copied and the eighth is replaced by the ellipsis, which ends the text.
        if (lines == kToolTipLines) {
            shown += kEllipsis;
            return shown;
        }
        shown += u'\n';
        ++lines;
    }
    if (cut < text.size())
        shown += kEllipsis;
    return shown;
}

void CListModel::SetHeaders(const QStringList &headers)
{
    // A full reset makes the view drop its selection and current row too, though the rows stay as
    // they are.
    beginResetModel();
    mHeaders = headers;
    endResetModel();
}

void CListModel::SetItems(std::vector<CListItem> items, TextSource source)
{
    beginResetModel();
    mItems = std::move(items);
    mSource = std::move(source);
    // The cache is keyed by row number alone, so texts left in it would show up under the new
    // rows.
    mTexts.clear();
    endResetModel();
}

// The reference holds only until the cache drops the row, through a later miss on another row or
// SetItems, so use it at once and don't store it. An empty source gives empty texts. row must be
// within Count(), since Item() does not check it.
const CListTexts &CListModel::Texts(int row) const
{
    if (const CListTexts *texts = mTexts.object(row))
        return *texts;
    auto *texts = new CListTexts(mSource ? mSource(Item(row)) : CListTexts());
    // The cache takes the texts, and keeps them: it holds more rows than any
    // one call of data() reads.
    mTexts.insert(row, texts);
    return *texts;
}

QModelIndex CListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= Count() || column < 0 || column >= columnCount())
        return {};
    // Row and column identify a cell completely in a flat table, so the index carries no internal
    // pointer or id.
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
        return item.look == CListItem::Look::Muted
                   ? QVariant(QGuiApplication::palette().color(QPalette::PlaceholderText))
                   : QVariant();
    }
    if (role == Qt::AccessibleDescriptionRole)
        return item.note.isEmpty() ? QVariant() : QVariant(item.note);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const QString &text = Texts(index.row())[static_cast<std::size_t>(index.column())];
    if (role == Qt::ToolTipRole) {
        // A tooltip guesses at markup; a header from a message is never read as any.
        const QString shown = ToolTipText(text);
        const QString tip = item.note.isEmpty() ? shown : shown.isEmpty() ? item.note : item.note + u'\n' + shown;
        return tip.isEmpty() ? QVariant() : QVariant(Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
    }
    // A screen reader reads a cell's display text too.
    return ShownText(text);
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
    // The model must be set before the connection to selectionModel() below, because setModel()
    // gives the view a new selection model.
    setModel(&mModel);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // One row's height stands for all, so the view can place rows without measuring, and so
    // reading, each of them.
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
    // The minimum is lowered before the resizing below, since a header raises narrower sections to
    // its minimum and a small width would not be kept.
    header()->setMinimumSectionSize(1);
    header()->setDefaultSectionSize(width);
    for (int section = 0; section < headers.size(); ++section)
        header()->resizeSection(section, width);
}

QRect CListView::RowRect(std::int32_t row) const
{
    return visualRect(mModel.index(row, 0));
}

void CListView::SelectQuietly(std::int32_t row)
{
    // A row out of range, such as -1, gives an invalid index, and the present selection is left
    // alone.
    const QModelIndex index = mModel.index(row, 0);
    if (!index.isValid())
        return;
    // The selection signal arrives during setCurrentIndex(), so the flag needs to be set only
    // around that call.
    mQuiet = true;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mQuiet = false;
    scrollTo(index);
}

void CListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex pressed = indexAt(event->position().toPoint());
    // Read before the base class handles the press, because that selects the row and would make
    // every pressed row look selected already.
    mPressOnSelected = pressed.isValid() && selectionModel()->isRowSelected(pressed.row(), {});
    QTreeView::mousePressEvent(event);
}

void CListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    const bool arrow = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up;
    if (plain && arrow && Count() > 0 && !selectionModel()->hasSelection()) {
        // The focus alone makes a row current without selecting it: the
        // first arrow key chooses that row (the first, where none is
        // current) rather than the one past it.
        event->accept();
        const QModelIndex chosen = current.isValid() ? current : mModel.index(0, 0);
        selectionModel()->setCurrentIndex(chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The row was current already, so the view raised no focus event
        // for it: a screen reader hears of the row chosen only by one.
        if (chosen == current)
            TellFocus(chosen);
        return;
    }
    const bool choose =
        event->modifiers() == Qt::NoModifier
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

void CListView::TellFocus(const QModelIndex &index)
{
    if (!QAccessible::isActive() || !hasFocus())
        return;
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface *cell =
        view && view->tableInterface() ? view->tableInterface()->cellAt(index.row(), 0) : nullptr;
    if (!cell)
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(view->indexOfChild(cell));
    QAccessible::updateAccessibility(&focus);
}

void CListView::OnSelectionChanged(const QItemSelection &selected)
{
    // A change that only deselects brings an empty selection and reports nothing. Otherwise the
    // first range is enough, since single selection adds one row at most.
    if (!selected.isEmpty() && !mQuiet)
        Q_EMIT ItemClick(selected.first().top());
}

void CListView::OnClicked(const QModelIndex &index)
{
    // For a row not selected before the press, the press itself has raised ItemClick already, so
    // the click that follows must not.
    if (mPressOnSelected && index.isValid())
        Q_EMIT ItemClick(index.row());
    mPressOnSelected = false;
}
