#pragma once
// The settings of a channel report that the report definition keeps among
// its other keys (where it is delivered, when it runs by itself, what runs
// after it), read and written in their stored forms so that the engine's
// scheduled run and delivery read exactly what the dialogs wrote. Also the
// report names in use and the runs of the post-processing command.

#include "shared/channelReportConfig.h"
#include "tools/emailSettings.h"
#include "tools/externalCommand.h"
#include "tools/fileLocation.h"
#include "tools/scheduledRunTime.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace reportSettings {

struct Extras {
    std::unique_ptr<tools::FtpFileLocation> ftp;
    std::unique_ptr<tools::EmailConfig> email;
    bool emailAsAttachment = true;
    int32_t autoUpdateInterval = 0;
    std::vector<tools::ScheduledRunTime> runTimes;
    int32_t overdueThreshold = 0;
    bool runCommand = false;
    tools::ExternalCommand command;

    Extras() = default;
    Extras(const Extras& other);
    Extras& operator=(const Extras& other);
};

Extras read(const shared::ChannelReportConfig& report);
// Replaces every key of the extras; the report's other keys stay.
void write(shared::ChannelReportConfig& report, const Extras& extras);

// The FTP upload location (null: none) and the e-mail settings (null:
// none) alone.
void setFtpUploadLocation(shared::ChannelReportConfig& report, const tools::FtpFileLocation* location);
void setEmailConfig(shared::ChannelReportConfig& report, const tools::EmailConfig* email);

// Whether the name is taken, ignoring case; without names, the configured
// reports' names (read under their lock).
bool isChannelReportNameInUse(const std::set<std::string>* names, const std::string& name);
// The configured reports' names.
std::set<std::string> configuredReportNames();

// Runs the report's post-processing command as configured (its program
// started from its own argument list, never through a shell); throws with
// the reason when it cannot start, times out or its exit code is refused.
// The command's output is appended to output.
void runPostProcessingCommand(const shared::ChannelReportConfig& report, std::string& output);

}  // namespace reportSettings
