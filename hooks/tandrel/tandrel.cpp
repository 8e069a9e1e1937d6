// The e-mail hook library: a channel hook without windows that mails a
// channel's new feed items, one mail per item or one per update, with a
// body rendered from a template and a subject line of its own. It
// understands no commands.
//
// The library runs inside the program with its own copy of the core; only
// get_channel_hook_info is exported. Everything the program tells it comes
// in the request file of each call, everything it reports goes to the
// output and error files, one line per message.

#include "channels/channelHookAbi.h"
#include "hookLibrarySupport.h"
#include "config/iniFileStore.h"
#include "config/accountSid.h"
#include "config/messageLogSettings.h"
#include "config/secureString.h"
#include "feedItemTemplateProcessor.h"
#include "htmlStripper/smartHtmlStripper.h"
#include "i18n/istring.h"
#include "i18n/language.h"
#include "misc/stringHelpers.h"
#include "python/mailSender.h"
#include "tandrel/istring.h"
#include "tools/displayNames.h"
#include "tools/emailSettings.h"
#include "tools/textUtils.h"
#include "xlog/messageLog.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int get_channel_hook_info(int version,
                                                                            struct channel_hook_info* info,
                                                                            const char* hookFile);

namespace tandrel {

using internal::istring;

namespace {

const i18n::IstringGuard blockGuard(internal::stringChain(), 15650);

const char* const kParameters = "ChannelHookParameters";
const char* const kSingleItemTemplate = "{%ITEM-URL%}\n";
const char* const kConsolidatedTemplate = "{%REPEAT% FeedItems}{%ITEM-URL%}\n{%/REPEAT%}\n";

// What outlives one call: the library's own file, and the hook file the
// program named when it loaded the library.
struct LibraryState {
    std::string ownFile;
    std::unique_ptr<config::IniFileStore> hookFile;
    bool bundleFolderAdded = false;
    // Loaded again from the user's configuration at every event.
    tools::SmtpServerConfig smtp;
};

LibraryState& state() {
    static LibraryState* instance = new LibraryState;  // never destroyed: a late log line may still read it
    return *instance;
}

std::string libraryIniPath() {
    const std::string& own = state().ownFile;
    if (own.empty()) return {};
    return std::filesystem::path(own).replace_extension(".ini").string();
}

// Header texts and the lines of the error file never carry a line break
// or another control character: a feed's item title must not be able to
// add a header to a mail, nor a message a line to a file.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    misc::trim(out);
    return out;
}

bool equalsNoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// The output and error files of one call, both truncated when it begins.
class ResultFiles {
public:
    ResultFiles(const char* outputFile, const char* errorFile)
        : output_(outputFile != nullptr ? outputFile : "", std::ios::trunc),
          error_(errorFile != nullptr ? errorFile : "", std::ios::trunc) {}

    void output(const std::string& line) { output_ << oneLine(line) << '\n' << std::flush; }
    void error(const std::string& line) { error_ << oneLine(line) << '\n' << std::flush; }

private:
    std::ofstream output_;
    std::ofstream error_;
};

// The library's message log goes to the file its INI names, or nowhere.
void configureLog(config::IniFileStore& ini) {
    static std::ofstream* file = new std::ofstream;  // never closed under a late writer
    CMessageLog& log = logStreamNoSource();
    std::string path = ini.getString("Debug", "LogFile", std::string(), true);
    bool append = false;
    if (!path.empty() && path[0] == '+') {
        append = true;
        path.erase(0, 1);
    }
    if (file->is_open()) file->close();
    file->clear();
    if (!path.empty()) file->open(path, append ? std::ios::app : std::ios::trunc);
    if (path.empty() || !*file) {
        log.setEnabled(false);
        return;
    }
    log.setEnabled(true);
    xlog::loadMessageLogFlags(ini, log, *file);
}

// Feed HTML goes into an HTML mail only through the stripper the program's
// own pages use, so no script or active content reaches the reader's mail
// program.
class HtmlBodyStripper : public templateProcessor::ValueStripper {
public:
    std::string stripHtml(std::string_view html) const override { return stripper_.stripHtml(html); }

private:
    htmlStripper::SmartHtmlStripper stripper_;
};

class EventHandler {
public:
    EventHandler(config::IniFileStore& request, ResultFiles& files) : request_(request), files_(files) {}

