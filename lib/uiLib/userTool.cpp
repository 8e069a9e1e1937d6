/*
 * Converts user tools between config sections, the key lists kept in the global options and live
 * objects, expands their templates, and checks returned text against a tool's rules. Loading picks
 * the class from the section's Type, then reads the common keys and those of the kind; saving
 * writes the same keys, so the names on both sides have to agree. Expansion collects the values of
 * a page or feed item, encodes them for their destination and then lets the template processor
 * insert them. The shared state is the host pointer, which may be null.
 */
#include "uiLib/userTool.h"

#include "archive/item.h"
#include "archive/itemMetadataTemplateProcessor.h"
#include "config/store.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "net/httpAuth.h"
#include "options/globalOptions.h"
#include "templateProcessor/templateProcessor.h"
#include "uiLib/debugSettings.h"
#include "uiLib/groups.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"
#include "xpcre/compiledRe.h"

#include <atomic>
#include <sstream>

namespace uiLib {

using internal::istring;

namespace {

// Not owned. Functions load it once into a local, so that the null test and the later calls see
// the same pointer even if another thread replaces it meanwhile. The atomic does not keep the host
// alive; whoever installs it has to.
std::atomic<IUserToolHost*> currentHost{nullptr};

// Rules are stored under this prefix plus a number counted from 1, as in CheckResults-1.
constexpr const char* kCheckResultsPrefix = "CheckResults-";
constexpr const char* kAuthPrefix = "HttpAuth_";

// Text of nothing but blanks gives an empty string, which callers rely on when they test for "no
// value". For " a b\n" first is 1 and last is 3, so substr(1, 3) returns "a b" with the inner
// blank kept.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 0x7F can be.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Looks for the literal tag in any letter case, so {%SelText%} counts. A tag written with blanks
// or arguments inside the braces is not found, and no selection is demanded for it.
bool asksForSelection(const std::string& templateText) {
    return lowered(templateText).find("{%seltext%}") != std::string::npos;
}

// A value that carries a NUL byte would be cut short by whatever takes it
// next (a program's argument, a C string in the browser); it is refused
// rather than run shortened.
void refuseNul(const std::string& value) {
    if (value.find('\0') != std::string::npos) throw RuntimeError(istring(20627));
}

std::string encodeAs(const std::string& value, UserToolEncoding encoding) {
    // The NUL test comes before the switch so that it holds for every encoding, None included.
    refuseNul(value);
    switch (encoding) {
        case UserToolEncoding::Url:
            return encodeUserToolValue(value, true);
        case UserToolEncoding::JavaScript:
            return javaScriptEscapeUserToolValue(encodeUserToolValue(value, false));
        case UserToolEncoding::None:
            break;
    }
    // None still straightens smart quotes; it leaves out just the percent encoding.
    return encodeUserToolValue(value, false);
}

std::string runProcessor(templateProcessor::TemplateProcessor& processor, const std::string& text) {
    std::ostringstream out;
    processor.run(text, tools::OutputFormat::null(), out, std::string());
    std::string result = out.str();
    // Tests the whole result, because the template's own text and parameters set without encodeAs
    // reach the output too.
    refuseNul(result);
    return result;
}

// The item processor whose every value is encoded before it is put in.
class ItemMetadataTemplateProcessor2 : public archive::ItemMetadataTemplateProcessor {
public:
    ItemMetadataTemplateProcessor2(archive::Item& item, const archive::TemplateChannel* channel,
                                   UserToolEncoding encoding)
        : archive::ItemMetadataTemplateProcessor(&item, channel), encoding_(encoding) {
        // URL and TITLE go in unencoded, since getParameter below does the encoding. Doing it here
        // as well would encode twice: '%' would become %25 and then %2525.
        setStringParameter("URL", item.getUrl());
        setStringParameter("TITLE", item.getTitle(true).asText());
    }
    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args, tools::TextVal& value) override {
        // The base class resolves the name first, and a name it does not know is passed on as
        // unknown. What it finds is flattened to text and encoded, so a value with a NUL throws
        // out of the expansion.
        if (!archive::ItemMetadataTemplateProcessor::getParameter(name, args, value)) return false;
        value = tools::TextVal(encodeAs(value.asText(), encoding_), tools::textValText);
        return true;
    }

private:
    UserToolEncoding encoding_;
};

// The message of a check-results rule: the match's substrings as "0",
// "1", ..., and the authentication-failure text.
class CheckResultsMsgTemplateProcessor : public templateProcessor::StringTableTemplateProcessor {
public:
    explicit CheckResultsMsgTemplateProcessor(const std::vector<std::string>& strings)
        : templateProcessor::StringTableTemplateProcessor(strings, 0) {}
    bool getParameter(std::string_view name, const templateProcessor::ParamArgs& args, tools::TextVal& value) override {
        // Handled ahead of the string table, so the name works even when the table is empty, as it
        // is for a rule without a pattern. The retry flag selects the second of the two texts.
        if (lowered(std::string(name)) == "authentication-error") {
            value = tools::TextVal(istring(args.hasFlag("retry") ? 21089 : 21088), tools::textValText);
            return true;
        }
        return templateProcessor::StringTableTemplateProcessor::getParameter(name, args, value);
    }
};

}  // namespace

