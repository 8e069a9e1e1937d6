#pragma once
// CAppListCtrl: the report list of dialogs and panes, a tree view without
// branches over an AppListModel. It edits any cell in place with an edit
// box or a combo box, tells its owner of activation, middle clicks, keys
// and edits, keeps one column filling the width, shows its context menu
// with a bold default item, highlights a drop target and scrolls while
// something is dragged over its edges.

#include "pellard/widgets/appListModel.h"

#include <QPointer>
#include <QTreeView>

#include <cstdint>
#include <optional>
#include <string>

class CAppListCtrl;
class QComboBox;

// The owner of a list; every answer has a default. Keys are Qt key codes,
// modifiers the program's bits (1 Shift, 2 Ctrl, 4 Alt).
class CAppListCtrlParent {
public:
    virtual ~CAppListCtrlParent() = default;
    virtual bool onListItemActivate(CAppListCtrl* list, int item, int subItem);
    virtual bool onListItemMiddleClick(CAppListCtrl* list, int item, int subItem, uint32_t modifiers);
    virtual bool onListItemMiddleDblClk(CAppListCtrl* list, int item, int subItem, uint32_t modifiers);
    virtual bool onListKeyDown(CAppListCtrl* list, int item, int key, uint32_t modifiers);
    virtual void onListEditChange(CAppListCtrl* list, int item, int subItem, const std::string& text);
    // text null: the edit was cancelled. True accepts and closes the editor.
    virtual bool onListEndEdit(CAppListCtrl* list, int item, int subItem, const std::string* text);
};

class CAppListCtrl : public QTreeView {
    Q_OBJECT
public:
    CAppListCtrl(CAppListCtrlParent* owner, int fillColumn, QWidget* parent = nullptr);
    ~CAppListCtrl() override;

    AppListModel& rows() { return model_; }
    const AppListModel& rows() const { return model_; }

    // Reads the Debug tuning values and takes the one-click option; the
    // constructor runs it, a list made before the options changed may run
    // it again.
    void create();
    bool oneClickActive() const { return oneClick_; }

    // The mouse option OneClickMode, set by the global options.
    static void setOneClickMode(bool on);
    static bool oneClickMode();

    QWidget* editSubItem(int item, int subItem, bool useEditBox);
    bool isEditing(int* item = nullptr) const;
    void cancelEdit();
    QWidget* editor() const { return editor_; }

    virtual void onEditChange(int item, int subItem, const std::string& text);
    virtual bool endEdit(int item, int subItem, const std::string* text);

    void setContextMenu(int32_t menuId, int32_t defaultItemId);
    // The point a context menu opens at, in viewport coordinates: from the
    // keyboard (x and y -1) beside the selected row's label, else the
    // clicked point after selecting the row under it alone.
    QPoint contextMenuPoint(int x, int y);
    // Shows the menu, as the context-menu key or a right click does; the
    // chosen command goes out through commandChosen.
    void showContextMenuAt(int x, int y);

    void setDropHighlight(int item);
    int dropHighlight() const { return model_.dropHighlightRow(); }
    // While dragging: scrolls one row when y (viewport coordinates) lies
    // in a zone at the top or bottom and the interval since the last step
    // has passed. The clock is milliseconds, injectable for tests.
    bool shouldAutoScroll(Qt::KeyboardModifiers keys, int y);
    void setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    int topIndex() const;
    int rowsPerPage() const;
    int rowHeight() const;
    void scrollToTop(int row);
    void selectItem(int row, bool ensureVisible);
    int firstSelected() const;
    void fitFillColumn();

signals:
    void commandChosen(uint32_t id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void finishEditor(const std::string* text);
    std::string editorText() const;

    CAppListCtrlParent* owner_;
    CAppListCtrlParent defaultOwner_;
    AppListModel model_;
    int fillColumn_;
    bool oneClick_ = false;
    QPointer<QWidget> editor_;
    int editItem_ = -1;
    int editSubItem_ = -1;
    bool ending_ = false;
    int32_t menuId_ = -1;
    int32_t menuDefault_ = 0;
    bool dropWasSelected_ = false;
    int64_t lastAutoScroll_ = 0;
    std::function<int64_t()> clock_;
};

// Helpers over any list: the row under a y offset from the top of the
// rows, and deleting a row with the next one selected.
int listItemFromY(CAppListCtrl* list, int y);
void deleteListItemAndSelectNext(int item, CAppListCtrl* list);
void setListFont(CAppListCtrl* list, const std::string& face, int points, const QColor& text, const QColor& background);