    bool sendNewFeedItemEmail() {
        if (request_.getBool(kParameters, "Consolidate New Feed Items", false)) return true;
        Body body = readTemplate("New Feed Item Template", "Tandrel-NewFeedItem.template", kSingleItemTemplate);
        const std::string text = render(body, {"NewFeedItem"});
        return sendItemMail(itemTitle("NewFeedItem"), text, body.html);
    }

    bool sendConsolidatedNewFeedItemsEmail() {
        if (!request_.getBool(kParameters, "Consolidate New Feed Items", false)) return true;
        Body body = readTemplate("Consolidated New Feed Items Template", "Tandrel-ConsolidatedNewFeedItems.template",
                                 kConsolidatedTemplate);
        // The items are numbered from 1; the first gap ends them.
        std::vector<std::string> sections;
        for (int i = 1;; ++i) {
            std::string section = "NewFeedItem-" + std::to_string(i);
            if (request_.getString(section, "ItemId", std::string(), true).empty()) break;
            sections.push_back(std::move(section));
        }
        const size_t count = sections.size();
        const std::string text = render(body, std::move(sections));
        const std::string subject = count <= 1
                                        ? itemTitle("NewFeedItem-1")
                                        : std::string(istring(15654, static_cast<int32_t>(count))
                                                          .format(std::to_string(count)));
        return sendItemMail(subject, text, body.html);
    }

private:
    struct Body {
        std::string text;
        bool html = false;
    };

    // The parameter's file, else the default name, beside the hook file
    // when relative; a file that cannot be read gives the built-in text.
    Body readTemplate(const char* parameter, const char* defaultName, const char* builtIn) {
        std::string path = request_.getString(kParameters, parameter, std::string(), true);
        if (path.empty()) path = defaultName;
        if (path[0] != '/') {
            // Without the hook file a relative name has no folder to be
            // in; the process's working folder is no such place.
            const std::string hookFile = request_.getString("Config", "ChannelHookConfigFilename", std::string(), true);
            if (hookFile.empty()) return Body{builtIn, false};
            path = (std::filesystem::path(hookFile).parent_path() / path).lexically_normal().string();
        }
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream text;
            if (in && (text << in.rdbuf()) && !in.bad()) {
                files_.output(istring(15653).format(path));
                std::string extension = std::filesystem::path(path).extension().string();
                if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
                return Body{text.str(), equalsNoCase(extension, "htm") || equalsNoCase(extension, "html")};
            }
        }
        return Body{builtIn, false};
    }

    std::string render(const Body& body, std::vector<std::string> sections) {
        FeedItemTemplateProcessor processor(request_, std::move(sections));
        HtmlBodyStripper stripper;
        if (body.html) processor.setHtmlStripper(&stripper);
        std::ostringstream out;
        processor.run(body.text, body.html ? tools::OutputFormat::html() : tools::OutputFormat::null(), out);
        return out.str();
    }

    std::string itemTitle(const std::string& section) {
        tools::TextVal title;
        title.load(request_, section, "ItemTitle");
        std::string text = title.asText();
        misc::trim(text);
        return text.empty() ? std::string(istring(15658)) : text;
    }

    bool sendItemMail(const std::string& defaultSubject, const std::string& body, bool html) {
        const std::string channelName = requestChannelName(request_);
        std::string sendTo = request_.getString(kParameters, "Send-To Email Address", std::string(), true);
        if (sendTo.empty()) {
            files_.error(istring(15655));
            return false;
        }
        for (char& c : sendTo)
            if (c == ';') c = ',';
        const std::string from = request_.getString(kParameters, "From Email Address", std::string(), true);
        const std::string replyTo = request_.getString(kParameters, "Reply-To Email Address", std::string(), true);
        const std::string subjectTemplate = request_.getString(kParameters, "Email Subject Line", std::string());

        templateProcessor::TemplateProcessor subjectProcessor;
        subjectProcessor.setStringParameter("DEFAULT-SUBJECT-LINE", "Rivno: " + channelName + " - " + defaultSubject);
        subjectProcessor.setStringParameter("CHANNEL-NAME", channelName);
        std::ostringstream subject;
        subjectProcessor.run(subjectTemplate, tools::OutputFormat::null(), subject);

        std::vector<std::string> to;
        std::istringstream list(sendTo);
        for (std::string address; std::getline(list, address, ',');) {
            misc::trim(address);
            if (!address.empty()) to.push_back(address);
        }
        try {
            python::deliverMail(from, replyTo, state().smtp, to, {}, {}, oneLine(subject.str()), body, html, {},
                                nullptr);
        } catch (const std::exception& e) {
            const std::string message = istring(15657).format(e.what());
            xlog::Statement(nullptr, "channelHook_Tandrel", __LINE__).stream() << message << std::endl;
            files_.output(message);
            files_.error(message);
        }
        return true;
    }

