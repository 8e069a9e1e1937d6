/*
 * Supplies the rows of a hotkey table dialog from the favourite channels and writes the edited
 * rows back. Rows carry small integer ids, which idOf() hands out and channelOf() turns back into
 * channels through channels_. Favourites and hotkeys are two lists matched by position, so they
 * must be read and rebuilt in step. Saving needs the order beginSave(), saveItem() for each row,
 * endSave(): the first empties both lists in memory, the second appends, and the last writes them
 * out.
 */
#include "pellard/channelTree/organizeChannelFavoritesDlg.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/selectChannelsDlg.h"
#include "pellard/common/channelOrganisation.h"
#include "pellard/widgets/appTasksPane.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"

#include <algorithm>

using uiLib::internal::istring;

namespace {

// Empty by default; newItem() then shows the channel selection dialog instead.
COrganizeChannelFavoritesDlg::ChannelChooser& chooser() {
    static COrganizeChannelFavoritesDlg::ChannelChooser value;
    return value;
}

WindowPlacementRecord& placement() {
    static WindowPlacementRecord record;
    return record;
}

options::GlobalOptions::ChannelFavorites& favorites() { return options::GlobalOptions::instance().channelFavorites(); }

}  // namespace

void COrganizeChannelFavoritesDlg::setChannelChooser(ChannelChooser value) { chooser() = std::move(value); }

// The base class is built before channels_ exists, so its arguments come from free functions and
// not from members.
COrganizeChannelFavoritesDlg::COrganizeChannelFavoritesDlg(QWidget* parent)
    : CHotkeyTableDlg(646, istring(20903), istring(20904), istring(21056), false, &favorites().getHotkeyTable(), 0,
                      placement(), parent) {}

// An id is the position in channels_ plus 1. The first channel gets 1, the second 2, and asking
// for the first again gives 1. Entries are never removed or reordered here, since that would make
// ids already held by rows point to other channels.
int32_t COrganizeChannelFavoritesDlg::idOf(channels::Channel* channel) {
    auto it = std::find(channels_.begin(), channels_.end(), channel);
    if (it != channels_.end()) return static_cast<int32_t>(it - channels_.begin()) + 1;
    channels_.push_back(channel);
    return static_cast<int32_t>(channels_.size());
}

channels::Channel* COrganizeChannelFavoritesDlg::channelOf(int32_t id) const {
    // An id outside the range, including 0, gives null and not an out-of-range access.
    return id >= 1 && static_cast<size_t>(id) <= channels_.size() ? channels_[static_cast<size_t>(id - 1)] : nullptr;
}

bool COrganizeChannelFavoritesDlg::getItem(int index, HotkeyTableRow& row, bool& select, bool& noMore) {
    (void)select;
    const std::vector<std::string> guids = favorites().getFavorites();
    if (index < 0 || static_cast<size_t>(index) >= guids.size()) {
        // Tells the end of the list apart from a favourite that is merely skipped: both return
        // false, but only the end sets noMore.
        noMore = true;
        return false;
    }
    channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
    channels::Channel* channel = manager ? manager->findChannelByGuid(guids[static_cast<size_t>(index)]) : nullptr;
    // A favourite whose channel has gone is left out, and so dropped at
    // the next save.
    if (!channel) return false;
    row.id = idOf(channel);
    win32tools::HotkeyTable& hotkeys = favorites().getHotkeyTable();
    // The index is that of the favourite, not of the visible row, so hotkeys stay with their
    // channels when a favourite before them is skipped. A table shorter than the favourites gives
    // an empty hotkey for the rest.
    row.hotkey = static_cast<size_t>(index) < hotkeys.size() ? hotkeys.getEntry(static_cast<size_t>(index))
                                                             : win32tools::Hotkey();
    return true;
}

std::string COrganizeChannelFavoritesDlg::getItemCaption(int32_t id) {
    channels::Channel* channel = channelOf(id);
    return channel ? channel_organisation::plainName(*channel) : std::string();
}

// Both lists are emptied together so that saveItem() can rebuild them in the order of the rows.
// This changes only memory; endSave() does the writing.
bool COrganizeChannelFavoritesDlg::beginSave() {
    for (const std::string& guid : favorites().getFavorites()) favorites().removeFavorite(guid);
    favorites().getHotkeyTable().clear();
    return true;
}

void COrganizeChannelFavoritesDlg::saveItem(int32_t id, const win32tools::Hotkey& hotkey) {
    channels::Channel* channel = channelOf(id);
    if (!channel) return;
    const size_t before = favorites().count();
    favorites().addFavorite(channel->getChannelGuid());
    // An unchanged count means that nothing was added, for instance because the channel is already
    // a favourite. The last hotkey then belongs to another channel and must not be overwritten.
    if (favorites().count() == before) return;
    win32tools::HotkeyTable& hotkeys = favorites().getHotkeyTable();
    // The last entry belongs to the new favourite only if the table is as long as the list. With
    // three favourites and three entries, entry 2 is set; with two entries, the hotkey is not
    // stored.
    if (hotkeys.size() == favorites().count()) hotkeys.entryAt(hotkeys.size() - 1) = hotkey;
}

bool COrganizeChannelFavoritesDlg::endSave() {
    try {
        favorites().save(true);
    } catch (const std::exception& e) {
        // A failed write is reported but does not stop the method: the favourites in memory have
        // changed already, so the tasks pane is still rebuilt from them.
        uiLib::appMessageBox(istring(20334).format(std::string(e.what())), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
    if (CAppTasksPane* tasks = CAppTasksPane::instance()) tasks->rebuildChannelFavoritesGroup();
    return true;
}

bool COrganizeChannelFavoritesDlg::openItem(int32_t id) {
    channels::Channel* channel = channelOf(id);
    if (!channel) {
        frameSettings::beep();
        return false;
    }
    if (!channel_organisation::openChannelWindow(channel, true)) {
        frameSettings::beep();
        return false;
    }
    return true;
}

void COrganizeChannelFavoritesDlg::editItem(int32_t id, bool& changed) {
    changed = false;
    channel_organisation::runChannelProperties(channelOf(id), this);
}

bool COrganizeChannelFavoritesDlg::newItem(HotkeyTableRow& row) {
    channels::Channel* channel = nullptr;
    if (chooser()) {
        channel = chooser()(this);
    } else {
        CSelectChannelsDlg select(istring(20905), istring(20906), this);
        // Only the first of the chosen channels is used, since a call fills one row.
        if (select.DoModal() == uiLib::IDOK && !select.chosen().empty()) channel = *select.chosen().begin();
    }
    if (!channel) return false;
    // The channel gets an id but is not yet a favourite; that happens when saveItem() is called
    // for the row. If it was listed before, it gets the same id again.
    row.id = idOf(channel);
    row.hotkey = win32tools::Hotkey();
    return true;
}
