#pragma once
// CControlCenterMySearchesWnd: the My Searches tree of the Control Center:
// the user's search agents in a flat list sorted by name (a leading double
// quote ignored), each optionally labelled with the number of results of
// its latest run and drawn in its highlight colour. Activating an agent
// opens its results; its keys open it or its properties.

#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "search/searchEvents.h"
#include "uiLib/messageBus.h"

#include <functional>
#include <vector>

namespace search {
class SearchAgent;
}

// What the pane reads of the search manager. Unset parts read the feed
// engine's search manager.
struct MySearchesSource {
    // Every agent, read under the search manager's lock.
    std::function<std::vector<search::SearchAgent*>()> agents;
    // The results of the agent's latest run; -1 when it has not run.
    std::function<int(search::SearchAgent*)> resultCount;
    std::function<void()> runAllAgents;
};

class CControlCenterMySearchesWnd : public CAppTreeCtrl,
                                    public UiEventHandler,
                                    public search::EventListener,
                                    public uiLib::IMessageTarget {
    Q_OBJECT
public:
    static constexpr int32_t kControlId = 1001, kContextMenu = 402, kCmdOpen = ::kCmdOpen;
    static constexpr uiLib::MessageId kRunCompleteMsg = 0x8032;

    explicit CControlCenterMySearchesWnd(MySearchesSource source = {}, QWidget* parent = nullptr);
    ~CControlCenterMySearchesWnd() override;

    bool create(const std::string& settingsSection = "Control Center/My Searches") override;
    void applyDisplayOptions();
    void fillSearchAgentTree();
    QTreeWidgetItem* insertSearchAgentItem(search::SearchAgent* agent, bool select);
    void updateSearchAgentItem(search::SearchAgent* agent);
    void removeSearchAgentItem(search::SearchAgent* agent);
    QTreeWidgetItem* findAgentItem(const search::SearchAgent* agent) const;
    static search::SearchAgent* agentOf(const QTreeWidgetItem* item);
    search::SearchAgent* selectedAgent() const { return agentOf(currentItem()); }
    // The label of the agent's item.
    std::string agentText(search::SearchAgent* agent) const;
    uiLib::WindowHandle handle() const { return handle_; }

    bool onItemActivated(QTreeWidgetItem* item) override;
    bool onKey(int key, uint32_t modifiers) override;
    bool onMiddleClick(QTreeWidgetItem*, uint32_t) override { return true; }
    bool onMiddleDoubleClick(QTreeWidgetItem*, uint32_t) override { return true; }
    void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent& event) override;
    void onChannelDeleted(const ChannelDeletedUiEvent& event) override;
    std::string getHandlerName() const override { return "ControlCenter/MySearches"; }
    // On the search manager's thread: only posts to the tree.
    void onSearchAgentsRunComplete(const search::SearchAgentsRunCompleteEvent& event) override;
    int64_t onMessage(uiLib::MessageId id, int64_t wParam, std::unique_ptr<uiLib::MessagePayload>& payload) override;

private:
    void sortAgents();
    void applyColour(QTreeWidgetItem* item);

    MySearchesSource source_;
    uiLib::WindowHandle handle_ = 0;
    bool listening_ = false;
};
