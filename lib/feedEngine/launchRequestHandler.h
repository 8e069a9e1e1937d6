#pragma once
// The local HTTP interface's request handler: turns a request path into an
// API name, gathers the arguments of the query and of an apiArgs body,
// checks the API token, runs the call from a fixed table and renders its
// answer through a response template. One object serves every server
// thread at once; it keeps nothing between requests.

#include "misc/stringHelpers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace channels {
class Channel;
}
namespace shared {
class ChannelReportConfig;
}
namespace archive2 {
class WorkpadConfig;
}

namespace feedEngine {

namespace internal {
class HttpApiTemplateProcessor;
}

// The arguments of one request: names compared without regard to ASCII
// case, one value per name (a later assignment replaces the earlier one).
using ApiArgMap = std::map<std::string, std::string, misc::LessNoCase>;

// Requests bigger than this (query or body) are refused before parsing.
inline constexpr size_t kMaxApiRequestBytes = 4 * 1024 * 1024;

struct ChannelSelectionArgs {
    std::vector<std::string> ids;
    std::vector<std::string> names;
    std::vector<std::string> filters;
    bool regex = false;
    std::vector<std::string> folderIds;
    std::vector<std::string> folderNames;
    bool subFolders = false;
};

struct NamedSelectionArgs {
    std::vector<std::string> ids;
    std::vector<std::string> names;
    bool regex = false;
};

class LaunchRequestHandler {
public:
    using Handler = void (LaunchRequestHandler::*)(const std::string& apiName, const ApiArgMap& args, const char* data,
                                                   size_t length, const std::string& responseTemplate,
                                                   std::string& content, std::string& contentType);
    struct ApiCallEntry {
        const char* name;  // null ends the table
        Handler handler;
        const char* defaultTemplate;  // null: the handler renders without one
        uint8_t desktopFlag;          // 1: may run when the engine runs as a service
    };

    // The process-wide handler.
    static LaunchRequestHandler& instance();

    LaunchRequestHandler() = default;
    virtual ~LaunchRequestHandler();
    LaunchRequestHandler(const LaunchRequestHandler&) = delete;
    LaunchRequestHandler& operator=(const LaunchRequestHandler&) = delete;

    // path: without its first '/'. body may be null. headerToken: the token
    // a request header carried (empty when none); it counts as the "token"
    // argument when the query and the body give none.
    virtual void processRequest(const std::string& path, const std::string& query, const char* body, size_t length,
                                std::string& content, std::string& contentType, bool& silent,
                                const std::string& headerToken);
    void processRequest(const std::string& path, const std::string& query, const char* body, size_t length,
                        std::string& content, std::string& contentType, bool& silent) {
        processRequest(path, query, body, length, content, contentType, silent, std::string());
    }
    // True when the name is in the table, whatever the outcome.
    virtual bool runApiCall(const std::string& apiName, const ApiArgMap& args, const char* data, size_t length,
                            std::string& content, std::string& contentType);
    virtual void processLegacyRequest(const std::string& path);
    virtual void getLogFile(const std::string& path, const ApiArgMap& args, std::string& content,
                            std::string& contentType);

    void renderResponse(std::string& content, std::string& contentType, internal::HttpApiTemplateProcessor& processor,
                        const std::string& templateName, const ApiArgMap& args, bool allowFormatFallback);
    void logResponse(const std::string& content, const std::string& contentType);

    // Typed getters: the name, then the alias when the name is absent.
    static bool getArg(const ApiArgMap& args, std::string_view name, std::string& out, const char* alias = nullptr);
    static bool getBoolArg(const ApiArgMap& args, std::string_view name, bool& out, const char* alias = nullptr);
    static bool getIntArg(const ApiArgMap& args, std::string_view name, int32_t& out, const char* alias = nullptr);
    static bool getUnsignedArg(const ApiArgMap& args, std::string_view name, uint32_t& out,
                               const char* alias = nullptr);
    // Appends the comma-separated words of the value.
    static bool getStringListArg(const ApiArgMap& args, std::string_view name, std::vector<std::string>& out,
                                 const char* alias = nullptr);

