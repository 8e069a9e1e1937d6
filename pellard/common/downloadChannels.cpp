#include "pellard/common/downloadChannels.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "pellard/shell/uiHandler.h"

#include <algorithm>
#include <cctype>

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

int downloadKindIconIndex(const std::string& nameOrUrl) {
    std::string text = nameOrUrl.substr(0, nameOrUrl.find_first_of("?#"));
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text.rfind("audio/", 0) == 0) return 4;
    if (text.rfind("video/", 0) == 0) return 5;
    const size_t slash = text.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    if (ext == ".mp3" || ext == ".wma") return 4;
    if (ext == ".mpg" || ext == ".mpeg" || ext == ".avi" || ext == ".wmv") return 5;
    return 3;
}
