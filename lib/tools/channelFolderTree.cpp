#include "tools/channelFolderTree.h"

#include <ostream>

#include "misc/stringHelpers.h"
#include "tools/guid.h"

namespace tools {

// Every member of the folder tree types is built here once, so that a
// fault in a rarely used member shows in this module's build.
template class TTreeNode<ChannelFolderInfo>;
template class TTreeNodeIterator<ChannelFolderInfo>;
template class TTreeNodeIndex<ChannelFolderInfo, ChannelFolderInfo>;

std::ostream& operator<<(std::ostream& out, const ChannelFolderInfo& info) {
    return out << '[' << info.first << ':' << info.second << ']';
}

std::string formatStringPair(const std::pair<std::string, std::string>& pair) {
    std::string text;
    text.reserve(pair.first.size() + 1 + pair.second.size());
    text += pair.first;
    text += ':';
    text += pair.second;
    return text;
}

std::pair<std::string, std::string> parseStringPair(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {std::string(text), std::string(text)};
    std::string first(misc::trimmedRef(text.substr(0, colon)));
    std::string second(misc::trimmedRef(text.substr(colon + 1)));
    if (first.empty()) first = createGuid();
    if (second.empty()) second = first;
    return {std::move(first), std::move(second)};
}

}  // namespace tools
