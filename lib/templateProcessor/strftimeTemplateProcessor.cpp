/*
 * Answers template tokens the base class has no value for from one local time, broken down once at
 * construction, so later look-ups agree.
 */
#include "templateProcessor/strftimeTemplateProcessor.h"

#include "misc/textRenderings.h"

namespace tools {

StrftimeTemplateProcessor::StrftimeTemplateProcessor(int64_t time, int32_t offset) : TemplateProcessor(0) {
    // Zero is tested before the offset is added, so time 0 with offset 3600 means an hour from
    // now.
    const time_t when = static_cast<time_t>((time == 0 ? static_cast<int64_t>(::time(nullptr)) : time) + offset);
    localtime_r(&when, &moment_);
}

StrftimeTemplateProcessor::~StrftimeTemplateProcessor() = default;

bool StrftimeTemplateProcessor::getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                                             tools::TextVal& value) {
    // Parameters, globals and built-ins win: one named Y hides the year code, "%Y".
    if (TemplateProcessor::getParameter(name, args, value)) return true;
    std::string format;
    format.reserve(name.size() + 1);
    format += '%';
    format += name;
    char buffer[1024];
    // An empty expansion, or one too long, leaves the token to the
    // language's handling of unknown parameters.
    if (!misc::strftimeText(buffer, format, moment_) || buffer[0] == '\0') return false;
    value = tools::TextVal(std::string(buffer), tools::textValText);
    return true;
}

}  // namespace tools
