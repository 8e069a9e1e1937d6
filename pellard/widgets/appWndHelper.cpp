/*
 * Adapts the base helper: a debug switch can drop bold, and getDlgItemText passes its arguments on
 * in swapped order.
 */
#include "pellard/widgets/appWndHelper.h"

#include "uiLib/debugSettings.h"

QFont* CAppWndHelper::getDerivedFont(bool bold, bool italic, int32_t sizePercent) {
    if (uiLib::getDebugBool("DisableBoldDialogFonts", false)) bold = false;
    return CWndHelper::getDerivedFont(bold, italic, sizePercent);
}

std::string CAppWndHelper::getDlgItemText(int32_t id, bool trim) const { return CWndHelper::getDlgItemText(trim, id); }
