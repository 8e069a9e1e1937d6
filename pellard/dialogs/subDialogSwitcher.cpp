/*
 * Keeps at most one sub-dialog built in the host's placeholder: switchTo() destroys the current
 * one before it creates the next, and data exchange and commands go to the current one.
 */
#include "pellard/dialogs/subDialogSwitcher.h"

namespace uiLib {

SubDialogSwitcher::~SubDialogSwitcher() { clear(); }

void SubDialogSwitcher::init(QWidget* host, int32_t placeholderId, bool hidePlaceholder) {
    host_ = host;
    placeholderId_ = placeholderId;
    hidePlaceholder_ = hidePlaceholder;
}

void SubDialogSwitcher::switchTo(SubDialog* subDialog, bool setFocus) {
    // Asking for the current sub-dialog again rebuilds nothing and at most moves the focus.
    if (subDialog != current_) {
        clear();
        current_ = subDialog;
        if (current_) current_->create(host_, placeholderId_, hidePlaceholder_);
    }
    if (!setFocus || !current_) return;
    QWidget* target = nullptr;
    if (current_->firstTabStopId() >= 1) target = current_->getDlgItem(current_->firstTabStopId());
    // Covers a template that reported no first tab stop.
    if (!target) target = current_->getNextTabItem(nullptr, false);
    if (target) target->setFocus(Qt::TabFocusReason);
}

void SubDialogSwitcher::clear() {
    if (current_) current_->destroy();
    current_ = nullptr;
}

void SubDialogSwitcher::DoDataExchange(CDataExchange& dx) {
    if (current_) current_->DoDataExchange(dx);
}

bool SubDialogSwitcher::OnCmdMsg(uint32_t id) { return current_ && current_->OnCmdMsg(id); }

}  // namespace uiLib
