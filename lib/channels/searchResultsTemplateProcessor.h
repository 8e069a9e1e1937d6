#pragma once
// Renders search results through a template: the feed of a search channel
// and the search result pages of the local HTTP interface. Items are
// loaded from the archive one by one as the "SearchResults" block walks
// the results; "ITEM-" tokens are unset outside it.

#include "archive/item.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "archive/metadataCursor.h"
#include "search/query.h"
#include "search/searchResult.h"
#include "templateProcessor/templateProcessor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace archive {
class DatabaseConn;
}

namespace channels {

class Channel;
class ChannelManager;
class SearchChannel;

namespace internal {

// What the results of one channel share while a template renders.
struct SearchResultChannelInfo {
    archive::ChannelDisplayInfo display;
    std::unique_ptr<archive::MetadataGroup> header;
    std::unique_ptr<archive::MetadataCursor> cursor;
    std::string feedUrl;
};

}  // namespace internal

// A description format and the excerpt word limits (-1: none).
struct SearchDescriptionFormat {
    int32_t format = archive::kDescriptionFull;
    int32_t minWords = -1;
    int32_t maxWords = -1;
};

class SearchResultsTemplateProcessor : public templateProcessor::TemplateProcessor {
public:
    // restrictedTo: the local channel id the search was restricted to, or
    // null. Query, results, finder and database stay the caller's.
    SearchResultsTemplateProcessor(const search::Query& query, const search::SearchResultList& results,
                                   int32_t searchImpl, const uint32_t* restrictedTo, int32_t pageSize,
                                   ChannelManager* finder, archive::DatabaseConn* db);
    ~SearchResultsTemplateProcessor() override;

    void setSearchChannel(SearchChannel* channel);
    // Highlights of the rows rendered, made for this page where the list
    // holds none; the caller's, and they must outlive the rendering.
    void setPageHighlights(const search::HighlightedFields* highlights) { pageHighlights_ = highlights; }
    void setDescriptionFormat(const SearchDescriptionFormat& format);
    // Renders results first+1 to first+maxCount (maxCount below 1: all).
    void setPaging(uint32_t firstIndex, int32_t maxCount);
    void setRemoteClient(bool remote);
    static void setApiToken(const std::string& token);
    static std::string getApiToken();

    // A feed by default; result pages of the local HTTP interface ask for
    // their own kind.
    void render(const tools::Path& templatePath, std::ostream& out,
                templateProcessor::OutputKind kind = tools::OutputFormat::xml());

    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args, tools::TextVal& value) override;
    bool nextRepeatItem(std::string_view blockName, int index) override;
    // In XML output "]]>" never stands in text as it is (the entity
    // encoding leaves ">" alone, and the sequence is not well-formed there).
    void substituteParameter(templateProcessor::OutputStream& out, const tools::TextVal& value,
                             const templateProcessor::ParamArgs& args) override;
    void resetItem();

    // "ITEM-SCORE": raw, or the score in percent (at most 100).
    static std::string formatScore(float score, bool raw);

private:
    static bool searchResults(templateProcessor::TemplateProcessor& p, int index);
    static bool channelMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                tools::TextVal& value);
    static bool itemMetadata(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                             tools::TextVal& value);
    static bool itemMetadataDump(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                 tools::TextVal& value);
    static bool itemId(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                       tools::TextVal& value);
    static bool searchChannelItemId(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                                    tools::TextVal& value);
    static bool itemScore(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                          tools::TextVal& value);
    static bool isLocalClient(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                              tools::TextVal& value);
    static bool isRemoteClient(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                               tools::TextVal& value);
    static bool openChannelUrl(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                               tools::TextVal& value);
    static bool openItemUrl(templateProcessor::TemplateProcessor& p, const templateProcessor::ParamArgs& args,
                            tools::TextVal& value);
    internal::SearchResultChannelInfo& channelInfo(Channel* channel);
    // Loads the items of the rows from index on, as many as a batch.
    void loadFrom(size_t index);
    // Whether the page shows the index's highlights in place of the items'
    // texts, so that their rows are read without their parts.
    bool showsHighlights() const;
    // The parts of an item read without them, before a value that needs
    // them.
    void loadParts();

    static const templateProcessor::RepeatBlock repeatBlocks_[];
    static const templateProcessor::BuiltinParam params_[];

    const search::Query& query_;
    const search::SearchResultList& results_;
    const search::HighlightedFields* pageHighlights_ = nullptr;
    int32_t searchImpl_;
    ChannelManager* finder_;
    archive::DatabaseConn* db_;
    SearchChannel* searchChannel_ = nullptr;
    std::unique_ptr<archive::MetadataGroup> searchChannelHeader_;
    std::unique_ptr<archive::MetadataCursor> searchChannelCursor_;
    SearchDescriptionFormat format_;
    bool remoteClient_ = false;
    uint32_t firstIndex_ = 0;
    int32_t maxCount_ = -1;
    uint32_t rendered_ = 0;
    // The batch of items loaded for the rows rendered next (each taken out
    // when rendered), and their parents.
    std::map<uint32_t, std::unique_ptr<archive::Item>> loaded_;
    std::map<uint32_t, uint32_t> parents_;
    bool batchWithoutParts_ = false;
    std::unique_ptr<archive::Item> item_;
    bool itemWithoutParts_ = false;
    float score_ = -1.0f;
    std::unique_ptr<archive::MetadataCursor> itemCursor_;
    Channel* itemChannel_ = nullptr;
    std::map<Channel*, internal::SearchResultChannelInfo> channelInfo_;
};

}  // namespace channels
