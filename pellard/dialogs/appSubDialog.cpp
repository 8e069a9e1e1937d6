/*
 * Finishes a sub-dialog once the base class has built its controls in the host: theme, combo-box
 * text limits and the derived class's onCreated follow in that order.
 */
#include "pellard/dialogs/appSubDialog.h"

#include "pellard/widgets/appThemeManager.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/resourceTable.h"

void AppSubDialog::create(QWidget* hostWindow, int32_t placeholderId, bool hidePlaceholder) {
    uiLib::SubDialog::create(hostWindow, placeholderId, hidePlaceholder);
    // Without a host there is nothing to finish, and onCreated does not run.
    if (!host()) return;
    // With the option on, the host's own theme is the sub-dialog's.
    if (!frameSettings::enableXpThemes()) AppThemeManager::instance().applyTheme(host());
    setComboBoxMaxTextLengths(host());
    onCreated(host());
}

const uiLib::DialogTemplate* AppSubDialog::findResourceHandle(int32_t templateId) const {
    return uiLib::ResourceTable::instance().findDialog(templateId);
}
