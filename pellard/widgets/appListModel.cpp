/*
 * Holds a flat list of rows and serves it to Qt item views. Each structural change runs between
 * the matching begin and end calls of the base class, and data() then answers the views role by
 * role from the rows. Colours, icons, weights and sort keys come on demand from an optional
 * RowLook, with the cell's text as the fallback key. The drop target is kept as a row number, so
 * inserting, removing, clearing and sorting each have to carry it along.
 */
#include "pellard/widgets/appListModel.h"

#include "pellard/widgets/controlHelpers.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <numeric>

// These defaults return empty values, which data() turns into an empty QVariant or, for the key,
// into the cell's text. A look therefore overrides only what it changes.
QIcon AppListModel::RowLook::icon(int, int, intptr_t) const { return {}; }
QFont::Weight AppListModel::RowLook::fontWeight(int, intptr_t) const { return QFont::Normal; }
QColor AppListModel::RowLook::textColour(int, intptr_t) const { return {}; }
QColor AppListModel::RowLook::backgroundColour(int, intptr_t) const { return {}; }
QVariant AppListModel::RowLook::sortKey(int, int, intptr_t) const { return {}; }

namespace {
// Negative, zero or positive as a sorts before, with or after b.
int compareKeys(const QVariant& a, const QVariant& b) {
    const bool aText = a.typeId() == QMetaType::QString, bText = b.typeId() == QMetaType::QString;
    // Two strings skip QVariant::compare, which would sort them with regard to case. Other pairs
    // that have no order between them fall through and are compared as text.
    if (!aText || !bText) {
        QPartialOrdering order = QVariant::compare(a, b);
        if (order == QPartialOrdering::Less) return -1;
        if (order == QPartialOrdering::Greater) return 1;
        if (order == QPartialOrdering::Equivalent) return 0;
    }
    const QString x = a.toString(), y = b.toString();
    int byText = QString::compare(x, y, Qt::CaseInsensitive);
    // Case only breaks ties: "abc" against "ABC" is equal in the first comparison and positive
    // here, so "ABC" comes first.
    return byText != 0 ? byText : QString::compare(x, y, Qt::CaseSensitive);
}
}  // namespace

AppListModel::AppListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The pointer is kept and called from data() on later repaints, so the look must stay alive until
// it is replaced or set to null.
void AppListModel::setRowLook(const RowLook* look) {
    look_ = look;
    if (!rows_.empty()) rowLookChanged(0, count() - 1);
}

void AppListModel::rowLookChanged(int first, int last) {
    // With five rows, -3..99 becomes 0..4. An empty list makes last -1, and the check below
    // returns before any invalid index is built.
    first = std::max(first, 0);
    last = std::min(last, count() - 1);
    if (first > last || columnCount() == 0) return;
    emit dataChanged(index(first, 0), index(last, columnCount() - 1),
                     {Qt::DecorationRole, Qt::FontRole, Qt::ForegroundRole, Qt::BackgroundRole, SortKeyRole});
}

QString AppListModel::shownText(const QString& text) {
    if (text.size() <= kMaxShownChars) return text;
    // The limit counts UTF-16 units. If unit 1023 is the first half of a pair, 1023 units are
    // kept, otherwise 1024, and then the ellipsis is added.
    qsizetype cut = kMaxShownChars;
    if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    return text.left(cut) + QChar(0x2026);
}

void AppListModel::setColumns(const std::vector<QString>& headers) {
    // A reset, because the number of columns may change. The rows stay, but views drop their
    // selection and kept indexes.
    beginResetModel();
    headers_ = headers;
    endResetModel();
}

void AppListModel::setCheckable(bool checkable) {
    checkable_ = checkable;
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(count() - 1, 0), {Qt::CheckStateRole});
}

int AppListModel::insertRow(int at, std::vector<QString> texts, intptr_t data) {
    // With three rows, both -1 and 7 become 3. This must be settled first, as beginInsertRows
    // needs the final place.
    if (at < 0 || at > count()) at = count();
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, Row{std::move(texts), data, false});
    // The highlight stays on the same row: with the target at 4, inserting at 2 moves it to 5. The
    // value -1 never matches, since at is not negative here.
    if (dropRow_ >= at) ++dropRow_;
    endInsertRows();
    return at;
}

