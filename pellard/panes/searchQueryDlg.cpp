/*
 * Runs the modal search dialog, in which one copy of a query is edited and then leaves by one of
 * two paths. OnInitDialog fills the sub-dialog and the presentation box. OK writes the controls
 * back into that copy and runs it through the host that SearchWindows supplies. The two create
 * buttons instead build a separate SearchQueryRequest in readRequest, close the dialog and post
 * the request to the main window. On each path a failed read of the controls returns early and
 * leaves the dialog open.
 */
#include "pellard/panes/searchQueryDlg.h"

#include "options/globalOptions.h"
#include "pellard/common/searchQueryRequest.h"
#include "pellard/panes/searchWindows.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/widgets/searchQueryHelpers.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using uiLib::internal::istring;

namespace {

using SearchQueryDlg = CSearchQueryDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The placeholder is the one control without WS_VISIBLE: OnInitDialog passes its id to the
// sub-dialog as it is created. The two create buttons have no text here and get their icons and
// tips in OnInitDialog.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    SearchQueryDlg::kTemplateId,
    uiLib::DS_SETFONT,
    262,
    160,
    "Search",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", SearchQueryDlg::kIdPlaceholder, "", 6, 6, 250, 100, uiLib::WS_CHILD},
        {"STATIC", SearchQueryDlg::kIdPresentationLabel, "&Presentation:", 6, 114, 60, 8, kChild},
        {"COMBOBOX", SearchQueryDlg::kIdPresentation, "", 68, 112, 100, 80, kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", SearchQueryDlg::kIdNewWindow, "Open in &new window", 6, 128, 150, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", uiLib::kIdHelpCommand, "", 6, 140, 14, 14, kTab},
        {"BUTTON", SearchQueryDlg::kIdCreateChannel, "", 24, 140, 18, 14, kTab},
        {"BUTTON", SearchQueryDlg::kIdCreateAgent, "", 44, 140, 18, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 148, 140, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 204, 140, 50, 14, kTab},
    }}};

}  // namespace

// The query is copied, but requestedFormat is kept as a pointer and read in OnInitDialog, so what
// it points to must live until the dialog has been initialised.
CSearchQueryDlg::CSearchQueryDlg(const search::Query& query, const int32_t* requestedFormat, QWidget* parent)
    : CAppDialog(kTemplateId, parent), query_(query), requestedFormat_(requestedFormat) {}

QComboBox* CSearchQueryDlg::presentationBox() const { return qobject_cast<QComboBox*>(GetDlgItem(kIdPresentation)); }

bool CSearchQueryDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    for (int32_t id : {kIdPresentationLabel, kIdNewWindow})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    setSearchIconButton(GetDlgItem(kIdCreateChannel), 646, 21105);
    setSearchIconButton(GetDlgItem(kIdCreateAgent), 540, 21106);
    fillContentModeComboBox(presentationBox());
    // A request of 2 selects 2; a null pointer or a request of -1 falls back to the saved default
    // for search results.
    const int32_t format = requestedFormat_ && *requestedFormat_ != -1
                               ? *requestedFormat_
                               : SearchWindows::options().search().getDefaultSearchResultsFeedItemDescriptionFormat();
    // A format without an item in the box leaves nothing selected, so readPresentation makes the
    // user choose before anything runs.
    if (selectComboBoxItemByData(format, presentationBox()) < 0 && presentationBox())
        presentationBox()->setCurrentIndex(-1);
    // The sub-dialog has to exist before the query is loaded into it, and both come before
    // UpdateData, since DoDataExchange also goes through the sub-dialog.
    subDialog_.create(this, kIdPlaceholder, true);
    subDialog_.initFromQuery(query_);
    UpdateData(false);
    onSearchQueryUpdated();
    // The focus goes to the search box once the dialog shows.
    QTimer::singleShot(0, this, [this] { onPostInitDialog(); });
    return false;
}

