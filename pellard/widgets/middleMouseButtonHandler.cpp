/*
 * Turns a middle click into an action: the modifier flags pick an action id from one of the
 * handler's two maps, and the id picks a function from the static table the handler was built
 * with. The bool that comes back says whether the click was taken. Actions that send a command or
 * close a window are queued on the event loop and report true once queued, while the others run at
 * once and pass on their own result. The combo box methods edit the single-click map only, where a
 * missing entry shows as id 0.
 */
#include "pellard/widgets/middleMouseButtonHandler.h"

#include "i18n/stringTable.h"
#include "uiLib/commandRouter.h"
#include "uiLib/istring.h"

#include <QComboBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>

namespace {

constexpr std::array<i18n::StringTableEntry, 7> kStrings{{
    {20888, "Open in new window"},
    {20889, "Open in new tab"},
    {20890, "Open in background tab"},
    {20891, "Send email"},
    {20892, "Mark as read"},
    {20893, "Open channel"},
    {20894, "Hide downloaded file"},
}};
const i18n::StringTableRegistration kRegistration{kStrings};

// The action ids and the strings of their names.
struct ActionName {
    int32_t id, string;
};
// Ids 8 and 9 cross over: 8 is string 20892 (mark as read) and 9 is 20891 (send email), so a name
// cannot be computed from its id by an offset.
constexpr ActionName kNames[] = {{0, 20883}, {1, 20884}, {2, 20885}, {3, 20886}, {4, 20887},  {5, 20888},
                                 {6, 20889}, {7, 20890}, {8, 20892}, {9, 20891}, {10, 20893}, {11, 20894}};

// A WM_COMMAND posted to the window: it runs after the click's handling.
bool postCommand(QWidget* window, uint32_t command) {
    auto* target = dynamic_cast<uiLib::ICommandTarget*>(window);
    if (!window || !target) return false;
    // The window may be destroyed before the timer fires; target points into the same object, so
    // the one QPointer check covers both.
    QPointer<QWidget> alive(window);
    QTimer::singleShot(0, window, [alive, target, command] {
        if (alive) target->onCommand(command);
    });
    return true;
}

IMiddleClickWindow* windowOps(const MiddleClickTarget& t) { return dynamic_cast<IMiddleClickWindow*>(t.window); }

// True means the close is queued, not that the window has closed: close() can still be refused by
// the window.
bool closeWindow(const MiddleClickTarget& t) {
    if (!t.window) return false;
    QPointer<QWidget> alive(t.window);
    QTimer::singleShot(0, t.window, [alive] {
        if (alive) alive->close();
    });
    return true;
}
bool windowProperties(const MiddleClickTarget& t) { return windowOps(t) && windowOps(t)->showProperties(); }
bool windowUpdate(const MiddleClickTarget& t) { return windowOps(t) && windowOps(t)->updateNow(); }
bool windowFeedXml(const MiddleClickTarget& t) { return windowOps(t) && windowOps(t)->showFeedXml(); }

// A null channel or an unset std::function gives false; calling an empty one would throw.
bool channelAction(const std::function<bool(channels::Channel*)>& f, const MiddleClickTarget& t) {
    return t.channel && f && f(t.channel);
}
bool channelProperties(const MiddleClickTarget& t) { return channelAction(middleClickChannelActions().properties, t); }
bool channelFeedXml(const MiddleClickTarget& t) { return channelAction(middleClickChannelActions().showFeedXml, t); }
bool channelUpdate(const MiddleClickTarget& t) { return channelAction(middleClickChannelActions().update, t); }

bool openInNewWindow(const MiddleClickTarget& t) { return postCommand(t.window, 32880); }
bool openInNewTab(const MiddleClickTarget& t) { return postCommand(t.window, 33117); }
bool openInBackgroundTab(const MiddleClickTarget& t) { return postCommand(t.window, 33120); }
bool markAsRead(const MiddleClickTarget& t) { return postCommand(t.window, 32903); }
// The e-mail command belongs to the list's parent (the channel window).
bool sendEmail(const MiddleClickTarget& t) { return t.window && postCommand(t.window->parentWidget(), 33185); }
bool openFilesChannel(const MiddleClickTarget& t) { return postCommand(t.window, 33110); }
bool hideDownloadedFile(const MiddleClickTarget& t) { return postCommand(t.window, 33112); }

using Entry = MiddleMouseButtonHandler::ActionEntry;
// Handlers keep a bare pointer to these tables, so they need static storage and the closing -1
// entry that stops the loops. Row order here is also the order in the combo boxes.
const Entry kMdiTabs[] = {
    {1, closeWindow}, {2, windowProperties}, {4, windowUpdate}, {3, windowFeedXml}, {-1, nullptr}};
const Entry kMyChannels[] = {{2, channelProperties}, {3, channelFeedXml}, {4, channelUpdate}, {-1, nullptr}};
const Entry kItemPane[] = {{5, openInNewWindow}, {6, openInNewTab}, {7, openInBackgroundTab},
                           {8, markAsRead},      {9, sendEmail},    {-1, nullptr}};
const Entry kDownloadedFiles[] = {{10, openFilesChannel}, {11, hideDownloadedFile}, {-1, nullptr}};

}  // namespace

