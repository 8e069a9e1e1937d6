/*
 * Edits one search agent through controls that hold a draft: OnInitDialog copies the agent's
 * settings into them, and OnOK writes them back once its checks have passed. readAgentSettings is
 * the shared gate from controls to query, used by OnOK and by both hand-over buttons. Those
 * buttons end the dialog as cancelled and post a SearchQueryRequest instead. The query controls
 * live in a sub-dialog, which reports text changes through onSearchTextChanged so that the name
 * can follow.
 */
#include "pellard/panes/searchAgentDlg.h"

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/common/searchQueryRequest.h"
#include "pellard/panes/searchWindows.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/widgets/searchQueryHelpers.h"
#include "pellard/widgets/smallControls.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "tools/displayNames.h"
#include "tools/textUtils.h"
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

#include <algorithm>

using uiLib::internal::istring;

namespace {

using SearchAgentDlg = CSearchAgentDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// A static object, so the template is there before a dialog is made and the constructor passes
// just its id. The placeholder lacks WS_VISIBLE: it merely marks the area where the query
// sub-dialog is created.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    SearchAgentDlg::kTemplateId,
    uiLib::DS_SETFONT,
    262,
    190,
    "Search agent",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", SearchAgentDlg::kIdNameLabel, "&Name:", 6, 8, 40, 8, kChild},
        {"EDIT", SearchAgentDlg::kIdName, "", 48, 6, 208, 12, kTab},
        {"STATIC", SearchAgentDlg::kIdPlaceholder, "", 6, 24, 250, 100, uiLib::WS_CHILD},
        {"STATIC", SearchAgentDlg::kIdPresentationLabel, "&Presentation:", 6, 132, 60, 8, kChild},
        {"COMBOBOX", SearchAgentDlg::kIdPresentation, "", 68, 130, 110, 80, kTab | uiLib::CBS_DROPDOWNLIST},
        {"STATIC", SearchAgentDlg::kIdScoreLabel, "S&core cutoff:", 6, 148, 60, 8, kChild},
        {"COMBOBOX", SearchAgentDlg::kIdScore, "", 68, 146, 60, 80, kTab | uiLib::CBS_DROPDOWNLIST},
        {"BUTTON", SearchAgentDlg::kIdHighlight, "&Highlight matches:", 140, 148, 76, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"BUTTON", SearchAgentDlg::kIdColour, "", 218, 146, 38, 14, kTab},
        {"BUTTON", uiLib::kIdHelpCommand, "", 6, 170, 14, 14, kTab},
        {"BUTTON", SearchAgentDlg::kIdSearch, "", 24, 170, 18, 14, kTab},
        {"BUTTON", SearchAgentDlg::kIdCreateChannel, "", 44, 170, 18, 14, kTab},
        {"BUTTON", uiLib::kIdOk, "OK", 148, 170, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", uiLib::kIdCancel, "Cancel", 204, 170, 50, 14, kTab},
    }}};

// Red sits in the low byte, then green, then blue: 255 is pure red, 0xFF0000 pure blue. Test for
// -1 (no highlight) beforehand, as it would come out as white.
QColor searchAgentColourOf(int32_t colorRef) {
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}
// The inverse of searchAgentColourOf; alpha is dropped. Results lie in 0..0xFFFFFF, which leaves
// -1 free to mean no highlight.
int32_t colorRefOf(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

std::string searchAgentTrimmed(const std::string& text) { return std::string(misc::trimmedRef(text)); }

// Returns false in every case, so a failed check can show its message and leave in one statement.
// focus may be null.
bool searchAgentRefuse(QWidget* focus, const std::string& text) {
    uiLib::appMessageBox(text, uiLib::MB_OK);
    if (focus) focus->setFocus();
    return false;
}

}  // namespace

// Only stores its arguments. The controls and the sub-dialog are set up in OnInitDialog, so
// nothing that reads them works before that.
CSearchAgentDlg::CSearchAgentDlg(search::SearchAgent* agent, bool isNew, const std::string& caption, QWidget* parent)
    : CAppDialog(kTemplateId, parent), agent_(agent), isNew_(isNew), caption_(caption) {}

// Null when the control is absent or of another class, since qobject_cast passes null through.
QComboBox* CSearchAgentDlg::combo(int32_t id) const { return qobject_cast<QComboBox*>(GetDlgItem(id)); }
QLineEdit* CSearchAgentDlg::nameEdit() const { return qobject_cast<QLineEdit*>(GetDlgItem(kIdName)); }

