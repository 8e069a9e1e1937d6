#include "feedEngine/launchRequestHandler.h"

#include "expat/parser.h"
#include "feedEngine/exception.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/feedEngineInternal.h"
#include "feedEngine/httpApiTemplateProcessor.h"
#include "feedEngine/istring.h"
#include "feedEngine/registries.h"
#include "i18n/iniFile.h"
#include "misc/stringHelpers.h"
#include "misc/threadSpares.h"
#include "net/queryString.h"
#include "platform/event.h"
#include "shared/basicOptions.h"
#include "tools/fileCache.h"
#include "tools/fileStampWatch.h"
#include "tools/fileSystem.h"
#include "tools/textUtils.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>

namespace feedEngine {

namespace {

using internal::istring;

using internal::equalsNoCase;
using internal::startsWithNoCase;

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trimmedView(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trimmedView(text)); }

// What an error message may echo of a request: its bytes as text, with
// control characters and bytes that are not UTF-8 shown as '?'.
std::string printable(const std::string& text) {
    const bool utf8 = i18n::isValidUtf8(text);
    std::string out = text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (!utf8 && u >= 0x80)) c = '?';
    }
    return out;
}

// The last component of a name given by a client: whatever folders it
// names, the file stays inside the folder it is looked up in.
// (A loop, not find_last_of: that looks every byte up in the set with a
// call of its own, twice a request.)
std::string_view lastComponent(std::string_view name) {
    size_t at = name.size();
    while (at > 0 && name[at - 1] != '/' && name[at - 1] != '\\' && name[at - 1] != ':') --at;
    return name.substr(at);
}

