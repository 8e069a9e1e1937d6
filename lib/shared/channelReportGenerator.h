#pragma once
// What every channel report run shares: the report parameters, the choice
// of template, the safe-content HTML stripper, the output path, progress
// reporting and cancellation. The generators of each data source derive
// from it, load their items and call run.
//
// A run renders the whole report first and then puts it in place with a
// rename, so a run that fails leaves the previous output as it was.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "archive/itemMetadataTemplateProcessor.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/path.h"

class CProgress;

namespace platform {
class Event;
}

namespace htmlStripper {
class SmartHtmlStripper;
}

namespace shared {

class ChannelDesktopSettings;
class ChannelFolders;
class ChannelReportConfig;

// Sets cancel to ask the run to stop.
using ChannelReportProgressCallback = void (*)(const CProgress& progress, void* userData, bool& cancel);

// The global options a run reads; the feed engine sets them from its basic
// options.
struct ChannelReportGlobals {
    tools::Path defaultTemplateFilename;
    tools::Path reportTemplatesFolder;  // where "Vediz.template" is
    bool disableWatermarks = false;
    tools::Path watermarkFilename;
    bool allowSvg = false;
    const ChannelFolders* channelFolders = nullptr;
    // The description excerpt's word limits.
    int32_t excerptMinWords = 100;
    int32_t excerptMaxWords = 150;
};
void setChannelReportGlobals(const ChannelReportGlobals& globals);
ChannelReportGlobals getChannelReportGlobals();

class ChannelReportGenerator : public templateProcessor::TemplateProcessor {
public:
    ChannelReportGenerator(const templateProcessor::RepeatBlock* repeatBlocks, ChannelReportConfig& report,
                           const templateProcessor::BuiltinParam* params);
    ~ChannelReportGenerator() override;

    // Loads the items and calls run.
    virtual void generate(platform::Event* stopEvent, ChannelReportProgressCallback callback, void* userData) = 0;
    // Calls the callback; throws Exception 13806 when it asks to cancel.
    virtual void reportProgress(const CProgress& progress);

    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args, tools::TextVal& value) override;

    ChannelReportConfig& report() const { return report_; }
    int64_t reportTime() const { return reportTime_; }
    platform::Event* stopEvent() const { return stopEvent_; }
    // The template the run renders.
    tools::Path templateFile() const;
    // The description format and excerpt word limits that item parameters
    // get.
    archive::ExcerptSettings& descriptionSettings() { return descriptionSettings_; }
    // An item the report emitted: marked viewed after a successful run when
    // the report asks for it.
    void recordItemToMark(ChannelDesktopSettings& channel, uint32_t itemId);

protected:
    // Keeps what progress reports and stop tests need while items load.
    void setRunContext(platform::Event* stopEvent, ChannelReportProgressCallback callback, void* userData) {
        stopEvent_ = stopEvent;
        callback_ = callback;
        userData_ = userData;
    }
    void run(platform::Event* stopEvent, ChannelReportProgressCallback callback, void* userData);

private:
    ChannelReportConfig& report_;
    platform::Event* stopEvent_ = nullptr;
    int64_t reportTime_ = 0;
    ChannelReportProgressCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::unique_ptr<htmlStripper::SmartHtmlStripper> stripper_;
    std::unique_ptr<templateProcessor::ValueStripper> valueStripper_;
    archive::ExcerptSettings descriptionSettings_;
    std::map<ChannelDesktopSettings*, std::set<uint32_t>> itemsToMark_;
};

}  // namespace shared
