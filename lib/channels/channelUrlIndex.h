#pragma once
// Feed URL -> the channels that have it, for recognising channels the user
// already has (the e-sync import). URLs are normalised ("\" to "/", blanks
// around trimmed) and then compared exactly.

#include <map>
#include <set>
#include <string>

namespace channels {

class Channel;
class ChannelManager;

class ChannelUrlIndex {
public:
    static std::string normalise(const std::string& url);
    void build(ChannelManager& manager);
    // Replaces out's contents when found; otherwise out is left alone.
    bool findChannels(const std::string& url, std::set<Channel*>& out) const;
    size_t size() const { return index_.size(); }

private:
    std::map<std::string, std::set<Channel*>> index_;
};

}  // namespace channels
