/*
 * Runs one report from template to finished file. The run picks the template, sets the parameters
 * and the optional HTML stripper, resolves the output path, renders into memory and then replaces
 * the output file. Process-wide defaults come from a locked global that is handed out as a copy.
 * Items recorded during rendering are marked as viewed only once the new file is in place.
 */
#include "shared/channelReportGenerator.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "htmlStripper/smartHtmlStripper.h"
#include "misc/stringHelpers.h"
#include "net/progress.h"
#include "shared/channelDesktopSettings.h"
#include "shared/channelReportConfig.h"
#include "shared/channelReportDestination.h"
#include "shared/exception.h"
#include "shared/istring.h"
#include "templateProcessor/valueFormats.h"
#include "tools/tempFile.h"

namespace shared {

namespace {

std::mutex globalsLock;
// Call only with globalsLock held; the reference must not be kept after the lock is released.
ChannelReportGlobals& globals() {
    static ChannelReportGlobals instance;
    return instance;
}

// Lets the template processor use a SmartHtmlStripper through the ValueStripper interface. It only
// refers to the stripper, which must therefore live longer than the adapter.
class StripperAdapter : public templateProcessor::ValueStripper {
public:
    explicit StripperAdapter(const htmlStripper::SmartHtmlStripper& stripper) : stripper_(stripper) {}
    std::string stripHtml(std::string_view html) const override { return stripper_.stripHtml(html); }

private:
    const htmlStripper::SmartHtmlStripper& stripper_;
};

}  // namespace

void setChannelReportGlobals(const ChannelReportGlobals& value) {
    std::lock_guard<std::mutex> guard(globalsLock);
    globals() = value;
}

// Returns a copy, so a caller works on without the lock and is not affected by a later
// setChannelReportGlobals.
ChannelReportGlobals getChannelReportGlobals() {
    std::lock_guard<std::mutex> guard(globalsLock);
    return globals();
}

ChannelReportGenerator::ChannelReportGenerator(const templateProcessor::RepeatBlock* repeatBlocks,
                                               ChannelReportConfig& report,
                                               const templateProcessor::BuiltinParam* params)
    : TemplateProcessor(repeatBlocks, 0, params), report_(report) {
    // The excerpt limits and description format are fixed at construction; changes to the globals
    // or the report after that do not reach descriptionSettings_.
    const ChannelReportGlobals options = getChannelReportGlobals();
    descriptionSettings_.defaultFormat = report.getFeedItemDescriptionFormat();
    descriptionSettings_.minWords = options.excerptMinWords;
    descriptionSettings_.maxWords = options.excerptMaxWords;
}

// Collects ids per channel object without marking anything yet. The channel's address is the key,
// so the channel has to exist until run has finished.
void ChannelReportGenerator::recordItemToMark(ChannelDesktopSettings& channel, uint32_t itemId) {
    itemsToMark_[&channel].insert(itemId);
}

ChannelReportGenerator::~ChannelReportGenerator() = default;

// Cancelling works by exception: when the callback sets its flag, the throw unwinds the run.
// Without a callback there is neither progress nor a way to cancel here.
void ChannelReportGenerator::reportProgress(const CProgress& progress) {
    if (!callback_) return;
    bool cancel = false;
    callback_(progress, userData_, cancel);
    if (cancel) throw Exception(internal::istring(13806));
}

bool ChannelReportGenerator::getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                                          tools::TextVal& value) {
    const std::string key(name);
    if (misc::compareNoCaseStr(key, "REPORT-NAME") == 0) {
        // Style 0 gives the name exactly as stored, unlike the one-line form used for the output
        // file name.
        value = tools::TextVal(report_.formatName(0, false, 0), tools::textValText);
        return true;
    }
    if (misc::compareNoCaseStr(key, "REPORT-DESCRIPTION") == 0) {
        value = report_.getDescription();
        return true;
    }
    if (misc::compareNoCaseStr(key, "REPORT-TIME") == 0) {
        templateProcessor::ParamArgs timeArgs = args;
        std::string_view format;
        if (!args.getValue("format", &format)) timeArgs.prependText("format=%c");
        // reportTime_ is set by run, so this value is meaningful only from then on.
        value = tools::TextVal(templateProcessor::formatTime(reportTime_, timeArgs), tools::textValText);
        return true;
    }
    return TemplateProcessor::getParameter(name, args, value);
}

