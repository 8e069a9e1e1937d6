/*
 * Connects the main frame with the search dialogs, agents and results windows. SearchWindows is a
 * single object bound to a frame through of(). As the query host it gives runSearchQuery its
 * ports, token and result documents, and it keeps the template those documents open through.
 * Requests from the dialogs arrive as bus messages: postSearchQueryRequest sends them, and
 * handleMessage opens the matching dialog from a later turn of the event loop. Methods that need a
 * frame give up early when there is none.
 */
#include "pellard/panes/searchWindows.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "channels/scriptEnvironment.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/localPortListener.h"
#include "options/globalOptions.h"
#include "pellard/common/searchQueryRequest.h"
#include "pellard/panes/matchingSearchAgentsMiniDlg.h"
#include "pellard/panes/searchAgentDlg.h"
#include "pellard/panes/searchQueryDlg.h"
#include "pellard/panes/searchResultsDoc.h"
#include "pellard/panes/searchResultsMdiChildWnd.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/mainWindow.h"
#include "pellard/shell/searchOptions.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/findToolbar.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

using uiLib::internal::istring;

namespace {

// When set, this host takes precedence over the bound SearchWindows in queryHost. Neither pointer
// is owned.
ISearchQueryHost* gTestHost = nullptr;
SearchWindows* gBound = nullptr;

UiHandler* searchWindowsUiHandler() { return UiHandler::hasCurrent() ? UiHandler::getCurrent() : nullptr; }

std::string textWith(int32_t id, const std::string& value) { return istring(id).format(value); }

}  // namespace

// The request is moved into the payload, which the bus then owns. handleMessage takes the search
// dialog and new agent messages; the channel wizard's message is not one of its own.
void postSearchQueryRequest(SearchRequestTarget target, SearchQueryRequest request) {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    const char* name = target == SearchRequestTarget::SearchDialog     ? kStartSearchQueryDlgMsg
                       : target == SearchRequestTarget::NewSearchAgent ? kStartNewSearchAgentDlgMsg
                                                                       : bridgeMessages::kStartNewChannelWizard;
    // The wizard tells a search channel's request from a URL by its -1.
    const int64_t wParam = target == SearchRequestTarget::NewSearchChannel ? -1 : 0;
    bus.post(appMainWindow(), bus.registerMessage(name), wParam,
             std::make_unique<SearchQueryRequestPayload>(std::move(request)));
}

void giveSearchChannelItsWindow(search::Query& query) {
    // In seconds: 14 days of 86400 seconds make 1209600.
    constexpr uint32_t kTwoWeeks = 1209600;
    // A relative window the user has set is kept; a query with any other window type gets the two
    // weeks.
    if (query.getWindowType() != search::Query::WindowRelative) query.setRelativeWindow(kTwoWeeks);
}

void setSearchIconButton(QWidget* widget, int icon, int32_t tip) {
    // A null widget, or one that is not a push button, is left alone.
    auto* button = qobject_cast<QPushButton*>(widget);
    if (!button) return;
    button->setIcon(ProgramPictures::resourceIcon(icon));
    button->setToolTip(QString::fromStdString(istring(tip)));
    nameIconOnlyButton(button);
}

options::GlobalOptions& searchDialogOptions() { return SearchWindows::options(); }

// The one instance is created on the first call and lives until the program ends. Each call binds
// it again, so the last frame passed in is the one in use.
SearchWindows& SearchWindows::of(QWidget& frame) {
    static SearchWindows windows;
    windows.bind(frame);
    return windows;
}

SearchWindows::~SearchWindows() {
    // The document class holds a plain pointer to the template, so it is withdrawn before
    // template_ is destroyed after this body.
    if (CSearchResultsDoc::docTemplate() == template_.get()) CSearchResultsDoc::setDocTemplate(nullptr);
    if (gBound == this) gBound = nullptr;
}

// Null until a frame has been bound or a host has been set, so callers have to check it.
ISearchQueryHost* SearchWindows::queryHost() { return gTestHost ? gTestHost : gBound; }

void SearchWindows::setQueryHost(ISearchQueryHost* host) { gTestHost = host; }

options::GlobalOptions& SearchWindows::options() {
    // Without a bound main window the process-wide options serve instead, so the dialogs can read
    // their defaults either way.
    return gBound && gBound->main() ? gBound->main()->globalOptions() : options::GlobalOptions::instance();
}

void SearchWindows::bind(QWidget& frame) {
    gBound = this;
    // Binding the same frame again ends here, and the search runner is installed only when the
    // frame changes.
    if (frame_ == &frame) return;
    frame_ = &frame;
    main_ = dynamic_cast<IMainWindow*>(&frame);
    // Enter in the find box searches at once, with the saved settings.
    CFindToolbar::setSearchRunner([this](const FindToolbarQuery& box) {
        if (!frame_) return;
        search::Query query;
        main()->globalOptions().search().getSavedQuery(query);
        // Only the text is replaced; the escaping and the search locations stay those of the saved
        // query.
        query.set(box.text, query.getEscapeSpecialChars(), query.getSearchLocations());
        const int32_t format = main()->globalOptions().search().getDefaultSearchResultsFeedItemDescriptionFormat();
        runSearchQuery(*this, nullptr, query, kSearchSourceAdHoc, format, box.newWindow, std::nullopt);
    });
}