    static void getChannelSelectionArgs(const ApiArgMap& args, ChannelSelectionArgs& out);
    static void getReportSelectionArgs(const ApiArgMap& args, NamedSelectionArgs& out);
    static void getWorkpadSelectionArgs(const ApiArgMap& args, NamedSelectionArgs& out);

    static const ApiCallEntry* apiTable();
    // The format answers use when the request names none.
    static std::string getDefaultResponseFormat();
    // The folder of the API templates (the install's "Resources/api").
    static std::string getApiTemplatesDir();

    // The calls of the table.
    // A call whose service this build does not offer yet.
    void unavailableCall(const std::string& apiName, const ApiArgMap& args, const char* data, size_t length,
                         const std::string& responseTemplate, std::string& content, std::string& contentType);
    void bringToFrontCall(const std::string& apiName, const ApiArgMap& args, const char* data, size_t length,
                          const std::string& responseTemplate, std::string& content, std::string& contentType);
    void detectJsCall(const std::string& apiName, const ApiArgMap& args, const char* data, size_t length,
                      const std::string& responseTemplate, std::string& content, std::string& contentType);

#define RIVNO_API_CALL(name)                                                                      \
    void name(const std::string& apiName, const ApiArgMap& args, const char* data, size_t length, \
              const std::string& responseTemplate, std::string& content, std::string& contentType)
    RIVNO_API_CALL(channelsListCall);
    RIVNO_API_CALL(channelsStatsCall);
    RIVNO_API_CALL(channelsOpenCall);
    RIVNO_API_CALL(channelsGetCall);
    RIVNO_API_CALL(channelsGetItemCall);
    RIVNO_API_CALL(channelsGetLastFeedCall);
    RIVNO_API_CALL(channelsErrorsCall);
    RIVNO_API_CALL(channelsSubscribeCall);
    RIVNO_API_CALL(channelsImportCall);
    RIVNO_API_CALL(channelsCleanupCall);
    RIVNO_API_CALL(channelsSuspendUpdatesCall);
    RIVNO_API_CALL(channelsResumeUpdatesCall);
    RIVNO_API_CALL(foldersListCall);
    RIVNO_API_CALL(foldersTreeCall);
    RIVNO_API_CALL(foldersCreateCall);
    RIVNO_API_CALL(foldersDeleteCall);
    RIVNO_API_CALL(filtersListCall);
    RIVNO_API_CALL(feedItemsOpenCall);
    RIVNO_API_CALL(feedItemsUpdateCall);
    RIVNO_API_CALL(feedItemsGetCall);
    RIVNO_API_CALL(enclosuresOpenCall);
    // search/query (launchRequestHandler-search.cpp)
    RIVNO_API_CALL(searchQueryCall);
    // workpads/* (launchRequestHandler-workpads.cpp)
    RIVNO_API_CALL(workpadsListCall);
    RIVNO_API_CALL(workpadsGetCall);
    RIVNO_API_CALL(workpadsFeedCall);
    RIVNO_API_CALL(workpadsClearCall);
    RIVNO_API_CALL(workpadsAddItemCall);
    // reports/* (launchRequestHandler-reports.cpp)
    RIVNO_API_CALL(reportsListCall);
    RIVNO_API_CALL(reportsRunCall);
    RIVNO_API_CALL(reportsGetCall);
    // the application's own calls (launchRequestHandler-application.cpp)
    RIVNO_API_CALL(buildInfoCall);
    RIVNO_API_CALL(userInfoCall);
    RIVNO_API_CALL(statsCall);
    RIVNO_API_CALL(openInDefaultBrowserCall);
    RIVNO_API_CALL(openUrlCall);
    RIVNO_API_CALL(logsActivityCall);
    RIVNO_API_CALL(logsErrorCall);
#undef RIVNO_API_CALL

private:
    void renderGeneric(const std::string& message, const std::string& apiName, std::string& content,
                       std::string& contentType, const ApiArgMap& args);
};

// The apiArgs body: arguments from the attributes of apiArgs elements at
// the root or one level below it, and from the text of every apiArgs
// element. Returns the level of the last apiArgs element that started at
// depth 1 or 2 (0 none). A body that is not XML throws.
int parseApiArgs(const char* data, size_t length, ApiArgMap& out);

// Pairs split at '&', name and value at '='; stops at an empty name, at
// the excluded name (when given, any case) and, unless spaces are allowed,
// at a blank. Nothing is decoded.
void parseApiQuery(std::string_view query, ApiArgMap& out, const char* excludedName, bool allowSpaces);

namespace internal {

// The page of "_detectJs", one inline script, and that script's hash in the
// form a page policy names it (SHA-256 of " js=1 ; ", Base64).
inline constexpr const char* kDetectJsPage = "<script> js=1 ; </script>";
inline constexpr const char* kDetectJsScriptHash = "sha256-xji2+MceIUUlxLW5K7W8SD5xV0gsGpxrxRi2lpy2rjk=";

// Fails with "Rivno is shutting down." once the engine's stop event is set.
void throwIfShuttingDown();

// The caller holds the channel manager's channels lock (shared).
void selectChannels(const std::vector<std::string>& names, const std::vector<std::string>& folderIds,
                    const std::vector<std::string>& ids, const std::vector<std::string>& filterNames, bool regex,
                    const std::vector<std::string>& folderNames, bool subFolders, bool emptyMeansAll,
                    std::vector<channels::Channel*>& out);
inline void selectChannels(const ChannelSelectionArgs& a, bool emptyMeansAll, std::vector<channels::Channel*>& out) {
    selectChannels(a.names, a.folderIds, a.ids, a.filters, a.regex, a.folderNames, a.subFolders, emptyMeansAll, out);
}
// The caller holds the report configurations' lock.
void selectChannelReports(std::vector<shared::ChannelReportConfig*>& out, const std::vector<std::string>& ids,
                          const std::vector<std::string>& names, bool regex, bool emptyMeansAll);
// The caller holds the workpad options' lock.
void selectWorkpads(std::vector<archive2::WorkpadConfig*>& out, const std::vector<std::string>& ids,
                    const std::vector<std::string>& names, bool regex, bool emptyMeansAll);
void parseFeedItemIds(const std::vector<std::string>& texts, std::vector<uint32_t>& out);

// Name matching of the selectors: a prefix ignoring case, or with regex a
// case-insensitive expression found anywhere.
class NameMatcher {
public:
    NameMatcher(const std::vector<std::string>& entries, bool regex);
    ~NameMatcher();
    bool matches(const std::string& name) const;
    bool empty() const { return entries_.empty(); }

private:
    struct Compiled;
    std::vector<std::string> entries_;
    std::vector<std::unique_ptr<Compiled>> compiled_;
};

// ASCII letters compared without regard to case; every byte counts.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Names nearly always come in the case they are looked for in (a
    // request's path, its host, its arguments, some ten a request): equal
    // bytes are passed eight at a time, and one by one without folding.
    size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) break;
    }
    for (; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}
inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// Registers an image address with the download proxy and returns the
// number the proxy serves it under (0 or less: not registered).
using ImageUrlRegistrar = std::function<int64_t(const std::string& url)>;
// The download proxy's registration; unset, item contents keep their
// image addresses.
void setImageUrlRegistrar(ImageUrlRegistrar registrar);
// Adds rivnoid="N" after the quoted src of every img tag whose web address
// the registrar takes; local addresses are left alone.
std::string routeImagesThroughProxy(const std::string& html, const ImageUrlRegistrar& registrar);

// The content type of a report output: by the file's extension, else by
// what the text looks like; empty when neither tells.
std::string guessContentType(const std::string& path, const std::string& text);

// Equal texts in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

// A request's path, query, body or answer as the log may show it: the
// value of every "token=" (name in any letter case, bare, quoted or as an
// attribute) and the user's and the run's API tokens wherever they stand
// (in any letter case, also %-encoded) are replaced by "***". Every log
// line of the listener and the request handler that shows such a text
// goes through it.
std::string maskApiTokens(std::string_view text);

// The text an answer is rendered into, empty, with the room of an answer
// the thread has sent (or none); and the sent answer's text handed back
// for the thread's next one (only a small one's room is kept).
std::string takeAnswerText() noexcept;
void keepAnswerText(std::string& text) noexcept;

}  // namespace internal

}  // namespace feedEngine
