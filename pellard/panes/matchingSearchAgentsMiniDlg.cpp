/*
 * Ranks the search agents that matched a channel and offers them in two places: a short sub-menu
 * of a popup and a list in a small dialog. buildMatchingSearchAgentsMenu puts the ranked agents,
 * their counts, the channel and the dialog's position into one process-wide state. The menu
 * commands, the dialog's constructor and runMatchingSearchAgent read that state, so a menu has to
 * be built before they have anything to work on. Both places end in runMatchingSearchAgent, which
 * chooses between the channel's results and all results and starts the query. The state owns
 * neither the agents nor the channel.
 */
#include "pellard/panes/matchingSearchAgentsMiniDlg.h"

#include "channels/channel.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/panes/searchAgentDlg.h"
#include "pellard/panes/searchWindows.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/searchQueryHelpers.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "search/searchResult.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

using uiLib::internal::istring;

namespace {

using D = CMatchingSearchAgentsMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
// The label takes kChild alone, so Tab passes over it.
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;

// The list is declared as a STATIC only to hold its place; OnInitDialog puts a tree widget there.
const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{D::kTemplateId,
                          uiLib::DS_SETFONT,
                          180,
                          120,
                          "",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", D::kIdLabel, "Matching &search agents:", 5, 5, 170, 8, kChild},
                              {"STATIC", D::kIdList, "", 5, 16, 170, 80, kTab},
                              {"BUTTON", uiLib::kIdHelpCommand, "", 5, 101, 14, 14, kTab},
                              {"BUTTON", D::kIdOpen, "&Open", 24, 101, 48, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                              {"BUTTON", D::kIdProperties, "&Properties", 76, 101, 48, 14, kTab},
                              {"BUTTON", uiLib::kIdCancel, "Close", 128, 101, 47, 14, kTab},
                          }}};

using uiLib::ResizeEntry;
// A row of kLayout gives left, right, width, top, bottom and height in that order. Close, for
// example, ties its right and bottom to the parent and keeps its width and height, so it moves
// with the corner.
constexpr ResizeEntry kNone{uiLib::None, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kKeep{uiLib::Keep, uiLib::kResizeLayout, 0};
constexpr ResizeEntry kEdge{uiLib::Parent, uiLib::kResizeLayout, 0};

// Close in the bottom right corner, Properties and Open beside it, Help at
// the bottom left and the list above them.
const uiLib::ResizerRow kLayout[] = {
    uiLib::resizerRow(uiLib::kIdCancel, kNone, kEdge, kKeep, kNone, kEdge, kKeep),
    uiLib::resizerRow(D::kIdProperties, kNone, {uiLib::Beside, uiLib::kIdCancel, uiLib::ResizeGapHalf}, kKeep, kNone,
                      kEdge, kKeep),
    uiLib::resizerRow(D::kIdOpen, kNone, {uiLib::Beside, D::kIdProperties, uiLib::ResizeGapHalf}, kKeep, kNone, kEdge,
                      kKeep),
    uiLib::resizerRow(uiLib::kIdHelpCommand, kEdge, kNone, kKeep, kNone, kEdge, kKeep),
    uiLib::resizerRow(D::kIdLabel, kEdge, kEdge, kNone, kKeep, kNone, kKeep),
    uiLib::resizerRow(D::kIdList, kEdge, kEdge, kNone, kKeep, {uiLib::Beside, uiLib::kIdCancel, 4}, kNone),
    uiLib::resizerEnd(),
};

// Marks the actions made here. Clearing a menu goes by this mark, so the frame's own items survive
// a rebuild.
const char* const kGeneratedAgentItem = "matchingSearchAgentItem";

bool showCounts() { return SearchWindows::options().searchAgents().getShowSearchAgentResultCounts(); }

// Without a channel the matches are counted against id 0.
uint32_t localIdOf(channels::Channel* channel) { return channel ? channel->getLocalChannelId() : 0; }

}  // namespace

MatchingSearchAgents& matchingSearchAgents() {
    static MatchingSearchAgents state;
    return state;
}

// The result list is only touched under the agent's lock, so the pointer must not leave this
// function. With 12 results, 5 of them from the channel, the answer is 5, or 12 with all.
size_t countSearchAgentMatches(const search::SearchAgent& agent, uint32_t localChannelId, bool all) {
    CThreadSafetyExSharedLock guard(&agent.getLock());
    const search::SearchResultList* results = agent.getLastResults();
    if (!results) return 0;
    if (all) return results->getCount();
    size_t count = 0;
    // The result holds its channel id as a signed number, so the argument is converted before the
    // two are compared.
    for (size_t i = 0; i < results->getCount(); ++i)
        if (results->getResult(i).localChannelId == static_cast<int32_t>(localChannelId)) ++count;
    return count;
}