// The report's own template wins, then the global default, and last a fixed file name in the
// templates folder.
tools::Path ChannelReportGenerator::templateFile() const {
    if (!report_.getTemplateFilename().str().empty()) return report_.getTemplateFilename();
    const ChannelReportGlobals options = getChannelReportGlobals();
    if (!options.defaultTemplateFilename.str().empty()) return options.defaultTemplateFilename;
    return tools::FilePath(tools::DirPath(options.reportTemplatesFolder), "Vediz.template");
}

void ChannelReportGenerator::run(platform::Event* stopEvent, ChannelReportProgressCallback callback, void* userData) {
    stopEvent_ = stopEvent;
    callback_ = callback;
    userData_ = userData;
    const ChannelReportGlobals options = getChannelReportGlobals();
    const tools::Path templatePath = templateFile();
    if (!options.disableWatermarks) {
        std::string url = options.watermarkFilename.str();
        for (char& c : url)
            if (c == '\\') c = '/';
        setStringParameter("WATERMARK-IMAGE-URL", "file:///" + url);
    }
    // Taken once, so the output file name and REPORT-TIME in the report show the same moment.
    reportTime_ = static_cast<int64_t>(std::time(nullptr));
    for (const auto& [name, value] : report_.getTemplateParams()) setParameter(name, value);
    if (report_.getEnableSafeFeedContent()) {
        stripper_ = std::make_unique<htmlStripper::SmartHtmlStripper>();
        // SVG is let through when either the global option or the report allows it; embedded
        // multimedia depends on the report alone.
        stripper_->applyAdjustmentCommands(report_.getHtmlStripperAdjustmentCmds(),
                                           report_.getAllowEmbeddedMultimedia(),
                                           options.allowSvg || report_.getAllowSvg());
        valueStripper_ = std::make_unique<StripperAdapter>(*stripper_);
        setHtmlStripper(valueStripper_.get());
    }
    // Must come before the last output path is read below, as this call is what sets it.
    resolveChannelReportOutputPath(report_, reportTime_, options.channelFolders);
    reportProgress(CSimpleProgress(internal::istring(13807)));

    // Rendered whole before anything is written, then written beside the
    // output and renamed over it: a failure at any step leaves the previous
    // report in place.
    const tools::FilePath output(report_.getLastOutputPath());
    std::ostringstream text;
    // The format follows the output file's path, not the template's.
    runFile(templatePath, text, tools::outputFormatOfPath(output));
    const std::string staging = output.str() + ".part";
    {
        std::ofstream file(staging, std::ios::binary | std::ios::trunc);
        file << text.str();
        // Closed before the check because closing flushes the remaining data, and a full disk may
        // show up only then.
        file.close();
        if (!file) {
            std::remove(staging.c_str());
            throw Exception("Can't write the report: " + output.str());
        }
    }
    if (std::rename(staging.c_str(), output.str().c_str()) != 0) {
        std::remove(staging.c_str());
        throw Exception("Can't write the report: " + output.str());
    }
    // Comes after the rename, so a run that failed to write leaves the items unmarked.
    if (report_.getAutoMarkFeedItemsAsViewed())
        for (auto& [channel, ids] : itemsToMark_) channel->markFeedItemsAsViewed(ids, true);
    // Undone in reverse order of setup: the base class lets go of the adapter before it is
    // destroyed, and the adapter goes before the stripper it refers to.
    setHtmlStripper(nullptr);
    valueStripper_.reset();
    stripper_.reset();
}

}  // namespace shared