// Null is accepted and uninstalls the host. Quote straightening then counts as switched on, and a
// missing selection cannot be asked for.
void setUserToolHost(IUserToolHost* host) { currentHost.store(host); }
IUserToolHost* userToolHost() { return currentHost.load(); }

// ---- UserTool ---------------------------------------------------------------

UserTool::UserTool(std::string name, std::string menuText) : name_(std::move(name)), menuText_(std::move(menuText)) {}
UserTool::~UserTool() = default;

int UserTool::getUiControl(bool useDefault) const {
    // Zero means "not chosen". With useDefault a URL tool then reports 11 and a program tool 20,
    // while without it the caller sees the 0 itself.
    if (uiControl_ != 0 || !useDefault) return uiControl_;
    return getDefaultUiControl();
}

void UserTool::loadCommon(const config::StoreSection& section) {
    name_ = section.getString("Name", std::string());
    menuText_ = section.getString("MenuText", std::string());
    uiControl_ = section.getInt("UiControl", 0);
    flags_ = section.getInt("Flags", 0);
    // Loading replaces the rules; without this a second load into the same tool would append them
    // again.
    checkResults_.clear();
    for (int n = 1;; ++n) {
        std::string value;
        // The first missing or empty key ends the list, so with rules 1, 2 and 4 stored, rule 4 is
        // not read. save() numbers without gaps for this reason.
        if (!section.getKeyVal(kCheckResultsPrefix + std::to_string(n), &value) || value.empty()) break;
        const size_t lf = value.find('\n');
        // A value without a line feed is a message alone. It gets an empty pattern, which
        // checkUserToolResults takes as matching whatever the text is.
        if (lf == std::string::npos) {
            checkResults_.emplace_back(std::string(), value);
            continue;
        }
        // The first line feed separates the two parts: "err\nFailed" gives pattern "err" and
        // message "Failed". Further line feeds belong to the message, so a pattern cannot contain
        // one.
        std::string message = value.substr(lf + 1);
        // A rule with nothing to show is dropped, but the count goes on and later rules are still
        // read.
        if (message.empty()) continue;
        checkResults_.emplace_back(value.substr(0, lf), std::move(message));
    }
}

void UserTool::save(config::Store& store, const std::string& sectionName) const {
    // Declared before the section, so it is destroyed after it: the section's write lock is gone
    // by the time the deferral ends.
    config::ScopedDeferSave deferred(store);
    config::WriteLockedStoreSection section(store, sectionName);
    section->setVal("Name", name_);
    section->setVal("MenuText", menuText_);
    section->setInt("UiControl", uiControl_);
    section->setInt("Flags", flags_);
    std::vector<std::string> names;
    // The names are copied out first, so that deleting does not change what is being walked. Old
    // rules must go because a list cut from three to one would otherwise leave CheckResults-2 and
    // -3 behind, and loadCommon would read them back.
    section->getKeyNames(names);
    for (const std::string& key : names)
        if (startsWithNoCase(key, kCheckResultsPrefix)) section->deleteKey(key);
    int n = 0;
    for (const auto& [pattern, message] : checkResults_)
        section->setVal(kCheckResultsPrefix + std::to_string(++n), pattern + "\n" + message);
    // The kind adds its own keys here, among them Type, without which readUserToolsSection could
    // not choose a class.
    saveSpecific(*section.get());
}

