#pragma once
// The rows of a report list: texts per column, a data value and a check
// state per row, kept in flat vectors so that a list of a hundred thousand
// rows fills in one step and scrolls without building an item per cell.

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <vector>

class AppListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        std::vector<QString> texts;  // missing columns read as empty
        intptr_t data = 0;
        bool checked = false;
    };

    // A cell shows at most this many characters and an ellipsis: eliding
    // a title of a hundred thousand characters to its column on every
    // repaint takes seconds. The cell's text itself stays whole.
    static constexpr int kMaxShownChars = 1024;
    static QString shownText(const QString& text);

    // How rows look and sort, asked only when a view needs it, so that a
    // pane of many thousand rows keeps nothing per row for it. The row is
    // its place now, the data its lasting identity. Every answer has a
    // default: no icon, normal weight, the view's colours, the cell's
    // text as its sort key.
    class RowLook {
    public:
        virtual ~RowLook() = default;
        virtual QIcon icon(int row, int column, intptr_t data) const;
        virtual QFont::Weight fontWeight(int row, intptr_t data) const;
        // Invalid: the view's own.
        virtual QColor textColour(int row, intptr_t data) const;
        virtual QColor backgroundColour(int row, intptr_t data) const;
        // Null: the text. Numbers and dates compare as such, texts without
        // regard to case.
        virtual QVariant sortKey(int row, int column, intptr_t data) const;
    };
    static constexpr int SortKeyRole = Qt::UserRole + 1;

    explicit AppListModel(QObject* parent = nullptr);

    // Not owned; null for none.
    void setRowLook(const RowLook* look);
    // The look of rows first..last changed: views ask again.
    void rowLookChanged(int first, int last);

    void setColumns(const std::vector<QString>& headers);
    void setCheckable(bool checkable);
    bool checkable() const { return checkable_; }

    // Index -1 or past the end appends; returns the row's index.
    int insertRow(int index, std::vector<QString> texts, intptr_t data = 0);
    // Appends many rows in one insertion.
    void appendRows(std::vector<Row> rows);
    bool removeRowAt(int index);
    void clear();

    int count() const { return static_cast<int>(rows_.size()); }
    QString text(int row, int column) const;
    bool setText(int row, int column, const QString& text);
    intptr_t rowData(int row) const;
    void setRowData(int row, intptr_t data);
    bool isChecked(int row) const;
    void setChecked(int row, bool checked);
    int findRowByData(intptr_t data) const;

    // The row drawn as the drop target (-1 for none).
    void setDropHighlightRow(int row);
    int dropHighlightRow() const { return dropRow_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Stable: rows with equal keys keep their order. Selections and other
    // kept indexes follow their rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    bool valid(int row) const { return row >= 0 && row < count(); }

    std::vector<QString> headers_;
    std::vector<Row> rows_;
    bool checkable_ = false;
    int dropRow_ = -1;
    const RowLook* look_ = nullptr;
};
