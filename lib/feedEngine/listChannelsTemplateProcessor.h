#pragma once
// The answers of the channel calls: every detail of the selected channels
// (channels/list), their statistics (channels/stats) and errors
// (channels/errors), one status line per opened channel (channels/open)
// and the clean-up candidates (channels/cleanup). The handler holds the
// channel manager's lock (shared) while these render, except for the
// status lines, which keep channels that a deletion only retires.

#include "feedEngine/httpApiTemplateProcessor.h"
#include "feedEngine/launchRequestHandler.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace channels {
class Channel;
}

namespace feedEngine::internal {

// A processor whose parameters describe one current channel.
class ChannelTemplateProcessorBase : public HttpApiTemplateProcessor {
public:
    using HttpApiTemplateProcessor::HttpApiTemplateProcessor;
    channels::Channel* currentChannel() const { return current_; }
    void setCurrentChannel(channels::Channel* channel) { current_ = channel; }

protected:
    channels::Channel* current_ = nullptr;
};

// A channel processor over the channels a request selects.
class SelectedChannelsTemplateProcessor : public ChannelTemplateProcessorBase {
public:
    SelectedChannelsTemplateProcessor(const templateProcessor::RepeatBlock* blocks,
                                      const templateProcessor::BuiltinParam* params, const ChannelSelectionArgs& args);
    const std::vector<channels::Channel*>& channels() const { return channels_; }
    // Item k of "Channels"; the last channel stays current at the end.
    static bool nextChannel(templateProcessor::TemplateProcessor& p, int index);

private:
    std::vector<channels::Channel*> channels_;
};

class ListChannelsTemplateProcessor : public SelectedChannelsTemplateProcessor {
public:
    ListChannelsTemplateProcessor(const ChannelSelectionArgs& args, bool verbose);
    ~ListChannelsTemplateProcessor() override;

    struct ParamRecord {
        std::string name, value, defaultValue;
        bool global = false;
    };
    struct HookRecord {
        std::string instanceId, name, path;
        std::vector<ParamRecord> params;
    };

    WorkingList<std::pair<std::string, std::string>> folders;
    WorkingList<std::string> xsltFiles;
    WorkingList<std::pair<std::string, std::string>> workpads;
    WorkingList<HookRecord> hooks;
    WorkingList<ParamRecord> params;
};

class ChannelStatsTemplateProcessor : public SelectedChannelsTemplateProcessor {
public:
    explicit ChannelStatsTemplateProcessor(const ChannelSelectionArgs& args);
    ~ChannelStatsTemplateProcessor() override;
};

class GetChannelErrorsTemplateProcessor : public SelectedChannelsTemplateProcessor {
public:
    explicit GetChannelErrorsTemplateProcessor(const ChannelSelectionArgs& args);
    ~GetChannelErrorsTemplateProcessor() override;
};

class ChannelsStatusTemplateProcessor : public ChannelTemplateProcessorBase {
public:
    ChannelsStatusTemplateProcessor();
    ~ChannelsStatusTemplateProcessor() override;
    void addChannelStatus(channels::Channel* channel, const std::string& status);

    struct Line {
        channels::Channel* channel;
        uint32_t id;
        std::string status;
    };
    IndexedList<Line> lines;
};

class CleanupChannelCandidatesTemplateProcessor : public ChannelTemplateProcessorBase {
public:
    using ChannelSet = std::set<channels::Channel*>;
    // A null set was not asked for.
    CleanupChannelCandidatesTemplateProcessor(const ChannelSet* dormant, const ChannelSet* expired,
                                              const ChannelSet* errorMode);
    ~CleanupChannelCandidatesTemplateProcessor() override;

    // In id order, so that answers do not depend on addresses.
    std::optional<std::deque<channels::Channel*>> expired, errorMode, dormant;
};

}  // namespace feedEngine::internal
