#pragma once
// CAppTreeCtrl: the program's tree. Folder items show open or closed by
// their image even without children; the root or every folder can be
// locked against collapsing; Ctrl and Shift clicks select several items;
// items are dragged with automatic scrolling and opening of folders under
// the pointer, driven by a timer whose tick is callable directly; keys,
// activations, checks, middle clicks and commands go to an owner.

#include "uiLib/commandRouter.h"

#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

class QMenu;

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CAppTreeCtrl;
namespace uiLib {
class ImageList;
}

// Every default answers false or does nothing. Keys are Qt key codes,
// modifiers the program's bits (1 Shift, 2 Ctrl, 4 Alt).
class CAppTreeCtrlParent {
public:
    virtual ~CAppTreeCtrlParent() = default;
    virtual bool onTreeCommand(CAppTreeCtrl* tree, uint32_t id);
    virtual bool onTreeUpdateCommandUI(CAppTreeCtrl* tree, uint32_t id, uiLib::CommandState& state);
    virtual bool onTreeItemActivated(CAppTreeCtrl* tree, QTreeWidgetItem* item);
    virtual bool onTreeKey(CAppTreeCtrl* tree, int key, uint32_t modifiers);
    virtual void onTreeItemCheckChanged(CAppTreeCtrl* tree, QTreeWidgetItem* item, bool checked);
    virtual bool onTreeMiddleClick(CAppTreeCtrl* tree, QTreeWidgetItem* item, uint32_t modifiers);
    virtual bool onTreeMiddleDoubleClick(CAppTreeCtrl* tree, QTreeWidgetItem* item, uint32_t modifiers);
};

class CAppTreeCtrl : public QTreeWidget, public uiLib::ICommandTarget {
    Q_OBJECT
public:
    enum class Expand { Expand, Collapse, Toggle };

    explicit CAppTreeCtrl(CAppTreeCtrlParent* owner = nullptr, QWidget* parent = nullptr);
    ~CAppTreeCtrl() override;

    // Reads the Debug tuning values (shared by every tree) and the line and
    // button switches of the settings section.
    virtual bool create(const std::string& settingsSection = {});

    void setOwner(CAppTreeCtrlParent* owner) { owner_ = owner; }
    void setRootLocked(bool locked) { rootLocked_ = locked; }
    void setAllFoldersLocked(bool locked) { allFoldersLocked_ = locked; }
    void setContextMenu(int32_t menuId, int32_t defaultItemId);
    void setDragEnabled(bool enabled) { dragEnabled_ = enabled; }
    void setMultipleSelection(bool on);
    bool multipleSelection() const { return multipleSelection_; }
    void setCheckBoxes(bool on) { checkBoxes_ = on; }
    // One-click mode (the mouse option): a click on an item opens it, a
    // folder opens or closes, and the pointer tracks the rows.
    void setOneClick(bool on);
    bool oneClick() const { return oneClick_; }
    // The image list and the open, closed and third folder images (-1:
    // unset); the folder rules hold only with open and closed set.
    void setImageList(const uiLib::ImageList* images, int openImage, int closedImage, int thirdImage = -1);
    void setItemImage(QTreeWidgetItem* item, int image);
    int itemImage(const QTreeWidgetItem* item) const;

    // Inserts an item (parent null: top level) keeping how a childless
    // folder showed, and opening the parent when it is locked.
    QTreeWidgetItem* insertItem(const std::string& text, QTreeWidgetItem* parent, int image = -1, intptr_t data = 0);

