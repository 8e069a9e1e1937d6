/*
 * Edits what a search channel looks for: the text, where to search, and a panel of further
 * settings. The sub-dialog keeps the query and the settings in its members; setParams stores and
 * shows them, getParams checks the controls and reads them back. The More panel works on its own
 * copies, which onMenuButtonClick takes over only on IDOK. The panel's two icon buttons go another
 * way: they build a request from the panel and the sub-dialog's controls, cancel the property
 * sheet around them and post the request to the main window.
 */
#include "pellard/common/searchChannelParamsSubDialog.h"

#include "misc/stringHelpers.h"
#include "options/globalOptions.h"
#include "pellard/common/channelSourceSeams.h"
#include "pellard/common/searchQueryText.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/widgets/appExtEditCtrl.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/widgets/searchQueryHelpers.h"
#include "tools/dateTime.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>

using uiLib::internal::istring;

namespace {

using SearchChannelParamsSubDialog = CSearchChannelParamsSubDialog;
using SearchChannelMoreParamsMiniDlg = CSearchChannelMoreParamsMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The More button is a plain button here and is replaced by a CAppMenuButton in onInitSubDialog.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    SearchChannelParamsSubDialog::kTemplateId,
    0,
    242,
    48,
    "",
    8,
    "",
    {
        {"STATIC", SearchChannelParamsSubDialog::kIdLabel, "Search for:", 0, 2, 120, 8, kChild},
        {"COMBOBOX", SearchChannelParamsSubDialog::kIdSearchText, "", 0, 12, 180, 100, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", SearchChannelParamsSubDialog::kIdEditQuery, "", 184, 11, 16, 14, kTab},
        {"BUTTON", SearchChannelParamsSubDialog::kIdMore, "More", 204, 11, 38, 14, kTab},
        {"STATIC", SearchChannelParamsSubDialog::kIdWhereLabel, "Search in:", 0, 34, 50, 8, kChild},
        {"BUTTON", SearchChannelParamsSubDialog::kIdDescriptions, "Descriptions", 54, 33, 60, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", SearchChannelParamsSubDialog::kIdTitles, "Titles", 118, 33, 42, 10, kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", SearchChannelParamsSubDialog::kIdAdvanced, "Advanced syntax", 162, 33, 80, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
    }}};

// Combo boxes with CBS_DROPDOWN take typed text, so readMoreParams has to parse interval and item
// count; those with CBS_DROPDOWNLIST offer only their entries and are read through the current
// item's data.
const uiLib::RegisterDialog kMoreTemplate{uiLib::DialogTemplate{
    SearchChannelMoreParamsMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    200,
    124,
    "",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", -1, "&Presentation:", 7, 9, 60, 8, kChild},
        {"COMBOBOX", SearchChannelMoreParamsMiniDlg::kIdPresentation, "", 70, 7, 123, 80,
         kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", -1, "Feed &template:", 7, 27, 60, 8, kChild},
        {"EDIT", SearchChannelMoreParamsMiniDlg::kIdTemplate, "", 70, 25, 123, 14, kTab | uiLib::WS_BORDER},
        {"STATIC", -1, "From the &last:", 7, 45, 60, 8, kChild},
        {"COMBOBOX", SearchChannelMoreParamsMiniDlg::kIdInterval, "", 70, 43, 123, 80, kTab | uiLib::CBS_DROPDOWN},
        {"STATIC", -1, "S&core cutoff:", 7, 63, 60, 8, kChild},
        {"COMBOBOX", SearchChannelMoreParamsMiniDlg::kIdScoreCutoff, "", 70, 61, 123, 80,
         kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", -1, "&Max items:", 7, 81, 60, 8, kChild},
        {"COMBOBOX", SearchChannelMoreParamsMiniDlg::kIdMaxItems, "", 70, 79, 123, 80, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", SearchChannelMoreParamsMiniDlg::kIdHelp, "&Help", 7, 103, 40, 14, kTab},
        {"BUTTON", SearchChannelMoreParamsMiniDlg::kIdSearch, "", 51, 103, 18, 14, kTab},
        {"BUTTON", SearchChannelMoreParamsMiniDlg::kIdCreateAgent, "", 73, 103, 18, 14, kTab},
        {"BUTTON", 1, "OK", 99, 103, 45, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", 2, "Cancel", 148, 103, 45, 14, kTab},
    }}};

// Off until setSearchDialogsAvailable(true) is called. The panel reads it only while it is being
// set up, so a change reaches the next panel and not one that is open.
std::atomic<bool> searchDialogsAvailable{false};

// One editor size per process for this sub-dialog.
MiniDialogSize& searchChannelParamsEditorSize() {
    static MiniDialogSize size;
    return size;
}

search::Query newSearchChannelQuery() {
    search::Query query("", search::Query::getDefaultEscapeSpecialChars(), kSearchTitles | kSearchDescriptions);
    query.setRelativeWindow(SearchChannelParamsSubDialog::kDefaultWindowSeconds);
    return query;
}

// Gives null when the control is missing or is not a button, so a caller that uses the result
// itself has to test it.
QAbstractButton* searchChannelParamsButtonOf(const uiLib::SubDialog& sub, int32_t id) {
    return qobject_cast<QAbstractButton*>(sub.getDlgItem(id));
}

// The button shows only a picture, so the tip doubles as its accessible name; otherwise a screen
// reader would have no text for it. A null widget fails the cast and is ignored.
void setIconButton(QWidget* widget, int32_t icon, int32_t tip) {
    auto* button = qobject_cast<QPushButton*>(widget);
    if (!button) return;
    button->setIcon(ProgramPictures::resourceIcon(icon));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(QString::fromStdString(istring(tip)));
    button->setAccessibleName(button->toolTip());
}

// readMoreParams reads such a text back by its leading digits, so string 20917 has to begin with
// the number. Zero does not come here: the panel shows string 20916 for it.
std::string countText(int count) { return count == 1 ? std::string("1 item") : istring(20917).format(count); }

}  // namespace

// ---- The sub-dialog ----------------------------------------------------------------

CSearchChannelParamsSubDialog::CSearchChannelParamsSubDialog() : query_(newSearchChannelQuery()) {}

QComboBox* CSearchChannelParamsSubDialog::searchTextBox() const {
    return qobject_cast<QComboBox*>(getDlgItem(kIdSearchText));
}

void CSearchChannelParamsSubDialog::onCreated(QWidget* hostWindow) {
    setComboBoxMaxTextLength(hostWindow, kIdSearchText, 1000);
}

bool CSearchChannelParamsSubDialog::onInitSubDialog() {
    for (int32_t id : {kIdLabel, kIdWhereLabel})
        if (QWidget* label = getDlgItem(id)) label->setFont(*getBoldFont());
    if (QWidget* advanced = getDlgItem(kIdAdvanced)) advanced->setVisible(advancedSearchSyntaxAvailable());
    setIconButton(getDlgItem(kIdEditQuery), 696, 21108);
    // Once replaced, the button passes the dynamic_cast, so a second run does not replace it
    // again.
    if (QWidget* plain = getDlgItem(kIdMore); plain && !dynamic_cast<CAppMenuButton*>(plain)) {
        auto* more = replaceControl(plain, new CAppMenuButton(host()));
        more->setText(QStringLiteral("More"));
        more->setUp(this, false);
    }
    // The host learns of the default limit only after the controls exist.
    if (QComboBox* box = searchTextBox(); box && box->lineEdit()) box->lineEdit()->setMaxLength(1000);
    // The More button is left out because its click arrives in onMenuButtonClick, not in OnCmdMsg.
    connectSubDialogButtons(*this, {kIdEditQuery});
    // Shows what the members hold at this point. The query is passed as a copy because setParams
    // assigns its argument to query_.
    setParams(search::Query(query_), feedItemDescriptionFormat_, scoreCutoff_, feedTemplate_, maxSearchResults_);
    return true;
}

bool CSearchChannelParamsSubDialog::OnCmdMsg(uint32_t id) {
    if (id == kIdEditQuery) {
        onEditQuery();
        return true;
    }
    return false;
}

void CSearchChannelParamsSubDialog::setParams(const search::Query& query, int32_t feedItemDescriptionFormat,
                                              float scoreCutoff, const tools::FilePath& feedTemplate,
                                              int maxSearchResults) {
    query_ = query;
    feedItemDescriptionFormat_ = feedItemDescriptionFormat;
    scoreCutoff_ = scoreCutoff;
    feedTemplate_ = feedTemplate;
    maxSearchResults_ = maxSearchResults;
    QComboBox* box = searchTextBox();
    // The saved queries go in before the text, so that the box ends up showing the text of this
    // query. fullSearchText_ goes along with the box wherever the text is set or read, so a change
    // to one without the other would leave them out of step.
    if (box) {
        fillSavedQueriesComboBox(box, options::GlobalOptions::instance().search().getSavedQueryStrings());
        setSearchText(query_.getQueryString(), box, &fullSearchText_);
    }
    if (QAbstractButton* titles = searchChannelParamsButtonOf(*this, kIdTitles))
        titles->setChecked(query_.getSearchLocations() & kSearchTitles);
    if (QAbstractButton* descriptions = searchChannelParamsButtonOf(*this, kIdDescriptions))
        descriptions->setChecked(query_.getSearchLocations() & kSearchDescriptions);
    // The check box is the reverse of the query's flag: advanced syntax on means special
    // characters are not escaped. getParams turns it round again with !advanced.
    if (QAbstractButton* advanced = searchChannelParamsButtonOf(*this, kIdAdvanced))
        advanced->setChecked(!query_.getEscapeSpecialChars());
}

// Each output may be null; query_ is brought up to date all the same. When the check fails,
// neither query_ nor the outputs are touched.
bool CSearchChannelParamsSubDialog::getParams(search::Query* query, int32_t* feedItemDescriptionFormat,
                                              float* scoreCutoff, tools::FilePath* feedTemplate,
                                              int* maxSearchResults) {
    std::string text;
    bool advanced = false;
    uint32_t locations = 0;
    if (!validateSearchText(searchTextBox(), fullSearchText_, false, searchChannelParamsButtonOf(*this, kIdAdvanced),
                            searchChannelParamsButtonOf(*this, kIdDescriptions),
                            searchChannelParamsButtonOf(*this, kIdTitles), query == nullptr, &text, &advanced,
                            &locations))
        return false;
    // Read before query_.set, so that the window can be put back afterwards whatever set does to
    // it.
    const int32_t type = query_.getWindowType();
    const uint32_t seconds = query_.getWindowVal1();
    query_.set(text, !advanced, locations);
    // Only window type 2 keeps its own number of seconds; a query with another type gets the
    // default window.
    if (type != 2)
        query_.setRelativeWindow(kDefaultWindowSeconds);
    else
        query_.setRelativeWindow(seconds);
    if (query) *query = query_;
    if (feedItemDescriptionFormat) *feedItemDescriptionFormat = feedItemDescriptionFormat_;
    if (scoreCutoff) *scoreCutoff = scoreCutoff_;
    if (feedTemplate) *feedTemplate = feedTemplate_;
    if (maxSearchResults) *maxSearchResults = maxSearchResults_;
    return true;
}

// The editor gets the full text and changes it in place; the box is written only when the editor
// reports true. Either way the focus returns to the box with its text selected, ready to be typed
// over.
void CSearchChannelParamsSubDialog::onEditQuery() {
    QComboBox* box = searchTextBox();
    std::string text = resolveSearchText(box, fullSearchText_);
    if (editSearchQueryText(getDlgItem(kIdEditQuery), text, searchChannelParamsEditorSize()))
        setSearchText(text, box, &fullSearchText_);
    if (box) {
        box->setFocus();
        if (box->lineEdit()) box->lineEdit()->selectAll();
    }
}

// The panel lives on the stack for one click and gets the present values as copies. Leaving it in
// any way but OK returns before the members are written.
void CSearchChannelParamsSubDialog::onMenuButtonClick(CAppMenuButton* button) {
    if (!button || controlId(button) != kIdMore) {
        frameSettings::beep();
        return;
    }
    CSearchChannelMoreParamsMiniDlg more(host(), feedItemDescriptionFormat_, feedTemplate_, scoreCutoff_,
                                         maxSearchResults_, query_.getWindowVal1());
    // Has to be set before the panel runs: buildRequest reaches the search text through it and
    // gives up when it is null.
    more.subDialog = this;
    // popupBelow runs the panel itself: a second popup ran it again.
    if (more.popupBelow(button, 3, 40, 0) != uiLib::IDOK) return;
    feedItemDescriptionFormat_ = more.format();
    scoreCutoff_ = more.scoreCutoff();
    feedTemplate_ = more.feedTemplate();
    maxSearchResults_ = more.maxSearchResults();
    // The interval belongs to the query and not to a member of its own, so it is written into
    // query_, where getParams finds it.
    query_.setRelativeWindow(more.windowSeconds());
}

// ---- The More panel ----------------------------------------------------------------

CSearchChannelMoreParamsMiniDlg::CSearchChannelMoreParamsMiniDlg(QWidget* parent, int32_t format,
                                                                 const tools::FilePath& feedTemplate, float scoreCutoff,
                                                                 int maxSearchResults, uint32_t windowSeconds)
    : CMiniDialog(kTemplateId, parent),
      format_(format),
      feedTemplate_(feedTemplate),
      scoreCutoff_(scoreCutoff),
      maxSearchResults_(maxSearchResults),
      windowSeconds_(windowSeconds) {}

void CSearchChannelMoreParamsMiniDlg::setSearchDialogsAvailable(bool available) { searchDialogsAvailable = available; }

// Fills the boxes first and selects the present values afterwards, since an entry can be selected
// only once it is in its list.
bool CSearchChannelMoreParamsMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    if (QWidget* plain = GetDlgItem(kIdTemplate); plain && !dynamic_cast<CAppFileExtEditCtrl*>(plain)) {
        auto* edit = replaceControl(plain, new CAppFileExtEditCtrl(this));
        // Static, so that the address handed to init stays valid however long the edit control
        // uses it. It is set again for each new edit control while there is a current profile, and
        // so follows a change of user.
        static tools::DirPath startFolder;
        if (users::UserProfile* profile = users::currentProfile())
            startFolder = tools::DirPath(profile->getUserDataDir().str() + "Resources/Search Channel Templates/");
        edit->init(this, istring(20364), 1, "template", false, &startFolder);
        edit->resetFilterStream();
        edit->addFilter(istring(20723), "*.template");
    }
    auto* presentation = qobject_cast<QComboBox*>(GetDlgItem(kIdPresentation));
    fillContentModeComboBoxWithDefault(
        presentation, options::GlobalOptions::instance().search().getDefaultSearchChannelFeedItemDescriptionFormat());
    auto* score = qobject_cast<QComboBox*>(GetDlgItem(kIdScoreCutoff));
    fillMinScoreComboBox(score);
    auto* maxItems = qobject_cast<QComboBox*>(GetDlgItem(kIdMaxItems));
    if (maxItems) {
        // The first entry stands for 0, in both directions: it is shown for 0 here and read back
        // as 0 in readMoreParams.
        maxItems->addItem(QString::fromStdString(istring(20916)));
        for (int count : {10, 50, 100}) maxItems->addItem(QString::fromStdString(countText(count)));
    }
    auto* interval = qobject_cast<QComboBox*>(GetDlgItem(kIdInterval));
    if (interval)
        for (int id : {20759, 20761, 20762}) interval->addItem(QString::fromStdString(istring(id)));
    setIconButton(GetDlgItem(kIdSearch), 649, 21107);
    setIconButton(GetDlgItem(kIdCreateAgent), 540, 21106);
    for (int32_t id : {kIdSearch, kIdCreateAgent})
        if (QWidget* b = GetDlgItem(id)) b->setEnabled(searchDialogsAvailable.load());
    if (presentation) selectComboBoxItemByData(format_, presentation);
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kIdTemplate))) {
        edit->setText(QString::fromStdString(feedTemplate_.str()));
        edit->selectAll();
    }
    selectMinScore(score, scoreCutoff_);
    // The text is set directly instead of selecting an entry, because a value need not be among
    // the presets: 75 is shown although the list offers only 10, 50 and 100.
    if (maxItems)
        maxItems->setEditText(
            QString::fromStdString(maxSearchResults_ == 0 ? istring(20916) : countText(maxSearchResults_)));
    // What formatElapsedTime writes here goes through parseTimeInterval on OK, so the two have to
    // agree on the wording, or an untouched panel would be refused.
    if (interval)
        interval->setEditText(
            QString::fromStdString(tools::formatElapsedTime(static_cast<int32_t>(windowSeconds_), false)));
    UpdateData(false);
    return true;
}