void AppListModel::appendRows(std::vector<Row> rows) {
    if (rows.empty()) return;
    // The last row is inclusive: five rows added to ten are announced as 10..14. They all land
    // behind the present rows, so the drop target needs no shift.
    beginInsertRows({}, count(), count() + static_cast<int>(rows.size()) - 1);
    if (rows_.empty())
        rows_ = std::move(rows);
    else
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

bool AppListModel::removeRowAt(int row) {
    if (!valid(row)) return false;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    // Removing the target itself clears the highlight. Removing a row above it moves the number
    // down by one, so 4 becomes 3 when row 2 goes.
    if (dropRow_ == row)
        dropRow_ = -1;
    else if (dropRow_ > row)
        --dropRow_;
    endRemoveRows();
    return true;
}

void AppListModel::clear() {
    beginResetModel();
    rows_.clear();
    dropRow_ = -1;
    endResetModel();
}

QString AppListModel::text(int row, int column) const {
    if (!valid(row) || column < 0) return {};
    const auto& texts = rows_[row].texts;
    return column < static_cast<int>(texts.size()) ? texts[column] : QString();
}

bool AppListModel::setText(int row, int column, const QString& text) {
    // Unlike text(), this needs a column that has a header. A short row grows with empty texts:
    // writing column 3 of a row with one text makes it four long.
    if (!valid(row) || column < 0 || column >= columnCount()) return false;
    auto& texts = rows_[row].texts;
    if (column >= static_cast<int>(texts.size())) texts.resize(column + 1);
    texts[column] = text;
    emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
    return true;
}

intptr_t AppListModel::rowData(int row) const { return valid(row) ? rows_[row].data : 0; }

void AppListModel::setRowData(int row, intptr_t data) {
    if (valid(row)) rows_[row].data = data;
}

bool AppListModel::isChecked(int row) const { return valid(row) && rows_[row].checked; }

void AppListModel::setChecked(int row, bool checked) {
    if (!valid(row)) return;
    rows_[row].checked = checked;
    emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
}

// Searches from the top, so of several rows with the same data the first is found; -1 when there
// is none.
int AppListModel::findRowByData(intptr_t data) const {
    for (int i = 0; i < count(); ++i)
        if (rows_[i].data == data) return i;
    return -1;
}

void AppListModel::setDropHighlightRow(int row) {
    int old = dropRow_;
    // Any row out of range clears the highlight. Both the old and the new row are announced, or
    // the old one would stay painted.
    dropRow_ = valid(row) ? row : -1;
    int last = std::max(0, columnCount() - 1);
    if (old >= 0 && old < count()) emit dataChanged(index(old, 0), index(old, last), {Qt::BackgroundRole});
    if (dropRow_ >= 0) emit dataChanged(index(dropRow_, 0), index(dropRow_, last), {Qt::BackgroundRole});
}

// A valid parent is a cell, and cells of a flat table have no children, hence 0.
int AppListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int AppListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant AppListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !valid(index.row())) return {};
    switch (role) {
        case Qt::DisplayRole:
            return shownText(text(index.row(), index.column()));
        case Qt::EditRole:
            // The whole text, unlike the display role, which is cut by shownText().
            return text(index.row(), index.column());
        case Qt::ToolTipRole:
            return plainToolTip(shownText(text(index.row(), index.column())));
        case Qt::UserRole:
            return QVariant::fromValue<qlonglong>(rows_[index.row()].data);
        case Qt::CheckStateRole:
            if (checkable_ && index.column() == 0) return rows_[index.row()].checked ? Qt::Checked : Qt::Unchecked;
            return {};
        case Qt::BackgroundRole: {
            // The drop target wins over the look's own colour.
            if (index.row() == dropRow_) return QApplication::palette().highlight();
            QColor colour = look_ ? look_->backgroundColour(index.row(), rows_[index.row()].data) : QColor();
            return colour.isValid() ? QVariant(colour) : QVariant();
        }
        case Qt::ForegroundRole: {
            if (index.row() == dropRow_) return QApplication::palette().highlightedText();
            QColor colour = look_ ? look_->textColour(index.row(), rows_[index.row()].data) : QColor();
            return colour.isValid() ? QVariant(colour) : QVariant();
        }
        case Qt::DecorationRole: {
            QIcon icon = look_ ? look_->icon(index.row(), index.column(), rows_[index.row()].data) : QIcon();
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        case Qt::FontRole: {
            QFont::Weight weight = look_ ? look_->fontWeight(index.row(), rows_[index.row()].data) : QFont::Normal;
            if (weight == QFont::Normal) return {};
            // Only the weight is set, so the view's face and size stay.
            QFont font;
            font.setWeight(weight);
            return font;
        }
        case SortKeyRole: {
            // The fallback is the whole text, not the shortened one, so long titles that differ
            // only near the end still sort apart.
            QVariant key = look_ ? look_->sortKey(index.row(), index.column(), rows_[index.row()].data) : QVariant();
            return key.isValid() ? key : QVariant(text(index.row(), index.column()));
        }
        default:
            return {};
    }
}

bool AppListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || !valid(index.row())) return false;
    if (role == Qt::CheckStateRole && checkable_ && index.column() == 0) {
        // Only a full check counts; a partial state is stored as unchecked.
        setChecked(index.row(), value.toInt() == Qt::Checked);
        return true;
    }
    return false;
}

QVariant AppListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(headers_.size()))
        return headers_[section];
    return {};
}

void AppListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount() || count() < 2) return;
    // Must come before any row moves, so that views can save what they hold by index.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<QVariant> keys(rows_.size());
    // Each key is fetched once while the rows are still in their old places, rather than at every
    // comparison.
    for (int i = 0; i < count(); ++i) keys[i] = data(index(i, column), SortKeyRole);
    std::vector<int> byKey(rows_.size());
    std::iota(byKey.begin(), byKey.end(), 0);
    std::stable_sort(byKey.begin(), byKey.end(), [&](int a, int b) {
        int c = compareKeys(keys[a], keys[b]);
        // Descending order flips the test instead of reversing the result, so rows with equal keys
        // keep their order both ways.
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> newPlace(rows_.size());
    for (int i = 0; i < count(); ++i) {
        sorted.push_back(std::move(rows_[byKey[i]]));
        // The inverse of byKey: if byKey is {2, 0, 1}, newPlace is {1, 2, 0}, so old row 2 is now
        // at 0. The drop target and the kept indexes are both translated through it.
        newPlace[byKey[i]] = i;
    }
    rows_ = std::move(sorted);
    if (dropRow_ >= 0) dropRow_ = newPlace[dropRow_];
    // The two lists must match entry by entry, so an invalid index is answered with an invalid one
    // rather than left out.
    const QModelIndexList kept = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(kept.size());
    for (const QModelIndex& old : kept)
        moved.append(old.isValid() ? index(newPlace[old.row()], old.column()) : QModelIndex());
    changePersistentIndexList(kept, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

Qt::ItemFlags AppListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Rows may be dragged: a view starts drags only when drags are turned on
    // for it, and without the flag the mouse never starts one there.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | Qt::ItemIsDragEnabled;
    if (checkable_ && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}
