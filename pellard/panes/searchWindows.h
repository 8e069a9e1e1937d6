#pragma once
// SearchWindows: how the main frame runs searches and search agents. It is
// the frame's search host (the results windows' template over the frame's
// MDI area, the shared results window, the find box, the last query), and
// it carries the frame's search commands and the two requests the search
// dialogs hand it: open the Search dialog, create a search agent. Each
// request record belongs to the message that carries it and goes with it.
//
// GUI thread.

#include "pellard/widgets/searchQueryHelpers.h"
#include "uiLib/messageBus.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class AppMultiDocTemplate;
class QAction;
class QMenu;
class QWidget;
class IMainWindow;
class QMdiArea;
struct SearchQueryRequest;
namespace channels {
class Channel;
}
namespace options {
class GlobalOptions;
}
namespace search {
class Query;
class SearchAgent;
}  // namespace search

// What the search dialogs share: the request that hands their settings to
// the main frame, posted once the dialog has closed itself (the request
// goes with the message), the window a search channel gets unless its
// query has one relative to now (two weeks), and their picture buttons.
enum class SearchRequestTarget { SearchDialog, NewSearchAgent, NewSearchChannel };
void postSearchQueryRequest(SearchRequestTarget target, SearchQueryRequest request);
void giveSearchChannelItsWindow(search::Query& query);
void setSearchIconButton(QWidget* button, int icon, int32_t tip);

class SearchWindows : public ISearchQueryHost {
public:
    // The frame's, bound to the frame it is asked for last.
    static SearchWindows& of(QWidget& frame);
    // The host the dialogs run their searches through: a test's when set,
    // else the last frame's; null without either.
    static ISearchQueryHost* queryHost();
    static void setQueryHost(ISearchQueryHost* host);
    // The options the search dialogs read and store: the last frame's,
    // else the process's.
    static options::GlobalOptions& options();

    // Search > Find... (32976): the Search dialog over the saved query,
    // with text as its search text when given; or over a request's query
    // and presentation.
    void runSearchDialog(const std::string* text);
    void runSearchDialog(SearchQueryRequest& request);
    // The find box's Find button (32977): with Shift the Search dialog on
    // the box's text (the box then emptied), else the box's search at once.
    void runFindButton(bool shiftHeld);
    // New search agent (33045), from nothing or from a request: the agent
    // dialog over a new agent, which joins the search manager and My
    // Searches on OK and is dropped otherwise.
    void newSearchAgent(const SearchQueryRequest* request);
    // Properties of an agent: its dialog, then its My Searches item and the
    // agents saved.
    void editSearchAgent(search::SearchAgent* agent);
    // Open: the agent's results (of the channel's items only when given).
    bool openSearchAgent(search::SearchAgent* agent, channels::Channel* channel);
    // "Rivno_StartSearchQueryDlgMsg" and "Rivno_StartNewSearchAgentDlgMsg";
    // false for other messages. The payload goes with the message: the
    // dialog runs on a copy of the request, once the handler has returned.
    bool handleMessage(uiLib::MessageId id, std::unique_ptr<uiLib::MessagePayload>& payload);
    // Whether a new agent may be created now (the channel manager active
    // and a search manager there).
    bool canCreateSearchAgent() const;

    // ISearchQueryHost
    int configuredPort() override;
    int listenerPort() override;
    std::string apiToken() override;
    bool isControlDown() override;
    void windowOpening() override;
    void windowOpened(ISearchResultsDocument* document) override;
    ISearchResultsDocument* newResultsDocument() override;
    ISearchResultsDocument* sharedResultsDocument() override;
    void setFindBoxText(const std::string& text) override;
    void storeLastQuery(const search::Query& query) override;

    ~SearchWindows() override;

private:
    SearchWindows() = default;
    void bind(QWidget& frame);
    bool ensureTemplate();
    // The frame's main window; null once the frame has gone.
    IMainWindow* main() const { return frame_ ? main_ : nullptr; }

    QPointer<QWidget> frame_;
    IMainWindow* main_ = nullptr;
    QPointer<QMdiArea> area_;
    std::unique_ptr<AppMultiDocTemplate> template_;
};

// The "Search agents" item of a menu of the frame about to show: the agents
// whose last results hold items of the channel (none without a channel).
void prepareMatchingSearchAgentsMenu(QWidget& frame, QMenu* menu, QAction* item, channels::Channel* channel);
