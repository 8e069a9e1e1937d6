#include "win32tools/shell.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "platform/childProcess.h"
#include "platform/clock.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "win32tools/istring.h"

namespace win32tools {

namespace {

using internal::istring;

std::atomic<bool> browserDisabled{false};
std::mutex editorClassMutex;
std::string editorClass = ".txt";

// How long an opener may take to hand over. xdg-open usually returns at
// once; where it runs the program itself in the foreground, that program
// is left running once it has had this long to fail.
constexpr int64_t kOpenerWaitNanos = 5'000'000'000;
// How long a query (xdg-mime) may take.
constexpr int64_t kQueryWaitNanos = 10'000'000'000;

struct Launch {
    bool started = false;
    int32_t exitCode = -1;
    std::string error;
    std::string output;

    bool ok() const { return started && exitCode == 0; }
    // The "rc" of the messages: the exit code, or why the program did not
    // start.
    std::string rcText() const {
        if (started) return std::to_string(exitCode);
        return std::string("-1 (") + argv0 + ": " + error + ")";
    }
    std::string argv0;
};

// Runs a desktop tool from its argument vector. A query's output is
// captured and it is killed when it takes too long; an opener that is still
// running after its wait is left to run and counts as started.
Launch runTool(const std::vector<std::string>& argv, bool query) {
    Launch result;
    result.argv0 = argv.empty() ? std::string() : argv[0];
    platform::ChildProcess child;
    platform::SpawnOptions options;
    options.argv = argv;
    options.captureStdout = query;
    try {
        child.spawn(options);
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    result.started = true;
    platform::StringCaptureSink sink(result.output);
    const int64_t deadline = platform::monotonicNanos() + (query ? kQueryWaitNanos : kOpenerWaitNanos);
    switch (child.collect(query ? &sink : nullptr, nullptr, nullptr, deadline, 1 << 20)) {
        case platform::ChildProcess::Outcome::Exited:
            result.exitCode = child.exitCode();
            break;
        case platform::ChildProcess::Outcome::TimedOut:
            if (!query) {
                child.detach();
                result.exitCode = 0;
                break;
            }
            [[fallthrough]];
        default:
            result.error = child.errorText();
            child.killGroup(200);
            result.exitCode = -1;
            break;
    }
    return result;
}

// An absolute path, so that no path can be read as an option. An empty
// path names nothing to open.
std::string argumentPath(const tools::Path& path, int messageId) {
    if (path.isEmpty()) throw RuntimeError(istring(messageId).format(std::string("-1 (no path given)")));
    std::string text = path.fullPath().str();
    if (!text.empty() && text[0] != '/') text = "./" + text;
    return text;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool isEscapeAt(std::string_view text, size_t i) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
    return text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2]);
}

void appendEscape(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

// Percent-encodes every byte but the unreserved ones and those in keep;
// valid escapes already in the text stay.
std::string percentEncode(std::string_view text, std::string_view keep) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (isUnreserved(c) || (c != '%' && keep.find(static_cast<char>(c)) != std::string_view::npos) ||
            isEscapeAt(text, i))
            out += static_cast<char>(c);
        else
            appendEscape(out, c);
    }
    return out;
}

// "file://" and the path with every byte but the unreserved ones and "/"
// escaped; such a URI holds no quote or backslash.
std::string fileUri(const std::string& absolutePath) {
    std::string out = "file://";
    for (unsigned char c : absolutePath) {
        if (isUnreserved(c) || c == '/')
            out += static_cast<char>(c);
        else
            appendEscape(out, c);
    }
    return out;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;          // NOLINT(concurrency-mt-unsafe)
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;  // NOLINT
    return "/";
}

std::string baseFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
    if (value && *value == '/') return value;
    return homeFolder() + "/" + fallback;
}