void CSearchChannelMoreParamsMiniDlg::OnPostInitDialog() {
    if (QWidget* edit = GetDlgItem(kIdTemplate)) edit->setFocus();
}

// Collects the values in locals and writes the outputs only after the last check, so OnOK can pass
// the members themselves and a refusal leaves them whole. Null outputs are skipped. A field
// refused through the lambda gets a message and the focus.
bool CSearchChannelMoreParamsMiniDlg::readMoreParams(tools::FilePath* feedTemplate, float* scoreCutoff, int32_t* format,
                                                     int* maxSearchResults, uint32_t* windowSeconds) {
    auto refuse = [this](int message, int32_t focus) {
        uiLib::appMessageBox(istring(message), uiLib::MB_OK);
        if (QWidget* w = GetDlgItem(focus)) w->setFocus();
        return false;
    };
    auto* presentation = qobject_cast<QComboBox*>(GetDlgItem(kIdPresentation));
    if (!presentation || presentation->currentIndex() < 0) return refuse(20139, kIdPresentation);
    tools::FilePath path;
    if (!validatePathCtrl(qobject_cast<QLineEdit*>(GetDlgItem(kIdTemplate)), istring(20938), true, true, path))
        return false;
    auto* score = qobject_cast<QComboBox*>(GetDlgItem(kIdScoreCutoff));
    if (!score || score->currentIndex() < 0) return refuse(20362, kIdScoreCutoff);
    // The entries carry the cutoff in hundredths: data 25 gives 0.25.
    const float cutoff = static_cast<float>(score->currentData().toLongLong()) / 100.0f;
    auto* maxItems = qobject_cast<QComboBox*>(GetDlgItem(kIdMaxItems));
    const std::string maxText = maxItems ? maxItems->currentText().trimmed().toStdString() : std::string();
    int maximum = 0;
    // An empty box counts as 0, just like the text of string 20916.
    if (!maxText.empty() && misc::compareNoCaseStr(maxText, istring(20916).c_str()) != 0) {
        size_t digits = 0;
        while (digits < maxText.size() && maxText[digits] >= '0' && maxText[digits] <= '9') ++digits;
        // Only the leading digits count: "50 items" has two and gives 50, while "-5" has none and
        // is refused. Nine digits are at most 999999999, which fits an int; with ten, std::stoi
        // could throw.
        if (digits == 0 || digits > 9) return refuse(20365, kIdMaxItems);
        maximum = std::stoi(maxText.substr(0, digits));
    }
    auto* interval = qobject_cast<QComboBox*>(GetDlgItem(kIdInterval));
    int32_t seconds = 0;
    if (!interval || !tools::parseTimeInterval(interval->currentText().trimmed().toStdString(), &seconds))
        return refuse(20366, kIdInterval);
    if (feedTemplate) *feedTemplate = path;
    if (scoreCutoff) *scoreCutoff = cutoff;
    if (format) *format = static_cast<int32_t>(presentation->currentData().toLongLong());
    if (maxSearchResults) *maxSearchResults = maximum;
    if (windowSeconds) *windowSeconds = static_cast<uint32_t>(seconds);
    return true;
}