// Read at each click, so functions set later also reach handlers that already exist.
MiddleClickChannelActions& middleClickChannelActions() {
    static MiddleClickChannelActions actions;
    return actions;
}

MiddleMouseButtonHandler::MiddleMouseButtonHandler() = default;

MiddleMouseButtonHandler::MiddleMouseButtonHandler(std::string name, const ActionEntry* actions)
    : name_(std::move(name)), actions_(actions) {}

MiddleMouseButtonHandler MiddleMouseButtonHandler::mdiTabs() { return {"MDI Tabs", kMdiTabs}; }
MiddleMouseButtonHandler MiddleMouseButtonHandler::myChannels() { return {"My Channels", kMyChannels}; }
MiddleMouseButtonHandler MiddleMouseButtonHandler::itemPane() { return {"Item Pane", kItemPane}; }
MiddleMouseButtonHandler MiddleMouseButtonHandler::downloadedFiles() { return {"Downloaded Files", kDownloadedFiles}; }

std::string MiddleMouseButtonHandler::getActionName(int32_t action) {
    for (const ActionName& n : kNames)
        if (n.id == action) return uiLib::internal::istring(n.string);
    return "???";
}

bool MiddleMouseButtonHandler::onClick(int32_t flags, const MiddleClickTarget& target) const {
    return dispatch(click_, flags, target);
}

bool MiddleMouseButtonHandler::onDoubleClick(int32_t flags, const MiddleClickTarget& target) const {
    return dispatch(doubleClick_, flags, target);
}

// The flags must match exactly: Ctrl+Shift is 3 and does not fall back to the entries for 1 or 2.
bool MiddleMouseButtonHandler::dispatch(const Map& map, int32_t flags, const MiddleClickTarget& target) const {
    auto it = map.find(flags);
    return it != map.end() && runAction(it->second, target);
}

bool MiddleMouseButtonHandler::runAction(int32_t action, const MiddleClickTarget& target) const {
    // Comes before the test for 0, so a handler without a table refuses even "No action".
    if (!actions_) return false;
    // "No action" takes the click and does nothing with it.
    if (action == 0) return true;
    for (const ActionEntry* e = actions_; e->id != -1; ++e)
        if (e->id == action) return e->run(target);
    return false;
}

void MiddleMouseButtonHandler::fillComboBox(QComboBox* box, const Map& map, int32_t flags) const {
    if (!box) return;
    box->clear();
    box->addItem(QString::fromStdString(getActionName(0)), 0);
    if (actions_)
        for (const ActionEntry* e = actions_; e->id != -1; ++e)
            box->addItem(QString::fromStdString(getActionName(e->id)), e->id);
    auto it = map.find(flags);
    // With item pane actions and {2: 6} in the map, flags 2 select row 2, after "No action" and id
    // 5. An id outside the table is not found and shows as row 0.
    const int index = box->findData(it == map.end() ? 0 : it->second);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

bool MiddleMouseButtonHandler::readComboBox(QComboBox* box, Map& map, int32_t flags) const {
    const int action = box && box->currentIndex() >= 0 ? box->currentData().toInt() : 0;
    // Choosing id 0 erases the entry, as does a null or empty box; dispatch then finds nothing for
    // these flags and returns false.
    if (action != 0)
        map[flags] = action;
    else
        map.erase(flags);
    return true;
}

void MiddleMouseButtonHandler::fillComboBoxes(QComboBox* plain, QComboBox* ctrl, QComboBox* alt,
                                              QComboBox* shift) const {
    fillComboBox(plain, click_, 0);
    fillComboBox(ctrl, click_, kCtrl);
    fillComboBox(alt, click_, kAlt);
    fillComboBox(shift, click_, kShift);
}

bool MiddleMouseButtonHandler::readComboBoxes(QComboBox* plain, QComboBox* ctrl, QComboBox* alt, QComboBox* shift) {
    // Works on a copy so that click_ changes only when all four reads succeed. Entries under
    // combined flags such as 3 have no box and are carried over.
    Map copy = click_;
    if (!readComboBox(plain, copy, 0) || !readComboBox(ctrl, copy, kCtrl) || !readComboBox(alt, copy, kAlt) ||
        !readComboBox(shift, copy, kShift))
        return false;
    click_ = std::move(copy);
    return true;
}

void MiddleMouseButtonHandler::clearActions() {
    click_.clear();
    doubleClick_.clear();
}

// Replaces both maps without checking ids; one that is not in this handler's table makes runAction
// return false. The stored name is not read, so the handler keeps its own.
void MiddleMouseButtonHandler::setStored(const options::MiddleMouseButtonHandler& stored) {
    click_ = stored.clickActions;
    doubleClick_ = stored.doubleClickActions;
}

options::MiddleMouseButtonHandler MiddleMouseButtonHandler::stored() const {
    options::MiddleMouseButtonHandler s;
    s.name = name_;
    s.clickActions = click_;
    s.doubleClickActions = doubleClick_;
    return s;
}
