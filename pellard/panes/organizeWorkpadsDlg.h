#pragma once
// COrganizeWorkpadsDlg: the workpads in their order with their hotkeys
// (the hotkey table dialog over the workpad options). New, Copy and
// Properties run the workpad dialog on copies; nothing reaches the stored
// workpads before OK, which deletes the removed workpads' items from the
// archive, writes the list in its new order and rebuilds the tasks pane's
// workpads. Until something changed, OK opens the selected workpad's bar.

#include "archive2/workpadConfig.h"
#include "pellard/dialogs/hotkeyTableDlg.h"
#include "pellard/panes/workpadConfigDlg.h"

#include <memory>
#include <vector>

class CWorkpadDockingControlBar;

class COrganizeWorkpadsDlg : public CHotkeyTableDlg {
public:
    explicit COrganizeWorkpadsDlg(QWidget* parent);
    ~COrganizeWorkpadsDlg() override;

    // The bar the last successful open showed (null when none).
    CWorkpadDockingControlBar* openedBar() const { return openedBar_; }
    // The workpad a row stands for.
    archive2::WorkpadConfig* workpadOf(int32_t id) const;

protected:
    bool getItem(int index, HotkeyTableRow& row, bool& select, bool& noMore) override;
    std::string getItemCaption(int32_t id) override;
    bool beginSave() override;
    void saveItem(int32_t id, const win32tools::Hotkey& hotkey) override;
    void onItemRemoved(int32_t id) override;
    bool endSave() override;
    bool openItem(int32_t id) override;
    void editItem(int32_t id, bool& changed) override;
    bool newItem(HotkeyTableRow& row) override;
    bool canCopyItem() override { return true; }
    bool copyItem(int32_t id, HotkeyTableRow& row) override;

private:
    WorkpadNameSet collectItemNames() const;
    bool runNewWorkpadDialog(const archive2::WorkpadConfig& source, HotkeyTableRow& row);
    int32_t keep(std::unique_ptr<archive2::WorkpadConfig> workpad);

    // The row ids are places in this list (plus one).
    std::vector<std::unique_ptr<archive2::WorkpadConfig>> workpads_;
    CWorkpadDockingControlBar* openedBar_ = nullptr;
};
