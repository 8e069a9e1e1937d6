/*
 * Builds the small dialog that edits its own copy of the channel window display options. A
 * namespace-scope object hands the layout to the dialog library, OnInitDialog fills the size list
 * and the check boxes from the copy, and OnOK reads the controls back into it and ends the dialog.
 * Until OnOK gets past its checks, the copy keeps the values it was constructed with.
 */
#include "pellard/common/channelWindowDisplayOptionsMiniDlg.h"

#include "uiLib/dialogTemplate.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QComboBox>

namespace {
using Dlg = CChannelWindowDisplayOptionsMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;

// Constructed during static initialisation, so no method has to register it. Ids 1 and 2 are the
// standard ones for OK and Cancel; the entries with -1 are not looked up by the code below.
const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{Dlg::kDialogId,
                          uiLib::DS_SETFONT,
                          150,
                          96,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", -1, "Max. item pane &size:", 7, 9, 70, 8, kChild},
                              {"COMBOBOX", Dlg::kMaxItemViewSize, "", 80, 7, 63, 100, kTab | uiLib::CBS_DROPDOWNLIST},
                              {"BUTTON", Dlg::kAutoHide, "&Auto-hide feed items", 7, 24, 136, 10, kCheck},
                              {"BUTTON", -1, "Channel summaries", 7, 38, 136, 34, kChild | uiLib::BS_GROUPBOX},
                              {"BUTTON", Dlg::kBriefHeaders, "Brief &headers", 14, 48, 122, 10, kCheck},
                              {"BUTTON", Dlg::kBriefItems, "Brief &feed items", 14, 59, 122, 10, kCheck},
                              {"BUTTON", Dlg::kHelp, "&Help", 7, 77, 24, 14, kTab},
                              {"BUTTON", 1, "OK", 39, 77, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", 2, "Cancel", 93, 77, 50, 14, kTab},
                          }}};

// The entries of the size box in their order, with the value each stands
// for.
const std::pair<const char*, int32_t> kChannelWindowDisplayOptionsMiniDlgSizes[] = {
    {"One quarter", 1}, {"One third", 2}, {"Half", 3}, {"Unlimited", 0}};

// Gives null for a control that is missing and for one that is not a button, so callers test the
// result before using it.
QAbstractButton* channelWindowDisplayOptionsMiniDlgButton(const CAppDialog& dialog, int32_t id) {
    return qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id));
}
}  // namespace

CChannelWindowDisplayOptionsMiniDlg::CChannelWindowDisplayOptionsMiniDlg(const ChannelWindowDisplayOptions& options_,
                                                                         QWidget* parent)
    : CMiniDialog(kDialogId, parent), options(options_) {}

QComboBox* CChannelWindowDisplayOptionsMiniDlg::sizeBox() const {
    return qobject_cast<QComboBox*>(GetDlgItem(kMaxItemViewSize));
}

bool CChannelWindowDisplayOptionsMiniDlg::OnInitDialog() {
    const bool result = CMiniDialog::OnInitDialog();
    if (QComboBox* box = sizeBox()) {
        box->clear();
        // The option value travels as item data, apart from the position: "Half" sits at index 2
        // and stands for 3, so the entries can be reordered without changing what is stored.
        for (const auto& [text, value] : kChannelWindowDisplayOptionsMiniDlgSizes)
            box->addItem(QString::fromLatin1(text), value);
        // A value that no entry stands for leaves the box without a choice.
        box->setCurrentIndex(box->findData(options.MaxItemViewSize));
    }
    const std::pair<int32_t, bool> checks[] = {{kAutoHide, options.AutoHideFeedItems},
                                               {kBriefHeaders, options.ShowBriefChannelSummaryHeaders},
                                               {kBriefItems, options.ShowBriefChannelSummaryFeedItems}};
    for (const auto& [id, on] : checks)
        if (QAbstractButton* b = channelWindowDisplayOptionsMiniDlgButton(*this, id)) b->setChecked(on);
    return result;
}

void CChannelWindowDisplayOptionsMiniDlg::OnOK() {
    // A false result leaves the dialog open with the copy untouched.
    if (!UpdateData(true)) return;
    QComboBox* box = sizeBox();
    // Index -1 is reached when the stored size matched no entry and the person picked none. The
    // dialog then asks for a choice and stays open.
    if (!box || box->currentIndex() < 0) {
        uiLib::appMessageBox("Please set the maximum size for the item panes.", uiLib::MB_OK);
        if (box) box->setFocus();
        return;
    }
    // The checks are over, so the four fields are written together or, after an early return
    // above, not at all.
    options.MaxItemViewSize = box->currentData().toInt();
    auto checked = [this](int32_t id) {
        QAbstractButton* b = channelWindowDisplayOptionsMiniDlgButton(*this, id);
        return b && b->isChecked();
    };
    options.AutoHideFeedItems = checked(kAutoHide);
    options.ShowBriefChannelSummaryHeaders = checked(kBriefHeaders);
    options.ShowBriefChannelSummaryFeedItems = checked(kBriefItems);
    EndDialog(uiLib::IDOK);
}