    virtual void ensureSelection();
    virtual bool onKey(int key, uint32_t modifiers);
    virtual bool canDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target, const QPoint& at,
                         QTreeWidgetItem** highlight, intptr_t* dropValue);
    virtual bool canStartDrag(QTreeWidgetItem* item);
    virtual void onDrop(QTreeWidgetItem* dragged, QTreeWidgetItem* target, intptr_t dropValue);
    virtual bool onItemActivated(QTreeWidgetItem* item);
    virtual bool onOwnerKey(int key, uint32_t modifiers);
    virtual void onItemCheckChanged(QTreeWidgetItem* item, bool checked);
    virtual bool onMiddleClick(QTreeWidgetItem* item, uint32_t modifiers);
    virtual bool onMiddleDoubleClick(QTreeWidgetItem* item, uint32_t modifiers);
    // The context menu as built from its table, before it shows: the
    // preparer's turn by default.
    virtual void prepareContextMenu(QMenu* menu);

    // The expand request of the tree (keyboard, mouse and callers alike);
    // false when a lock refuses it.
    bool expandItem(QTreeWidgetItem* item, Expand how);
    bool isFolderItem(const QTreeWidgetItem* item) const;
    bool isFolderExpanded(const QTreeWidgetItem* item) const;
    void updateFolderImage(QTreeWidgetItem* item);
    void expandAllFolders();
    void collapseAllFolders();
    void collapseOtherFolders();
    QTreeWidgetItem* copyItemTree(QTreeWidgetItem* item, QTreeWidgetItem* newParent, QTreeWidgetItem* after);

    // Dragging: begins with the item under the button-down point, follows
    // the pointer (viewport coordinates) and ends with or without a drop.
    bool beginDrag(QTreeWidgetItem* item);
    void dragMoveTo(const QPoint& at);
    void endDrag(bool drop);
    bool isDragging() const { return dragged_ != nullptr; }
    QTreeWidgetItem* dropHighlight() const { return dropHighlight_; }
    // One tick of the drag timer.
    void dragTimerTick();

    QPoint contextMenuPoint(int x, int y);
    void showContextMenuAt(int x, int y);
    // Called with the context menu before it shows (the main window fills
    // and relabels its items there); a command of the menu's own entries
    // that the tree does not take goes out as commandChosen.
    void setContextMenuPreparer(std::function<void(QMenu*)> preparer) { menuPreparer_ = std::move(preparer); }

    // The tree that has the focus or showed its menu last; the command
    // router offers commands to it.
    static CAppTreeCtrl* currentTree();
    // ICommandTarget: commands go to the owner.
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;

signals:
    void commandChosen(uint32_t id);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool lockedAgainstCollapse(const QTreeWidgetItem* item) const;
    bool hasFolderImages() const { return openImage_ >= 0 && closedImage_ >= 0; }
    bool onLabel(QTreeWidgetItem* item, const QPoint& at) const;
    void scrollStep(int direction);

    CAppTreeCtrlParent* owner_;
    CAppTreeCtrlParent noOwner_;
    bool rootLocked_ = false;
    bool allFoldersLocked_ = false;
    bool multipleSelection_ = false;
    bool dragEnabled_ = false;
    bool checkBoxes_ = false;
    int32_t menuId_ = -1;
    int32_t menuDefault_ = -1;
    std::function<void(QMenu*)> menuPreparer_;
    const uiLib::ImageList* images_ = nullptr;
    std::vector<QIcon> icons_;
    int openImage_ = -1, closedImage_ = -1, thirdImage_ = -1;
    QPoint buttonDown_{-1, -1};
    // Whether the row under the last left press was selected before the
    // press selected it.
    bool pressedSelected_ = false;
    bool oneClick_ = false;
    QTreeWidgetItem* anchor_ = nullptr;
    QTreeWidgetItem* dragged_ = nullptr;
    QTreeWidgetItem* hover_ = nullptr;
    QTreeWidgetItem* dropHighlight_ = nullptr;
    QPoint dragPoint_;
    int hoverTicks_ = 0;
    int ticks_ = 0;
    int highestScroll_ = -1;
    QTimer dragTimer_;
};

int countTreeChildren(const QTreeWidgetItem* item);
// The texts from the root down to the item joined by "/", "<NULL>" for
// none.
std::string describeTreeItem(const QTreeWidgetItem* item);
QTreeWidgetItem* getNextTreeItem(QTreeWidget* tree, QTreeWidgetItem* item, bool wrap, bool includeCollapsed);
void setWindowFont(QTreeWidget* tree, const std::string& face, int points, const QColor& text,
                   const QColor& background);
