#pragma once
// What the channel organisation dialogs (find, select, favourites,
// filters, clean-up, delete, restore URLs) share: opening a channel's
// window, its property sheet, and its name as the lists show it. The
// window and the sheet are reached through runners, so that a test (or a
// program without the sheet) can stand in for them.

#include <QAbstractItemView>

#include <cstdint>
#include <functional>
#include <string>

class QTreeWidget;
class QWidget;
namespace channels {
class Channel;
}

namespace channel_organisation {

// Opens (or finds) the channel's window; focus asks for its initial
// focus. True when there is a window.
using ChannelOpener = std::function<bool(channels::Channel* channel, bool focus)>;
void setChannelOpener(ChannelOpener opener);
bool openChannelWindow(channels::Channel* channel, bool focus);

// Runs the channel's property sheet modally over parent; true after OK
// (the UI handler has then been told that the configuration changed).
// The sheet installs its runner; until then the request is refused.
using PropertiesRunner = std::function<bool(channels::Channel* channel, QWidget* parent)>;
void setPropertiesRunner(PropertiesRunner runner);
bool runChannelProperties(channels::Channel* channel, QWidget* parent);

// The channel's display name as plain text (the lists' rows).
std::string plainName(const channels::Channel& channel);

// A list control of the dialogs' templates as a one-column list without
// header.
void setUpList(QTreeWidget* list, QAbstractItemView::SelectionMode mode);
// The check state of a dialog's check box (false when it has none).
bool isChecked(const QWidget* dialog, int32_t id);
void setChecked(const QWidget* dialog, int32_t id, bool on);

}  // namespace channel_organisation
