#pragma once
// The base of every answer of the local HTTP interface: a template
// processor that lets a template set the answer's content type and writes
// the value forms all answers share (numbers, booleans, enumerations,
// times, typed texts, lists). One processor serves one request.

#include "templateProcessor/templateProcessor.h"
#include "tools/textVal.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace feedEngine::internal {

// One name of an enumeration; a table ends with a null name.
struct EnumName {
    int32_t value;
    const char* name;
};

class HttpApiTemplateProcessor : public templateProcessor::TemplateProcessor {
public:
    HttpApiTemplateProcessor(const templateProcessor::RepeatBlock* repeatBlocks, uint32_t flags,
                             const templateProcessor::BuiltinParam* params);
    HttpApiTemplateProcessor() : HttpApiTemplateProcessor(nullptr, 0, nullptr) {}
    ~HttpApiTemplateProcessor() override;

    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args, tools::TextVal& value) override;

    // XML answers stay well-formed whatever a value holds: characters XML
    // cannot carry become U+FFFD and a "]]>" in text is broken up.
    void substituteParameter(templateProcessor::OutputStream& out, const tools::TextVal& value,
                             const templateProcessor::ParamArgs& args) override;

    const std::string& getResponseContentType() const { return responseContentType_; }
    // Set by the renderer when the request asks for an HTML fragment.
    void setHtmlFragment(bool on) { htmlFragment_ = on; }

    // The renderer's run of the answer's template file.
    void renderFile(const tools::Path& templatePath, int64_t modifiedTime, std::string& out,
                    templateProcessor::OutputKind kind);
    // For a processor its thread keeps from one request to the next: puts
    // back what a request starts from (no content type, no fragment, the
    // engine's stop event) and has the next renders answer only from kept
    // runs, telling of one that could not (which then wrote nothing).
    void serveAgain();
    bool missedKeptRun() const { return missedKeptRun_; }

    // Value forms.
    static std::string formatNumber(int64_t value) { return std::to_string(value); }
    static std::string formatUnsigned(uint64_t value) { return std::to_string(value); }
    static std::string formatFloat(double value);
    // format= absent or "string": the name (a value without one: its
    // number); "numeric": the number; anything else "???".
    static std::string formatEnum(int32_t value, const EnumName* names, const templateProcessor::ParamArgs& args);
    static std::string formatBool(bool value, const templateProcessor::ParamArgs& args);
    static std::string formatTime(int64_t seconds, const templateProcessor::ParamArgs& args);
    // The name of a text type; mode=atom10 gives only "text" or "html".
    static std::string formatTextType(tools::TextValType type, const templateProcessor::ParamArgs& args);
    static std::string formatYesNo(bool value) { return value ? "yes" : "no"; }
    static std::string joinList(const std::vector<std::string>& items, const std::string& separator);

    static tools::TextVal text(std::string value) { return tools::TextVal(std::move(value), tools::textValText); }
    // The text with every byte sequence XML 1.0 cannot carry (bytes that
    // are not UTF-8, control characters other than tab, LF and CR,
    // surrogates, U+FFFE and U+FFFF) replaced by U+FFFD.
    static std::string xmlSafeText(std::string_view text);

protected:
    // What a run of this class reads besides its parameters: for a
    // subclass whose values come from those alone (see
    // TemplateProcessor::appendRunInputs).
    void appendApiRunInputs(std::string& key) const;
    // The text after its length, so that no two texts append one key.
    static void appendSizedText(std::string& key, std::string_view text);
    void appendRunEffects(std::string& effects) const override;
    void putBackRunEffects(std::string_view effects) override;

private:
    std::string responseContentType_;
    std::optional<bool> htmlFragment_;
    bool keptRunsOnly_ = false;
    bool missedKeptRun_ = false;
};

// A top-level list fixed when the processor is built. Item k makes element
// k current; before the first item nothing is current.
template <class T>
class IndexedList {
public:
    IndexedList() = default;
    explicit IndexedList(std::vector<T> items) : items_(std::move(items)) {}
    // The next-item step; resetAtEnd: nothing is current once exhausted.
    bool next(int index, bool resetAtEnd = false) {
        if (index >= 1 && static_cast<size_t>(index) <= items_.size()) {
            current_ = static_cast<size_t>(index);
            return true;
        }
        if (resetAtEnd) current_ = 0;
        return false;
    }
    const T* current() const { return current_ == 0 ? nullptr : &items_[current_ - 1]; }
    T* current() { return current_ == 0 ? nullptr : &items_[current_ - 1]; }
    const std::vector<T>& items() const { return items_; }
    std::vector<T>& items() { return items_; }

private:
    std::vector<T> items_;
    size_t current_ = 0;  // 1-based; 0 none
};

// A list nested in the current outer element: item 1 rebuilds it, each
// later item drops its front; the front is the current element.
template <class T>
class WorkingList {
public:
    bool next(int index, const std::function<void(std::deque<T>&)>& build) {
        if (index == 1) {
            items_.clear();
            build(items_);
        } else if (!items_.empty()) {
            items_.pop_front();
        }
        return !items_.empty();
    }
    const T* current() const { return items_.empty() ? nullptr : &items_.front(); }

private:
    std::deque<T> items_;
};

// The answer of a failed request, and of calls that only act.
// Its values are its parameters: a run may answer again (final, so that
// no subclass brings values of another kind).
class GenericHttpApiTemplateProcessor final : public HttpApiTemplateProcessor {
public:
    GenericHttpApiTemplateProcessor(const std::string& errorMessage, const std::string& apiName);
    ~GenericHttpApiTemplateProcessor() override;

protected:
    bool appendRunInputs(std::string& key) const override;
};

}  // namespace feedEngine::internal
