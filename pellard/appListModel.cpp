/*
 * Keeps table rows in memory, each with its texts, a data value and a check mark, and serves them
 * to Qt views. Adding, removing and clearing rows run between the begin and end calls that
 * QAbstractItemModel requires, and changes to a shown cell are announced with dataChanged, so
 * attached views stay in step. One row can carry the drop highlight, whose number moves with
 * insertions and removals. Row numbers shift too, so a caller can find a row again by its data
 * value.
 */
#include "pellard/appListModel.h"

#include "pellard/controlHelpers.h"

#include <QApplication>
#include <QPalette>

AppListModel::AppListModel(QObject* parent) : QAbstractTableModel(parent) {}

// A cut text keeps at most kMaxShownChars units and gains an ellipsis, so it can be one unit
// longer than the limit. data applies this to display and tooltip; the edit role returns the full
// text.
QString AppListModel::shownText(const QString& text) {
    if (text.size() <= kMaxShownChars) return text;
    qsizetype cut = kMaxShownChars;
    if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    return text.left(cut) + QChar(0x2026);
}

void AppListModel::setColumns(const std::vector<QString>& headers) {
    beginResetModel();
    headers_ = headers;
    endResetModel();
}

void AppListModel::setCheckable(bool checkable) {
    checkable_ = checkable;
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(count() - 1, 0), {Qt::CheckStateRole});
}

// A position outside 0 to count(), such as -1, appends instead; the row really used is returned.
int AppListModel::insertRow(int at, std::vector<QString> texts, intptr_t data) {
    if (at < 0 || at > count()) at = count();
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, Row{std::move(texts), data, false});
    // The highlight stays with its row: with dropRow_ at 3, an insertion at 2 or 3 makes it 4, one
    // at 5 leaves it.
    if (dropRow_ >= at) ++dropRow_;
    endInsertRows();
    return at;
}

void AppListModel::appendRows(std::vector<Row> rows) {
    // An empty batch would give Qt a last row before the first, which is no valid range. Both ends
    // are inclusive: 3 rows added to 5 become rows 5 to 7.
    if (rows.empty()) return;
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
    // Removing the highlighted row drops the highlight; removing row 2 with the highlight on 4
    // moves it to 3. This comes before endRemoveRows, after which views may ask for data again.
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
    if (!valid(row) || column < 0 || column >= columnCount()) return false;
    auto& texts = rows_[row].texts;
    // A row may hold fewer texts than there are columns, and text() reads the missing ones as
    // empty. Writing column 3 of a row with one text grows it to four entries.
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

int AppListModel::findRowByData(intptr_t data) const {
    for (int i = 0; i < count(); ++i)
        if (rows_[i].data == data) return i;
    return -1;
}

void AppListModel::setDropHighlightRow(int row) {
    int old = dropRow_;
    dropRow_ = valid(row) ? row : -1;
    int last = std::max(0, columnCount() - 1);
    // Both the old and the new row are announced, so the old one loses its colour; an invalid row
    // just turns the highlight off.
    if (old >= 0 && old < count()) emit dataChanged(index(old, 0), index(old, last), {Qt::BackgroundRole});
    if (dropRow_ >= 0) emit dataChanged(index(dropRow_, 0), index(dropRow_, last), {Qt::BackgroundRole});
}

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
            return text(index.row(), index.column());
        case Qt::ToolTipRole:
            return plainToolTip(shownText(text(index.row(), index.column())));
        case Qt::UserRole:
            return QVariant::fromValue<qlonglong>(rows_[index.row()].data);
        case Qt::CheckStateRole:
            if (checkable_ && index.column() == 0) return rows_[index.row()].checked ? Qt::Checked : Qt::Unchecked;
            return {};
        case Qt::BackgroundRole:
            if (index.row() == dropRow_) return QApplication::palette().highlight();
            return {};
        case Qt::ForegroundRole:
            if (index.row() == dropRow_) return QApplication::palette().highlightedText();
            return {};
        default:
            return {};
    }
}

bool AppListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || !valid(index.row())) return false;
    // Editing through a view covers the check box alone, and a partially checked value counts as
    // unchecked.
    if (role == Qt::CheckStateRole && checkable_ && index.column() == 0) {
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

Qt::ItemFlags AppListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (checkable_ && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}
