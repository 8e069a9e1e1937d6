// libFuzzer entry point for rss::FeedParser: any bytes, with the parse
// settings a channel can have taken from the first byte. Every outcome is
// a feed or an exception; a crash, a sanitizer report, a leak or a hang is
// a finding.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "rss/feedParser.h"

namespace {

const char* const kTypes[] = {"", "RSS", "RDF", "ATOM-1.0", "ATOM-0.3", "REDIRECT", "", ""};
const char* const kEncodings[] = {"", "windows-1251", "KOI8-R", "utf-16"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t settings = data[0];
    const std::string document(reinterpret_cast<const char*>(data + 1), size - 1);

    rss::FeedParser parser;
    parser.feedUrl = net::Url("http://fuzz.example/dir/feed.xml");
    parser.feedTypeOverride = kTypes[settings & 7];
    parser.fixUnescapedAmpersands = (settings & 8) == 0;
    parser.skipLeadingWhiteSpace = (settings & 16) == 0;
    parser.entityDecodePasses = (settings >> 5) & 1;
    parser.encodingOverride = kEncodings[(settings >> 6) & 3];
    try {
        auto feed = parser.parse("http://fuzz.example/dir/feed.xml", document);
        for (archive::Item* item : feed->getItems().items()) (void)item->getUrl().size();
    } catch (const std::exception&) {
        // errors are expected outcomes
    }
    (void)rss::internal::detectFeedType(document.data(), document.size());
    return 0;
}
