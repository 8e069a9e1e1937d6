/*
 * Feeds a template with the channel's name and the fields of feed items held in request sections.
 * nextRepeatItem moves current_, and getParameter reads item values from the section it selects.
 * The request is kept by reference, so it must outlive the processor.
 */
#include "feedItemTemplateProcessor.h"

#include "channels/channelFiles.h"
#include "config/iniFileStore.h"
#include "misc/stringHelpers.h"

namespace tandrel {

std::string requestChannelName(config::Store& request) {
    // A request without a channel file names no channel: the name is
    // empty then.
    const std::string path = request.getString("Config", "ChannelConfigFile", std::string(), true);
    if (path.empty()) return std::string();
    config::IniFileStore channel;
    channel.load(tools::FilePath(path));
    return channels::getDisplayNameFromStore(channel, false);
}

FeedItemTemplateProcessor::FeedItemTemplateProcessor(config::Store& request, std::vector<std::string> itemSections)
    : request_(request), itemSections_(std::move(itemSections)) {
    // The channel file is read once, here, and not again for each use of the name.
    setStringParameter("CHANNEL-NAME", requestChannelName(request_));
}

bool FeedItemTemplateProcessor::getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                                             tools::TextVal& value) {
    // current_ starts at 1, so item names used before any repeat give the first item. With no
    // sections, they go to the base class.
    if (current_ >= 1 && current_ <= itemSections_.size()) {
        const std::string& section = itemSections_[current_ - 1];
        const std::string asked(name);
        const auto is = [&asked](const char* known) { return misc::compareNoCaseStr(asked, known) == 0; };
        if (is("ITEM-URL")) {
            // A missing key gives empty text and still returns true, so the base class is not
            // asked.
            value = tools::TextVal(request_.getString(section, "ItemUrl", std::string()), tools::textValText);
            return true;
        }
        if (is("ITEM-TITLE")) {
            value.load(request_, section, "ItemTitle");
            return true;
        }
        if (is("ITEM-HTML-DESCRIPTION")) {
            value.load(request_, section, "MarkedUpDescription");
            return true;
        }
        if (is("ITEM-DESCRIPTION")) {
            value = tools::TextVal(request_.getString(section, "PlainTextDescription", std::string()),
                                   tools::textValText);
            return true;
        }
    }
    return TemplateProcessor::getParameter(name, args, value);
}

bool FeedItemTemplateProcessor::nextRepeatItem(std::string_view, int index) {
    // Index 0 would pass the size test, so it is refused separately. With three sections, index 3
    // selects itemSections_[2] and index 4 returns false, leaving current_ at 3 for item names
    // that follow the block.
    if (index < 1 || static_cast<size_t>(index) > itemSections_.size()) return false;
    current_ = static_cast<size_t>(index);
    return true;
}

}  // namespace tandrel
