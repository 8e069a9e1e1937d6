/*
 * Works out the path a report run writes to. A configured output name is expanded as a template,
 * with most values set up front and the time and folder names computed on request. A report
 * without an output name gets a temporary file from a process-wide table keyed by GUID. Either way
 * the result is stored in the report as its last output path, which the caller reads afterwards.
 */
#include "shared/channelReportDestination.h"

#include <ctime>
#include <map>
#include <memory>
#include <shared_mutex>

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfig.h"
#include "templateProcessor/valueFormats.h"
#include "tools/channelFolderTree.h"
#include "tools/tempFile.h"

namespace shared {

namespace {

// Ordering without regard to case makes GUIDs that differ only in case share one temporary file.
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return misc::compareNoCaseStr(a, b) < 0; }
};

struct TempOutputs {
    std::shared_mutex lock;
    std::map<std::string, std::unique_ptr<tools::TTempFile<std::ofstream>>, NoCaseLess> files;
};

// Created on first use; the language guarantees that concurrent first calls build it only once.
// The lock inside still has to be taken before files is touched.
TempOutputs& tempOutputs() {
    static TempOutputs instance;
    return instance;
}

}  // namespace

// Keeps a reference to the report and the plain folders pointer, so both must outlive the
// processor.
ChannelReportDestinationTemplateProcessor::ChannelReportDestinationTemplateProcessor(const ChannelReportConfig& report,
                                                                                     int64_t reportTime,
                                                                                     const ChannelFolders* folders,
                                                                                     const std::string& workpadName)
    : StrftimeTemplateProcessor(reportTime, 0),
      report_(report),
      reportTime_(reportTime == 0 ? static_cast<int64_t>(std::time(nullptr)) : reportTime),
      folders_(folders) {
    // Style 2 puts the name on one line, as it may become part of a file name.
    setParameter("REPORT-NAME", tools::TextVal(report.formatName(2, false, 0), tools::textValUnknown));
    setParameter("REPORT-DESCRIPTION", report.getDescription());
    setParameter("CHANNEL-FILTER-NAME", tools::TextVal(report.getChannelFilterName(), tools::textValUnknown));
    setParameter("TEMPLATE-FILENAME", tools::TextVal(report.getTemplateFilename().str(), tools::textValUnknown));
    setParameter("WORKPAD-NAME", tools::TextVal(workpadName, tools::textValUnknown));
    for (const auto& [name, value] : report.getTemplateParams()) setParameter(name, value);
}

ChannelReportDestinationTemplateProcessor::~ChannelReportDestinationTemplateProcessor() = default;

bool ChannelReportDestinationTemplateProcessor::getParameter(std::string_view name,
                                                             const templateProcessor::ParamArgs& args,
                                                             tools::TextVal& value) {
    const std::string upper(name);
    if (misc::compareNoCaseStr(upper, "REPORT-TIME") == 0) {
        templateProcessor::ParamArgs timeArgs = args;
        std::string_view format;
        // A copy of the arguments gets the default format only when the template gave none, so an
        // explicit format wins.
        if (!args.getValue("format", &format)) timeArgs.prependText("format=%c");
        value = tools::TextVal(templateProcessor::formatTime(reportTime_, timeArgs), tools::textValText);
        return true;
    }
    if (misc::compareNoCaseStr(upper, "CHANNEL-FOLDERS") == 0) {
        std::string_view sep = args.getValueOr("sepChar", ",");
        std::string_view quotes = args.getValueOr("quoteChar", "\"");
        // Only the first character of sepChar counts, so "; " separates with ";". Two characters
        // in quoteChar give different opening and closing marks, as in "[]"; a single one serves
        // as both. Empty values fall back to a comma and a double quote.
        const char separator = sep.empty() ? ',' : sep[0];
        const char open = quotes.empty() ? '"' : quotes[0];
        const char close = quotes.size() > 1 ? quotes[1] : open;
        std::string out;
        bool first = true;
        if (folders_) {
            // Held over the whole loop because the node returned by findFolder is used after the
            // lookup.
            CThreadSafetyExSharedLock guard(&folders_->getLock());
            for (const std::string& guid : report_.getChannelFolderGuids()) {
                const tools::ChannelFolderNode* node = folders_->findFolder(guid);
                // A GUID with no folder is skipped before the separator is added, so it leaves no
                // empty entry. Output follows the sorted GUIDs, not the folder names.
                if (!node) continue;
                if (!first) out += separator;
                first = false;
                out += open;
                for (char c : node->getData().second) {
                    // A quote mark inside a name gets a backslash: with the defaults, the folders
                    // News and a"b give "News","a\"b".
                    if (c == open || c == close) out += '\\';
                    out += c;
                }
                out += close;
            }
        }
        value = tools::TextVal(out, tools::textValUnknown);
        return true;
    }
    return StrftimeTemplateProcessor::getParameter(name, args, value);
}

void resolveChannelReportOutputPath(ChannelReportConfig& report, int64_t reportTime, const ChannelFolders* folders,
                                    const std::string& workpadName) {
    if (!report.getOutputFilename().str().empty()) {
        ChannelReportDestinationTemplateProcessor processor(report, reportTime, folders, workpadName);
        std::ostringstream out;
        processor.run(report.getOutputFilename().str(), tools::OutputFormat::null(), out);
        report.setLastOutputPath(tools::FilePath(tools::Path(out.str())));
        return;
    }
    TempOutputs& outputs = tempOutputs();
    // Exclusive even for a report that already has a file, because the subscript below inserts an
    // entry when the GUID is new.
    std::unique_lock<std::shared_mutex> guard(outputs.lock);
    auto& file = outputs.files[report.getGuid()];
    // Only the first run for a GUID creates the file; later runs get the same path. If creation
    // throws, the empty slot stays and the next run tries again.
    if (!file) {
        file = std::make_unique<tools::TTempFile<std::ofstream>>(".html");
        file->open(std::ios_base::out | std::ios_base::trunc);
    }
    report.setLastOutputPath(file->path());
}

void deleteChannelReportTempFiles() {
    TempOutputs& outputs = tempOutputs();
    std::unique_lock<std::shared_mutex> guard(outputs.lock);
    // Last output paths already stored in reports are not reset, so they may name files that are
    // gone. A later run creates a new file.
    outputs.files.clear();
}

}  // namespace shared
