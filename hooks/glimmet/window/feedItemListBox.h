#pragma once
// The monitor window's list of feed items: one row per item shown, drawn
// by the window's rules (viewed items in italics and paler, the hook's
// colours, one line per title), and opened by a double-click, Enter or
// Space.

#include <QListWidget>
#include <QStyledItemDelegate>

namespace glimmet {

class CMonitorWindow;

class CFeedItemListBox : public QListWidget {
    Q_OBJECT
public:
    // The row's record index in the window's item list.
    static constexpr int kRecordRole = Qt::UserRole + 1;

    CFeedItemListBox(CMonitorWindow* window, QWidget* parent);

signals:
    // A double-click, Enter or Space on the list.
    void openRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    CMonitorWindow* window_;
};

// Draws one row of the list.
class CFeedItemDelegate : public QStyledItemDelegate {
public:
    CFeedItemDelegate(CMonitorWindow* window, QObject* parent) : QStyledItemDelegate(parent), window_(window) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CMonitorWindow* window_;
};

}  // namespace glimmet