bool isPlainWord(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

// Room for a small answer, made once: a text grown from nothing took a
// few allocations on the way.
constexpr size_t kAnswerRoom = 1024;

std::string fileUrl(const std::string& path) {
    return (path.empty() || path[0] != '/' ? "file:///" : "file://") + path;
}

// The content type of an answer whose template sets none.
std::string contentTypeOfFormat(const std::string& format) {
    std::string f = format;
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (f == "xml" || f == "rss" || f == "rdf" || f == "atom") return "text/xml";
    if (f == "htm" || f == "html") return "text/html";
    if (f == "json") return "application/json";
    if (f == "csv") return "text/csv";
    return "text/plain";
}

users::UserProfile* currentUserProfile() {
    users::UserProfile* profile = FeedEngine::instance().getUserProfile();
    return profile ? profile : users::currentProfile();
}

// The folder and the addresses every answer names, all made from the
// install folder: each thread builds them once and again only when the
// install folder is another (a profile started again elsewhere), instead
// of some ten strings a request.
struct InstallPaths {
    bool hasProfile = false;
    std::string installDir;    // what the others were made from
    std::string templatesDir;  // no trailing slash; empty without a profile
    std::string templatesUrl;  // the folder's address, with its last '/'
    std::string logoUrl;       // empty without a profile
};

const InstallPaths& installPaths() {
    thread_local InstallPaths kept;
    users::UserProfile* profile = currentUserProfile();
    if (!profile) {
        if (kept.hasProfile || kept.templatesUrl.empty()) {
            kept = InstallPaths();
            kept.templatesUrl = fileUrl("/");
        }
        return kept;
    }
    const std::string& installDir = profile->getInstallDir().str();
    if (kept.hasProfile && kept.installDir == installDir) return kept;
    InstallPaths made;
    made.hasProfile = true;
    made.installDir = installDir;
    made.templatesDir = profile->getInstallPath("Resources/api").str();
    while (made.templatesDir.size() > 1 && (made.templatesDir.back() == '/' || made.templatesDir.back() == '\\'))
        made.templatesDir.pop_back();
    made.templatesUrl = fileUrl(made.templatesDir + "/");
    made.logoUrl = fileUrl(profile->getInstallPath("Resources/Images/logo.gif").str());
    kept = std::move(made);
    return kept;
}

// Without a profile there is no logo, also in a processor that served an
// earlier request.
void setLogoUrl(internal::HttpApiTemplateProcessor& processor, const InstallPaths& paths) {
    if (paths.hasProfile)
        processor.setParameterTextRef("LOGO-URL", paths.logoUrl);
    else
        processor.removeParameter("LOGO-URL");
}

const LaunchRequestHandler::ApiCallEntry kApiTable[] = {
    {"buildInfo", &LaunchRequestHandler::buildInfoCall, "buildInfo", 1},
    {"userInfo", &LaunchRequestHandler::userInfoCall, "userInfo", 1},
    {"bringToFront", &LaunchRequestHandler::bringToFrontCall, "generic", 0},
    {"openInDefaultBrowser", &LaunchRequestHandler::openInDefaultBrowserCall, "generic", 0},
    {"openUrl", &LaunchRequestHandler::openUrlCall, "generic", 0},
    {"channels/list", &LaunchRequestHandler::channelsListCall, "channels-list", 1},
    {"channels/stats", &LaunchRequestHandler::channelsStatsCall, "channels-stats", 1},
    {"channels/open", &LaunchRequestHandler::channelsOpenCall, "channels-open", 0},
    {"channels/get", &LaunchRequestHandler::channelsGetCall, nullptr, 1},
    {"channels/_getItem", &LaunchRequestHandler::channelsGetItemCall, nullptr, 1},
    {"channels/getLastFeed", &LaunchRequestHandler::channelsGetLastFeedCall, nullptr, 1},
    {"channels/errors", &LaunchRequestHandler::channelsErrorsCall, "channels-errors", 1},
    {"channels/subscribe", &LaunchRequestHandler::channelsSubscribeCall, "generic", 0},
    {"channels/import", &LaunchRequestHandler::channelsImportCall, "generic", 0},
    {"channels/cleanup", &LaunchRequestHandler::channelsCleanupCall, "channels-cleanup", 1},
    {"channels/suspend-updates", &LaunchRequestHandler::channelsSuspendUpdatesCall, "generic", 1},
    {"channels/resume-updates", &LaunchRequestHandler::channelsResumeUpdatesCall, "generic", 1},
    {"channels/folders/list", &LaunchRequestHandler::foldersListCall, "channels-folders-list", 1},
    {"channels/folders/tree", &LaunchRequestHandler::foldersTreeCall, "channels-folders-tree", 1},
    {"channels/folders/create", &LaunchRequestHandler::foldersCreateCall, "generic", 1},
    {"channels/folders/delete", &LaunchRequestHandler::foldersDeleteCall, "channels-folders-delete", 1},
    {"channels/filters/list", &LaunchRequestHandler::filtersListCall, "channels-filters-list", 1},
    {"feedItems/open", &LaunchRequestHandler::feedItemsOpenCall, "feedItems-open", 0},
    {"feedItems/update", &LaunchRequestHandler::feedItemsUpdateCall, "feedItems-update", 1},
    {"feedItems/get", &LaunchRequestHandler::feedItemsGetCall, "feedItems-get", 1},
    {"reports/list", &LaunchRequestHandler::reportsListCall, "reports-list", 1},
    {"reports/run", &LaunchRequestHandler::reportsRunCall, "reports-run", 1},
    {"reports/get", &LaunchRequestHandler::reportsGetCall, nullptr, 1},
    {"workpads/list", &LaunchRequestHandler::workpadsListCall, "workpads-list", 1},
    {"workpads/get", &LaunchRequestHandler::workpadsGetCall, "workpads-get", 1},
    {"workpads/feed", &LaunchRequestHandler::workpadsFeedCall, "workpads-feed", 1},
    {"workpads/clear", &LaunchRequestHandler::workpadsClearCall, "workpads-clear", 1},
    {"workpads/addItem", &LaunchRequestHandler::workpadsAddItemCall, "workpads-addItem", 1},
    {"search/query", &LaunchRequestHandler::searchQueryCall, "search-query", 1},
    {"enclosures/open", &LaunchRequestHandler::enclosuresOpenCall, nullptr, 0},
    {"logs/activity", &LaunchRequestHandler::logsActivityCall, nullptr, 1},
    {"logs/error", &LaunchRequestHandler::logsErrorCall, nullptr, 0},
    {"_detectJs", &LaunchRequestHandler::detectJsCall, nullptr, 1},
    {"stats", &LaunchRequestHandler::statsCall, "stats", 1},
    {nullptr, nullptr, nullptr, 0},
};

// The apiArgs document. The handlers are bound to the element name through
// the parser's table; the level remembers where the last apiArgs element
// that could carry attributes stood.
class ApiArgsXmlParser : public expat::Parser {
public:
    explicit ApiArgsXmlParser(ApiArgMap& args) : expat::Parser(&table()), args_(args) {}
    int level() const { return level_; }

private:
    static const expat::HandlerTable& table() {
        static const expat::HandlerEntry entries[] = {
            {0, expat::handler(&ApiArgsXmlParser::onApiArgsStart), "apiArgs", "?"},
            {1, expat::handler(&ApiArgsXmlParser::onApiArgsEnd), "apiArgs", "?"},
            {-1, nullptr, nullptr, nullptr},
        };
        static const expat::HandlerTable table(entries);
        return table;
    }

    void onApiArgsStart() {
        const size_t d = depth();
        if (d != 1 && d != 2) return;
        level_ = static_cast<int>(d);
        if (const char** attributes = currentAttributes()) {
            for (const char** a = attributes; a[0] && a[1]; a += 2) {
                std::string name = a[0];
                // A namespaced attribute name is "uri\tlocal".
                const size_t tab = name.rfind('\t');
                if (tab != std::string::npos) name.erase(0, tab + 1);
                args_[name] = a[1];
            }
        }
    }

    void onApiArgsEnd() {
        const std::string text = trimmed(getElementText());
        if (!text.empty()) parseApiQuery(text, args_, nullptr, false);
    }

    ApiArgMap& args_;
    int level_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Arguments

namespace {

// The nodes of this thread's argument maps, kept with their texts' room:
// a request's arguments go into the nodes its thread's earlier requests
// left, where each made a node and, for a token, a text past what a
// string holds in place. Only a few small ones are kept.
using SpareArgNodes = misc::ThreadSpares<ApiArgMap::node_type>;
constexpr size_t kMaxKeptArgNodes = 32;
constexpr size_t kMaxKeptArgText = 1024;

// out[name] = value, in a spare node when the name is new.
void setArg(ApiArgMap& out, std::string_view name, std::string_view value) {
    const auto it = out.find(name);
    if (it != out.end()) {
        it->second.assign(value);
        return;
    }
    std::vector<ApiArgMap::node_type>* spare = SpareArgNodes::existing();
    if (!spare || spare->empty()) {
        out.emplace(std::string(name), std::string(value));
        return;
    }
    ApiArgMap::node_type node = std::move(spare->back());
    spare->pop_back();
    node.key().assign(name);
    node.mapped().assign(value);
    out.insert(std::move(node));
}

// Takes the map's nodes for the thread's later requests; the map is left
// empty.
void keepArgNodes(ApiArgMap& args) noexcept {
    std::vector<ApiArgMap::node_type>* spare = nullptr;
    try {
        spare = SpareArgNodes::list(kMaxKeptArgNodes);
    } catch (...) {
        // No memory for the thread's list: the nodes are freed below.
    }
    while (!args.empty()) {
        ApiArgMap::node_type node = args.extract(args.begin());
        // The room was reserved: no push_back here allocates.
        if (spare && spare->size() < kMaxKeptArgNodes && node.key().capacity() <= kMaxKeptArgText &&
            node.mapped().capacity() <= kMaxKeptArgText)
            spare->push_back(std::move(node));
    }
}

}  // namespace

void parseApiQuery(std::string_view query, ApiArgMap& out, const char* excludedName, bool allowSpaces) {
    // The exclusion list is NUL-separated and ends with an empty name.
    const std::string exclusions = excludedName ? std::string(excludedName) + '\0' : std::string();
    net::forEachQueryPair(query, excludedName ? exclusions.c_str() : nullptr, allowSpaces,
                          [&](std::string_view name, std::string_view value) { setArg(out, name, value); });
}

int parseApiArgs(const char* data, size_t length, ApiArgMap& out) {
    ApiArgsXmlParser parser(out);
    parser.parse(data, length);
    return parser.level();
}

namespace {

// Past this many arguments a name is looked up in the tree.
constexpr size_t kArgsScanned = 8;

// A request carries a few arguments, and a call asks for a dozen names
// and aliases, most of them absent: their lengths alone settle most,
// where the tree's walk compared letters at each step.
ApiArgMap::const_iterator findArg(const ApiArgMap& args, std::string_view name) {
    if (args.size() > kArgsScanned) return args.find(name);
    for (auto it = args.begin(); it != args.end(); ++it)
        if (equalsNoCase(it->first, name)) return it;
    return args.end();
}

// The name's argument, else the alias's (when there is an alias): the few
// arguments walked once for both.
ApiArgMap::const_iterator findArg(const ApiArgMap& args, std::string_view name, const char* alias) {
    if (!alias) return findArg(args, name);
    if (args.size() > kArgsScanned) {
        const auto it = args.find(name);
        return it != args.end() ? it : args.find(std::string_view(alias));
    }
    const std::string_view other(alias);
    auto found = args.end();
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (equalsNoCase(it->first, name)) return it;
        if (found == args.end() && equalsNoCase(it->first, other)) found = it;
    }
    return found;
}

// Whether getArg decodes the value. Every argument a call reads asks,
// several a request: the switch is the thread's kept copy, not a look
// into the store. (Not find_first_of: that searches the two-byte set once
// for every byte of the value, and a token is some twenty bytes; nor a
// loop of two compares and a branch a byte: two searches of the library's
// go some words at a step.)
bool needsDecoding(const std::string& raw) {
    const bool coded = std::memchr(raw.data(), '%', raw.size()) || std::memchr(raw.data(), '+', raw.size());
    return coded && FeedEngine::instance().apiRequestSettings().decodeArguments;
}

}  // namespace

bool LaunchRequestHandler::getArg(const ApiArgMap& args, std::string_view name, std::string& out, const char* alias) {
    const auto it = findArg(args, name, alias);
    if (it == args.end()) return false;
    const std::string& raw = it->second;
    // A value without '+' or '%' decodes to itself and is trimmed straight
    // from the map, without the two copies decoding makes.
    if (needsDecoding(raw)) {
        std::string value = raw;
        for (char& c : value)
            if (c == '+') c = ' ';
        out = trimmed(tools::urlDecode(std::string_view(value)));
        return true;
    }
    out.assign(trimmedView(raw));
    return true;
}

bool LaunchRequestHandler::getBoolArg(const ApiArgMap& args, std::string_view name, bool& out, const char* alias) {
    std::string text;
    if (!getArg(args, name, text, alias)) return false;
    return tools::parseBool(text, out);
}

bool LaunchRequestHandler::getIntArg(const ApiArgMap& args, std::string_view name, int32_t& out, const char* alias) {
    std::string text;
    if (!getArg(args, name, text, alias)) return false;
    std::istringstream in(text);
    int32_t value = 0;
    if (!(in >> value)) return false;
    out = value;
    return true;
}

bool LaunchRequestHandler::getUnsignedArg(const ApiArgMap& args, std::string_view name, uint32_t& out,
                                          const char* alias) {
    std::string text;
    if (!getArg(args, name, text, alias)) return false;
    // The stream would take "-1" as the largest number; a negative text is
    // no unsigned number.
    if (!text.empty() && text[0] == '-') return false;
    std::istringstream in(text);
    uint32_t value = 0;
    if (!(in >> value)) return false;
    out = value;
    return true;
}

bool LaunchRequestHandler::getStringListArg(const ApiArgMap& args, std::string_view name, std::vector<std::string>& out,
                                            const char* alias) {
    std::string text;
    if (!getArg(args, name, text, alias)) return false;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string word = trimmed(std::string_view(text).substr(at, end - at));
        if (!word.empty()) out.push_back(std::move(word));
        at = end + 1;
    }
    return true;
}