// Makes the installed template fit the frame's current MDI area. With no area the template is
// withdrawn and freed; with a new area it is rebuilt; otherwise the existing one is installed
// again. False means that no window can be opened.
bool SearchWindows::ensureTemplate() {
    QMdiArea* area = main() ? main()->mdiArea() : nullptr;
    if (!area) {
        if (CSearchResultsDoc::docTemplate() == template_.get()) CSearchResultsDoc::setDocTemplate(nullptr);
        template_.reset();
        area_ = nullptr;
        return false;
    }
    if (!template_ || area_ != area) {
        auto* appArea = qobject_cast<AppMdiArea*>(area);
        if (!appArea) return false;
        // Withdrawn first, because the assignment below frees the old template while the document
        // class may still point to it.
        if (CSearchResultsDoc::docTemplate() == template_.get()) CSearchResultsDoc::setDocTemplate(nullptr);
        template_ = CSearchResultsDoc::makeTemplate(appArea);
        area_ = area;
    }
    CSearchResultsDoc::setDocTemplate(template_.get());
    return true;
}

// ---- ISearchQueryHost --------------------------------------------------------------

int SearchWindows::configuredPort() { return frame_ ? main()->globalOptions().basic().getAppServerPortNo() : 0; }

int SearchWindows::listenerPort() { return feedEngine::LocalPortListener::getActualPort(); }

std::string SearchWindows::apiToken() { return channels::getApiToken(); }

bool SearchWindows::isControlDown() { return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0; }

// Opens an update on the UI handler that windowOpened closes, so the two calls must come in pairs.
void SearchWindows::windowOpening() {
    if (UiHandler* handler = searchWindowsUiHandler()) handler->beginUpdate();
}

void SearchWindows::windowOpened(ISearchResultsDocument* document) {
    auto* doc = dynamic_cast<CSearchResultsDoc*>(document);
    CSearchResultsMdiChildWnd* window = doc ? doc->frame() : nullptr;
    // Called even when no window came of it, with null for both arguments, so that the update
    // begun in windowOpening still ends.
    if (UiHandler* handler = searchWindowsUiHandler()) handler->endUpdate(window, window);
}

ISearchResultsDocument* SearchWindows::newResultsDocument() {
    return ensureTemplate() ? CSearchResultsDoc::openNewResultsDoc() : nullptr;
}

ISearchResultsDocument* SearchWindows::sharedResultsDocument() {
    // A shared window that is already open is returned without touching the template; only opening
    // one needs the MDI area.
    if (CSearchResultsDoc* open = CSearchResultsDoc::sharedResultsDoc()) return open;
    return ensureTemplate() ? CSearchResultsDoc::getSharedResultsDoc() : nullptr;
}

void SearchWindows::setFindBoxText(const std::string& text) {
    if (main() && main()->findToolBar()) main()->findToolBar()->setSearchText(text);
}

void SearchWindows::storeLastQuery(const search::Query& query) {
    if (!frame_) return;
    // The search has run: a failed save of the search options is logged,
    // never put in its way.
    try {
        storeAdHocQuery(main()->globalOptions(), query);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't save the last search query: " << e.what() << std::endl;
    }
}

// ---- The frame's commands ----------------------------------------------------------

void SearchWindows::runSearchDialog(const std::string* text) {
    if (!frame_) return;
    search::Query query;
    main()->globalOptions().search().getSavedQuery(query);
    // Without a text the dialog shows the saved query as it is. With one, only the text differs.
    if (text) query.set(*text, query.getEscapeSpecialChars(), query.getSearchLocations());
    CSearchQueryDlg dialog(query, nullptr, frame_.data());
    dialog.DoModal();
}

void SearchWindows::runSearchDialog(SearchQueryRequest& request) {
    if (!frame_) return;
    // The dialog keeps the address of the request's format, so the request must outlive DoModal. A
    // format of -1 there selects the default.
    CSearchQueryDlg dialog(request.query, &request.feedItemDescriptionFormat, frame_.data());
    dialog.DoModal();
}

// A plain press searches at once from the find box. With Shift held the box's text goes into the
// search dialog instead.
void SearchWindows::runFindButton(bool shiftHeld) {
    CFindToolbar* box = main() ? main()->findToolBar() : nullptr;
    if (!box) {
        frameSettings::beep();
        return;
    }
    if (!shiftHeld) {
        box->runSearch(false);
        return;
    }
    const std::string text = box->getSearchText();
    runSearchDialog(&text);
    // The box is emptied however the dialog ended, cancelling included.
    box->setSearchText(std::string());
}

