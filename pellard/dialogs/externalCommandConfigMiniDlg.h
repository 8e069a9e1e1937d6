#pragma once
// CExternalCommandConfigMiniDlg (dialog 368): edits a copy of an external
// command (command line, working folder, time-out, return-code check); the
// owner reads the copy back after IDOK.

#include "pellard/dialogs/miniDialog.h"
#include "tools/externalCommand.h"

#include <string>

class CAppFolderExtEditCtrl;

class CExternalCommandConfigMiniDlg : public CMiniDialog {
public:
    CExternalCommandConfigMiniDlg(const tools::ExternalCommand& command, QWidget* parent, uint32_t helpContext);
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    virtual void onPostInitDialog();
    void updateValueControls();
    CAppFolderExtEditCtrl* folderBox() const { return folder_; }

    tools::ExternalCommand command;
    uint32_t helpId = 0;

private:
    std::string commandText_, valuesText_, timeoutText_;
    CAppFolderExtEditCtrl* folder_ = nullptr;
};
