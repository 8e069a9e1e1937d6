/*
 * Puts the archive page into a property sheet and lets the page decide whether the sheet may
 * close. Both accept and reject ask mayClose first, so the sheet stays open while an action runs.
 */
#include "admin/window/adminPropSheet.h"

#include "adminCore/istring.h"
#include "pellard/dialogs/helpRequest.h"
#include "uiLib/messageSink.h"

#include <QPushButton>

namespace admin {

using internal::istring;

CAdminPropSheet::CAdminPropSheet(AdminSession& session, QWidget* parent)
    : ArchivePageHolder(session), CAppPropertySheet(istring(15801), parent) {
    AddPage(&page_);
}

bool CAdminPropSheet::OnInitDialog() {
    if (!CAppPropertySheet::OnInitDialog()) return false;
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    // Nothing to apply: the page acts at once.
    if (QPushButton* apply = button(kIdApplyNow)) apply->hide();
    if (QPushButton* close = button(uiLib::kIdCancel)) close->setText(QString::fromStdString(istring(15802)));
    return true;
}

// The handler that windowRunner installs ignores this number and shows the program's one help
// page.
void CAdminPropSheet::OnHelp() { help_request::show(0xFFFF); }

void CAdminPropSheet::accept() {
    if (page_.mayClose()) CAppPropertySheet::accept();
}

void CAdminPropSheet::reject() {
    if (page_.mayClose()) CAppPropertySheet::reject();
}

}  // namespace admin
