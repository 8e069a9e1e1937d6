// The calls about the application rather than its channels: build and user
// information, statistics, opening addresses in a browser, and the last
// lines of the program's own activity and error logs.

#include "feedEngine/buildInfoTemplateProcessor.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/httpApiTemplateProcessor.h"
#include "feedEngine/istring.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/rivnoStatsTemplateProcessor.h"
#include "feedEngine/uiCallbacks.h"
#include "net/url.h"
#include "shared/basicOptions.h"
#include "tools/fileSystem.h"
#include "tools/tempFile.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace feedEngine {

namespace {

using internal::istring;
using internal::startsWithNoCase;

// A log answer never grows past these, whatever a request asks: a client
// can ask for any number of lines, and a log can be any size.
constexpr int32_t kMaxApiLogLines = 100000;
constexpr uint64_t kMaxApiLogBytes = 16u * 1024u * 1024u;

// Addresses a browser may be handed: web pages and feeds (and mail, as the
// older requests allow). Never a file or a program the shell would run.
net::Url browsableUrl(const std::string& text) {
    bool ok = false;
    for (const char* scheme : {"http://", "https://", "feed:", "mailto:"}) ok = ok || startsWithNoCase(text, scheme);
    if (!ok) throw Exception(istring(12784).format(text));
    return net::Url(text, true);
}

std::string requiredUrl(const ApiArgMap& args) {
    std::string url;
    if (!LaunchRequestHandler::getArg(args, "url", url, "u") || url.empty())
        throw Exception(istring(12762).format("url"));
    return url;
}

void answerGeneric(LaunchRequestHandler& handler, const std::string& apiName, const ApiArgMap& args,
                   const std::string& responseTemplate, std::string& content, std::string& contentType) {
    internal::GenericHttpApiTemplateProcessor processor(std::string(), apiName);
    handler.renderResponse(content, contentType, processor, responseTemplate, args, false);
}

uint64_t fileSizeOf(const tools::Path& path) {
    struct stat info {};
    return ::stat(path.str().c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

// The text after the line break that precedes the last lineCount lines
// (0 or less: all of it). A break at the very end starts no line.
std::string lastLines(const std::string& text, int32_t lineCount) {
    if (lineCount <= 0) return text;
    size_t start = 0;
    int32_t lines = 0;
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] != '\n' || i == text.size() - 1) continue;
        if (++lines == lineCount) {
            start = i + 1;
            break;
        }
    }
    return text.substr(start);
}

// The last bytes of a file that is too large to answer whole, from the
// first line that starts within them.
std::string boundedTail(const tools::Path& path, uint64_t size) {
    std::ifstream in(path.str(), std::ios::binary);
    std::string text;
    if (!in) {
        tools::readFile(text, path, "log");  // gone meanwhile: its own message
        return text;
    }
    text.assign(static_cast<size_t>(kMaxApiLogBytes), '\0');
    in.seekg(static_cast<std::streamoff>(size - kMaxApiLogBytes));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    const size_t firstBreak = text.find('\n');
    return firstBreak == std::string::npos ? std::string() : text.substr(firstBreak + 1);
}

// The log lines the program writes carry neither token, but a line a
// request or a plug-in had written verbatim could: an answer never shows
// them.
void maskApiTokens(std::string& text) {
    shared::BasicOptions* options = FeedEngine::instance().getGeneralOptions();
    if (!options) return;
    for (const std::string& token : {options->getHttpApiToken(), options->getInternalApiToken()}) {
        if (token.size() < 4) continue;
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 3))
            text.replace(at, token.size(), "***");
    }
}

tools::FilePath logPath(bool activity) {
    tools::FilePath path;
    if (IFeedEngineNotify* notify = FeedEngine::instance().getEngineNotify()) {
        if (activity)
            notify->getActivityLogFilename(path);
        else
            notify->getErrorLogFilename(path);
    }
    return path;
}

}  // namespace