void LaunchRequestHandler::getChannelSelectionArgs(const ApiArgMap& args, ChannelSelectionArgs& out) {
    getStringListArg(args, "id", out.ids);
    getStringListArg(args, "name", out.names, "n");
    getStringListArg(args, "filter", out.filters);
    getBoolArg(args, "regex", out.regex, "re");
    getStringListArg(args, "folderId", out.folderIds, "fid");
    getStringListArg(args, "folderName", out.folderNames, "fname");
    getBoolArg(args, "subFolders", out.subFolders, "sf");
}

void LaunchRequestHandler::getReportSelectionArgs(const ApiArgMap& args, NamedSelectionArgs& out) {
    getStringListArg(args, "id", out.ids);
    getStringListArg(args, "name", out.names, "n");
    getBoolArg(args, "regex", out.regex, "re");
}

void LaunchRequestHandler::getWorkpadSelectionArgs(const ApiArgMap& args, NamedSelectionArgs& out) {
    getReportSelectionArgs(args, out);
}

// ---------------------------------------------------------------------------
// Dispatch

LaunchRequestHandler& LaunchRequestHandler::instance() {
    static LaunchRequestHandler handler;
    return handler;
}

LaunchRequestHandler::~LaunchRequestHandler() = default;

const LaunchRequestHandler::ApiCallEntry* LaunchRequestHandler::apiTable() { return kApiTable; }