std::unique_ptr<UserTool> readUserToolsSection(config::Store& store, const std::string& sectionName) {
    config::ReadLockedStoreSection section(store, sectionName);
    if (!section) return nullptr;
    std::unique_ptr<UserTool> tool;
    // Type decides the class, so it is read before anything else. The numbers are the ones getType
    // returns and are part of the stored format; a missing Type reads as -1 and gives no tool.
    switch (section->getInt("Type", -1)) {
        case 0:
            tool = std::make_unique<UrlUserTool>();
            break;
        case 1:
            tool = std::make_unique<ExeUserTool>();
            break;
        case 2:
            tool = std::make_unique<JavaScriptUserTool>();
            break;
        case 3:
            tool = std::make_unique<ItemMetadataUserTool>();
            break;
        default:
            return nullptr;
    }
    tool->loadCommon(*section.get());
    tool->loadSpecific(*section.get());
    return tool;
}

void readUserToolsSections(config::Store& store, const std::string& prefix, UserToolVector2& out) {
    for (int n = 1;; ++n) {
        std::unique_ptr<UserTool> tool = readUserToolsSection(store, prefix + std::to_string(n));
        if (!tool) break;
        // Ownership moves to the vector, which deletes its pointers when it is destroyed. Tools
        // already in it stay; nothing is cleared first.
        out.push_back(tool.release());
    }
}

std::unique_ptr<UserTool> userToolFromStored(const options::StoredUserTool& stored) {
    // A temporary in-memory section lets the stored keys pass through the same reader as a real
    // config section, so there is one place that knows the format.
    config::MemoryStore store;
    {
        config::WriteLockedStoreSection section(store, "User Tool");
        for (const auto& [key, value] : stored.keys) section->setVal(key, value);
    }
    return readUserToolsSection(store, "User Tool");
}

options::StoredUserTool storedFromUserTool(const UserTool& tool) {
    config::MemoryStore store;
    // The counterpart of userToolFromStored: the tool writes itself into a temporary section and
    // the resulting keys are copied out as strings.
    tool.save(store, "User Tool");
    options::StoredUserTool stored;
    config::ReadLockedStoreSection section(store, "User Tool");
    std::vector<std::string> names;
    section->getKeyNames(names);
    for (const std::string& key : names) stored.keys[key] = section->getString(key, std::string());
    return stored;
}

void loadUserTools(const options::GlobalOptions::UserTools& section, UserToolVector2& out) {
    for (const options::StoredUserTool& stored : section.getUserTools()) {
        std::unique_ptr<UserTool> tool;
        try {
            tool = userToolFromStored(stored);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't read the user tool \"" << stored.name() << "\": " << e.what() << std::endl;
        }
        // Reached after a logged exception and also, without a log line, when Type names no known
        // kind. The tools after it are not loaded, while those already appended stay.
        if (!tool) break;
        out.push_back(tool.release());
    }
}

void saveUserTools(options::GlobalOptions::UserTools& section, const UserToolVector2& tools) {
    std::vector<options::StoredUserTool> stored;
    // Entries are dereferenced without a test, so the vector must not hold null pointers.
    for (const UserTool* tool : tools) stored.push_back(storedFromUserTool(*tool));
    section.setUserTools(stored);
    section.save(false);
}

void loadUserTools(UserToolVector2& out) { loadUserTools(options::GlobalOptions::instance().userTools(), out); }

void saveUserTools(const UserToolVector2& tools) {
    saveUserTools(options::GlobalOptions::instance().userTools(), tools);
}

UserToolVector2::~UserToolVector2() { deleteAll(); }

void UserToolVector2::deleteAll() {
    // Elements taken out by the vector's own erase or clear are not deleted, so code that removes
    // a tool has to delete it itself. The clear afterwards keeps the destructor from deleting the
    // same pointers again.
    for (UserTool* tool : *this) delete tool;
    clear();
}

// ---- The four kinds: construction and stored keys ------------------------------------

UrlUserTool::UrlUserTool(std::string name, std::string menuText) : UserTool(std::move(name), std::move(menuText)) {}
// Written out because a unique_ptr cannot be copied: the credentials are cloned, so that a copy of
// the tool can outlive or change apart from its source. A new field has to be added to this list,
// or copies and clone() lose it.
UrlUserTool::UrlUserTool(const UrlUserTool& other)
    : UserTool(other),
      urlTemplate_(other.urlTemplate_),
      auth_(other.auth_ ? other.auth_->clone() : nullptr),
      requiresHttpAuth_(other.requiresHttpAuth_),
      postDataTemplate_(other.postDataTemplate_) {}
