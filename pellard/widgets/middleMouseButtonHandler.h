#pragma once
// MiddleMouseButtonHandler: what a middle click (and a middle double click)
// does in one place of the interface, separately for a plain click and for
// Ctrl-, Alt- and Shift-clicks: a name, the table of actions allowed there
// and two maps from modifier flags (Shift 1, Ctrl 2, Alt 4) to an action.
// The four places: the MDI tab strip, My Channels, the item panes and the
// downloaded files tree. The maps are kept and stored by the mouse options
// (options::MiddleMouseButtonHandler is their stored form); the windows
// ask the handler with their modifiers and their target and treat the
// click as consumed when it says so.

#include "options/globalOptions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QComboBox;
class QWidget;
namespace channels {
class Channel;
}

// What a click acts on: the window (the MDI child of the tab, the item
// list, the downloaded files tree) or the selected channel.
struct MiddleClickTarget {
    QWidget* window = nullptr;
    channels::Channel* channel = nullptr;
};

// The operations of the windows in the MDI area that a middle click on
// their tab reaches; a window without them reports not done.
class IMiddleClickWindow {
public:
    virtual ~IMiddleClickWindow() = default;
    virtual bool showProperties() = 0;
    virtual bool updateNow() = 0;
    virtual bool showFeedXml() = 0;
};

// The channel operations of My Channels, set by the program; unset: not
// done.
struct MiddleClickChannelActions {
    std::function<bool(channels::Channel*)> properties, showFeedXml, update;
};
MiddleClickChannelActions& middleClickChannelActions();

class MiddleMouseButtonHandler {
public:
    static constexpr int32_t kShift = 1, kCtrl = 2, kAlt = 4;
    struct ActionEntry {
        int32_t id;  // -1 ends a table
        bool (*run)(const MiddleClickTarget& target);
    };
    using Map = std::map<int32_t, int32_t>;

    // Name "???", no actions: consumes nothing.
    MiddleMouseButtonHandler();
    MiddleMouseButtonHandler(std::string name, const ActionEntry* actions);
    virtual ~MiddleMouseButtonHandler() = default;
    MiddleMouseButtonHandler(const MiddleMouseButtonHandler&) = default;
    MiddleMouseButtonHandler& operator=(const MiddleMouseButtonHandler&) = default;

    // The four handlers with their tables (maps empty).
    static MiddleMouseButtonHandler mdiTabs();
    static MiddleMouseButtonHandler myChannels();
    static MiddleMouseButtonHandler itemPane();
    static MiddleMouseButtonHandler downloadedFiles();

    virtual bool onClick(int32_t flags, const MiddleClickTarget& target) const;
    virtual bool onDoubleClick(int32_t flags, const MiddleClickTarget& target) const;
    // The options page's four boxes: plain, Ctrl, Alt, Shift.
    virtual void fillComboBoxes(QComboBox* plain, QComboBox* ctrl, QComboBox* alt, QComboBox* shift) const;
    virtual bool readComboBoxes(QComboBox* plain, QComboBox* ctrl, QComboBox* alt, QComboBox* shift);
    virtual bool runAction(int32_t action, const MiddleClickTarget& target) const;
    virtual bool dispatch(const Map& map, int32_t flags, const MiddleClickTarget& target) const;
    virtual void fillComboBox(QComboBox* box, const Map& map, int32_t flags) const;
    virtual bool readComboBox(QComboBox* box, Map& map, int32_t flags) const;

    void clearActions();
    static std::string getActionName(int32_t action);

    // The maps from and to the form the mouse options store.
    void setStored(const options::MiddleMouseButtonHandler& stored);
    options::MiddleMouseButtonHandler stored() const;

    const std::string& name() const { return name_; }
    Map& clickMap() { return click_; }
    Map& doubleClickMap() { return doubleClick_; }

private:
    std::string name_ = "???";
    const ActionEntry* actions_ = nullptr;
    Map click_, doubleClick_;
};
