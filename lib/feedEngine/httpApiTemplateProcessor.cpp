/*
 * Turns a template's parameters into the text of an HTTP answer, on top of the general template
 * processor. A name goes through getParameter, and substituteParameter writes the value, cleaning
 * it first when the output is XML. The content type a template sets during the run stays in the
 * object for the caller to read after rendering. Together with the fragment flag it is part of the
 * key of a kept run, and it is put back when such a run answers, so serveAgain has to clear both
 * before the next request.
 */
#include "feedEngine/httpApiTemplateProcessor.h"

#include "feedEngine/feedEngine.h"
#include "feedEngine/launchRequestHandler.h"
#include "misc/stringHelpers.h"
#include "templateProcessor/outputStream.h"
#include "templateProcessor/valueFormats.h"

#include <cstdint>
#include <cstring>
#include <sstream>

namespace feedEngine::internal {

namespace {

using internal::equalsNoCase;
// The entry with the null name ends the table; its 0 is never compared, as formatEnum tests the
// name first.
const EnumName kBoolNames[] = {{1, "true"}, {0, "false"}, {0, nullptr}};

}  // namespace

HttpApiTemplateProcessor::HttpApiTemplateProcessor(const templateProcessor::RepeatBlock* repeatBlocks, uint32_t flags,
                                                   const templateProcessor::BuiltinParam* params)
    : TemplateProcessor(repeatBlocks, flags, params) {
    setAbortEvent(FeedEngine::instance().getShutdownEvent());
}

HttpApiTemplateProcessor::~HttpApiTemplateProcessor() = default;

void HttpApiTemplateProcessor::renderFile(const tools::Path& templatePath, int64_t modifiedTime, std::string& out,
                                          templateProcessor::OutputKind kind) {
    if (!keptRunsOnly_) {
        runFile(templatePath, modifiedTime, out, kind);
        return;
    }
    // A miss is only noted, and the flag stays set through later renders until serveAgain, so a
    // caller may check once after rendering.
    if (!runFileIfKept(templatePath, modifiedTime, out, kind)) missedKeptRun_ = true;
}

// Call this before setting values and rendering. Nothing sets keptRunsOnly_ back to false, so from
// here on a miss needs another processor, as buildInfoCall makes one.
void HttpApiTemplateProcessor::serveAgain() {
    responseContentType_.clear();
    htmlFragment_.reset();
    setAbortEvent(FeedEngine::instance().getShutdownEvent());
    keptRunsOnly_ = true;
    missedKeptRun_ = false;
}

bool HttpApiTemplateProcessor::getParameter(std::string_view name, const templateProcessor::ParamArgs& args,
                                            tools::TextVal& value) {
    // Only the first word counts. The value is empty text, so the tag itself adds nothing to the
    // answer; without a word the name goes on to the base lookup.
    if (!args.words.empty() && equalsNoCase(name, "SET-CONTENT-TYPE")) {
        responseContentType_.assign(args.words.front());
        value = text(std::string());
        return true;
    }
    // A parameter set under this name wins over the flag, and an unset flag leaves the name to the
    // base class.
    if (htmlFragment_ && equalsNoCase(name, "HTML-FRAGMENT") && !params().find(name)) {
        value = text(formatBool(*htmlFragment_, args));
        return true;
    }
    return TemplateProcessor::getParameter(name, args, value);
}

void HttpApiTemplateProcessor::appendSizedText(std::string& key, std::string_view text) {
    const uint64_t size = text.size();
    // Without the length, "ab" then "c" and "a" then "bc" would both append "abc". The eight bytes
    // are in the machine's own order, so a key is meaningful only on the same kind of machine.
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(text);
}

void HttpApiTemplateProcessor::appendApiRunInputs(std::string& key) const {
    // The content type a run starts with is what it leaves unless the
    // template sets one.
    appendSizedText(key, responseContentType_);
    // Unset and false need different letters, because getParameter answers HTML-FRAGMENT itself
    // only when the flag is set.
    key.push_back(!htmlFragment_ ? 'n' : *htmlFragment_ ? 't' : 'f');
}

// The content type is the whole string, with no separator; another effect added here needs a
// matching change in putBackRunEffects.
void HttpApiTemplateProcessor::appendRunEffects(std::string& effects) const { effects.assign(responseContentType_); }

void HttpApiTemplateProcessor::putBackRunEffects(std::string_view effects) { responseContentType_.assign(effects); }

namespace {

// The length of the well-formed UTF-8 sequence at the start of text that
// XML may carry, or 0.
size_t xmlCharLength(std::string_view text) {
    // The text must not be empty; both callers stop at its end.
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    size_t length = 0;
    uint32_t code = 0;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences need no check for those
    // below.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each further byte adds six bits: E2 82 AC starts as 0x02, becomes 0x82, then 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

// No byte of the eight from 0x80 up or below 0x20. A byte below 0x20
// wraps when 0x20 is taken from it and so sets its top bit, which ~w has
// set for every byte below 0x80; only bytes below such one can borrow, so
// the lowest of them shows whatever the bytes above it do.
bool isPrintableAscii8(const char* at) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kTops = 0x8080808080808080ull;
    uint64_t w = 0;
    std::memcpy(&w, at, 8);
    return (w & kTops) == 0 && ((w - kOnes * 0x20) & ~w & kTops) == 0;
}

bool isXmlSafe(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // Most values are printable ASCII: those bytes are taken here,
        // eight at a time while they last, without the call for each.
        if (i + 8 <= text.size() && isPrintableAscii8(text.data() + i)) {
            i += 8;
            continue;
        }
        // Reached near the end of the text or when the next eight bytes are not all printable
        // ASCII. Tabs and line breaks are legal but below 0x20, so they go on to xmlCharLength
        // like multi-byte sequences.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80) {
            ++i;
            continue;
        }
        const size_t n = xmlCharLength(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string HttpApiTemplateProcessor::xmlSafeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = xmlCharLength(text.substr(i));
        if (n == 0) {
            // Only one byte is skipped, so reading resumes at the next possible start: E2 82 41
            // gives two replacement characters and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

void HttpApiTemplateProcessor::substituteParameter(templateProcessor::OutputStream& out, const tools::TextVal& value,
                                                   const templateProcessor::ParamArgs& args) {
    const std::string& raw = value.text();
    if (outputKind() != tools::OutputFormat::xml() || (raw.find("]]>") == std::string::npos && isXmlSafe(raw))) {
        TemplateProcessor::substituteParameter(out, value, args);
        return;
    }
    // The base class writes into a buffer, because "]]>" has to be looked for in the finished
    // text, after the arguments were applied.
    std::ostringstream buffer;
    {
        templateProcessor::OutputStream inner(buffer, *this);
        TemplateProcessor::substituteParameter(inner, tools::TextVal(xmlSafeText(raw), value.type()), args);
        inner.flush();
    }
    std::string text = buffer.str();
    // "a]]>b" becomes "a]]&gt;b". The search goes on at the semicolon of the inserted entity, so
    // nothing already replaced is read again.
    for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", at + 5))
        text.replace(at + 2, 1, "&gt;");
    out.writeText(text);
}

std::string HttpApiTemplateProcessor::formatFloat(double value) {
    std::ostringstream out;
    // The stream's default form keeps six significant digits: 1234567 comes out as 1.23457e+06.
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
    // A null table is allowed and gives the number; of two entries with the same value the first
    // wins.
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
    // In this mode every type but plain text, the unknown 0 included, is "html".
    if (args.isValue("mode", "atom10")) return type == tools::textValText ? "text" : "html";
    switch (type) {
        case tools::textValText:
            return "text";
        case tools::textValHtml:
            return "html";
        case 0:
            return "unknown";
        default:
            return "TextValType:" + std::to_string(type);
    }
}

// Empty items keep their separators: "a", "" and "b" joined with "," give "a,,b".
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
    // Literal names: the map keeps them without copies of its own.
    setParameterRef("API-NAME", text(apiName));
    // Exactly one of ERROR-MSG and STATUS-MSG is set, so a template can tell failure from success
    // by which one exists.
    if (!errorMessage.empty())
        setParameterRef("ERROR-MSG", text(errorMessage));
    else
        setParameterRef("STATUS-MSG", text("OK"));
}

GenericHttpApiTemplateProcessor::~GenericHttpApiTemplateProcessor() = default;

// The key has to cover whatever a run reads besides its parameters; a value from another source
// would have to be appended here too.
bool GenericHttpApiTemplateProcessor::appendRunInputs(std::string& key) const {
    appendApiRunInputs(key);
    return true;
}

}  // namespace feedEngine::internal
