/*
 * Shows the search agents as one flat, sorted list and keeps each row's label, colour and place in
 * step with its agent. A row holds its agent's address, and sorting, painting, key handling and
 * lookup all go through that address, so a row must be removed before its agent is destroyed.
 * Names and colours are read from the agent itself, while the list of agents, result counts and
 * reruns come through the callbacks in source_. The end of a run is posted over the message bus
 * and handled in onMessage, which refreshes the rows.
 */
#include "pellard/channelTree/controlCenterMySearchesWnd.h"

#include "feedEngine/feedEngine.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiEvent.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/contextMenus.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "search/searchResult.h"

#include <cctype>

namespace {

// Initialising this constant runs the lambda during static initialisation, so no method has to
// register the menu.
const bool kMenuRegistered = [] {
    registerContextMenu(CControlCenterMySearchesWnd::kContextMenu, {{kCmdOpen, "&Open search agent"},
                                                                    {kCmdNewSearchAgent, "&New search agent..."},
                                                                    {kCmdDelete, "&Delete search agent"},
                                                                    {0, ""},
                                                                    {kCmdProperties, "&Properties"}});
    return true;
}();

// Holds the agent's address as a quintptr; insertSearchAgentItem writes it and agentOf reads it.
constexpr int kAgentRole = Qt::UserRole + 7;

search::SearchManager* searchManager() { return feedEngine::FeedEngine::instance().getSearchManager(); }

// The sort key: the display name past one leading double quote, compared
// without regard to ASCII case.
std::string sortKey(const search::SearchAgent* agent) {
    // The key leaves out the result count, so a new count alone does not move a row. A name of
    // "Zebra" in quotes sorts as zebra with only the closing quote left.
    std::string name = agent->formatName(false, 0);
    if (!name.empty() && name.front() == '"') name.erase(0, 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

class AgentItem : public QTreeWidgetItem {
public:
    // sortItems calls this for the rows. Without an agent on both sides there is no key to build,
    // so Qt's own comparison decides.
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto* a = CControlCenterMySearchesWnd::agentOf(this);
        const auto* b = CControlCenterMySearchesWnd::agentOf(&other);
        if (!a || !b) return QTreeWidgetItem::operator<(other);
        return sortKey(a) < sortKey(b);
    }
};

}  // namespace

CControlCenterMySearchesWnd::CControlCenterMySearchesWnd(MySearchesSource source, QWidget* parent)
    : CAppTreeCtrl(nullptr, parent), search::EventListener("ControlCenterMySearchesWnd"), source_(std::move(source)) {
    setObjectName(QString::number(kControlId));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setContextMenu(kContextMenu, kCmdOpen);
    (void)kMenuRegistered;
    // The main window carries the menu's commands out for the selected agent.
    connect(this, &CAppTreeCtrl::commandChosen, this, [](uint32_t id) { UiHandler::frame().postCommand(id); });
    // Only callbacks left empty by the caller get a default. After the constructor all three can
    // be called, which matters because calling an empty std::function throws.
    if (!source_.agents)
        source_.agents = [] {
            std::vector<search::SearchAgent*> all;
            if (search::SearchManager* m = searchManager()) {
                // The list is copied under the lock, so the caller walks its own vector and does
                // not hold the lock while it builds rows.
                CThreadSafetyExSharedLock guard(&m->getLock());
                all.assign(m->getAgents().begin(), m->getAgents().end());
            }
            return all;
        };
    if (!source_.resultCount)
        source_.resultCount = [](search::SearchAgent* agent) {
            CThreadSafetyExSharedLock guard(&agent->getLock());
            const search::SearchResultList* results = agent->getLastResults();
            // No result list gives -1, which is distinct from 0, a run that found nothing.
            return results ? static_cast<int>(results->getCount()) : -1;
        };
    if (!source_.runAllAgents)
        source_.runAllAgents = [] {
            if (search::SearchManager* m = searchManager()) m->requestRunAllAgents();
        };
    // The handle is what onSearchAgentsRunComplete posts to, so it has to exist before create()
    // starts listening for runs.
    handle_ = uiLib::MessageBus::instance().addWindow(this, "ControlCenterMySearchesWnd");
    if (UiHandler* handler = UiHandler::getCurrent()) handler->addEventHandler(this);
}

CControlCenterMySearchesWnd::~CControlCenterMySearchesWnd() {
    // True only when create() found a search manager and added this handler, so a tree that was
    // never created removes nothing. Both event sources are detached before the bus handle they
    // lead to is given up.
    if (listening_)
        if (search::SearchManager* m = searchManager()) m->removeHandler(this);
    if (UiHandler* handler = UiHandler::getCurrent()) handler->removeEventHandler(this);
    uiLib::MessageBus::instance().removeWindow(handle_);
}

bool CControlCenterMySearchesWnd::create(const std::string& settingsSection) {
    if (!CAppTreeCtrl::create(settingsSection)) return false;
    applyDisplayOptions();
    if (search::SearchManager* m = searchManager()) {
        m->addHandler(this);
        listening_ = true;
    }
    return true;
}

void CControlCenterMySearchesWnd::applyDisplayOptions() {
    auto& display = options::GlobalOptions::instance().display();
    setWindowFont(this, display.getControlCenterMySearchesFontName(), display.getControlCenterMySearchesFontSize(),
                  treeColourFromColorRef(display.getControlCenterMySearchesFgdCol()),
                  treeColourFromColorRef(display.getControlCenterMySearchesBgdCol()));
    setOneClick(options::GlobalOptions::instance().mouse().getOneClickMode());
    // Rows are recoloured too, since the option to show agents in colour may be what changed.
    for (int i = 0; i < topLevelItemCount(); ++i) applyColour(topLevelItem(i));
}

search::SearchAgent* CControlCenterMySearchesWnd::agentOf(const QTreeWidgetItem* item) {
    // A null item gives a null agent, so selectedAgent() can be called when no row is current.
    if (!item) return nullptr;
    return reinterpret_cast<search::SearchAgent*>(item->data(0, kAgentRole).value<quintptr>());
}

std::string CControlCenterMySearchesWnd::agentText(search::SearchAgent* agent) const {
    std::string text = agent->formatName(false, 0);
    if (options::GlobalOptions::instance().searchAgents().getShowSearchAgentResultCounts()) {
        const int count = source_.resultCount(agent);
        // An agent called News with 12 results reads "News (12)", with none found "News (0)", and
        // with a count of -1 just "News".
        if (count >= 0) text += " (" + std::to_string(count) + ")";
    }
    return text;
}

void CControlCenterMySearchesWnd::applyColour(QTreeWidgetItem* item) {
    search::SearchAgent* agent = agentOf(item);
    const bool inColour = options::GlobalOptions::instance().searchAgents().getShowSearchAgentsInColor();
    int32_t colour = -1;
    // The channel highlight colour wins; the item highlight colour is asked for only when there is
    // none. If neither exists or the option is off, clearing the role returns the row to the
    // tree's own text colour.
    if (agent && inColour && (agent->getChannelHighlightColour(colour) || agent->getItemHighlightColour(colour)))
        item->setForeground(0, treeColourFromColorRef(colour));
    else
        item->setData(0, Qt::ForegroundRole, QVariant());
}

void CControlCenterMySearchesWnd::sortAgents() { sortItems(0, Qt::AscendingOrder); }

void CControlCenterMySearchesWnd::fillSearchAgentTree() {
    clear();
    for (search::SearchAgent* agent : source_.agents()) insertSearchAgentItem(agent, false);
    // Each insertion sorts, so row 0 is by now the first agent by name and not the first one
    // delivered.
    if (QTreeWidgetItem* first = topLevelItem(0)) {
        setCurrentItem(first);
        scrollToItem(first);
    }
}

QTreeWidgetItem* CControlCenterMySearchesWnd::insertSearchAgentItem(search::SearchAgent* agent, bool select) {
    if (!agent) return nullptr;
    auto* item = new AgentItem;
    item->setText(0, QString::fromStdString(agentText(agent)));
    // The address must be set before the item joins the tree and is sorted, because the comparison
    // reads the agent from it.
    item->setData(0, kAgentRole, QVariant::fromValue(reinterpret_cast<quintptr>(agent)));
    applyColour(item);
    addTopLevelItem(item);
    sortAgents();
    if (select) {
        setCurrentItem(item);
        scrollToItem(item);
    }
    return item;
}

QTreeWidgetItem* CControlCenterMySearchesWnd::findAgentItem(const search::SearchAgent* agent) const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (agentOf(topLevelItem(i)) == agent) return topLevelItem(i);
    return nullptr;
}