std::vector<search::SearchAgent*> findMatchingSearchAgents(search::SearchManager& manager, uint32_t localChannelId) {
    std::vector<search::SearchAgent*> found;
    // The manager's lock is taken first and each agent's lock inside it. Code that needs both has
    // to keep this order, or two threads could block each other.
    CThreadSafetyExSharedLock guard(&manager.getLock());
    for (search::SearchAgent* agent : manager.getAgents())
        if (countSearchAgentMatches(*agent, localChannelId, false) > 0) found.push_back(agent);
    return found;
}

// The suffix depends on the agent having results at all, not on count: an agent whose results are
// all from other channels shows " (0)", while one without results shows its bare name.
std::string matchingSearchAgentText(const search::SearchAgent& agent, size_t count, bool counts) {
    std::string text = agent.formatName(false, 0);
    bool hasResults = false;
    {
        // The block ends the lock as soon as the flag is read; the text is put together without
        // it.
        CThreadSafetyExSharedLock guard(&agent.getLock());
        hasResults = agent.getLastResults() && agent.getLastResults()->getCount() > 0;
    }
    if (counts && hasResults) text += " (" + std::to_string(count) + ")";
    return text;
}

void clearMatchingSearchAgentsMenu(QMenu* menu) {
    if (!menu) return;
    // actions() returns a copy of the list, so removing from the menu inside the loop does not
    // disturb the iteration.
    for (QAction* a : menu->actions())
        if (a->property(kGeneratedAgentItem).toBool()) {
            menu->removeAction(a);
            // Deletion waits for the event loop, because the action may be the one whose trigger
            // is still being handled.
            a->deleteLater();
        }
}

bool isMatchingSearchAgentMenuEntry(const QAction* action) {
    return action && action->property(kGeneratedAgentItem).toBool();
}

// Fills the shared state before it looks at the popup, so the agents are remembered even when the
// popup or index does not fit. With 12 agents the state keeps 12, the menu lists 10 and the dialog
// shows all 12.
void buildMatchingSearchAgentsMenu(const std::vector<search::SearchAgent*>& agents, channels::Channel* channel,
                                   QMenu* popup, int itemIndex, QWidget* mainFrame) {
    MatchingSearchAgents& state = matchingSearchAgents();
    // Only the list and the counts are emptied. That is enough, since the command handler and the
    // dialog's opener both check the list first.
    if (agents.empty()) {
        // Nothing listed: "More..." has nothing to show either.
        state.agents.clear();
        state.counts.clear();
        return;
    }
    state.agents = agents;
    state.channel = channel;
    state.counts.clear();
    // Read once per build, so that a later click follows the same mode as the counts shown in the
    // menu.
    state.reverseBehaviour = uiLib::getDebugBool("ReverseMatchingSearchAgentsForChannelBehavior", false);
    for (search::SearchAgent* agent : state.agents)
        state.counts[agent] = countSearchAgentMatches(*agent, localIdOf(channel), state.reverseBehaviour);
    // Agents with equal counts keep the order they came in: A, B, C with 2, 5, 2 become B, A, C.
    // Each agent already has its entry in counts, so the look-ups insert nothing while sorting.
    std::stable_sort(
        state.agents.begin(), state.agents.end(),
        [&state](search::SearchAgent* a, search::SearchAgent* b) { return state.counts[a] > state.counts[b]; });
    // The index may be stale or the popup missing; the menu and the dialog's position are then
    // left as they were.
    if (!popup || itemIndex < 0 || itemIndex >= popup->actions().size()) return;
    QAction* item = popup->actions().at(itemIndex);
    QMenu* menu = item->menu();
    if (!menu) {
        menu = new QMenu(item->text(), popup);
        menu->setIcon(item->icon());
        item->setMenu(menu);
    }
    // This must come before the search for "More...": one generated by an earlier build carries
    // the same command and would be taken for the frame's own.
    clearMatchingSearchAgentsMenu(menu);
    // A "More..." the menu has already (the frame's own) stays last.
    QAction* more = nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toUInt() == kMatchingSearchAgentsMore ||
            a->objectName() == QString::number(kMatchingSearchAgentsMore))
            more = a;
    // Inserts before "More...", or at the end when more is null. The lambda copies more as it is
    // at this point, so a "More..." created further down is still appended last.
    auto generated = [menu, more](QAction* a) {
        a->setProperty(kGeneratedAgentItem, true);
        menu->insertAction(more, a);
    };
    const bool counts = showCounts();
    for (size_t n = 0; n < state.agents.size() && n < kMaxMatchingSearchAgentsInMenu; ++n) {
        search::SearchAgent* agent = state.agents[n];
        // The command encodes the place in the sorted list: the third agent gets 33216 + 2 =
        // 33218.
        const uint32_t command = kMatchingSearchAgentFirst + static_cast<uint32_t>(n);
        auto* entry =
            new QAction(QString::fromStdString(matchingSearchAgentText(*agent, state.counts[agent], counts)), menu);
        entry->setData(command);
        // Named by its command as every item of the frame's menus is.
        entry->setObjectName(QString::number(command));
        // Captures the command and not the agent, so the agent is looked up in the state when the
        // entry is triggered.
        QObject::connect(entry, &QAction::triggered, entry, [command] { onMatchingSearchAgentCommand(command); });
        generated(entry);
    }
    auto* separator = new QAction(menu);
    separator->setSeparator(true);
    generated(separator);
    // Only a "More..." made here is connected; one that the menu had already keeps its own
    // handling. The captured mainFrame must outlive the menu.
    if (!more) {
        more = new QAction(QString::fromStdString(istring(20721)), menu);
        more->setData(kMatchingSearchAgentsMore);
        QObject::connect(more, &QAction::triggered, more, [mainFrame] { showMatchingSearchAgentsMiniDlg(mainFrame); });
        generated(more);
    }
    // A popup at (300, 200) on the screen over a frame whose client area starts at (100, 50) gives
    // (200, 150), and (215, 182) with the default offsets. Without a frame the position stays in
    // screen coordinates.
    const QPoint corner = mainFrame ? mainFrame->mapFromGlobal(popup->pos()) : popup->pos();
    state.miniDialogPos = corner + QPoint(uiLib::getDebugInt("MatchingSearchAgentsMiniDlgPosOffsetX", 15),
                                          uiLib::getDebugInt("MatchingSearchAgentsMiniDlgPosOffsetY", 32));
}

