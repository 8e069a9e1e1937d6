#pragma once
// ChannelHooksEditListBox: the list of a channel's hooks on its Advanced
// page. New loads a hook from a "*.hook" file and opens its sheet, Delete
// takes a hook off the list, Up and Down order them, Properties (or a
// double click, or Space) opens the selected hook's sheet. The hooks added
// belong to the list until the page hands the list to the channel;
// Cancel destroys them and leaves the channel's hooks as they were.

#include "channels/channelSettings.h"
#include "pellard/widgets/smallControls.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace channels {
class ChannelHook;
}

class ChannelHooksEditListBox : public CAppEditListBox {
public:
    // The list's buttons and the host's Properties button.
    static constexpr int32_t kNew = 1136, kDelete = 1137, kUp = 1138, kDown = 1140, kProperties = 1535;

    explicit ChannelHooksEditListBox(QWidget* host);
    ~ChannelHooksEditListBox() override;

    // One item per hook (its display name); the index of the hook to
    // find, -1 when not given or not there.
    void fillHookList(const channels::ChannelHookList& hooks, const channels::ChannelHook* find, int* found);
    // Every item's hook in list order; the hooks the list made are handed
    // over with them (ownership moves to the channel's list).
    void collectHooks(channels::ChannelHookList& out);
    // After the channel took the list: the removed hooks went with it.
    void commitRemovals();
    // Cancel: the hooks added are destroyed, both sets emptied.
    void discardChanges();
    void openHookProperties();
    void newHook();
    void deleteHook();
    void moveHook(int delta);

    channels::ChannelHook* hookAt(int row) const;
    size_t addedCount() const { return added_.size(); }
    size_t removedCount() const { return removed_.size(); }
    // The file dialog of New (tests answer it); empty: cancelled.
    static void setHookFileChooser(std::function<std::string(QWidget*)> chooser);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateButtons();
    void postProperties();
    QWidget* host_;
    std::vector<std::unique_ptr<channels::ChannelHook>> added_;
    std::set<channels::ChannelHook*> removed_;
};