// The order matters: controls are replaced and lists filled first, because a selection by data can
// only find entries that are already there.
bool CSearchAgentDlg::OnInitDialog() {
    CAppDialog::OnInitDialog();
    std::string title = caption_;
    if (title.empty() && agent_) title = agent_->formatName(false, 0);
    if (title.empty()) title = istring(20297);
    setWindowTitle(QString::fromStdString(title));
    setSearchIconButton(GetDlgItem(kIdSearch), 649, 21107);
    setSearchIconButton(GetDlgItem(kIdCreateChannel), 646, 21105);
    for (int32_t id : {kIdNameLabel, kIdPresentationLabel})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    // The template's plain button is swapped for a colour picker. colourButton_ stays null if the
    // template control is not found, hence the tests wherever it is used.
    if (QWidget* built = GetDlgItem(kIdColour)) {
        colourButton_ = replaceControl(built, new CAppColorPicker(this));
    }
    subDialog_.create(this, kIdPlaceholder, true);
    options::GlobalOptions& options = SearchWindows::options();
    fillContentModeComboBoxWithDefault(combo(kIdPresentation),
                                       options.search().getDefaultSearchAgentFeedItemDescriptionFormat());
    fillMinScoreComboBox(combo(kIdScore));
    if (agent_) {
        std::string name = agent_->formatName(false, 0);
        const int32_t format = agent_->getFeedItemDescriptionFormat();
        const float cutoff = agent_->getScoreCutoff();
        int32_t colour = -1;
        const bool highlighted = agent_->getItemHighlightColour(colour);
        {
            // The braces limit the shared lock to the reads of the query. originalQueryText_ is a
            // copy, so OnOK can compare with it later without the lock.
            CThreadSafetyExSharedLock guard(&agent_->getLock());
            subDialog_.initFromQuery(agent_->getQuery());
            originalQueryText_ = agent_->getQuery().getQueryString();
        }
        // An unnamed agent shows its search text as its name, with newlines encoded for the
        // one-line edit; OnOK decodes them again.
        if (name.empty() && !originalQueryText_.empty()) {
            name = originalQueryText_;
            tools::encodeNewlines(name);
        }
        if (QLineEdit* edit = nameEdit()) edit->setText(QString::fromStdString(name));
        selectComboBoxItemByData(format, combo(kIdPresentation));
        if (highlighted) {
            if (auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(kIdHighlight))) box->setChecked(true);
            if (colourButton_) colourButton_->setColor(searchAgentColourOf(colour));
        }
        selectMinScore(combo(kIdScore), cutoff);
    }
    // textEdited fires for the user's typing but not for setText, so the name filled in above and
    // the one set by onSearchTextChanged do not trigger it.
    if (QLineEdit* edit = nameEdit())
        QObject::connect(edit, &QLineEdit::textEdited, this, [this] { onSearchQueryUpdated(); });
    UpdateData(false);
    onSearchQueryUpdated();
    if (QComboBox* box = subDialog_.searchTextBox()) box->setFocus();
    // By the Win32 dialog convention, false keeps the focus that was set here.
    return false;
}

void CSearchAgentDlg::DoDataExchange(CDataExchange& dx) {
    subDialog_.DoDataExchange(dx);
    CAppDialog::DoDataExchange(dx);
}

bool CSearchAgentDlg::OnCommand(int32_t id) {
    // The sub-dialog gets each command first; an id it handles never reaches the switch below.
    if (subDialog_.OnCmdMsg(static_cast<uint32_t>(id))) return true;
    switch (id) {
        case kIdHighlight: {
            onSearchQueryUpdated();
            // Ticking the box asks for the colour at once.
            auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(kIdHighlight));
            // onSearchQueryUpdated has to run before this, as click() does nothing on a disabled
            // button. The zero timer delays the click until control is back in the event loop.
            if (box && box->isChecked() && colourButton_) QTimer::singleShot(0, colourButton_, &QAbstractButton::click);
            return true;
        }
        case kIdSearch:
            onSearchUsingSettings();
            return true;
        case kIdCreateChannel:
            onCreateSearchChannel();
            return true;
        default:
            return false;
    }
}

void CSearchAgentDlg::onSearchQueryUpdated() {
    auto* box = qobject_cast<QAbstractButton*>(GetDlgItem(kIdHighlight));
    if (colourButton_) colourButton_->setEnabled(box && box->isChecked());
}

// The name follows only while it equals the old search text, ignoring case and outer spaces. With
// old text "cats", a name "Cats" becomes the new text, while "Pets" stays. An empty name also
// follows when the old text was empty.
void CSearchAgentDlg::onSearchTextChanged(const std::string& oldText, const std::string& newText) {
    QLineEdit* edit = nameEdit();
    if (!edit) return;
    const QString name = edit->text().trimmed();
    if (name.compare(QString::fromStdString(searchAgentTrimmed(oldText)), Qt::CaseInsensitive) == 0)
        edit->setText(QString::fromStdString(searchAgentTrimmed(newText)));
}

// The outputs are written only after the last check, so a refusal leaves the caller's variables
// untouched. Pass null for scoreCutoff when the score is not wanted; a score must be selected even
// then.
bool CSearchAgentDlg::readAgentSettings(int32_t& presentation, float* scoreCutoff, search::Query& query,
                                        bool allowEmptyText) {
    if (!UpdateData(true)) return false;
    search::Query fresh;
    if (!subDialog_.saveToQuery(fresh, allowEmptyText)) return false;
    QComboBox* formats = combo(kIdPresentation);
    if (!formats || formats->currentIndex() < 0) return searchAgentRefuse(formats, istring(20139));
    QComboBox* scores = combo(kIdScore);
    if (!scores || scores->currentIndex() < 0) return searchAgentRefuse(scores, istring(20362));
    query = fresh;
    presentation = formats->currentData().toInt();
    // The list's data are whole percentages: 75 becomes 0.75.
    if (scoreCutoff) *scoreCutoff = static_cast<float>(scores->currentData().toInt()) / 100.0f;
    return true;
}