// The members are read by onMenuButtonClick after done, so they have to be complete before the
// panel closes. A refusal keeps it open.
void CSearchChannelMoreParamsMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    if (!readMoreParams(&feedTemplate_, &scoreCutoff_, &format_, &maxSearchResults_, &windowSeconds_)) return;
    done(uiLib::IDOK);
}

bool CSearchChannelMoreParamsMiniDlg::OnCommand(int32_t id) {
    if (id == kIdSearch || id == kIdCreateAgent) {
        onRequestButton(id);
        return true;
    }
    return CMiniDialog::OnCommand(id);
}

// Returns null when a value is refused or the sub-dialog's page is not the active one. The panel's
// settings members are not written, since the values are read into locals; template and item count
// are not asked for, as the request is given neither.
std::unique_ptr<SearchQueryRequest> CSearchChannelMoreParamsMiniDlg::buildRequest(int32_t buttonId) {
    UpdateData(true);
    int32_t format = -1;
    float score = 0;
    uint32_t seconds = 0;
    if (!readMoreParams(nullptr, &score, &format, nullptr, &seconds)) return nullptr;
    const shared::SearchOptions& search = options::GlobalOptions::instance().search();
    const int32_t channelDefault = search.getDefaultSearchChannelFeedItemDescriptionFormat();
    const int32_t targetDefault = buttonId == kIdSearch ? search.getDefaultSearchResultsFeedItemDescriptionFormat()
                                                        : search.getDefaultSearchAgentFeedItemDescriptionFormat();
    // -1 means the default, but the target has a default of its own. With a channel default of 3
    // and a target default of 1, leaving -1 would change the presentation to 1, so 3 is written
    // out. If both are the same, -1 stays.
    if (format == -1 && channelDefault != targetDefault) format = channelDefault;
    // Only the page that holds the sub-dialog, shown, may hand its text on.
    if (!subDialog || !subDialog->host()) return nullptr;
    auto* sheet = findParentOfKind<CAppPropertySheet>(subDialog->host());
    if (!sheet || sheet->GetActivePage() != subDialog->host()) return nullptr;
    std::string text;
    bool advanced = false;
    uint32_t locations = 0;
    // Reads the controls and not query_, so the request carries what is typed at this moment, even
    // if getParams has not been called since.
    if (!validateSearchText(subDialog->searchTextBox(), subDialog->fullSearchText(), true,
                            searchChannelParamsButtonOf(*subDialog, SearchChannelParamsSubDialog::kIdAdvanced),
                            searchChannelParamsButtonOf(*subDialog, SearchChannelParamsSubDialog::kIdDescriptions),
                            searchChannelParamsButtonOf(*subDialog, SearchChannelParamsSubDialog::kIdTitles), true,
                            &text, &advanced, &locations))
        return nullptr;
    auto request = std::make_unique<SearchQueryRequest>();
    request->query.set(text, !advanced, locations);
    request->query.setRelativeWindow(seconds);
    request->feedItemDescriptionFormat = format;
    // A search has no use for the cutoff here, so its request keeps the value it was created with.
    if (buttonId == kIdCreateAgent) request->scoreCutoff = score;
    return request;
}

