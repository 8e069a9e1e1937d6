#include "feedEngine/buildInfoTemplateProcessor.h"

#include "feedEngine/feedEngine.h"

#include <cctype>
#include <ctime>

namespace feedEngine::internal {

namespace {

using templateProcessor::ParamArgs;
using templateProcessor::TemplateProcessor;

// Every character a decimal digit; the number they spell.
bool readDigits(const std::string& text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

const templateProcessor::BuiltinParam kParams[] = {
    {"BUILD-DATE",
     [](TemplateProcessor& p, const ParamArgs& args, tools::TextVal& v) {
         const auto& self = static_cast<BuildInfoTemplateProcessor&>(p);
         // The seconds are the build's own; any other form of them reads
         // the clock, the time zone or the named formats.
         if (self.hasBuildTime() && !(args.isValue("format", "time_t") && !args.getValue("timeZone", nullptr)))
             p.noteVolatileValue();
         v = HttpApiTemplateProcessor::text(
             self.hasBuildTime() ? HttpApiTemplateProcessor::formatTime(self.buildTime(), args) : self.buildDate());
         return true;
     },
     true},
    {nullptr, nullptr},
};

}  // namespace

namespace {

struct BuildDate {
    std::string text;
    bool readable = false;
    int64_t seconds = 0;
};

BuildDate readBuildDate(const std::string& stamp) {
    BuildDate date;
    // The seconds (and their colon) are left out.
    date.text = stamp.size() > 3 ? stamp.substr(0, stamp.size() - 3) : std::string();
    date.readable = BuildInfoTemplateProcessor::parseBuildDate(date.text, date.seconds);
    return date;
}

}  // namespace

// The names are literals: the map keeps them as they stand, without a copy
// of its own each. The texts go into the room the map's entries kept from
// the thread's earlier processors, where a user agent made a text of its
// own on every request.
void setBuildInfoDefaults(BuildInfoTemplateProcessor& p, bool verbose) {
    FeedEngine& engine = FeedEngine::instance();
    p.setParameterTextRef("VERSION-STRING", engine.getProductVersion());
    p.setParameterTextRef("HTTP-USER-AGENT", engine.getUserAgent());
    p.setParameterTextRef("IS-SERVICE", engine.isService() ? "true" : "false");
    if (verbose) p.setParameterTextRef("VERBOSE", "true");
}

BuildInfoTemplateProcessor::BuildInfoTemplateProcessor(bool verbose) : HttpApiTemplateProcessor(nullptr, 0, kParams) {
    // This program's stamp is read once: the local-time conversion takes
    // the C library's time zone lock, which every request would queue on.
    static const BuildDate own = readBuildDate(compiledBuildStamp());
    buildDate_ = &own.text;
    hasBuildTime_ = own.readable;
    buildTime_ = own.seconds;
    setBuildInfoDefaults(*this, verbose);
}

BuildInfoTemplateProcessor::BuildInfoTemplateProcessor(bool verbose, std::string buildStamp)
    : HttpApiTemplateProcessor(nullptr, 0, kParams) {
    BuildDate date = readBuildDate(buildStamp);
    otherDate_ = std::move(date.text);
    hasBuildTime_ = date.readable;
    buildTime_ = date.seconds;
    setBuildInfoDefaults(*this, verbose);
}

BuildInfoTemplateProcessor::~BuildInfoTemplateProcessor() = default;

bool BuildInfoTemplateProcessor::appendRunInputs(std::string& key) const {
    appendApiRunInputs(key);
    // The stamp's two forms: the text and the seconds read from it.
    appendSizedText(key, *buildDate_);
    key.push_back(hasBuildTime_ ? 't' : 'f');
    key.append(reinterpret_cast<const char*>(&buildTime_), sizeof buildTime_);
    return true;
}

std::string BuildInfoTemplateProcessor::compiledBuildStamp() { return std::string(__DATE__) + " " + __TIME__; }

bool BuildInfoTemplateProcessor::parseBuildDate(const std::string& stamp, int64_t& seconds) {
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    if (stamp.size() < 17) return false;
    int day = 0, month = -1, year = 0, hour = 0, minute = 0;
    if (stamp[4] == ' ') {
        if (!readDigits(stamp, 5, 1, day)) return false;
    } else if (!readDigits(stamp, 4, 2, day)) {
        return false;
    }
    std::string name = stamp.substr(0, 3);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 12; ++i)
        if (name == kMonths[i]) month = i;
    if (month < 0 || !readDigits(stamp, 7, 4, year) || !readDigits(stamp, 12, 2, hour) || stamp[14] != ':' ||
        !readDigits(stamp, 15, 2, minute))
        return false;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    if (time == static_cast<std::time_t>(-1)) return false;
    seconds = static_cast<int64_t>(time);
    return true;
}

}  // namespace feedEngine::internal
