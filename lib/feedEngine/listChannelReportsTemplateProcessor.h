#pragma once
// The answers of the channel report calls: every setting of the selected
// reports (reports/list) and one status line per report a call ran
// (reports/run). The list processor reads the live definitions: the
// handler holds the report definitions' lock for the whole response.

#include "feedEngine/httpApiTemplateProcessor.h"
#include "feedEngine/launchRequestHandler.h"
#include "tools/textVal.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace shared {
class ChannelReportConfig;
}
namespace tools {
class EmailConfig;
class ExternalCommand;
class FtpFileLocation;
class ScheduledRunTime;
}  // namespace tools

namespace feedEngine::internal {

class ListChannelReportsTemplateProcessor : public HttpApiTemplateProcessor {
public:
    // Selects the reports (all of them when the request names none); the
    // caller holds the report definitions' lock.
    ListChannelReportsTemplateProcessor(const NamedSelectionArgs& args, bool verbose);
    ~ListChannelReportsTemplateProcessor() override;

    // Item k of "ChannelReports"; the last stays current at the end.
    bool nextReport(int index);

    // The settings a definition keeps among its other keys, read once per
    // current report.
    struct Extras {
        Extras();
        ~Extras();
        std::unique_ptr<tools::FtpFileLocation> ftp;
        std::unique_ptr<tools::EmailConfig> email;
        bool emailAsAttachment = true;
        std::string lastFtpUploadUrl;
        int32_t autoUpdateInterval = 0;
        std::vector<tools::ScheduledRunTime> runTimes;
        int32_t overdueThreshold = 0;
        bool runCommand = false;
        std::unique_ptr<tools::ExternalCommand> command;
    };

    const shared::ChannelReportConfig* current = nullptr;
    std::unique_ptr<Extras> extras;
    WorkingList<std::string> folderIds;
    WorkingList<std::string> toAddresses, ccAddresses, bccAddresses;
    WorkingList<tools::ScheduledRunTime> runTimes;
    WorkingList<std::pair<std::string, tools::TextVal>> templateParams;

private:
    std::vector<shared::ChannelReportConfig*> reports_;
};

class ChannelReportsStatusTemplateProcessor : public HttpApiTemplateProcessor {
public:
    ChannelReportsStatusTemplateProcessor();
    ~ChannelReportsStatusTemplateProcessor() override;
    // Keeps the report's identity, not the report: the run works on a copy
    // and the definition may be gone when the answer is written.
    void addReportStatus(const shared::ChannelReportConfig& report, const std::string& status);

    struct Line {
        std::string guid;
        std::string name;
        std::string status;
    };
    IndexedList<Line> lines;
};

}  // namespace feedEngine::internal
