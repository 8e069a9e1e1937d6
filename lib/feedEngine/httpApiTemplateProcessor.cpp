#include "feedEngine/httpApiTemplateProcessor.h"

#include "feedEngine/feedEngine.h"
#include "feedEngine/launchRequestHandler.h"
#include "misc/stringHelpers.h"
#include "templateProcessor/valueFormats.h"

#include <sstream>

namespace feedEngine::internal {

namespace {

using internal::equalsNoCase;
const EnumName kBoolNames[] = {{1, "true"}, {0, "false"}, {0, nullptr}};

}  // namespace

HttpApiTemplateProcessor::HttpApiTemplateProcessor(const templateProcessor::RepeatBlock* repeatBlocks,
                                                   uint32_t flags, const templateProcessor::BuiltinParam* params)
    : TemplateProcessor(repeatBlocks, flags, params) {
    setAbortEvent(FeedEngine::instance().getShutdownEvent());
}

HttpApiTemplateProcessor::~HttpApiTemplateProcessor() = default;

bool HttpApiTemplateProcessor::getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                                            tools::TextVal& value) {
    if (!args.words.empty() && equalsNoCase(name, "SET-CONTENT-TYPE")) {
        responseContentType_.assign(args.words.front());
        value = text(std::string());
        return true;
    }
    if (htmlFragment_ && equalsNoCase(name, "HTML-FRAGMENT") && !params().find(name)) {
        value = text(formatBool(*htmlFragment_, args));
        return true;
    }
    return TemplateProcessor::getParameter(name, args, value);
}

std::string HttpApiTemplateProcessor::formatFloat(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string HttpApiTemplateProcessor::formatEnum(int32_t value, const EnumName* names,
                                                 const templateProcessor::ParamArgs& args) {
    std::string_view format;
    if (args.getValue("format", &format) && !equalsNoCase(format, "string")) {
        if (equalsNoCase(format, "numeric")) return std::to_string(value);
        return "???";
    }
    for (const EnumName* n = names; n && n->name; ++n)
        if (n->value == value) return n->name;
    return std::to_string(value);
}

std::string HttpApiTemplateProcessor::formatBool(bool value, const templateProcessor::ParamArgs& args) {
    return formatEnum(value ? 1 : 0, kBoolNames, args);
}

std::string HttpApiTemplateProcessor::formatTime(int64_t seconds, const templateProcessor::ParamArgs& args) {
    return templateProcessor::formatTime(seconds, args);
}

std::string HttpApiTemplateProcessor::formatTextType(tools::TextValType type,
                                                     const templateProcessor::ParamArgs& args) {
    if (args.isValue("mode", "atom10")) return type == tools::textValText ? "text" : "html";
    switch (type) {
    case tools::textValText: return "text";
    case tools::textValHtml: return "html";
    case 0: return "unknown";
    default: return "TextValType:" + std::to_string(type);
    }
}

std::string HttpApiTemplateProcessor::joinList(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

GenericHttpApiTemplateProcessor::GenericHttpApiTemplateProcessor(const std::string& errorMessage,
                                                                 const std::string& apiName) {
    setParameter("API-NAME", text(apiName));
    if (!errorMessage.empty())
        setParameter("ERROR-MSG", text(errorMessage));
    else
        setParameter("STATUS-MSG", text("OK"));
}

GenericHttpApiTemplateProcessor::~GenericHttpApiTemplateProcessor() = default;

}  // namespace feedEngine::internal