// Defined here, where HttpAuth is a complete type; the header only declares it, and destroying the
// unique_ptr needs the full definition.
UrlUserTool::~UrlUserTool() = default;

std::unique_ptr<UserTool> UrlUserTool::clone() const { return std::make_unique<UrlUserTool>(*this); }
void UrlUserTool::setAuth(std::unique_ptr<net::HttpAuth> auth) { auth_ = std::move(auth); }

void UrlUserTool::loadSpecific(const config::StoreSection& section) {
    urlTemplate_ = section.getString("UrlTemplate", std::string());
    // The credentials share the tool's section, with their keys set apart by the prefix. An
    // unknown authentication type throws here, which loadUserTools catches.
    auth_ = net::HttpAuth::load(&section, kAuthPrefix);
    requiresHttpAuth_ = section.getBool("RequiresHttpAuth", false);
    postDataTemplate_ = section.getString("PostDataTemplate", std::string());
}

void UrlUserTool::saveSpecific(config::StoreSection& section) const {
    section.setInt("Type", getType());
    section.setVal("UrlTemplate", urlTemplate_);
    if (auth_) auth_->save(section, kAuthPrefix);
    section.setVal("RequiresHttpAuth", requiresHttpAuth_ ? "1" : "0");
    section.setVal("PostDataTemplate", postDataTemplate_);
}

ExeUserTool::ExeUserTool(std::string name, std::string menuText) : UserTool(std::move(name), std::move(menuText)) {}
std::unique_ptr<UserTool> ExeUserTool::clone() const { return std::make_unique<ExeUserTool>(*this); }

void ExeUserTool::loadSpecific(const config::StoreSection& section) {
    // The command is stored through the path accessors on both sides, unlike the other templates.
    // Loading and saving have to keep using the matching pair.
    commandTemplate_ = section.getPath("CommandTemplate", tools::Path()).str();
    // The fallback of -1 equals the field's initial value, so a section without the key loads like
    // a new tool.
    timeout_ = section.getInt("Timeout", -1);
}

void ExeUserTool::saveSpecific(config::StoreSection& section) const {
    section.setInt("Type", getType());
    section.setPath("USER-DATA", "CommandTemplate", tools::Path(commandTemplate_));
    section.setInt("Timeout", timeout_);
}

JavaScriptUserTool::JavaScriptUserTool(std::string name, std::string menuText)
    : UserTool(std::move(name), std::move(menuText)) {}
std::unique_ptr<UserTool> JavaScriptUserTool::clone() const { return std::make_unique<JavaScriptUserTool>(*this); }

void JavaScriptUserTool::loadSpecific(const config::StoreSection& section) {
    javaScriptTemplate_ = section.getString("JavaScriptTemplate", std::string());
}

void JavaScriptUserTool::saveSpecific(config::StoreSection& section) const {
    section.setInt("Type", getType());
    section.setVal("JavaScriptTemplate", javaScriptTemplate_);
}

ItemMetadataUserTool::ItemMetadataUserTool(std::string name, std::string menuText)
    : UserTool(std::move(name), std::move(menuText)) {}
std::unique_ptr<UserTool> ItemMetadataUserTool::clone() const { return std::make_unique<ItemMetadataUserTool>(*this); }

void ItemMetadataUserTool::loadSpecific(const config::StoreSection& section) {
    itemMetadataTemplate_ = section.getString("ItemMetadataTemplate", std::string());
}

void ItemMetadataUserTool::saveSpecific(config::StoreSection& section) const {
    section.setInt("Type", getType());
    section.setVal("ItemMetadataTemplate", itemMetadataTemplate_);
}

// ---- Values and templates ---------------------------------------------------------

