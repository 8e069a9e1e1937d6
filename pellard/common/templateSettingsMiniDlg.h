#pragma once
// CTemplateSettingsMiniDlg (dialog 643): an ordered list of template
// parameters (name, value) edited in place. Names come back trimmed and
// must not be empty; values come back exactly as typed; a parameter keeps
// the content type its name had when the dialog opened. The caller takes
// the list back on IDOK.

#include "pellard/dialogs/miniDialog.h"
#include "pellard/widgets/appListCtrl.h"
#include "shared/templateSettings.h"

#include <map>

class CTemplateSettingsMiniDlg : public CMiniDialog, public CAppListCtrlParent {
public:
    static constexpr int32_t kTemplateId = 643;
    static constexpr int32_t kLabel = 1746, kList = 1745, kAdd = 33169, kDelete = 33170, kMoveUp = 32920,
                             kMoveDown = 32921;

    CTemplateSettingsMiniDlg(const shared::TemplateSettingsList& parameters, bool showHelpers, QWidget* parent,
                             uint32_t helpContext);

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    bool onListItemActivate(CAppListCtrl* list, int item, int subItem) override;
    bool onListEndEdit(CAppListCtrl* list, int item, int subItem, const std::string* text) override;
    CAppListCtrl* list() const { return list_; }
    void updateButtons();

    shared::TemplateSettingsList parameters;
    bool showHelpers;
    uint32_t helpId;

private:
    void fitNameColumn();
    CAppListCtrl* list_ = nullptr;
    std::map<std::string, tools::TextValType> types_;
};