// Runs from the event loop, after OnInitDialog has returned. Selecting the old text lets typing
// replace it; a box that is not editable has no line edit and just gets the focus.
void CSearchQueryDlg::onPostInitDialog() {
    QComboBox* box = subDialog_.searchTextBox();
    if (!box) return;
    box->setFocus();
    if (box->lineEdit()) box->lineEdit()->selectAll();
}

void CSearchQueryDlg::DoDataExchange(CDataExchange& dx) {
    subDialog_.DoDataExchange(dx);
    CAppDialog::DoDataExchange(dx);
}

bool CSearchQueryDlg::OnCommand(int32_t id) {
    // The sub-dialog sees each command first, and one that it takes never reaches the switch.
    if (subDialog_.OnCmdMsg(static_cast<uint32_t>(id))) return true;
    switch (id) {
        case kIdCreateChannel:
            onCreateSearchChannel();
            return true;
        case kIdCreateAgent:
            onCreateSearchAgent();
            return true;
        default:
            return false;
    }
}

// With defaultFormat 3, a choice of 3 comes back as -1 and a choice of 5 as 5. On failure format
// is left untouched.
bool CSearchQueryDlg::readPresentation(int32_t& format, int32_t defaultFormat) {
    QComboBox* box = presentationBox();
    if (!box || box->currentIndex() < 0) {
        uiLib::appMessageBox(istring(20139), uiLib::MB_OK);
        if (box) box->setFocus();
        return false;
    }
    const int32_t chosen = box->currentData().toInt();
    format = chosen == defaultFormat ? -1 : chosen;
    return true;
}

void CSearchQueryDlg::OnOK() {
    if (!UpdateData(true)) return;
    if (!subDialog_.saveToQuery(query_, false)) return;
    int32_t format = 0;
    // Passing -1 as the default keeps the chosen number as it is, which matters because it is also
    // saved below as the new default.
    if (!readPresentation(format, -1)) return;
    const auto* newWindow = qobject_cast<QAbstractButton*>(GetDlgItem(kIdNewWindow));
    if (ISearchQueryHost* host = SearchWindows::queryHost())
        runSearchQuery(*host, nullptr, query_, kSearchSourceAdHoc, format, newWindow && newWindow->isChecked(),
                       std::nullopt);
    else
        XLOG_ALWAYS() << "Search: no window to show the results in." << std::endl;
    auto& search = SearchWindows::options().search();
    // The choice is saved even when no host was there to run the search, and the next dialog
    // opened without a requested format starts from it.
    search.setDefaultSearchResultsFeedItemDescriptionFormat(format);
    search.save(false);
    EndDialog(uiLib::IDOK);
}

// Saves into a fresh request and not into query_, so the dialog's own copy is unchanged by the
// create buttons.
std::unique_ptr<SearchQueryRequest> CSearchQueryDlg::readRequest(int32_t defaultFormat) {
    if (!UpdateData(true)) return nullptr;
    auto request = std::make_unique<SearchQueryRequest>();
    if (!subDialog_.saveToQuery(request->query, true)) return nullptr;
    if (!readPresentation(request->feedItemDescriptionFormat, defaultFormat)) return nullptr;
    // The dialog offers no cutoff, so a request made here carries 0, which newSearchAgent copies
    // into the agent.
    request->scoreCutoff = 0;
    return request;
}

void CSearchQueryDlg::onCreateSearchChannel() {
    auto request = readRequest(SearchWindows::options().search().getDefaultSearchChannelFeedItemDescriptionFormat());
    if (!request) return;
    // Must come before the post below, which moves the request away.
    giveSearchChannelItsWindow(request->query);
    // Closed first, so that the wizard opens with this dialog gone.
    EndDialog(uiLib::IDCANCEL);
    postSearchQueryRequest(SearchRequestTarget::NewSearchChannel, std::move(*request));
}

void CSearchQueryDlg::onCreateSearchAgent() {
    auto request = readRequest(SearchWindows::options().search().getDefaultSearchAgentFeedItemDescriptionFormat());
    if (!request) return;
    EndDialog(uiLib::IDCANCEL);
    postSearchQueryRequest(SearchRequestTarget::NewSearchAgent, std::move(*request));
}
