#pragma once
// The answer of buildInfo: the program's version, its user agent, whether
// the engine runs without a desktop, and the build's date and time.

#include "feedEngine/httpApiTemplateProcessor.h"

#include <cstdint>
#include <string>

namespace feedEngine::internal {

// Final: its runs may answer again (see appendRunInputs), which a
// subclass's values of another kind would make wrong.
class BuildInfoTemplateProcessor final : public HttpApiTemplateProcessor {
public:
    explicit BuildInfoTemplateProcessor(bool verbose);
    // A build stamp other than this program's own ("Dec  5 2026 04:07:09").
    BuildInfoTemplateProcessor(bool verbose, std::string buildStamp);
    ~BuildInfoTemplateProcessor() override;

    // The stamp to the minute (17 characters).
    const std::string& buildDate() const { return *buildDate_; }
    // Whether it reads as a local time, and that time.
    bool hasBuildTime() const { return hasBuildTime_; }
    int64_t buildTime() const { return buildTime_; }

    // This program's stamp: the compiler's date, a blank and its time.
    static std::string compiledBuildStamp();
    // The stamp cut to the minute read as a local date and time; false when
    // any of its parts does not read.
    static bool parseBuildDate(const std::string& minuteStamp, int64_t& seconds);

protected:
    bool appendRunInputs(std::string& key) const override;

private:
    // This program's own stamp is read once and not copied for each
    // request: the text is longer than a string holds without allocating.
    std::string otherDate_;
    const std::string* buildDate_ = &otherDate_;
    bool hasBuildTime_ = false;
    int64_t buildTime_ = 0;
};

// The values every buildInfo answer has: the version, the user agent,
// whether the engine runs as a service, and the verbose switch when on.
void setBuildInfoDefaults(BuildInfoTemplateProcessor& processor, bool verbose);

}  // namespace feedEngine::internal
