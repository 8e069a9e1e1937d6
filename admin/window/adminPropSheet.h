#pragma once
// The administration program's window: one property sheet with the
// archive page; its Cancel button reads "Close".

#include "admin/window/archivePropPage.h"
#include "pellard/dialogs/appPropertySheet.h"

namespace admin {

// The page must outlive the sheet's base, which lets go of its pages when
// it ends: a base of its own, made before the sheet and ended after it.
struct ArchivePageHolder {
    explicit ArchivePageHolder(AdminSession& session) : page_(session) {}
    CArchivePropPage page_;
};

class CAdminPropSheet : private ArchivePageHolder, public CAppPropertySheet {
public:
    explicit CAdminPropSheet(AdminSession& session, QWidget* parent = nullptr);
    bool saveChanges() override { return true; }
    bool OnInitDialog() override;
    // F1: the program's help, though the sheet shows no Help button.
    void OnHelp() override;
    CArchivePropPage& page() { return page_; }

protected:
    void accept() override;
    void reject() override;
};

}  // namespace admin