    config::IniFileStore& request_;
    ResultFiles& files_;
};

bool processEvent(const char* requestFile, const char* outputFile, const char* errorFile) {
    ResultFiles files(outputFile, errorFile);
    try {
        config::IniFileStore request;
        request.load(tools::FilePath(requestFile != nullptr ? requestFile : ""));
        config::IniFileStore ini;
        const std::string iniPath = libraryIniPath();
        if (!iniPath.empty()) ini.load(tools::FilePath(iniPath));
        configureLog(ini);

        // Mail goes out through the core's own sender here, which needs no
        // interpreter; the key still tells whether the program has its
        // scripting, which is what this library answers to.
        if (request.getString("Config", "PythonDLL", std::string(), true).empty()) {
            files.error(istring(15659));
            return false;
        }
        python::configureMailScript(
            oneLine(request.getString("Config", "HttpUserAgent", std::string()) + " (Tandrel channel hook)"),
            ini.getBool("Debug", "DisableTandrel", false), ini.getBool("Debug", "DumpEmails", false));
        // The key follows each request (the account's own unless portable),
        // so one call cannot leave its mode to the next.
        config::setSecureStringKey(request.getBool("Config", "IsPortableMode", false)
                                       ? std::string()
                                       : config::getCurrentUserSidString());
        // Without the user's configuration the settings are the defaults,
        // and the sender says what is missing.
        config::IniFileStore user;
        const std::string userFile = request.getString("Config", "UserConfigFile", std::string(), true);
        if (!userFile.empty()) user.load(tools::FilePath(userFile));
        tools::SmtpServerConfig::load(user, state().smtp);

        const std::string event = request.getString("Config", "EventName", std::string(), true);
        EventHandler handler(request, files);
        if (equalsNoCase(event, "NewFeedItem")) return handler.sendNewFeedItemEmail();
        if (equalsNoCase(event, "ConsolidatedNewFeedItems")) return handler.sendConsolidatedNewFeedItemsEmail();
        files.error(istring(15651).format(event));
        return false;
    } catch (const std::exception& e) {
        // Nothing may leave the library through its C entry points.
        files.error(e.what());
        return false;
    }
}

int processEventEntry(const char* requestFile, const char* outputFile, const char* errorFile) {
    return processEvent(requestFile, outputFile, errorFile) ? 1 : 0;
}

int processCommandEntry(const char* requestFile, const char* outputFile, const char* errorFile) {
    ResultFiles files(outputFile, errorFile);
    try {
        config::IniFileStore request;
        request.load(tools::FilePath(requestFile != nullptr ? requestFile : ""));
        files.error(istring(15652).format(request.getString("Config", "CommandName", std::string(), true)));
    } catch (const std::exception& e) {
        files.error(e.what());
    }
    return 0;
}

}  // namespace

}  // namespace tandrel

extern "C" int get_channel_hook_info(int version, struct channel_hook_info* info, const char* hookFile) {
    using namespace tandrel;
    try {
        LibraryState& library = state();
        hook_library::useOwnStrings(reinterpret_cast<const void*>(&get_channel_hook_info), library.ownFile,
                                    library.bundleFolderAdded);

        library.hookFile = std::make_unique<config::IniFileStore>();
        if (hookFile != nullptr && *hookFile != '\0') library.hookFile->load(tools::FilePath(hookFile));
        // A damaged length keeps the default.
        const int32_t length =
            library.hookFile->getInt("Debug", "MaxChannelDisplayName", tools::kDefaultMaxDisplayNameLength);
        tools::setMaxChannelDisplayNameLength(length >= -1 && length <= 100000 ? length
                                                                               : tools::kDefaultMaxDisplayNameLength);
        tools::setNewlineMarker(
            library.hookFile->getString("Debug", "LfReplacementVal", tools::kDefaultNewlineMarkerSetting));

        if (version != CHANNEL_HOOK_ABI_VERSION || info == nullptr) return 0;
        // The program's relay window is not kept: this library sends it
        // nothing.
        hook_library::fillEntryPoints(*info, &processEventEntry, &processCommandEntry);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}
