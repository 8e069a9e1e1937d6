#pragma once
// HTML pieces of the channel summary page: the related links block of an
// item, the local URL that opens a downloaded enclosure, and the image URLs
// of descriptions replaced by those the channel supplies (offline copies).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/link.h"
#include "tools/path.h"
#include "tools/textVal.h"

namespace archive {
class Item;
}

namespace rss {

// Item id (0: the channel) to a map from image URL to its replacement.
using ReplacementImageUrls = std::map<uint32_t, std::map<std::string, std::string>>;

struct ImageTagPosition {
    int32_t tagStart = 0;
    int32_t tagLength = 0;
    int32_t srcStart = 0;
    int32_t srcLength = 0;
    int32_t widthStart = 0;
    int32_t widthLength = 0;
    int32_t heightStart = 0;
    int32_t heightLength = 0;
};

// The downloaded file of a URL: false when there is none. The download
// manager installs it; without one, no link counts as downloaded.
using DownloadedFileFinder = std::function<bool(const std::string& url, tools::FilePath& path, uint32_t& downloadId)>;
void setDownloadedFileFinder(DownloadedFileFinder finder);
// The local HTTP interface's base URL (ending in '/') and its API token,
// asked for at each use; the local port listener installs them.
void setLocalInterfaceAccess(std::function<std::string()> baseUrl, std::function<std::string()> token);

std::string makeEnclosureOpenUrl(uint32_t downloadId, const std::string& enclosureUrl);
std::string formatRelatedLink(const std::string& downloadedFileImageUrl, const archive::Link& link);
bool isHiddenRelatedLink(const archive::Item& item, const archive::Link& link);
// The related links block: empty, one link, or a list.
std::string formatRelatedLinks(archive::Item& item, bool dedupe, const std::string& downloadedFileImageUrl);

void findImageTags(const std::string& text, std::vector<ImageTagPosition>& out);
void replaceImageUrls(uint32_t itemId, tools::TextVal& value, const ReplacementImageUrls& map);

}  // namespace rss