std::string encodeUserToolValue(const std::string& text, bool urlEncode) {
    IUserToolHost* host = userToolHost();
    std::string value;
    value.reserve(text.size());
    // Without a host the option counts as on, the same default the host interface has.
    // Straightening comes before percent encoding because the loop looks for the raw three-byte
    // sequence, which would no longer be there afterwards.
    if (!host || host->translateSmartQuotes()) {
        // U+201C to U+201F, the curly double quotes (0x93 and 0x94 of the
        // Windows code page among them), are E2 80 9C to E2 80 9F.
        for (size_t i = 0; i < text.size(); ++i) {
            // The bound on i + 2 comes first, so a sequence cut off at the end of the text is
            // copied as it is and not read past.
            if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
                static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x9C &&
                static_cast<unsigned char>(text[i + 2]) <= 0x9F) {
                value += '"';
                // Skips the two trailing bytes; the loop's own increment passes the first.
                i += 2;
            } else {
                value += text[i];
            }
        }
    } else {
        value = text;
    }
    if (!urlEncode) return value;
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Blanks, '=', '+', '#' and '/' pass unchanged. A '%' is always encoded, so text that
        // already holds %20 comes out with %2520. A curly-quoted word a, straightened above, ends
        // as %22a%22.
        if (c < 0x20 || c > 0x7E || c == '%' || c == '?' || c == '&' || c == '"') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string javaScriptEscapeUserToolValue(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    // Works in one pass over the input, so backslashes added to the output are not escaped a
    // second time. Bytes above 0x7F are copied, apart from the two separators below.
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        // U+2028 and U+2029 end a line inside a script literal.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (c < 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' || c == '`') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string getWindowUrlAndTitle(const IUserToolWindow* window, std::string* title) {
    // Cleared at once, so that a null window or one without a page leaves no old title. The
    // pointer itself may be null when the caller wants just the URL.
    if (title) title->clear();
    if (!window || !window->hasHtmlView()) return std::string();
    std::string url = trimmed(window->location());
    if (title) *title = window->documentTitle();
    std::string homeUrl, feedUrl, displayName;
    // For a channel's summary page the view's own location gives way to the home URL, or else the
    // feed URL; if both are empty the location stays. The title is replaced by the display name in
    // all three cases.
    if (window->getSummaryPageChannel(homeUrl, feedUrl, displayName)) {
        if (!homeUrl.empty())
            url = homeUrl;
        else if (!feedUrl.empty())
            url = feedUrl;
        if (title) *title = displayName;
    }
    return url;
}

std::vector<std::string> expandUserToolTemplates(const std::string& toolName, const IUserToolWindow* window,
                                                 const std::vector<std::string>& templateTexts,
                                                 UserToolEncoding selectionEncoding, UserToolEncoding valueEncoding) {
    IUserToolHost* host = userToolHost();
    templateProcessor::TemplateProcessor processor;
    // The server URL and token go in as they are, since they come from the host and not from a
    // page.
    processor.setStringParameter("APP-SERVER-URL", host ? host->appServerUrl() : std::string());
    processor.setStringParameter("API-TOKEN", host ? host->apiToken() : std::string());
    std::string title;
    const std::string url = getWindowUrlAndTitle(window, &title);
    processor.setStringParameter("URL", encodeAs(url, valueEncoding));
    processor.setStringParameter("TITLE", encodeAs(title, valueEncoding));

    // The selection is sought in a fixed order: the page, then the clipboard if the debug setting
    // allows it, then a prompt.
    std::string selection = window && window->hasHtmlView() ? window->selectionText() : std::string();
    if (selection.empty() && host && getDebugBool(kCheckClipboardForSelTextSetting, false))
        selection = host->clipboardText();
    // Trimmed before the tests for emptiness, so a selection of mere blanks counts as none and
    // leads to the prompt.
    selection = trimmed(selection);
    bool needsSelection = false;
    // All the texts are examined before the prompt, so one answer serves every argument that uses
    // the selection.
    for (const std::string& text : templateTexts) needsSelection = needsSelection || asksForSelection(text);
    bool cancelled = false;
    if (needsSelection && selection.empty()) {
        std::string entered;
        if (host && host->promptForSelection(istring(20602).format(toolName), entered))
            selection = trimmed(entered);
        else
            cancelled = true;
    }
    if (needsSelection && selection.empty()) {
        // An empty message: the user cancelled and wants nothing shown.
        if (cancelled) throw RuntimeError(std::string());
        // Reached when the prompt was confirmed with blank text. The message depends on whether
        // there was a window to select in.
        throw RuntimeError(istring(window ? 20578 : 20579));
    }
    processor.setStringParameter("SELTEXT", encodeAs(selection, selectionEncoding));
    std::vector<std::string> out;
    out.reserve(templateTexts.size());
    // Each text is expanded separately, so out[i] belongs to templateTexts[i] and an inserted
    // blank or quote cannot shift the boundaries of a command line.
    for (const std::string& text : templateTexts) out.push_back(runProcessor(processor, text));
    return out;
}