void runMatchingSearchAgent(search::SearchAgent* agent, channels::Channel* channel) {
    ISearchQueryHost* host = SearchWindows::queryHost();
    if (!agent || !host) {
        frameSettings::beep();
        return;
    }
    // Asks for the keys held down right now, not those of the last event handled, so Shift counts
    // at the moment the agent is run.
    const bool shift = (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
    const bool reverse = matchingSearchAgents().reverseBehaviour;
    // Off: the channel's matches unless Shift; on: all unless Shift.
    const bool limited = reverse ? shift : !shift;
    // Stays empty when all results are wanted, and also when the results should be limited but
    // there is no channel to limit them to.
    std::optional<int64_t> localChannel;
    if (limited && channel) localChannel = channel->getLocalChannelId();
    runSearchAgentQuery(*host, *agent,
                        SearchWindows::options().search().getDefaultSearchAgentFeedItemDescriptionFormat(),
                        localChannel);
}

void onMatchingSearchAgentCommand(uint32_t id) {
    const MatchingSearchAgents& state = matchingSearchAgents();
    // An id below the first command wraps to a huge index here; the range test below rejects it
    // before the index is used.
    const size_t index = id - kMatchingSearchAgentFirst;
    if (id < kMatchingSearchAgentFirst || index >= kMaxMatchingSearchAgentsInMenu || index >= state.agents.size()) {
        frameSettings::beep();
        return;
    }
    runMatchingSearchAgent(state.agents[index], state.channel);
}

void showMatchingSearchAgentsMiniDlg(QWidget* mainFrame) {
    if (matchingSearchAgents().agents.empty()) {
        frameSettings::beep();
        return;
    }
    // The dialog works on its own copies of the list and counts, and exists only for the duration
    // of popupAt.
    CMatchingSearchAgentsMiniDlg dialog(mainFrame);
    dialog.popupAt(matchingSearchAgents().miniDialogPos);
}

// ---- The panel -----------------------------------------------------------------------

CMatchingSearchAgentsMiniDlg::CMatchingSearchAgentsMiniDlg(QWidget* parent)
    : CMiniDialog(kTemplateId, parent),
      agents_(matchingSearchAgents().agents),
      counts_(matchingSearchAgents().counts),
      channel_(matchingSearchAgents().channel) {
    setResizable(kLayout, nullptr);
}

CMatchingSearchAgentsMiniDlg::~CMatchingSearchAgentsMiniDlg() = default;

// Uses the counts copied when the dialog was made; an agent missing from them counts as 0.
std::string CMatchingSearchAgentsMiniDlg::rowText(search::SearchAgent* agent) const {
    auto it = counts_.find(agent);
    return matchingSearchAgentText(*agent, it == counts_.end() ? 0 : it->second, showCounts());
}

bool CMatchingSearchAgentsMiniDlg::OnInitDialog() {
    // The list takes its place before the base runs: the slide in
    // disables the controls it finds and enables the same ones again.
    if (QWidget* built = GetDlgItem(kIdList)) list_ = replaceControl(built, new QTreeWidget(this));
    CMiniDialog::OnInitDialog();
    if (QWidget* label = GetDlgItem(kIdLabel)) label->setFont(*getBoldFont());
    if (list_) {
        list_->setColumnCount(1);
        list_->setHeaderHidden(true);
        list_->setRootIsDecorated(false);
        list_->installEventFilter(this);
        for (search::SearchAgent* agent : agents_) {
            auto* row = new QTreeWidgetItem(list_);
            const QString text = QString::fromStdString(rowText(agent));
            row->setText(0, text);
            row->setToolTip(0, plainToolTip(text));
            // Stored as void*, so selectedAgent has to cast back to exactly this pointer type.
            row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(agent)));
        }
        // The first row is selected before the signals are connected, which is why updateButtons
        // is called once by hand at the end.
        if (list_->topLevelItemCount() > 0) {
            list_->clearSelection();
            list_->setCurrentItem(list_->topLevelItem(0));
            list_->topLevelItem(0)->setSelected(true);
            list_->scrollToItem(list_->topLevelItem(0));
        }
        QObject::connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
        // Opening ends the dialog, so it is put off until the tree has finished with the double
        // click. The timer is bound to the dialog and lapses if that is destroyed first.
        QObject::connect(list_, &QTreeWidget::itemDoubleClicked, this,
                         [this] { QTimer::singleShot(0, this, [this] { OnCommand(kIdOpen); }); });
    }
    updateButtons();
    return true;
}