// The user's folder of a user-dirs.dirs key (XDG_DOCUMENTS_DIR...), as
// xdg-user-dir reads it: "$HOME/..." or an absolute path; the fallback
// when the file has no such line.
std::string userDir(const std::string& key, const std::string& fallback) {
    std::ifstream in(baseFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line, found;
    while (std::getline(in, line)) {
        misc::trim(line);
        if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            found = homeFolder() + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            found = value;
    }
    return found.empty() ? fallback : found;
}

// A desktop file id that xdg-mime reported: a plain file name.
bool isDesktopId(const std::string& id) {
    if (id.size() <= 8 || id.compare(id.size() - 8, 8, ".desktop") != 0 || id[0] == '-') return false;
    for (unsigned char c : id)
        if (!(isUnreserved(c) || c == '+')) return false;
    return true;
}

}  // namespace

void setExternalBrowserDisabled(bool disabled) { browserDisabled.store(disabled); }

bool isExternalBrowserDisabled() { return browserDisabled.load(); }

void setTextEditorClass(const std::string& fileClass) {
    std::lock_guard<std::mutex> guard(editorClassMutex);
    editorClass = fileClass;
}

std::string textEditorClass() {
    std::lock_guard<std::mutex> guard(editorClassMutex);
    return editorClass;
}

std::string mimeTypeOfFileClass(const std::string& fileClass) {
    if (fileClass.find('/') != std::string::npos) return fileClass;
    struct Entry {
        const char* extension;
        const char* mimeType;
    };
    static constexpr Entry kTypes[] = {
        {".xml", "application/xml"},   {".htm", "text/html"},    {".html", "text/html"},
        {".css", "text/css"},          {".csv", "text/csv"},     {".js", "text/javascript"},
        {".json", "application/json"}, {".py", "text/x-python"}, {".opml", "text/x-opml+xml"},
    };
    for (const Entry& e : kTypes)
        if (misc::compareNoCaseStr(fileClass, e.extension) == 0) return e.mimeType;
    return "text/plain";
}

UrlCheck checkUrlForBrowser(const std::string& url, UrlOrigin origin) {
    if (url.empty()) return UrlCheck::invalid;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return UrlCheck::invalid;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return UrlCheck::invalid;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
            return UrlCheck::invalid;
    }
    std::string scheme = url.substr(0, colon);
    misc::toLower(scheme);
    if (scheme == "http" || scheme == "https") return UrlCheck::ok;
    if (origin == UrlOrigin::user && (scheme == "ftp" || scheme == "mailto" || scheme == "feed" || scheme == "file"))
        return UrlCheck::ok;
    return UrlCheck::schemeNotAllowed;
}