void LaunchRequestHandler::buildInfoCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                         const std::string& responseTemplate, std::string& content,
                                         std::string& contentType) {
    bool verbose = false;
    getBoolArg(args, "verbose", verbose, "v");
    // The thread's own processor for each form, kept from request to
    // request: the same values set again leave it as it was, and its
    // answer comes from the thread's kept run without a processor made,
    // filled and taken apart, nor the run's parameters put together and
    // compared. Where no kept run answers, a new processor renders, as
    // always.
    struct Kept {
        std::unique_ptr<internal::BuildInfoTemplateProcessor> processors[2];
        bool inUse = false;
    };
    thread_local Kept kept;
    if (!kept.inUse) {
        std::unique_ptr<internal::BuildInfoTemplateProcessor>& processor = kept.processors[verbose ? 1 : 0];
        const std::string typeBefore = contentType;
        try {
            struct InUse {
                bool& flag;
                explicit InUse(bool& f) : flag(f) { flag = true; }
                ~InUse() { flag = false; }
            } inUse(kept.inUse);
            if (!processor) processor = std::make_unique<internal::BuildInfoTemplateProcessor>(verbose);
            processor->serveAgain();
            internal::setBuildInfoDefaults(*processor, verbose);
            renderResponse(content, contentType, *processor, responseTemplate, args, false);
            if (!processor->missedKeptRun()) return;
        } catch (const std::exception&) {
            // Rendered anew below, which fails as it will.
            processor.reset();
        }
        contentType = typeBefore;
    }
    internal::BuildInfoTemplateProcessor processor(verbose);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::userInfoCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                        const std::string& responseTemplate, std::string& content,
                                        std::string& contentType) {
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    if (!profile) throw Exception(istring(12791));
    internal::HttpApiTemplateProcessor processor;
    const auto set = [&](const char* name, const std::string& value) {
        processor.setParameter(name, internal::HttpApiTemplateProcessor::text(value));
    };
    set("INSTALL-DIR", profile->getInstallDir().str());
    set("USER-DATA-DIR", profile->getUserDataDir().str());
    set("USER-LOCAL-DATA-DIR", profile->getUserLocalDataDir().str());
    set("APP-CONFIG-FILE", profile->getAppConfigFilePath().str());
    set("APP-DEBUG-CONFIG-FILE", profile->getAppDebugFilePath().str());
    set("APP-PLUGINS-DIR", profile->getAppPluginsDir().str());
    set("RESOURCES-DIR", profile->getResourcesDir().str());
    set("IMAGES-DIR", profile->getImagesDir().str());
    set("METADATA-MODULES-DIR", profile->getMetadataModulesDir().str());
    set("CHANNEL-SUMMARY-TEMPLATES-DIR", profile->getChannelSummaryTemplatesDir().str());
    set("REPORT-TEMPLATES-DIR", profile->getReportTemplatesDir().str());
    set("SEARCH-RESULT-TEMPLATES-DIR", profile->getSearchResultTemplatesDir().str());
    set("SEARCH-CHANNEL-TEMPLATES-DIR", profile->getSearchChannelTemplatesDir().str());
    set("USER-NAME", profile->getUserName());
    set("USER-CONFIG-FILE", profile->getUserConfigFilePath().str());
    set("USER-DEBUG-CONFIG-FILE", profile->getUserDebugFilePath().str());
    set("CHANNELS-CONFIG-DIR", profile->getChannelsDir().str());
    set("ARCHIVE-DATABASE", profile->getArchiveDbPath().str());
    set("SEARCH-INDEX-DIR", profile->getSearchIndexDir().str());
    set("LOG-FILES-DIR", profile->getLogsDir().str());
    set("USER-RESOURCES-DIR", profile->getUserResourcesDir().str());
    set("REPORT-OUTPUT-DIR", profile->getReportsDir().str());
    set("DEFAULT-DOWNLOAD-SAVE-DIR", profile->getDownloadsDir().str());
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::statsCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                     const std::string& responseTemplate, std::string& content,
                                     std::string& contentType) {
    internal::RivnoStatsTemplateProcessor processor;
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::openInDefaultBrowserCall(const std::string& apiName, const ApiArgMap& args, const char*,
                                                    size_t, const std::string& responseTemplate, std::string& content,
                                                    std::string& contentType) {
    // The getter has decoded the value once; pages send it encoded once more.
    const std::string url = tools::urlDecode(std::string_view(requiredUrl(args)));
    uint32_t lci = 0;
    getUnsignedArg(args, "lci", lci);
    const net::Url target = browsableUrl(url);
    FeedEngine::instance().getUiCallback(false)->openInDefaultBrowser(target, lci);
    answerGeneric(*this, apiName, args, responseTemplate, content, contentType);
}

void LaunchRequestHandler::openUrlCall(const std::string& apiName, const ApiArgMap& args, const char*, size_t,
                                       const std::string& responseTemplate, std::string& content,
                                       std::string& contentType) {
    const net::Url target = browsableUrl(requiredUrl(args));
    FeedEngine::instance().getUiCallback(false)->openInBrowserTab(false, target);
    answerGeneric(*this, apiName, args, responseTemplate, content, contentType);
}

void LaunchRequestHandler::logsActivityCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                            const std::string&, std::string& content, std::string& contentType) {
    getLogFile(logPath(true).str(), args, content, contentType);
}

void LaunchRequestHandler::logsErrorCall(const std::string&, const ApiArgMap& args, const char*, size_t,
                                         const std::string&, std::string& content, std::string& contentType) {
    getLogFile(logPath(false).str(), args, content, contentType);
}

// Only the two logs the engine's notify interface names reach here; no
// request names a file.
void LaunchRequestHandler::getLogFile(const std::string& path, const ApiArgMap& args, std::string& content,
                                      std::string& contentType) {
    // A log without a folder (a relative name) is no log of this profile.
    if (path.empty() || path[0] != '/') throw Exception(istring(12797));
    int32_t lines = FeedEngine::instance().debugInt("DefaultApiLogFileLineCount", 1000);
    getIntArg(args, "lines", lines, "l");
    lines = std::min(lines, kMaxApiLogLines);
    const tools::FilePath log(path);
    std::string text;
    if (lines > 0) {
        // The lines come from a copy, so the log's writer is never held up
        // while they are found.
        tools::TempFile copy(".log");
        try {
            tools::copyFile(log, copy.path());
        } catch (const std::exception&) {
            // A log that cannot be read is told by its name; any other
            // failure of the copy as it came.
            tools::readFile(text, log, "log");
            throw;
        }
        const uint64_t size = fileSizeOf(copy.path());
        if (size > kMaxApiLogBytes)
            text = lastLines(boundedTail(copy.path(), size), lines);
        else
            tools::readFileTail(static_cast<unsigned>(lines), copy.path(), text);
    } else {
        const uint64_t size = fileSizeOf(log);
        if (size > kMaxApiLogBytes)
            text = boundedTail(log, size);
        else
            tools::readFile(text, log, "log");
    }
    maskApiTokens(text);
    content = std::move(text);
    contentType = "text/plain";
}

}  // namespace feedEngine
