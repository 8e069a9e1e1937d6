#include "channels/searchChannel.h"

namespace channels {

SearchChannel::SearchChannel(ChannelManager* manager) : Channel(manager), config_(this) {}
SearchChannel::~SearchChannel() = default;

}  // namespace channels