std::string encodeUrlForBrowser(const std::string& url) {
    std::string out;
    out.reserve(url.size());
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c < 0x21 || c == 0x7F || (c == '%' && !isEscapeAt(url, i)))
            appendEscape(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

void openFile(const tools::Path& path) {
    const Launch launch = runTool({"xdg-open", argumentPath(path, 11226)}, false);
    if (!launch.ok()) throw RuntimeError(istring(11226).format(launch.rcText()));
}

void showInExplorer(const tools::Path& path) {
    const std::string absolute = argumentPath(path, 11226);
    const Launch shown = runTool({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                  "--object-path", "/org/freedesktop/FileManager1", "--method",
                                  "org.freedesktop.FileManager1.ShowItems", "['" + fileUri(absolute) + "']", ""},
                                 true);
    if (shown.ok()) return;
    // No file manager answers on the bus: open the folder instead.
    openFile(tools::Path(absolute).dirPath());
}

void shellOpen(const tools::Path& path) {
    const std::string file = argumentPath(path, 11236);
    const Launch query = runTool({"xdg-mime", "query", "default", mimeTypeOfFileClass(textEditorClass())}, true);
    std::string desktopId = query.ok() ? query.output : std::string();
    misc::trim(desktopId);
    if (isDesktopId(desktopId)) {
        const Launch launch = runTool({"gtk-launch", desktopId, file}, false);
        if (launch.ok()) return;
    }
    // No editor registered for the class, or no launcher for it: the
    // file's own program.
    const Launch launch = runTool({"xdg-open", file}, false);
    if (!launch.ok()) {
        const std::string reason = launch.started ? std::string("xdg-open: rc=") + launch.rcText() : launch.rcText();
        throw RuntimeError(istring(11236).format(reason));
    }
}

void openUrlInBrowser(const std::string& url, bool asIs, UrlOrigin origin) {
    if (isExternalBrowserDisabled()) throw RuntimeError(istring(11237).format(url));
    switch (checkUrlForBrowser(url, origin)) {
        case UrlCheck::ok:
            break;
        case UrlCheck::invalid:
            throw RuntimeError(istring(11209).format(url));
        case UrlCheck::schemeNotAllowed:
            throw RuntimeError(istring(11208).format(url));
    }
    // The checked link begins with its scheme, so it cannot be an option.
    const Launch launch = runTool({"xdg-open", asIs ? url : encodeUrlForBrowser(url)}, false);
    if (!launch.ok()) throw RuntimeError(istring(11205).format(launch.rcText(), url));
}

std::string buildMailtoUrl(const std::string& to, const std::string& subject, const std::string& body) {
    // qchar of RFC 6068 less "+", which some mail programs read as a blank.
    static constexpr std::string_view kHeaderValueKeep = "!$'()*,;:@";
    return "mailto:" + percentEncode(to, kHeaderValueKeep) + "?subject=" + percentEncode(subject, kHeaderValueKeep) +
           "&body=" + percentEncode(body, kHeaderValueKeep);
}

void openMailClient(const std::string& to, const std::string& subject, const std::string& body) {
    const std::string url = buildMailtoUrl(to, subject, body);
    Launch launch = runTool({"xdg-email", url}, false);
    if (!launch.started) launch = runTool({"xdg-open", url}, false);
    if (!launch.ok()) throw RuntimeError(istring(11206).format(launch.rcText()));
}

bool getSpecialFolderPath(int32_t& hresult, int32_t csidl, tools::DirPath& folder) {
    const bool create = (csidl & kCsidlFlagCreate) != 0;
    std::string path;
    switch (csidl & 0xFF) {
        case kCsidlDesktop:
        case kCsidlDesktopDirectory:
            path = userDir("XDG_DESKTOP_DIR", homeFolder() + "/Desktop");
            break;
        case kCsidlPersonal:
            path = userDir("XDG_DOCUMENTS_DIR", homeFolder());
            break;
        case kCsidlMyMusic:
            path = userDir("XDG_MUSIC_DIR", homeFolder());
            break;
        case kCsidlMyVideo:
            path = userDir("XDG_VIDEOS_DIR", homeFolder());
            break;
        case kCsidlMyPictures:
            path = userDir("XDG_PICTURES_DIR", homeFolder());
            break;
        case kCsidlTemplates:
            path = userDir("XDG_TEMPLATES_DIR", homeFolder());
            break;
        case kCsidlAppData:
            path = baseFolder("XDG_CONFIG_HOME", ".config");
            break;
        case kCsidlLocalAppData:
            path = baseFolder("XDG_DATA_HOME", ".local/share");
            break;
        case kCsidlInternetCache:
            path = baseFolder("XDG_CACHE_HOME", ".cache");
            break;
        case kCsidlProfile:
            path = homeFolder();
            break;
        case kCsidlCommonAppData:
            path = "/etc/xdg";
            break;
        default:
            hresult = kHresultInvalidArg;
            return true;
    }
    const tools::DirPath dir(path);
    if (create && !tools::dirExists(dir)) {
        try {
            tools::createDirectories(dir, 0700);
        } catch (const std::exception&) {
            hresult = kHresultFail;
            return true;
        }
    }
    hresult = tools::dirExists(dir) ? kHresultOk : kHresultFalse;
    folder = dir;
    return true;
}

}  // namespace win32tools

namespace tools {

bool getFileAttributeData(const Path& path, uint64_t& size) { return getFileSize(path, size); }

}  // namespace tools