void CSearchAgentDlg::OnOK() {
    if (!agent_) return;
    int32_t presentation = -1;
    float score = 0;
    search::Query query;
    if (!readAgentSettings(presentation, &score, query, false)) return;
    QLineEdit* edit = nameEdit();
    std::string name = edit ? edit->text().trimmed().toStdString() : std::string();
    if (name.empty()) return (void)searchAgentRefuse(edit, istring(20361));
    const int limit = tools::maxSearchAgentDisplayNameLength();
    // A limit below 1 means no limit. The length is counted in UTF-16 units, not UTF-8 bytes, so
    // "é" counts as one, and newlines are still in their encoded form here.
    if (limit >= 1 && QString::fromStdString(name).size() > limit)
        return (void)searchAgentRefuse(edit, istring(14141).format(istring(14139), std::to_string(limit)));
    tools::decodeNewlines(name);
    // An agent without an owner skips the check for duplicates. Finding the agent itself is no
    // clash, so it can keep its name.
    if (search::SearchManager* manager = agent_->getOwner()) {
        search::SearchAgent* other = manager->findAgent(name);
        if (other && other != agent_) return (void)searchAgentRefuse(edit, istring(20363));
    }
    auto* highlight = qobject_cast<QAbstractButton*>(GetDlgItem(kIdHighlight));
    const int32_t colour =
        highlight && highlight->isChecked() && colourButton_ ? colorRefOf(colourButton_->color()) : -1;
    // The checks are over and nothing below refuses, so the agent never gets just part of the
    // settings because of a rejected entry. One colour serves both items and channels; -1 turns
    // both off.
    agent_->setName(name);
    agent_->setQuery(query);
    agent_->setFeedItemDescriptionFormat(presentation);
    agent_->setItemHighlightColour(colour);
    agent_->setChannelHighlightColour(colour);
    agent_->setScoreCutoff(std::max(0.0f, score));
    if (query.getQueryString() != originalQueryText_) {
        // The agent has its settings already; a failed save of the recent
        // texts is only logged.
        try {
            saveQueryString(SearchWindows::options(), query.getQueryString(), true);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't save the search query texts: " << e.what() << std::endl;
        }
    }
    // An agent that the manager already holds is run again, even if nothing was changed. A new one
    // is not run from here.
    if (!isNew_)
        if (search::SearchManager* manager = agent_->getOwner()) manager->requestRunAgent(agent_);
    // Fired after the setters, so handlers that read the agent find the new settings.
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->fireEvent(SearchAgentConfigChangedUiEvent(agent_));
    EndDialog(uiLib::IDOK);
}

// -1 stands for "default", which the target would resolve to its own. With an agents' default of 2
// and a target default of 1, -1 becomes 2; if both are 2, it stays -1. An explicit 3 passes
// unchanged.
int32_t CSearchAgentDlg::requestFormat(int32_t presentation, int32_t targetDefault) const {
    if (presentation != -1) return presentation;
    const int32_t agentsDefault = SearchWindows::options().search().getDefaultSearchAgentFeedItemDescriptionFormat();
    return agentsDefault != targetDefault ? agentsDefault : -1;
}

void CSearchAgentDlg::onSearchUsingSettings() {
    auto request = std::make_unique<SearchQueryRequest>();
    int32_t presentation = -1;
    // Empty search text is accepted here, unlike in OnOK. The null leaves the request's score
    // cutoff at its initial value.
    if (!readAgentSettings(presentation, nullptr, request->query, true)) return;
    request->feedItemDescriptionFormat = requestFormat(
        presentation, SearchWindows::options().search().getDefaultSearchResultsFeedItemDescriptionFormat());
    // Closed first (the agent keeps its settings), then the Search dialog.
    EndDialog(uiLib::IDCANCEL);
    postSearchQueryRequest(SearchRequestTarget::SearchDialog, std::move(*request));
}

void CSearchAgentDlg::onCreateSearchChannel() {
    auto request = std::make_unique<SearchQueryRequest>();
    int32_t presentation = -1;
    if (!readAgentSettings(presentation, &request->scoreCutoff, request->query, true)) return;
    request->feedItemDescriptionFormat = requestFormat(
        presentation, SearchWindows::options().search().getDefaultSearchChannelFeedItemDescriptionFormat());
    // Must come before the post, which moves the request's contents away.
    giveSearchChannelItsWindow(request->query);
    EndDialog(uiLib::IDCANCEL);
    postSearchQueryRequest(SearchRequestTarget::NewSearchChannel, std::move(*request));
}
