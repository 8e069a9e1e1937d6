#pragma once
// CUserToolMoreConfigMiniDlg (dialog 657): the settings of one user tool
// that the organise dialog does not show itself, on two tab pages: how the
// tool shows its result and its HTTP credentials ("Config", 660), and its
// POST data and check-results rules ("Advanced", 659). Both pages write
// into the caller's tool when the user leaves them and on OK; the caller
// uses the tool only after IDOK.

#include "pellard/dialogs/appSubDialog.h"
#include "pellard/dialogs/miniDialog.h"
#include "pellard/dialogs/subDialogSwitcher.h"
#include "pellard/dialogs/subDialogTabCtrl.h"

#include <memory>

class QToolBar;
class QTreeWidget;
class QAction;

namespace uiLib {
class UserTool;
}

class CUserToolConfigSubDialog : public AppSubDialog, public uiLib::IUnloadAndValidateSubDialog {
public:
    explicit CUserToolConfigSubDialog(uiLib::UserTool& tool) : tool_(tool) {}
    int32_t getTemplateId() const override { return 660; }
    bool onInitSubDialog() override;
    bool unloadAndValidate(bool validate) override;

private:
    uiLib::UserTool& tool_;
};

class CUserToolAdvancedSubDialog : public AppSubDialog, public uiLib::IUnloadAndValidateSubDialog {
public:
    explicit CUserToolAdvancedSubDialog(uiLib::UserTool& tool) : tool_(tool) {}
    int32_t getTemplateId() const override { return 659; }
    bool onInitSubDialog() override;
    void onLayout() override;
    bool OnCmdMsg(uint32_t id) override;
    bool unloadAndValidate(bool validate) override;
    void destroy() override;

    // The toolbar commands and their update rules.
    static constexpr uint32_t kAdd = 33193, kDelete = 33194, kMoveUp = 32920, kMoveDown = 32921;
    bool isCommandEnabled(uint32_t id) const;
    void updateCommands();
    QTreeWidget* rulesList() const;
    bool isEditing() const;
    // Starts editing a cell of a row.
    void editCell(int row, int column);

private:
    void onItemChanged(int row, int column);
    void onEditClosed(int row);
    uiLib::UserTool& tool_;
    QToolBar* toolBar_ = nullptr;
    bool filling_ = false;
};

class CUserToolMoreConfigMiniDlg : public CMiniDialog {
public:
    CUserToolMoreConfigMiniDlg(uiLib::UserTool& tool, QWidget* parent);
    ~CUserToolMoreConfigMiniDlg() override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;
    void DoDataExchange(CDataExchange& dx) override;

    uiLib::SubDialogTabCtrl* tabs() const;
    CUserToolConfigSubDialog& configPage() { return config_; }
    CUserToolAdvancedSubDialog& advancedPage() { return advanced_; }

private:
    uiLib::UserTool& tool_;
    uiLib::SubDialogSwitcher switcher_;
    CUserToolConfigSubDialog config_;
    CUserToolAdvancedSubDialog advanced_;
};
