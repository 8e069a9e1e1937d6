#pragma once
// Where a channel report run writes: the output file name is a small
// template (report name, description, time and strftime codes, channel
// folder names, the report's own template parameters); a report without
// one writes into a temporary ".html" file of its own that every run of
// that report reuses until the program exits.

#include <cstdint>
#include <string>

#include "templateProcessor/strftimeTemplateProcessor.h"
#include "tools/path.h"

namespace shared {

class ChannelFolders;
class ChannelReportConfig;

class ChannelReportDestinationTemplateProcessor : public tools::StrftimeTemplateProcessor {
public:
    // reportTime 0: now. folders may be null (no folder names then);
    // workpadName is the name of the report's workpad, when it has one.
    ChannelReportDestinationTemplateProcessor(const ChannelReportConfig& report, int64_t reportTime,
                                              const ChannelFolders* folders, const std::string& workpadName = {});
    ~ChannelReportDestinationTemplateProcessor() override;

    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args, tools::TextVal& value) override;

private:
    const ChannelReportConfig& report_;
    const int64_t reportTime_;
    const ChannelFolders* folders_;
};

// Sets the report's last output path for a run that started at reportTime.
void resolveChannelReportOutputPath(ChannelReportConfig& report, int64_t reportTime, const ChannelFolders* folders,
                                    const std::string& workpadName = {});
// Closes and deletes every temporary report output of the process.
void deleteChannelReportTempFiles();

}  // namespace shared
