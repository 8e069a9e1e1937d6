/*
 * Lets a channel tree show made-up channels next to the engine's own, and makes the check picture
 * of a row clickable. Channels made here are held by pointer in index_, and the overrides look
 * there first: a temporary channel gets a fixed answer or no action, while others go on to
 * EngineChannelTreeSource. The mouse part is separate, an event filter on the tree's viewport that
 * passes clicks on the box to the tree manager.
 */
#include "pellard/syncDialogs/eSyncChannelTreeSource.h"

#include "channels/channel.h"
#include "channels/channelConfig.h"
#include "channels/rssChannel.h"
#include "misc/threadSafety.h"
#include "net/url.h"
#include "pellard/common/channelsTreeCtrlManager.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "tools/displayNames.h"

#include <QMouseEvent>

// Deletes the temporary channels not yet destroyed one by one, so no tree may use their pointers
// after the source has gone.
ESyncChannelTreeSource::~ESyncChannelTreeSource() {
    for (const channels::Channel* channel : index_) delete channel;
}

channels::Channel* ESyncChannelTreeSource::createTemporaryChannel(const std::string& name, const std::string& feedUrl,
                                                                  const std::string&, const std::string& folderKey) {
    auto channel = std::make_unique<channels::RssChannel>(nullptr);
    channel->getRssConfig().setChannelUrl(net::Url(feedUrl), false);
    channels::ChannelConfig& config = channel->getConfig();
    {
        CThreadSafetyExLock guard(&config.getLock());
        channels::ChannelDisplayInfo info = config.getPreferredDisplayInfo();
        // A channel without a name shows its feed address instead.
        info.displayName = tools::TextVal(name.empty() ? feedUrl : name, tools::textValText);
        config.setPreferredInfo(info);
    }
    channel->getSettings().setChannelFolders({folderKey});
    // Entered in the index while the unique_ptr still owns it, so the channel is freed if the
    // insertion throws.
    index_.insert(channel.get());
    return channel.release();
}

// Deletes only what the index still holds. A pointer it doesn't know, or one already destroyed, is
// ignored without being followed.
void ESyncChannelTreeSource::destroyTemporaryChannel(channels::Channel* channel) {
    if (index_.erase(channel) != 0) delete channel;
}

bool ESyncChannelTreeSource::isTemporary(const channels::Channel* channel) const { return index_.count(channel) != 0; }

std::string ESyncChannelTreeSource::displayName(channels::Channel* channel) {
    if (!isTemporary(channel)) return EngineChannelTreeSource::displayName(channel);
    const channels::ChannelConfig& config = channel->getConfig();
    // The name is read under the config's shared lock and returned as a string of its own.
    CThreadSafetyExSharedLock guard(&config.getLock());
    return config.getPreferredDisplayInfo().displayName.asText();
}

bool ESyncChannelTreeSource::isInErrorMode(channels::Channel* channel) {
    return !isTemporary(channel) && EngineChannelTreeSource::isInErrorMode(channel);
}
bool ESyncChannelTreeSource::hasNewContent(channels::Channel* channel) {
    return !isTemporary(channel) && EngineChannelTreeSource::hasNewContent(channel);
}
void ESyncChannelTreeSource::clearNewContentFlag(channels::Channel* channel) {
    if (!isTemporary(channel)) EngineChannelTreeSource::clearNewContentFlag(channel);
}
int32_t ESyncChannelTreeSource::unviewedCount(channels::Channel* channel) {
    return isTemporary(channel) ? 0 : EngineChannelTreeSource::unviewedCount(channel);
}
void ESyncChannelTreeSource::requestUnviewedCount(channels::Channel* channel) {
    if (!isTemporary(channel)) EngineChannelTreeSource::requestUnviewedCount(channel);
}
void ESyncChannelTreeSource::requestUpdate(channels::Channel* channel) {
    if (!isTemporary(channel)) EngineChannelTreeSource::requestUpdate(channel);
}
// A temporary channel passes whatever the filter says, so filtering can't hide it.
bool ESyncChannelTreeSource::passes(channels::Channel* channel, const shared::ChannelFilter& filter,
                                    bool errorModeChannelsPass) {
    return isTemporary(channel) || EngineChannelTreeSource::passes(channel, filter, errorModeChannelsPass);
}
// Reports success for a temporary channel although nothing is written.
bool ESyncChannelTreeSource::saveChannel(channels::Channel* channel) {
    return isTemporary(channel) || EngineChannelTreeSource::saveChannel(channel);
}

namespace {

class BoxClicks : public QObject {
public:
    BoxClicks(CAppTreeCtrl* tree, ChannelsTreeCtrlManager& manager) : QObject(tree), tree_(tree), manager_(manager) {}

    // Returning false leaves the event to the tree; only a plain left click on a channel's box is
    // taken. Clicks with a modifier key stay with the tree.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || mouse->modifiers() != Qt::NoModifier) return false;
        const QPoint at = mouse->position().toPoint();
        QTreeWidgetItem* item = tree_->itemAt(at);
        if (!manager_.getChannelItemInfo(item)) return false;
        // The picture sits at the left of the row's rectangle, after its
        // indentation; the same width as the tree's real check boxes.
        const QRect row = tree_->visualItemRect(item);
        // The box is 20 pixels wide: for a row starting at x 40, clicks from 40 to 59 count.
        if (at.x() < row.left() || at.x() >= row.left() + 20) return false;
        tree_->setFocus(Qt::MouseFocusReason);
        tree_->setCurrentItem(item);
        // Each click of a double click is a click on the box: the second
        // takes back the first, as two single clicks do.
        manager_.toggleChannelItemChecked(item);
        // Keeps the tree from handling the same click again after the tick has changed.
        return true;
    }

private:
    CAppTreeCtrl* tree_;
    ChannelsTreeCtrlManager& manager_;
};

}  // namespace

// Mouse events of an item view arrive at its viewport, so the filter goes there. The tree owns the
// filter, which keeps a reference to the manager, so the manager must last as long as clicks can
// arrive.
void tickChannelsByTheirBoxes(CAppTreeCtrl* tree, ChannelsTreeCtrlManager& manager) {
    if (tree) tree->viewport()->installEventFilter(new BoxClicks(tree, manager));
}