// Enter and Space in the list act like Open. Returning true keeps the key from the tree and from
// the base class.
bool CMatchingSearchAgentsMiniDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            QTimer::singleShot(0, this, [this] { OnCommand(kIdOpen); });
            return true;
        }
    }
    return CMiniDialog::eventFilter(watched, event);
}

void CMatchingSearchAgentsMiniDlg::onSize(int cx, int cy) {
    CMiniDialog::onSize(cx, cy);
    // The list does not exist before OnInitDialog. The single column follows the viewport, which
    // leaves out a vertical scroll bar.
    if (list_) list_->setColumnWidth(0, list_->viewport()->width());
}

// A tree widget selects one row at a time by default, so the first selected row is the only one.
search::SearchAgent* CMatchingSearchAgentsMiniDlg::selectedAgent() const {
    if (!list_) return nullptr;
    const QList<QTreeWidgetItem*> rows = list_->selectedItems();
    return rows.isEmpty() ? nullptr
                          : static_cast<search::SearchAgent*>(rows.front()->data(0, Qt::UserRole).value<void*>());
}

void CMatchingSearchAgentsMiniDlg::updateButtons() {
    const bool selected = selectedAgent() != nullptr;
    for (int32_t id : {kIdOpen, kIdProperties})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(selected);
}

bool CMatchingSearchAgentsMiniDlg::OnCommand(int32_t id) {
    switch (id) {
        case kIdOpen:
            onOpen();
            return true;
        case kIdProperties:
            onProperties();
            return true;
        // Ids not handled here, Close and Help among them, are reported as unhandled to the
        // caller.
        default:
            return false;
    }
}

void CMatchingSearchAgentsMiniDlg::onOpen() {
    search::SearchAgent* agent = selectedAgent();
    if (!agent) return;
    // Runs while the dialog is still open and closes it afterwards, even if the run only beeped.
    runMatchingSearchAgent(agent, channel_);
    EndDialog(uiLib::IDCANCEL);
}

void CMatchingSearchAgentsMiniDlg::onProperties() {
    search::SearchAgent* agent = selectedAgent();
    if (!agent) return;
    CSearchAgentDlg dialog(agent, false, std::string(), this);
    // On any other answer the row keeps its text; after OK the name may have changed, so text and
    // tooltip are built again.
    if (dialog.DoModal() != uiLib::IDOK) return;
    // The dialog has applied, re-run and announced the agent.
    if (QTreeWidgetItem* row = list_ ? list_->currentItem() : nullptr) {
        const QString text = QString::fromStdString(rowText(agent));
        row->setText(0, text);
        row->setToolTip(0, plainToolTip(text));
    }
}
