#pragma once
// The channel trees of the e-sync dialogs: the engine's channels and
// folders, and for the import page the channels of a loaded store, made as
// temporary channels that no channel manager knows and that are never
// counted, updated or saved.

#include "pellard/common/engineChannelTreeSource.h"

#include <set>

class CAppTreeCtrl;
class ChannelsTreeCtrlManager;

class ESyncChannelTreeSource : public EngineChannelTreeSource {
public:
    ~ESyncChannelTreeSource() override;

    channels::Channel* createTemporaryChannel(const std::string& name, const std::string& feedUrl,
                                              const std::string& homeUrl, const std::string& folderKey) override;
    void destroyTemporaryChannel(channels::Channel* channel) override;
    bool isTemporary(const channels::Channel* channel) const;

    std::string displayName(channels::Channel* channel) override;
    bool isInErrorMode(channels::Channel* channel) override;
    bool hasNewContent(channels::Channel* channel) override;
    void clearNewContentFlag(channels::Channel* channel) override;
    int32_t unviewedCount(channels::Channel* channel) override;
    void requestUnviewedCount(channels::Channel* channel) override;
    void requestUpdate(channels::Channel* channel) override;
    bool passes(channels::Channel* channel, const shared::ChannelFilter& filter, bool errorModeChannelsPass) override;
    bool saveChannel(channels::Channel* channel) override;

private:
    // Owned: deleted by destroyTemporaryChannel or with the source.
    std::set<const channels::Channel*> index_;
};

// A click on a channel row's box (its check picture, at the row's left)
// ticks or unticks the row through the manager, in either mouse mode, and
// selects it; the rest of the row keeps the tree's own clicks.
void tickChannelsByTheirBoxes(CAppTreeCtrl* tree, ChannelsTreeCtrlManager& manager);
