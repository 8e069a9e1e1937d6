#pragma once
// AppSubDialog: the base of the program's sub-dialogs. Templates come from
// the program's resource table, and once the controls exist in the host
// they get the treatment of a dialog's controls (combo-box limits) before
// the concrete sub-dialog's own hook runs.

#include "pellard/dialogs/subDialog.h"

class AppSubDialog : public uiLib::SubDialog {
public:
    AppSubDialog() = default;
    void create(QWidget* host, int32_t placeholderId, bool hidePlaceholder) override;
    const uiLib::DialogTemplate* findResourceHandle(int32_t templateId) const override;
    virtual void onCreated(QWidget* host) { (void)host; }
};
