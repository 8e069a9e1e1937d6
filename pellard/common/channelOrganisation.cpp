/*
 * Gives the channel windows shared helpers for opening a channel, running its property sheet and
 * handling simple controls. Opening and the property sheet go through replaceable functions kept
 * in static storage; when none is set, opening falls back to the main frame, while the property
 * sheet cannot run.
 */
#include "pellard/common/channelOrganisation.h"

#include "channels/channel.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "tools/displayNames.h"
#include "xlog/messageLog.h"

#include <QAbstractButton>
#include <QTreeWidget>

namespace channel_organisation {

namespace {

ChannelOpener& opener() {
    static ChannelOpener value;
    return value;
}

PropertiesRunner& propertiesRunner() {
    static PropertiesRunner value;
    return value;
}

}  // namespace

void setChannelOpener(ChannelOpener value) { opener() = std::move(value); }

bool openChannelWindow(channels::Channel* channel, bool focus) {
    if (!channel) return false;
    // An installed opener takes precedence, and the main frame is then not touched.
    if (opener()) return opener()(channel, focus);
    return UiHandler::frame().openChannel(channel, focus, false, 0);
}

void setPropertiesRunner(PropertiesRunner value) { propertiesRunner() = std::move(value); }

bool runChannelProperties(channels::Channel* channel, QWidget* parent) {
    if (!channel) return false;
    if (!propertiesRunner()) {
        // Only a program without its main window has no sheet to open.
        XLOG_ALWAYS() << "No main window to open the channel property sheet over." << std::endl;
        frameSettings::beep();
        return false;
    }
    // The change event is sent only after the runner returned true, so listeners hear nothing when
    // it returns false. Without a current UiHandler the event is skipped but the result is still
    // true.
    if (!propertiesRunner()(channel, parent)) return false;
    if (UiHandler::hasCurrent()) UiHandler::getCurrent()->fireChannelConfigChanged(channel);
    return true;
}

std::string plainName(const channels::Channel& channel) {
    return channel.getDisplayName(tools::DisplayNameMode::shortened, false, -1).asText();
}

// Makes a tree widget look like a flat list: one column, no header and no expand marks.
void setUpList(QTreeWidget* list, QAbstractItemView::SelectionMode mode) {
    if (!list) return;
    list->setColumnCount(1);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setSelectionMode(mode);
}

// A missing control, or one that is no button, counts as not checked.
bool isChecked(const QWidget* dialog, int32_t id) {
    auto* box = qobject_cast<QAbstractButton*>(getDlgItem(dialog, id));
    return box && box->isChecked();
}

void setChecked(const QWidget* dialog, int32_t id, bool on) {
    if (auto* box = qobject_cast<QAbstractButton*>(getDlgItem(dialog, id))) box->setChecked(on);
}

}  // namespace channel_organisation
