#include "pellard/common/downloadChannels.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/shell/uiHandler.h"

namespace {

class EngineChannels : public IDownloadChannels {
public:
    bool ready() override { return feedEngine::FeedEngine::instance().getChannelManager() != nullptr; }
    std::optional<DownloadChannel> find(uint32_t localId) override {
        channels::Channel* channel = lookUp(localId);
        if (!channel) return std::nullopt;
        return DownloadChannel{localId, channel->getDisplayName(0, false, -1).asText(), channel->getChannelGuid()};
    }
    bool openChannel(uint32_t localId, uint32_t itemId) override {
        channels::Channel* channel = lookUp(localId);
        if (!channel) return false;
        return UiHandler::frame().openChannel(channel, false, itemId != 0, itemId);
    }

private:
    static channels::Channel* lookUp(uint32_t localId) {
        channels::ChannelManager* manager = feedEngine::FeedEngine::instance().getChannelManager();
        return manager ? manager->findChannelByLocalChannelId(localId) : nullptr;
    }
};

IDownloadChannels* gCurrent = nullptr;

}  // namespace

IDownloadChannels& IDownloadChannels::current() {
    static EngineChannels engine;
    return gCurrent ? *gCurrent : engine;
}

void IDownloadChannels::setCurrent(IDownloadChannels* channels) { gCurrent = channels; }
