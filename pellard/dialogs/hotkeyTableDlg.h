#pragma once
// CHotkeyTableDlg: the base of the organise dialogs (channel favourites,
// filters, reports, workpads). A list of named items, each with an optional
// hotkey, a small tool bar (new, copy, delete, move up and down,
// properties) and a box that captures a key combination for the selected
// item. The base owns the list, the editing commands, the clash checks and
// the order of saving; a subclass supplies, opens, edits, creates and
// stores the items. OK opens the selected item until something changed;
// from then on it reads "&Save" and stores the table.

#include "pellard/dialogs/appDialog.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "win32tools/hotkeyTable.h"

#include <QLineEdit>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

class QAction;
class QToolBar;
class QTreeWidgetItem;

// One row: the subclass's id of the item and its hotkey.
struct HotkeyTableRow {
    int32_t id = 0;
    win32tools::Hotkey hotkey;
};

// The hotkey box: records the key combination pressed in it (Backspace
// alone empties it); Esc is handed back to the dialog.
class CHotkeyTableDlgKeyAssign : public QLineEdit {
    Q_OBJECT
public:
    explicit CHotkeyTableDlgKeyAssign(QWidget* parent = nullptr);
    const win32tools::Hotkey& hotkey() const { return hotkey_; }
    void setHotkey(const win32tools::Hotkey& hotkey);

    // The virtual-key code of a Qt key, or 0 for keys a hotkey cannot use.
    static int32_t virtualKeyOf(int qtKey);

signals:
    void escapePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    win32tools::Hotkey hotkey_;
};

class CHotkeyTableDlg : public CAppDialog {
public:
    // The command ids of the tool bar and its keys.
    static constexpr int32_t kCmdNew = 32957, kCmdCopy = 33177, kCmdDelete = 32958, kCmdMoveUp = 32920,
                             kCmdMoveDown = 32921, kCmdProperties = 32959;
    static constexpr int32_t kToolBarResource = 328, kToolBarHighColourBitmap = 494;
    static constexpr int32_t kIdIcon = 1348, kIdHotkeyLabel = 1134, kIdHotkeyBox = 1133, kIdAssign = 1135,
                             kIdList = 1168, kIdToolbar = 57670, kIdInfoIcon = 1630, kIdInfoText = 219;

    CHotkeyTableDlg(int32_t iconId, const std::string& title, const std::string& firstColumnHeader,
                    const std::string& okText, bool okAlwaysOpens, const win32tools::HotkeyTable* hotkeyTable,
                    uint32_t helpId, WindowPlacementRecord& placement, QWidget* parent);
    ~CHotkeyTableDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;

    // The hint shown before a hotkey without Control or Alt is taken: it
    // gets the hint's name and returns the answer (IDOK goes on). The
    // default is the hint dialog.
    using HintHandler = std::function<int(const std::string& hintName)>;
    static void setHintHandler(HintHandler handler);

    bool isChanged() const { return changed_; }
    QTreeWidget* list() const { return list_; }
    CHotkeyTableDlgKeyAssign* hotkeyBox() const { return hotkeyBox_; }
    QAction* toolbarAction(int32_t id) const;
    QToolBar* toolbar() const { return toolbar_; }
    int rowCount() const;
    HotkeyTableRow rowAt(int index) const;
    int selectedRow() const;
    void selectRow(int index);
    // The enabled states of the commands and of OK, as the idle pass sets
    // them.
    void updateCommandStates();

protected:
    // 1. The index-th stored item; true adds a row, select asks for it to
    //    be selected, noMore ends the loading.
    virtual bool getItem(int index, HotkeyTableRow& row, bool& select, bool& noMore) = 0;
    // 2.
    virtual std::string getItemCaption(int32_t id) = 0;
    // 3. False abandons the save.
    virtual bool beginSave() = 0;
    // 4. Once per row, in list order.
    virtual void saveItem(int32_t id, const win32tools::Hotkey& hotkey) = 0;
    // 5. Once per removed id, before saving.
    virtual void onItemRemoved(int32_t id) { (void)id; }
    // 6. True when the save succeeded.
    virtual bool endSave() = 0;
    // 7. True closes the dialog with OK.
    virtual bool openItem(int32_t id) = 0;
    // 8.
    virtual void editItem(int32_t id, bool& changed) = 0;
    // 9. Fills the record of a new item.
    virtual bool newItem(HotkeyTableRow& row) = 0;
    // 10.
    virtual bool canCopyItem() = 0;
    // 11. A new item made from an existing one.
    virtual bool copyItem(int32_t id, HotkeyTableRow& row) { return (void)id, (void)row, false; }
    // 12.
    virtual void focusList();
    // Whether Control is held while OK is pressed.
    virtual bool isControlDown() const;

    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void markChanged();
    void refreshHotkeyBox();
    void assignHotkey();
    void properties();
    void addNew(bool copy);
    void deleteItem();
    void moveSelected(int delta);
    void openSelected();
    void layoutControls();
    void appendRow(const HotkeyTableRow& row, bool select);
    void setRowHotkey(QTreeWidgetItem* item, const win32tools::Hotkey& hotkey);
    QTreeWidgetItem* selectedItem() const;

    int32_t iconId_;
    std::string title_, firstColumnHeader_, okText_;
    bool okAlwaysOpens_;
    const win32tools::HotkeyTable* hotkeyTable_;
    uint32_t helpId_;
    WindowPlacementRecord& placement_;
    QWidget* parent_;
    QSize minimumSize_;
    std::set<int32_t> removed_;
    bool changed_ = false;
    bool dispatchOff_ = false;

    QTreeWidget* list_ = nullptr;
    CHotkeyTableDlgKeyAssign* hotkeyBox_ = nullptr;
    QToolBar* toolbar_ = nullptr;
};