namespace {

// The format of an answer whose request names none, where the thread's
// copy of the settings holds it: most requests name none, and each made a
// text of it.
const std::string& defaultResponseFormat() {
    static const std::string xml = "xml";
    const std::string& format = FeedEngine::instance().apiRequestSettings().defaultResponseFormat;
    return isPlainWord(format) ? format : xml;
}

}  // namespace

std::string LaunchRequestHandler::getDefaultResponseFormat() { return defaultResponseFormat(); }

std::string LaunchRequestHandler::getApiTemplatesDir() { return installPaths().templatesDir; }

namespace {

// The token failure of the request, made (and so logged) as the error it
// is, or nothing when its token is the user's token or the run's internal
// one. Not thrown: a caller that answers with it at once is spared the
// unwinding, which cost a refused request more than the rest of its answer.
std::optional<Exception> apiTokenFailure(const ApiArgMap& args) {
    // The tokens as this thread last read them, while no token has changed
    // since: the options' lock is not taken on every request.
    struct Kept {
        const shared::BasicOptions* options = nullptr;
        uint64_t stamp = 0;
        bool valid = false;
        std::string userToken;
        std::string internalToken;
    };
    thread_local Kept kept;
    shared::BasicOptions* options = FeedEngine::instance().getGeneralOptions();
    const uint64_t stamp = shared::BasicOptions::apiTokensStamp();
    if (!kept.valid || kept.options != options || kept.stamp != stamp) {
        kept.userToken = options ? options->getHttpApiToken() : std::string();
        kept.internalToken = options ? options->getInternalApiToken() : std::string();
        kept.options = options;
        kept.stamp = stamp;
        kept.valid = true;
    }
    const std::string& userToken = kept.userToken;
    const std::string& internalToken = kept.internalToken;
    // The token is compared where the map holds it unless it needs
    // decoding: a copy of it was an allocation on every request.
    const auto it = findArg(args, "token");
    if (it == args.end()) return Exception(istring(12760));
    std::string decoded;
    std::string_view given;
    if (needsDecoding(it->second)) {
        LaunchRequestHandler::getArg(args, "token", decoded);
        given = decoded;
    } else {
        given = trimmedView(it->second);
    }
    // An empty user token does not open the interface: the internal token
    // is still needed.
    bool ok = false;
    if (!userToken.empty()) ok = internal::constantTimeEquals(given, userToken) || ok;
    if (!internalToken.empty()) ok = internal::constantTimeEquals(given, internalToken) || ok;
    if (!ok) return Exception(istring(12761));
    return std::nullopt;
}

// Throws the token failure of the request, if any.
void checkApiToken(const ApiArgMap& args) {
    if (std::optional<Exception> failure = apiTokenFailure(args)) throw *failure;
}

}  // namespace

