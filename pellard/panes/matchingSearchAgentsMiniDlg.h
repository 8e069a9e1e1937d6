#pragma once
// The search agents that matched a channel. When the main frame shows a
// menu that holds "Search agents" (33050) for a channel, the agents whose
// last results hold items of that channel become a sub-menu there, the
// ones with most matches first (at most ten, commands 33216..33225), and a
// final "More..." (33049) that opens CMatchingSearchAgentsMiniDlg (dialog
// 480): all of them in a list with Open and Properties. Choosing an agent
// shows its results: of that channel only, or all of them (Shift and the
// Debug switch ReverseMatchingSearchAgentsForChannelBehavior choose).
//
// GUI thread. The agents belong to the search manager; the menu and the
// panel only point to them, and take each agent's own lock to read it.

#include "pellard/dialogs/miniDialog.h"

#include <QPoint>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
namespace channels {
class Channel;
}
namespace search {
class SearchAgent;
class SearchManager;
}  // namespace search

inline constexpr uint32_t kMatchingSearchAgentFirst = 33216, kMatchingSearchAgentLast = 33225;
inline constexpr uint32_t kMatchingSearchAgentsMore = 33049;
inline constexpr size_t kMaxMatchingSearchAgentsInMenu = 10;

// What the last built menu listed; replaced each time one is built.
struct MatchingSearchAgents {
    std::vector<search::SearchAgent*> agents;  // most matches first
    channels::Channel* channel = nullptr;
    std::map<search::SearchAgent*, size_t> counts;
    bool reverseBehaviour = false;
    QPoint miniDialogPos;  // in the main frame's client coordinates
};
MatchingSearchAgents& matchingSearchAgents();

// The entries of the agent's last results whose items are of that channel
// (all of its entries with all); 0 for an agent that has not run.
size_t countSearchAgentMatches(const search::SearchAgent& agent, uint32_t localChannelId, bool all);
// The agents of the manager whose last results hold items of the channel.
std::vector<search::SearchAgent*> findMatchingSearchAgents(search::SearchManager& manager, uint32_t localChannelId);
// The agent's name, and " (count)" when counts are shown and it has results.
std::string matchingSearchAgentText(const search::SearchAgent& agent, size_t count, bool showCounts);

// Turns the popup's item at itemIndex into the sub-menu of the agents;
// with no agent only the remembered list is emptied.
void buildMatchingSearchAgentsMenu(const std::vector<search::SearchAgent*>& agents, channels::Channel* channel,
                                   QMenu* popup, int itemIndex, QWidget* mainFrame);
// Takes the agents' entries out of a sub-menu that was built before.
void clearMatchingSearchAgentsMenu(QMenu* menu);
// An entry that buildMatchingSearchAgentsMenu made (an agent, its
// separator, its "More..."): it runs its command itself when triggered, so
// a context menu's caller does not route it again.
bool isMatchingSearchAgentMenuEntry(const QAction* action);
// The main frame's commands 33216..33225 and 33049.
void onMatchingSearchAgentCommand(uint32_t id);
void showMatchingSearchAgentsMiniDlg(QWidget* mainFrame);
// An agent's default action: its results for the channel, or all of them.
void runMatchingSearchAgent(search::SearchAgent* agent, channels::Channel* channel);

class CMatchingSearchAgentsMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 480;
    static constexpr int32_t kIdLabel = 1398, kIdList = 1399, kIdOpen = 1870, kIdProperties = 1140;

    explicit CMatchingSearchAgentsMiniDlg(QWidget* parent);
    ~CMatchingSearchAgentsMiniDlg() override;

    bool OnInitDialog() override;
    bool OnCommand(int32_t id) override;
    void onOpen();
    void onProperties();

    QTreeWidget* agentList() const { return list_; }
    const std::vector<search::SearchAgent*>& agents() const { return agents_; }

protected:
    void onSize(int cx, int cy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateButtons();
    search::SearchAgent* selectedAgent() const;
    std::string rowText(search::SearchAgent* agent) const;

    std::vector<search::SearchAgent*> agents_;
    std::map<search::SearchAgent*, size_t> counts_;
    channels::Channel* channel_;
    QTreeWidget* list_ = nullptr;
};