// The request is built first, because a refused value must leave both panel and sheet open. Only
// then are they closed and the message posted.
void CSearchChannelMoreParamsMiniDlg::onRequestButton(int32_t id) {
    std::unique_ptr<SearchQueryRequest> request = buildRequest(id);
    if (!request) return;
    auto* sheet = findParentOfKind<CAppPropertySheet>(subDialog->host());
    // Runs when control is back in the event loop, so the panel is not ended in the middle of its
    // own button's handler. With this as the context object, Qt drops the call if the panel is
    // gone by then.
    QTimer::singleShot(0, this, [this] { done(uiLib::IDCANCEL); });
    // Cancelling the sheet may take the page and the sub-dialog with it, so the lines below use
    // only id and the local request.
    if (sheet) sheet->pressButtonNow(PSBTN_CANCEL);
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    const uiLib::MessageId message =
        bus.registerMessage(id == kIdSearch ? kStartSearchQueryDlgMsg : kStartNewSearchAgentDlgMsg);
    // The payload holds a copy of the request, so it does not depend on this function's local. If
    // the post fails, that is only logged, as the sheet has already been cancelled.
    if (!bus.post(appMainWindow(), message, 0, std::make_unique<SearchQueryRequestPayload>(*request)))
        XLOG_ALWAYS() << "The main window took no search request." << std::endl;
}