void LaunchRequestHandler::processRequest(const std::string& path, const std::string& query, const char* body,
                                          size_t length, std::string& content, std::string& contentType, bool& silent,
                                          const std::string& headerToken) {
    FeedEngine& engine = FeedEngine::instance();
    if (!engine.getChannelManager() || !internal::isApiAvailable()) throw Exception(istring(12791));
    if (query.size() > kMaxApiRequestBytes || length > kMaxApiRequestBytes) throw Exception(istring(12783));
    XLOG(launchRequestHandlerGroup) << "Processing launch request: " << internal::maskApiTokens(printable(path))
                                    << std::endl;

    std::string apiName = path;
    size_t skip = 0;
    while (skip < apiName.size() && apiName[skip] == '/') ++skip;
    apiName.erase(0, skip);
    if (!apiName.empty() && (apiName.back() == '/' || apiName.back() == '\\')) apiName.pop_back();

    ApiArgMap args;
    // Whichever way the request ends, its argument nodes serve the next.
    struct KeepNodes {
        ApiArgMap& args;
        ~KeepNodes() { keepArgNodes(args); }
    } keepNodes{args};
    const char* data = body;
    size_t dataLength = body ? length : 0;
    if (dataLength > 0) {
        if (launchRequestHandlerPostDataGroup.enabled()) {
            const std::string shown = internal::maskApiTokens(std::string_view(body, dataLength));
            xlog::logHexDump(logStreamNoSource(), shown.data(), shown.size(), "  ");
        }
        const size_t textLength = strnlen(body, dataLength);
        if (std::string_view(body, textLength).find("apiArgs") != std::string_view::npos) {
            if (parseApiArgs(body, dataLength, args) == 1) {
                data = nullptr;
                dataLength = 0;
            }
        }
    }
    const bool tokenOutOfUrls = engine.apiRequestSettings().tokenOutOfUrls;
    parseApiQuery(query, args, tokenOutOfUrls ? "token" : nullptr, true);
    if (!headerToken.empty() && args.find(std::string_view("token")) == args.end()) setArg(args, "token", headerToken);

    getBoolArg(args, "silent", silent);

    if (launchRequestHandlerGroup.enabled()) {
        std::string dump;
        for (const auto& [name, value] : args) {
            if (!dump.empty()) dump += " ; ";
            dump += printable(name) + "=" + (equalsNoCase(name, "token") ? std::string("***") : printable(value));
        }
        XLOG(launchRequestHandlerGroup) << "- API arguments: " << internal::maskApiTokens(dump) << std::endl;
    }

    if (runApiCall(apiName, args, data, dataLength, content, contentType)) {
        logResponse(content, contentType);
        return;
    }
    if (engine.apiRequestSettings().legacyApi) {
        // The older one-action requests act on the user interface: they
        // need the token like any API call.
        checkApiToken(args);
        processLegacyRequest(query.empty() ? path : path + "?" + query);
        const std::string title = istring(12758);
        contentType = "text/html";
        content = "<html>\n<head><title>" + title + "</title></head>\n<body>\n<p>" + title +
                  ".</p>\n<p><form><input type='Button' value='Back' onClick='history.go(-1)' /></form></p>\n"
                  "</body>\n</html>\n";
        return;
    }
    renderGeneric(istring(12759).format(printable(apiName)), apiName, content, contentType, args);
    logResponse(content, contentType);
}