// True only with an engine, an active channel manager and a search manager. newSearchAgent relies
// on this when it uses the engine without checking it again.
bool SearchWindows::canCreateSearchAgent() const {
    feedEngine::FeedEngine* engine = main() ? main()->engine() : nullptr;
    channels::ChannelManager* channels = engine ? engine->getChannelManager() : nullptr;
    return channels && channels->getState() == channels::ChannelManager::ACTIVE && engine->getSearchManager();
}

void SearchWindows::newSearchAgent(const SearchQueryRequest* request) {
    if (!frame_) return;
    if (!canCreateSearchAgent()) {
        uiLib::appMessageBox(istring(20295), uiLib::MB_OK | uiLib::MB_ICONINFORMATION);
        return;
    }
    search::SearchManager* manager = main()->engine()->getSearchManager();
    auto agent = std::make_unique<search::SearchAgent>(manager);
    // Without a request the dialog starts from a newly made agent.
    if (request) {
        agent->setQuery(request->query);
        agent->setFeedItemDescriptionFormat(request->feedItemDescriptionFormat);
        agent->setScoreCutoff(request->scoreCutoff);
    }
    CSearchAgentDlg dialog(agent.get(), true, std::string(istring(20296)), frame_.data());
    if (dialog.DoModal() != uiLib::IDOK) return;  // the agent goes with this scope
    options::GlobalOptions& options = main()->globalOptions();
    try {
        // A refused agent (a name taken meanwhile) stays ours and goes.
        if (!options.addSearchAgentToMySearches(std::move(agent), true, false))
            throw std::runtime_error(std::string(istring(20363)));
        // The agent is in the list by now, so a failed save is reported below but does not take it
        // out again.
        options.searchAgents().save(true);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(textWith(20298, e.what()), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

void SearchWindows::editSearchAgent(search::SearchAgent* agent) {
    if (!frame_ || !agent) {
        frameSettings::beep();
        return;
    }
    // The dialog works on the agent itself, not on a copy.
    CSearchAgentDlg dialog(agent, false, std::string(), frame_.data());
    if (dialog.DoModal() != uiLib::IDOK) return;
    // Done before the save, so the item is updated even if saving then fails.
    main()->updateSearchAgentItem(agent);
    try {
        main()->globalOptions().searchAgents().save(true);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(textWith(20299, e.what()), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}

bool SearchWindows::openSearchAgent(search::SearchAgent* agent, channels::Channel* channel) {
    if (!frame_ || !agent) return false;
    const int32_t format = main()->globalOptions().search().getDefaultSearchAgentFeedItemDescriptionFormat();
    // Stays empty without a channel, and the agent's query then runs with no channel id.
    std::optional<int64_t> localChannel;
    if (channel) localChannel = channel->getLocalChannelId();
    return runSearchAgentQuery(*this, *agent, format, localChannel) != nullptr;
}

// True means the message was one of ours, even if nothing opens because its payload has the wrong
// type or the frame is gone.
bool SearchWindows::handleMessage(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload) {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    const bool query = id == bus.registerMessage(kStartSearchQueryDlgMsg);
    const bool agent = id == bus.registerMessage(kStartNewSearchAgentDlgMsg);
    if (!query && !agent) return false;
    auto* carried = dynamic_cast<SearchQueryRequestPayload*>(payload.get());
    if (!carried) {
        frameSettings::beep();
        return true;
    }
    // The dialog that sent it closes first; ours opens once this message
    // (and its record) is done with.
    if (!frame_) return true;
    // A copy is needed because the payload ends with the message. The timer's function shares
    // ownership, which keeps the request alive while the dialog is open.
    auto request = std::make_shared<SearchQueryRequest>(carried->value);
    // The frame is the timer's context, so the call is dropped if the frame is destroyed first.
    QTimer::singleShot(0, frame_.data(), [this, request, query] {
        if (query)
            runSearchDialog(*request);
        else
            newSearchAgent(request.get());
    });
    return true;
}

void prepareMatchingSearchAgentsMenu(QWidget& frame, QMenu* menu, QAction* item, channels::Channel* channel) {
    if (!menu || !item) return;
    // Called only to bind the frame, so that a query host exists when an agent is picked from the
    // menu.
    SearchWindows::of(frame);
    auto* main = dynamic_cast<IMainWindow*>(&frame);
    feedEngine::FeedEngine* engine = main ? main->engine() : nullptr;
    search::SearchManager* manager = engine ? engine->getSearchManager() : nullptr;
    std::vector<search::SearchAgent*> agents;
    // Without a channel or a search manager the list stays empty, and the menu is handled as if no
    // agent matched.
    if (channel && manager) agents = findMatchingSearchAgents(*manager, channel->getLocalChannelId());
    // Agents listed for an earlier channel go, whether or not others come.
    if (agents.empty()) clearMatchingSearchAgentsMenu(item->menu());
    // The item's position in the menu is passed on; indexOf gives -1 when the item is not in it.
    buildMatchingSearchAgentsMenu(agents, channel, menu, static_cast<int>(menu->actions().indexOf(item)), &frame);
}
