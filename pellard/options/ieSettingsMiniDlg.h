#pragma once
// CIeSettingsMiniDlg (dialog 628): the embedded browser's two switches,
// kept by the Display page as a member. The page sets the values before
// each popup and reads them back after IDOK; the security switch is
// compared with the value it had when set, since a change needs a restart.

#include "pellard/dialogs/miniDialog.h"

class CIeSettingsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 628;
    static constexpr int32_t kDisableDialogBoxes = 1675, kEnhancedSecurity = 1686;

    explicit CIeSettingsMiniDlg(QWidget* parent);

    void setValues(bool disableDialogBoxes, bool enhancedSecurity);
    bool OnInitDialog() override;
    void OnOK() override;

    bool initialEnhancedSecurity() const { return initialEnhancedSecurity_; }
    bool disableDialogBoxes() const { return disableDialogBoxes_; }
    bool enhancedSecurity() const { return enhancedSecurity_; }
    bool enhancedSecurityChanged() const { return enhancedSecurity_ != initialEnhancedSecurity_; }

private:
    bool initialEnhancedSecurity_ = false, disableDialogBoxes_ = false, enhancedSecurity_ = false;
};