bool LaunchRequestHandler::runApiCall(const std::string& apiName, const ApiArgMap& args, const char* data,
                                      size_t length, std::string& content, std::string& contentType) {
    const ApiCallEntry* entry = kApiTable;
    while (entry->name && !equalsNoCase(entry->name, apiName)) ++entry;
    if (!entry->name) return false;
    std::optional<Exception> failure;
    try {
        failure = apiTokenFailure(args);
        if (!failure) {
            if (FeedEngine::instance().isService() && entry->desktopFlag == 0)
                throw Exception(istring(12781).format(printable(apiName)));
            std::string templateName = entry->defaultTemplate ? entry->defaultTemplate : "";
            getArg(args, "responseTemplate", templateName, "rt");
            if (length > 0 && data && data[length - 1] == '\0') --length;
            (this->*entry->handler)(entry->name, args, data, length, templateName, content, contentType);
            return true;
        }
    } catch (const std::exception& e) {
        renderGeneric(e.what(), entry->name, content, contentType, args);
        return true;
    }
    // Answered as the failure would be had it been thrown.
    renderGeneric(failure->what(), entry->name, content, contentType, args);
    return true;
}

void LaunchRequestHandler::renderGeneric(const std::string& message, const std::string& apiName, std::string& content,
                                         std::string& contentType, const ApiArgMap& args) {
    internal::GenericHttpApiTemplateProcessor processor(message, apiName);
    std::string type;
    renderResponse(content, type, processor, "generic", args, true);
    if (!type.empty()) contentType = type;
}

