/*
 * Lets the user switch three workpad behaviours and returns them as one record. The flags pass
 * from the record into integer members, through DoDataExchange to the check boxes and back, and
 * OnOK alone writes them to the record again. After a cancel the record therefore still holds the
 * values it was built with.
 */
#include "pellard/common/workpadDisplayOptionsMiniDlg.h"

#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
using WorkpadDisplayOptionsMiniDlg = CWorkpadDisplayOptionsMiniDlg;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    WorkpadDisplayOptionsMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    170,
    75,
    "",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", WorkpadDisplayOptionsMiniDlg::kIdAutoShow, "Auto-&show workpads", 7, 7, 156, 10, kCheck},
        {"BUTTON", WorkpadDisplayOptionsMiniDlg::kIdAutoHide, "Auto-&hide workpads", 7, 20, 156, 10, kCheck},
        {"BUTTON", WorkpadDisplayOptionsMiniDlg::kIdAutoRemove, "Auto-&remove items from workpads", 7, 33, 156, 10,
         kCheck},
        {"BUTTON", uiLib::kIdHelpCommand, "&Help", 7, 54, 40, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 59, 54, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 113, 54, 50, 14, kTab},
    }}};

}  // namespace

CWorkpadDisplayOptionsMiniDlg::CWorkpadDisplayOptionsMiniDlg(QWidget* parent, const WorkpadDisplayFlags& record_)
    : CMiniDialog(kTemplateId, parent),
      record(record_),
      show_(record_.autoShow ? 1 : 0),
      hide_(record_.autoHide ? 1 : 0),
      remove_(record_.autoRemove ? 1 : 0) {}

// Serves both directions, with dx deciding whether the boxes are filled or read.
void CWorkpadDisplayOptionsMiniDlg::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kIdAutoShow, show_);
    DDX_Check(dx, kIdAutoHide, hide_);
    DDX_Check(dx, kIdAutoRemove, remove_);
}

void CWorkpadDisplayOptionsMiniDlg::OnOK() {
    // The members hold the state of the boxes only after this call; if it fails, the dialog stays
    // open and the record is untouched.
    if (!UpdateData(true)) return;
    // The values are matched by position, so they must follow the field order of
    // WorkpadDisplayFlags. Members 1, 0, 1 give show on, hide off, remove on.
    record = {show_ != 0, hide_ != 0, remove_ != 0};
    EndDialog(uiLib::IDOK);
}
