#pragma once
// COrganizeChannelFavoritesDlg: the channel favourites in their order with
// their hotkeys (the hotkey table dialog over the favourites list). OK
// opens the selected channel's window until something changed, then saves
// the list in its new order.

#include "pellard/dialogs/hotkeyTableDlg.h"

#include <vector>

namespace channels {
class Channel;
}

class COrganizeChannelFavoritesDlg : public CHotkeyTableDlg {
public:
    explicit COrganizeChannelFavoritesDlg(QWidget* parent);

    // What "Add new" asks with; the select-channels dialog unless a test
    // puts its own (null restores it). Null: nothing chosen.
    using ChannelChooser = std::function<channels::Channel*(QWidget* parent)>;
    static void setChannelChooser(ChannelChooser chooser);

protected:
    bool getItem(int index, HotkeyTableRow& row, bool& select, bool& noMore) override;
    std::string getItemCaption(int32_t id) override;
    bool beginSave() override;
    void saveItem(int32_t id, const win32tools::Hotkey& hotkey) override;
    bool endSave() override;
    bool openItem(int32_t id) override;
    void editItem(int32_t id, bool& changed) override;
    bool newItem(HotkeyTableRow& row) override;
    bool canCopyItem() override { return false; }

private:
    int32_t idOf(channels::Channel* channel);
    channels::Channel* channelOf(int32_t id) const;

    // The row ids are places in this list, one per channel.
    std::vector<channels::Channel*> channels_;
};