std::string expandUserToolTemplate(const std::string& toolName, const IUserToolWindow* window,
                                   const std::string& templateText, bool encodeSelection) {
    // One text in gives one text out, so front() has an element. Turning encodeSelection off
    // affects the selection alone; URL and TITLE remain URL-encoded.
    return expandUserToolTemplates(toolName, window, {templateText},
                                   encodeSelection ? UserToolEncoding::Url : UserToolEncoding::None,
                                   UserToolEncoding::Url)
        .front();
}

std::string expandItemUserToolTemplate(archive::Item& item, const std::string& templateText,
                                       const archive::TemplateChannel* channel, UserToolEncoding encoding) {
    // A new processor for each call, since it is bound to one item, channel and encoding. No
    // window takes part, so this path never prompts for a selection.
    ItemMetadataTemplateProcessor2 processor(item, channel, encoding);
    return runProcessor(processor, templateText);
}

std::string formEncodeUserToolPostData(const std::string& data) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : data) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Meant for a whole body, so '&' and '=' pass and the fields stay apart: "a=1 2&b=5%"
        // becomes "a=1+2&b=5%25".
        if (c < 0x20 || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else if (c == ' ') {
            out += '+';
        } else {
            out += ch;
        }
    }
    return out;
}

// ---- Checking results ---------------------------------------------------------------

std::string checkUserToolResults(const UserTool& tool, const std::string& text) {
    XLOG(internal::userToolCheckResultsGroup)
        << "Checking results for user tool \"" << tool.getName() << "\":\n    " << text << std::endl;
    // Points into the tool's own rule list, so the tool must stay alive and its rules unchanged
    // until the message is built.
    const CheckResultsRule* taken = nullptr;
    std::vector<std::string> groups;
    for (const CheckResultsRule& rule : tool.getCheckResults()) {
        if (rule.first.empty()) {
            XLOG(internal::userToolCheckResultsGroup)
                << "Found an empty RE - automatically showing its message." << std::endl;
            // Rules are tried in order and the first hit ends the search, so a rule without a
            // pattern works as a catch-all and hides those after it. Its message has no substrings
            // to refer to.
            taken = &rule;
            break;
        }
        XLOG(internal::userToolCheckResultsGroup) << "Checking RE: " << rule.first << std::endl;
        const xpcre::CompiledRe* re = nullptr;
        try {
            re = xpcre::getCompiledRe(rule.first, 0);
        } catch (const std::exception& e) {
            XLOG(internal::userToolCheckResultsGroup) << "- Can't compile: " << e.what() << std::endl;
            // A pattern that does not compile costs just its own rule; the later ones still get
            // their turn.
            continue;
        }
        xpcre::Spans spans;
        if (!re->match(text, &spans, 10)) continue;
        std::ostringstream log;
        for (const auto& span : spans) {
            log << " [" << span.first << "," << span.second << "]";
            // An unset group has no valid span and is kept as an empty string, so that the
            // following groups keep their numbers. In "err=404" a group spanning 4 to 7 yields
            // substr(4, 3), which is "404".
            groups.push_back(
                span.first >= 0 && span.second >= span.first
                    ? text.substr(static_cast<size_t>(span.first), static_cast<size_t>(span.second - span.first))
                    : std::string());
        }
        XLOG(internal::userToolCheckResultsGroup) << "- The RE matched:" << log.str() << std::endl;
        taken = &rule;
        break;
    }
    // With no rule matched nothing is shown.
    if (!taken) return std::string();
    CheckResultsMsgTemplateProcessor processor(groups);
    std::ostringstream out;
    processor.run(taken->second, tools::OutputFormat::null(), out, std::string());
    std::string message;
    const std::string expanded = out.str();
    for (size_t i = 0; i < expanded.size(); ++i) {
        // A typed \n or \t becomes a real line feed or tab. This runs after the expansion, so such
        // pairs in inserted substrings are converted too. A backslash at the end or before another
        // character stays.
        if (expanded[i] == '\\' && i + 1 < expanded.size() && (expanded[i + 1] == 'n' || expanded[i + 1] == 't')) {
            message += expanded[i + 1] == 'n' ? '\n' : '\t';
            ++i;
        } else {
            message += expanded[i];
        }
    }
    MessageRequest request;
    request.text = message;
    request.caption = tool.getName();
    request.type = MB_OK | MB_ICONINFORMATION;
    showMessage(request);
    return message;
}

}  // namespace uiLib