void LaunchRequestHandler::renderResponse(std::string& content, std::string& contentType,
                                          internal::HttpApiTemplateProcessor& processor,
                                          const std::string& templateName, const ApiArgMap& args,
                                          bool allowFormatFallback) {
    std::string format;
    if (!getArg(args, "format", format, "f")) format.assign(defaultResponseFormat());
    const InstallPaths& paths = installPaths();
    const std::string& dir = paths.templatesDir;
    std::string requestedCss;
    const bool cssAsked = getArg(args, "css", requestedCss);

    bool fragment = false;
    if (getBoolArg(args, "htmlFragment", fragment, "hf") && fragment) processor.setHtmlFragment(true);

    // What the thread's last answer was rendered from: the same template,
    // format and style sheet asked for in the same folder name the same
    // file, style sheet address and output kind, which every answer put
    // together again. Whether the file is still there, and its time, come
    // from the watch on it: a look at it was a tenth of a small answer.
    struct KeptRender {
        bool valid = false;
        std::string templatesDir, templatesUrl, templateName, format, css;
        bool cssAsked = false;
        tools::FilePath path;
        std::string cssUrl;
        const tools::OutputFormat* kind = nullptr;

        bool serves(const InstallPaths& in, const std::string& name, const std::string& asked, bool askedCss,
                    const std::string& fileFormat) const {
            return valid && format == fileFormat && templateName == name && cssAsked == askedCss &&
                   (!askedCss || css == asked) && templatesDir == in.templatesDir && templatesUrl == in.templatesUrl;
        }
    };
    thread_local KeptRender kept;
    // The one look at the file also gives the template file cache the time
    // it compares, instead of a look of its own.
    int64_t modifiedTime = 0;
    // Rendered into a text of its own: a render cut short by an exception
    // leaves the content as it was.
    const auto render = [&](const tools::FilePath& path, const tools::OutputFormat* kind, const std::string& f) {
        std::string rendered = internal::takeAnswerText();
        if (rendered.capacity() < kAnswerRoom) rendered.reserve(kAnswerRoom);
        processor.renderFile(path, modifiedTime, rendered, kind);
        // What the content held goes to the thread's spare room.
        std::swap(content, rendered);
        internal::keepAnswerText(rendered);
        if (!processor.getResponseContentType().empty())
            contentType = processor.getResponseContentType();
        else if (contentType.empty())
            contentType = contentTypeOfFormat(f);
    };
    if (kept.serves(paths, templateName, requestedCss, cssAsked, format) &&
        tools::watchedRegularFileStamp(kept.path, modifiedTime)) {
        processor.setParameterTextRef("CSS-URL", kept.cssUrl);
        setLogoUrl(processor, paths);
        render(kept.path, kept.kind, format);
        return;
    }
    const std::string askedFormat = format;

    // The style sheet: the template's own, or one the request names, always
    // inside the templates folder.
    std::string css(lastComponent(templateName));
    const size_t dot = css.rfind('.');
    if (dot != std::string::npos) css.erase(dot);
    css += ".css";
    if (cssAsked) css = lastComponent(requestedCss);
    // Put together in the thread's kept text and written into the room the
    // processor's entry may have kept: both past what a string holds in
    // place, each was an allocation of every answer.
    thread_local std::string cssUrl;
    cssUrl.assign(paths.templatesUrl).append(css);
    processor.setParameterTextRef("CSS-URL", cssUrl);

    const std::string_view name = lastComponent(templateName);
    const auto pathFor = [&](const std::string& f) {
        std::string text;
        text.reserve(dir.size() + name.size() + f.size() + 2);
        text.append(dir).append(1, '/').append(name).append(1, '.').append(f);
        return tools::FilePath(std::move(text));
    };
    // A format is a file name extension: one word, so that it cannot lead
    // out of the folder.
    // A name with a NUL names no file (the path would end early, at another
    // file's name).
    const auto usable = [&](const std::string& f, const tools::FilePath& path) {
        return isPlainWord(f) && !dir.empty() && tools::FileCache::regularFileStamp(path, modifiedTime);
    };
    tools::FilePath path = pathFor(format);
    bool fellBack = false;
    if (!usable(format, path)) {
        if (!allowFormatFallback) throw Exception(istring(12771).format(printable(path.str())));
        format.assign(defaultResponseFormat());
        path = pathFor(format);
        if (!usable(format, path)) throw Exception(istring(12771).format(printable(path.str())));
        fellBack = true;
    }
    setLogoUrl(processor, paths);
    const tools::OutputFormat* const kind = tools::outputFormatFromExtension(format);
    // Only a file the request named itself is kept: the fallback is looked
    // for again once the file asked for is not there.
    if (!fellBack && cssUrl.capacity() <= 4096) {
        kept.valid = false;
        kept.templatesDir = dir;
        kept.templatesUrl = paths.templatesUrl;
        kept.templateName = templateName;
        kept.format = askedFormat;
        kept.cssAsked = cssAsked;
        kept.css = requestedCss;
        kept.path = path;
        kept.cssUrl = cssUrl;
        kept.kind = kind;
        kept.valid = true;
    }
    if (cssUrl.capacity() > 4096) std::string().swap(cssUrl);
    render(path, kind, format);
}

void LaunchRequestHandler::logResponse(const std::string& content, const std::string& contentType) {
    if (!launchRequestHandlerResponseGroup.enabled()) return;
    XLOG(launchRequestHandlerResponseGroup) << "Launch request response: type=" << contentType << std::endl;
    if (startsWithNoCase(contentType, "text/") || endsWithNoCase(contentType, "/json")) {
        std::istringstream lines(content);
        std::string line;
        while (std::getline(lines, line))
            XLOG(launchRequestHandlerResponseGroup) << "    " << internal::maskApiTokens(line) << std::endl;
    } else {
        const std::string shown = internal::maskApiTokens(content);
        xlog::logHexDump(logStreamNoSource(), shown.data(), shown.size(), "    ");
    }
}

// ---------------------------------------------------------------------------
// Calls of this file

void LaunchRequestHandler::unavailableCall(const std::string&, const ApiArgMap&, const char*, size_t,
                                           const std::string&, std::string&, std::string&) {
    throw Exception(istring(12791));
}