void CControlCenterMySearchesWnd::updateSearchAgentItem(search::SearchAgent* agent) {
    QTreeWidgetItem* item = findAgentItem(agent);
    if (!item) return;
    // The name may have changed along with the count, hence the new sort below.
    item->setText(0, QString::fromStdString(agentText(agent)));
    applyColour(item);
    sortAgents();
}

// Deleting an item takes it out of its tree, and deleting null does nothing, so an agent without a
// row is accepted.
void CControlCenterMySearchesWnd::removeSearchAgentItem(search::SearchAgent* agent) { delete findAgentItem(agent); }

bool CControlCenterMySearchesWnd::onItemActivated(QTreeWidgetItem* item) {
    if (UiHandler* handler = UiHandler::getCurrent()) return handler->onSearchAgentActivate(agentOf(item));
    return false;
}

bool CControlCenterMySearchesWnd::onKey(int key, uint32_t modifiers) {
    // The application's handler sees the key first; the base class gets it only when the handler
    // declines or there is none.
    if (UiHandler* handler = UiHandler::getCurrent())
        if (handler->onSearchAgentTreeKey(selectedAgent(), key, static_cast<int>(modifiers))) return true;
    return CAppTreeCtrl::onKey(key, modifiers);
}

void CControlCenterMySearchesWnd::onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent&) { applyDisplayOptions(); }

void CControlCenterMySearchesWnd::onChannelDeleted(const ChannelDeletedUiEvent&) { source_.runAllAgents(); }

void CControlCenterMySearchesWnd::onSearchAgentsRunComplete(const search::SearchAgentsRunCompleteEvent&) {
    // Widgets may be touched only on the GUI thread, so the rows are left alone here.
    uiLib::MessageBus::instance().post(handle_, kRunCompleteMsg);
}

int64_t CControlCenterMySearchesWnd::onMessage(uiLib::MessageId id, int64_t, std::unique_ptr<uiLib::MessagePayload>&) {
    if (id != kRunCompleteMsg || uiLib::MessageBus::instance().isShuttingDown()) return 0;
    // The agents are collected first because each update sorts the tree. If row 0 got a name that
    // sorts last, the old row 1 would become row 0 and a loop over live indexes would skip it.
    std::vector<search::SearchAgent*> agents;
    for (int i = 0; i < topLevelItemCount(); ++i) agents.push_back(agentOf(topLevelItem(i)));
    for (search::SearchAgent* agent : agents) updateSearchAgentItem(agent);
    return 0;
}
