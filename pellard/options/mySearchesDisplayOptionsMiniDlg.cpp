/*
 * Registers and runs a one-switch panel: the constructor copies the flag into the integer check_,
 * DoDataExchange ties that to the check box, and OnOK turns it back into the public flag before
 * ending with IDOK.
 */
#include "pellard/options/mySearchesDisplayOptionsMiniDlg.h"

#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;

const uiLib::RegisterDialog kMySearches{
    uiLib::DialogTemplate{CMySearchesDisplayOptionsMiniDlg::kTemplateId,
                          uiLib::DS_SETFONT,
                          150,
                          45,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"BUTTON", CMySearchesDisplayOptionsMiniDlg::kShowResultCounts, "&Show number of results",
                               7, 7, 136, 10, kCheck},
                              {"BUTTON", uiLib::kIdOk, "OK", 39, 24, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", uiLib::kIdCancel, "Cancel", 93, 24, 50, 14, kTab},
                          }}};

}  // namespace

// The flag is kept twice: check_ follows the control, while showResultCounts holds the answer for
// the caller.
CMySearchesDisplayOptionsMiniDlg::CMySearchesDisplayOptionsMiniDlg(QWidget* parent, bool showResultCounts_)
    : CMiniDialog(kTemplateId, parent), showResultCounts(showResultCounts_), check_(showResultCounts_ ? 1 : 0) {}

void CMySearchesDisplayOptionsMiniDlg::DoDataExchange(CDataExchange& dx) { DDX_Check(dx, kShowResultCounts, check_); }

void CMySearchesDisplayOptionsMiniDlg::OnOK() {
    // If the transfer fails the panel stays open and showResultCounts keeps the value it was
    // constructed with.
    if (!UpdateData(true)) return;
    showResultCounts = check_ != 0;
    EndDialog(uiLib::IDOK);
}
