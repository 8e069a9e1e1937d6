#pragma once
// The template language over the new items of one request file: each item
// is a section of the request ("NewFeedItem" for a single item,
// "NewFeedItem-1", "NewFeedItem-2", ... for a consolidated update), and
// every REPEAT block runs once per item, whatever its name.

#include "templateProcessor/templateProcessor.h"

#include <string>
#include <vector>

namespace config {
class Store;
}

namespace tandrel {

class FeedItemTemplateProcessor : public templateProcessor::TemplateProcessor {
public:
    // Sets CHANNEL-NAME to the display name of the request's channel file.
    FeedItemTemplateProcessor(config::Store& request, std::vector<std::string> itemSections);

    // ITEM-URL, ITEM-TITLE, ITEM-HTML-DESCRIPTION and ITEM-DESCRIPTION of
    // the current item; every other name goes to the base class.
    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                      tools::TextVal& value) override;
    // Makes item index (1-based) current; false past the last item.
    bool nextRepeatItem(std::string_view blockName, int index) override;

private:
    config::Store& request_;
    std::vector<std::string> itemSections_;
    size_t current_ = 1;
};

// The display name of the channel whose file the request names.
std::string requestChannelName(config::Store& request);

}  // namespace tandrel
