/*
 * Defines a small panel of four check boxes and the helpers that carry its switches to and from
 * the global options. A load helper fills a plain struct, the dialog is built from that struct,
 * and OnOK writes the user's choice back into it before ending with IDOK. The dialog doesn't touch
 * the options itself, so nothing is stored until a caller hands the struct to the save helper.
 * Another load and save pair does the same for the single My Searches switch.
 */
#include "pellard/options/myChannelsDisplayOptionsMiniDlg.h"

#include "options/globalOptions.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
using MyChannelsDisplayOptionsMiniDlg = CMyChannelsDisplayOptionsMiniDlg;

// A namespace-scope constant, so the template is registered during static initialization. The
// buttons keep a 7 unit right margin: Cancel ends at 163 + 50 = 213 of the 220 units of width.
const uiLib::RegisterDialog kMyChannelsDisplayOptionsMyChannels{uiLib::DialogTemplate{
    MyChannelsDisplayOptionsMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    220,
    84,
    "",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", MyChannelsDisplayOptionsMiniDlg::kAutoShow, "Auto-&show My Channels", 7, 7, 206, 10, kCheck},
        {"BUTTON", MyChannelsDisplayOptionsMiniDlg::kUnreadCounts, "Show &unread item counts in My Channels", 7, 20,
         206, 10, kCheck},
        {"BUTTON", MyChannelsDisplayOptionsMiniDlg::kFolderCounts,
         "Show how many &channels are in each My Channels folder", 7, 33, 206, 10, kCheck},
        {"BUTTON", MyChannelsDisplayOptionsMiniDlg::kErrorChannels,
         "Always show channels with update &errors in My Channels", 7, 46, 206, 10, kCheck},
        {"BUTTON", uiLib::kIdOk, "OK", 109, 63, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 163, 63, 50, 14, kTab},
    }}};

}  // namespace

void loadMyChannelsDisplayOptions(options::GlobalOptions& options, MyChannelsDisplayOptions& values) {
    options::GlobalOptions::BasicOptions2& basic = options.basic();
    values.autoShow = basic.getAutoShowMyChannels();
    values.showUnreadCounts = basic.getShowUnreadItemsInMyChannels();
    values.showFolderChannelCounts = basic.getShowFolderChannelCountsInMyChannels();
    values.alwaysShowErrorChannels = basic.getAlwaysShowErrorModeChannelsInMyChannels();
}

void saveMyChannelsDisplayOptions(options::GlobalOptions& options, const MyChannelsDisplayOptions& values) {
    options::GlobalOptions::BasicOptions2& basic = options.basic();
    basic.setAutoShowMyChannels(values.autoShow);
    basic.setShowUnreadItemsInMyChannels(values.showUnreadCounts);
    basic.setShowFolderChannelCountsInMyChannels(values.showFolderChannelCounts);
    basic.setAlwaysShowErrorModeChannelsInMyChannels(values.alwaysShowErrorChannels);
}

void loadMySearchesDisplayOptions(options::GlobalOptions& options, bool& showResultCounts) {
    showResultCounts = options.searchAgents().getShowSearchAgentResultCounts();
}

void saveMySearchesDisplayOptions(options::GlobalOptions& options, bool showResultCounts) {
    options.searchAgents().setShowSearchAgentResultCounts(showResultCounts);
}

// Both members are filled from the parameter, not from each other. The order in checks_ is a
// contract with DoDataExchange and OnOK, which address the switches by index alone.
CMyChannelsDisplayOptionsMiniDlg::CMyChannelsDisplayOptionsMiniDlg(QWidget* parent,
                                                                   const MyChannelsDisplayOptions& values_)
    : CMiniDialog(kTemplateId, parent),
      values(values_),
      checks_{values_.autoShow, values_.showUnreadCounts, values_.showFolderChannelCounts,
              values_.alwaysShowErrorChannels} {}

void CMyChannelsDisplayOptionsMiniDlg::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kAutoShow, checks_[0]);
    DDX_Check(dx, kUnreadCounts, checks_[1]);
    DDX_Check(dx, kFolderCounts, checks_[2]);
    DDX_Check(dx, kErrorChannels, checks_[3]);
}

void CMyChannelsDisplayOptionsMiniDlg::OnOK() {
    // A failed transfer leaves the panel open with values unchanged.
    if (!UpdateData(true)) return;
    // Filled by position, so the indexes must follow the field order of MyChannelsDisplayOptions:
    // checks {1, 0, 0, 1} turn on autoShow and alwaysShowErrorChannels.
    values = {checks_[0] != 0, checks_[1] != 0, checks_[2] != 0, checks_[3] != 0};
    EndDialog(uiLib::IDOK);
}
