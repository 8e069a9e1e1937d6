// The channel report calls of the local HTTP interface: list the report
// definitions, run reports, and run one report and answer with what it
// wrote. Reports run from copies, outside the definitions' lock, on the
// server thread that serves the request.

#include "channels/channelReports.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/listChannelReportsTemplateProcessor.h"
#include "misc/threadSafety.h"
#include "shared/channelReportConfig.h"
#include "shared/channelReportConfigs.h"
#include "tools/fileSystem.h"

#include <vector>

namespace feedEngine {

namespace {

using internal::istring;

// Lists the report definitions, runs the selected ones, or runs a single one and returns the text
// of its output file. Each call first turns its arguments into a selection, then gets the shared
// definitions here, which throws when there are none, and then takes their lock. Listing keeps the
// lock while it renders; the two running calls give it up once they have their copies. A failed
// report becomes a status line in one of them and fails the whole request in the other.
shared::ChannelReportConfigs& reportConfigs() {
    shared::ChannelReportConfigs* reports = FeedEngine::instance().getChannelReportConfigs();
    if (!reports) throw Exception(istring(12791));
    return *reports;
}

}  // namespace

void LaunchRequestHandler::reportsListCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                           const std::string& responseTemplate, std::string& content,
                                           std::string& contentType) {
    NamedSelectionArgs selection;
    getReportSelectionArgs(args, selection);
    bool verbose = false;
    getBoolArg(args, "verbose", verbose, "v");
    shared::ChannelReportConfigs& reports = reportConfigs();
    // Held to the end of the method: the processor is given the selection and no copies, so the
    // definitions must not change while the response is rendered.
    CThreadSafetyExLock guard(&reports.getLock(), __FILE__, __LINE__);
    internal::ListChannelReportsTemplateProcessor processor(selection, verbose);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::reportsRunCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                          const std::string& responseTemplate, std::string& content,
                                          std::string& contentType) {
    NamedSelectionArgs selection;
    getReportSelectionArgs(args, selection);
    shared::ChannelReportConfigs& reports = reportConfigs();
    std::vector<shared::ChannelReportConfig> copies;
    {
        CThreadSafetyExLock guard(&reports.getLock(), __FILE__, __LINE__);
        // These pointers refer to the shared definitions, so they stay inside the locked block;
        // only the copies leave it.
        std::vector<shared::ChannelReportConfig*> selected;
        internal::selectChannelReports(selected, selection.ids, selection.names, selection.regex, false);
        for (const shared::ChannelReportConfig* report : selected) copies.push_back(*report);
    }
    internal::ChannelReportsStatusTemplateProcessor processor;
    for (shared::ChannelReportConfig& report : copies) {
        // Stands outside the try, so a shutdown ends the whole request instead of being noted as
        // the status of one report.
        internal::throwIfShuttingDown();
        std::string status = "OK";
        try {
            channels::generateChannelReport(nullptr, nullptr, report, FeedEngine::instance().getShutdownEvent());
        } catch (const std::exception& e) {
            // A failure is kept as this report's status and the loop goes on. If the second of
            // three reports throws, the answer still lists all three, the first and last with "OK"
            // if they succeed.
            status = e.what();
        }
        processor.addReportStatus(report, status);
    }
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::reportsGetCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                          const std::string&, std::string& content, std::string& contentType) {
    NamedSelectionArgs selection;
    getReportSelectionArgs(args, selection);
    std::string requestedType;
    // An empty content type counts as not given, and the type is then guessed at the end.
    const bool haveType = getArg(args, "contentType", requestedType, "ct") && !requestedType.empty();
    shared::ChannelReportConfigs& reports = reportConfigs();
    // Declared outside the block so that the copy outlives the lock; it holds exactly one report
    // once the block is left.
    std::vector<shared::ChannelReportConfig> copy;
    {
        CThreadSafetyExLock guard(&reports.getLock(), __FILE__, __LINE__);
        // A request that names no report gets the same error as one whose names match nothing. It
        // is refused before selecting, so a lone report is never picked by default.
        if (selection.ids.empty() && selection.names.empty()) throw Exception(istring(12751));
        std::vector<shared::ChannelReportConfig*> selected;
        internal::selectChannelReports(selected, selection.ids, selection.names, selection.regex, false);
        if (selected.empty()) throw Exception(istring(12751));
        // The answer can carry one report's output only, so a selection that matches two or more
        // is refused before anything runs.
        if (selected.size() > 1) throw Exception(istring(12765));
        copy.push_back(*selected.front());
    }
    shared::ChannelReportConfig& report = copy.front();
    // Not caught here, so a failed run fails the request. The output path is then read from this
    // same copy, because the run was given the copy and not the shared definition.
    channels::generateChannelReport(nullptr, nullptr, report, FeedEngine::instance().getShutdownEvent());
    // The run names the file it wrote; a report whose output name is a
    // plain path wrote there.
    const tools::Path written =
        report.getLastOutputPath().str().empty() ? report.getOutputFilename() : report.getLastOutputPath();
    std::string text;
    tools::readTextFile(written, text, istring(12813));
    // Must come before the type is guessed, since the guess looks at the content as well as the
    // file name.
    content.swap(text);
    contentType = haveType ? requestedType : internal::guessContentType(written.str(), content);
}

}  // namespace feedEngine
