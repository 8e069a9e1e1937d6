#pragma once
// A template processor for time-stamped names: every token that no
// parameter answers is read as strftime codes ("%" and the token's text) of
// one moment fixed at construction, so "{%Y-%m-%d%}" gives a date.
// Subclasses add their own parameters and fall back to this class.

#include <cstdint>
#include <ctime>

#include "templateProcessor/templateProcessor.h"

namespace tools {

class StrftimeTemplateProcessor : public templateProcessor::TemplateProcessor {
public:
    // time: seconds since 1970, 0 for now; offset is added to it. The
    // moment is that instant in local time.
    explicit StrftimeTemplateProcessor(int64_t time = 0, int32_t offset = 0);
    ~StrftimeTemplateProcessor() override;

    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                      tools::TextVal& value) override;

    const struct tm& moment() const { return moment_; }

private:
    struct tm moment_ {};
};

}  // namespace tools
