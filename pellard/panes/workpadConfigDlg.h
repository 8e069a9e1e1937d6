#pragma once
// CWorkpadConfigDlg (dialog 443): one workpad's name, notes and the names
// of the custom fields its items carry, edited on a copy that the caller
// takes over after OK. A name another workpad already has is allowed only
// after the user confirms it; an empty or over-long name, or a custom
// field without a name, keeps the dialog open. OK also renames the
// workpad's open bar.

#include "archive2/workpadConfig.h"
#include "misc/stringHelpers.h"
#include "pellard/dialogs/appDialog.h"
#include "pellard/shell/commandIds.h"
#include "pellard/widgets/appListCtrl.h"

#include <set>
#include <string>

class QAction;
class QToolBar;

using WorkpadNameSet = std::set<std::string, misc::LessNoCase>;

// Whether the name is in the set (ignoring case); without a set, among the
// names of all workpads.
bool isWorkpadNameInUse(const WorkpadNameSet* usedNames, const std::string& name);

class CWorkpadConfigDlg : public CAppDialog, public CAppListCtrlParent {
public:
    static constexpr int32_t kDialogId = 443;
    static constexpr int32_t kIdIcon = 1348, kIdNameLabel = 1623, kIdName = 1480, kIdNotesLabel = 1624,
                             kIdNotes = 1335, kIdFieldsLabel = 1850, kIdFields = 1849, kIdToolbar = 1136;
    static constexpr int32_t kCmdAddNew = 33169, kCmdDelete = 33170, kCmdMoveUp = ::kCmdMoveUp, kCmdMoveDown = ::kCmdMoveDown;
    static constexpr int kMaxNotes = 1024;

    CWorkpadConfigDlg(const archive2::WorkpadConfig& workpad, const WorkpadNameSet* usedNames, QWidget* parent);
    ~CWorkpadConfigDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(int32_t id) override;

    // The edited copy (valid after IDOK).
    const archive2::WorkpadConfig& workpad() const { return workpad_; }
    CAppListCtrl* fields() const { return fields_; }
    QToolBar* toolbar() const { return toolbar_; }
    QAction* toolbarAction(int32_t id) const;
    void updateToolbar();

    // CAppListCtrlParent
    bool onListItemActivate(CAppListCtrl* list, int item, int subItem) override;
    bool onListEndEdit(CAppListCtrl* list, int item, int subItem, const std::string* text) override;

private:
    void addField();
    void deleteField();
    void moveField(int delta);
    void rememberPlacement();

    archive2::WorkpadConfig workpad_;
    const WorkpadNameSet* usedNames_;
    std::string storedName_;
    CAppListCtrl* fields_ = nullptr;
    QToolBar* toolbar_ = nullptr;
};
