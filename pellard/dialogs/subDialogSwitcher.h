#pragma once
// Shows one sub-dialog at a time in place of a placeholder control. The
// sub-dialogs belong to the host dialog, not to the switcher.

#include "pellard/dialogs/subDialog.h"

namespace uiLib {

class SubDialogSwitcher {
public:
    SubDialogSwitcher() = default;
    virtual ~SubDialogSwitcher();
    SubDialogSwitcher(const SubDialogSwitcher&) = delete;
    SubDialogSwitcher& operator=(const SubDialogSwitcher&) = delete;

    virtual void init(QWidget* host, int32_t placeholderId, bool hidePlaceholder);
    virtual void switchTo(SubDialog* subDialog, bool setFocus);
    virtual void clear();
    virtual void DoDataExchange(CDataExchange& dx);
    virtual bool OnCmdMsg(uint32_t id);

    SubDialog* current() const { return current_; }
    QWidget* host() const { return host_; }
    int32_t placeholderId() const { return placeholderId_; }

private:
    QWidget* host_ = nullptr;
    int32_t placeholderId_ = -1;
    bool hidePlaceholder_ = false;
    SubDialog* current_ = nullptr;
};

}  // namespace uiLib