void LaunchRequestHandler::bringToFrontCall(const std::string& apiName, const ApiArgMap& args, const char*, size_t,
                                            const std::string& responseTemplate, std::string& content,
                                            std::string& contentType) {
    FeedEngine::instance().getUiCallback(false)->bringToFront();
    internal::GenericHttpApiTemplateProcessor processor(std::string(), apiName);
    renderResponse(content, contentType, processor, responseTemplate, args, false);
}

void LaunchRequestHandler::detectJsCall(const std::string&, const ApiArgMap&, const char*, size_t, const std::string&,
                                        std::string& content, std::string& contentType) {
    content = internal::kDetectJsPage;
    contentType = "text/html";
}

namespace internal {

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Eight bytes a step, the rest one by one: every request compares its
    // token with two, and a step through a volatile for each byte was
    // most of the check. The empty asm keeps the compiler from knowing
    // what the difference holds, so that it cannot stop at the first one.
    uint64_t diff = 0;
    size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        diff |= x ^ y;
        asm volatile("" : "+r"(diff));
    }
    for (; i < a.size(); ++i) {
        diff |= static_cast<uint64_t>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
        asm volatile("" : "+r"(diff));
    }
    return diff == 0;
}

namespace {

// Where the word stands in the text from a position on, letters compared
// without case.
size_t findNoCase(std::string_view text, const std::string& word, size_t from) {
    if (word.empty() || from >= text.size()) return std::string_view::npos;
    const char* hit = misc::findNoCase(text.data() + from, std::ptrdiff_t(text.size() - from), word.c_str());
    return hit ? size_t(hit - text.data()) : std::string_view::npos;
}

void replaceAllNoCase(std::string& text, const std::string& word, std::string_view by) {
    for (size_t at = findNoCase(text, word, 0); at != std::string_view::npos;
         at = findNoCase(text, word, at + by.size()))
        text.replace(at, word.size(), by);
}

}  // namespace

std::string maskApiTokens(std::string_view text) {
    static const std::string name = "token=";
    static constexpr std::string_view masked = "***";
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t at = findNoCase(text, name, 0); at != std::string_view::npos;
         at = findNoCase(text, name, at + name.size())) {
        size_t begin = at + name.size();
        size_t end = begin;
        if (begin < text.size() && (text[begin] == '"' || text[begin] == '\'')) {
            const size_t close = text.find(text[begin], begin + 1);
            ++begin;
            end = close == std::string_view::npos ? text.size() : close;
        } else {
            end = text.find_first_of("&\"' \t\r\n<>#", begin);
            if (end == std::string_view::npos) end = text.size();
        }
        if (end == begin) continue;
        out.append(text, copied, begin - copied);
        out += masked;
        copied = end;
    }
    out.append(text, copied, std::string_view::npos);
    shared::BasicOptions* options = FeedEngine::instance().getGeneralOptions();
    if (!options) return out;
    // A token of a few characters would mask every such word of the log;
    // those are refused as too weak anyway.
    for (const std::string& token : {options->getHttpApiToken(), options->getInternalApiToken()}) {
        if (token.size() < 4) continue;
        replaceAllNoCase(out, token, masked);
        // The form a URL carries it in.
        const std::string encoded = tools::urlEncodeQueryValue(token);
        if (encoded != token) replaceAllNoCase(out, encoded, masked);
    }
    return out;
}

namespace {

// Two: an answer that renders another (an error page after a failed one)
// takes a second.
struct AnswerTexts {
    static constexpr size_t kKept = 2;
    static constexpr size_t kMaxRoom = 8192;
    std::string texts[kKept];
    size_t count = 0;
};

}  // namespace

std::string takeAnswerText() noexcept {
    AnswerTexts* kept = misc::ThreadKept<AnswerTexts>::existing();
    if (!kept || kept->count == 0) return std::string();
    std::string text = std::move(kept->texts[--kept->count]);
    text.clear();
    return text;
}

void keepAnswerText(std::string& text) noexcept {
    if (text.capacity() < kAnswerRoom || text.capacity() > AnswerTexts::kMaxRoom) return;
    AnswerTexts* kept = nullptr;
    try {
        kept = misc::ThreadKept<AnswerTexts>::get();
    } catch (...) {
        // No memory for the thread's texts: this one is freed with its owner.
    }
    if (!kept || kept->count == AnswerTexts::kKept) return;
    kept->texts[kept->count++] = std::move(text);
    text.clear();
}

void throwIfShuttingDown() {
    platform::Event* stop = FeedEngine::instance().getShutdownEvent();
    if (stop && stop->isSet()) throw Exception(istring(12804));
}

}  // namespace internal

}  // namespace feedEngine
