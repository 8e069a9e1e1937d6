#pragma once
// CShuttingDownDlg: the small window without a title bar that says the
// program is shutting down while the back end stops (the Debug switch
// ShowShuttingDownWindow).

#include "pellard/dialogs/appDialog.h"

class CShuttingDownDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 302;
    static constexpr int32_t kIdMessage = 1113;

    CShuttingDownDlg();
    // Built, filled and shown, centred on the screen.
    bool create();
    bool OnInitDialog() override;
};
