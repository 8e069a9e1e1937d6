/*
 * Keeps the process-wide network settings and runs FTP transfers through libcurl, beside the open
 * and closed state of a connection object. Setters change one settings object under a mutex and
 * publish a fresh snapshot, so readers take a copy or a shared reference. An FTP call builds a
 * session, lets beginFtp check the address and set the common options, then adds its own and
 * performs the transfer on the calling thread. An exception thrown in a transfer callback, a
 * cancel included, is parked in the session and rethrown once libcurl has returned.
 */
#include "net/internetConn.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "net/asyncHttp.h"
#include "net/connectivity.h"
#include "net/curlEasy.h"
#include "net/httpAuth.h"
#include "net/istring.h"
#include "rivno/version.h"
#include "tools/numberText.h"
#include "tools/textUtils.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <thread>

namespace net {

namespace internal {
extern MessageGroup ftpActivityGroup;
}  // namespace internal

using internal::istring;

namespace {

// Guards both the settings object and the snapshot pointer, so the two are read and replaced
// together.
std::mutex settingsMutex;
NetSettings& settingsRef() {
    static NetSettings settings;
    return settings;
}
// The settings as they stand, shared by the transfers that read them: a
// transfer holds a reference instead of copying every text.
std::shared_ptr<const NetSettings>& snapshotRef() {
    static std::shared_ptr<const NetSettings> snapshot = std::make_shared<const NetSettings>();
    return snapshot;
}

// Separate from settingsMutex: proxy credentials are cloned on their way in and out, and several
// readers may clone at once.
std::shared_mutex proxyAuthMutex;
std::unique_ptr<HttpAuth>& proxyAuthRef() {
    static std::unique_ptr<HttpAuth> auth;
    return auth;
}

// Starts at 1 because a handle of 0 marks a connection that is not open.
std::atomic<uint64_t> nextInternetHandle{1};
// One prompt for the whole process, shared by all connection objects.
std::atomic<InternetConn::ProxyAuthPrompt> proxyAuthPrompt{nullptr};

// The one way the settings change. The change runs under settingsMutex, which is not recursive, so
// it must not call getNetSettings or another setter. A transfer that holds the earlier snapshot
// goes on with the old values; the new one is seen by those who ask afterwards.
template <class Change>
void changeSettings(Change change) {
    std::lock_guard guard(settingsMutex);
    change(settingsRef());
    snapshotRef() = std::make_shared<const NetSettings>(settingsRef());
}

// Progress ranges are 32-bit. A size of 3,000,000,000 is reported as 2,147,483,647, so the
// progress of such a transfer stands at its end from that many bytes on, instead of turning
// negative.
int32_t clampToInt32(uint64_t value) { return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX)); }

// ---- FTP ------------------------------------------------------------------

// Characters that may stand in an FTP URL path as they are; every other
// byte, "%" included, is escaped, so that libcurl's decoding gives back
// exactly the path of the request.
bool isPlainPathChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// The request's path is an absolute path on the server, as the URL names
// it: libcurl reads "ftp://h/dir/f" relative to the login folder, so the
// leading "/" goes in escaped ("%2F") and no folder is changed into.
std::string curlFtpUrl(const Url& url, std::string_view path) {
    std::string text = "ftp://" + url.hostName();
    if (url.port() > 0) text += std::string(":") + std::to_string(url.port());
    text += "/%2F";
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if (isPlainPathChar(c)) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 15];
        }
    }
    return text;
}
std::string curlFtpUrl(const Url& url) { return curlFtpUrl(url, url.urlPath()); }

// The server path of a request, absolute, as the control connection's
// commands name it.
std::string serverPath(const Url& url) {
    // However many slashes the URL path begins with, the result has one. An empty path becomes
    // "/", which ftpPut refuses as a rename target.
    std::string_view path = url.urlPath();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string absolute(1, '/');
    absolute.append(path);
    return absolute;
}

// A name beside the target that no other upload picks.
std::string temporaryUploadPath(const std::string& target) {
    // Twelve random hex digits (48 bits) make a clash with another upload improbable; the server
    // is not asked whether the name is free.
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 12; ++i) suffix += kHex[random() & 15];
    // "/pub/a.txt" becomes "/pub/.a.txt.uploading-" and the digits: the temporary file stays in
    // the target's folder, so the final rename does not cross folders. Without a slash, npos + 1
    // wraps to 0 and the whole text counts as the file name.
    const size_t slash = target.rfind('/');
    return target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".uploading-" + suffix;
}

// libcurl keeps the pointer to a list and makes no copy of it, so the list must outlive each
// perform that uses it, or be taken off the handle first.
struct CurlSlist {
    curl_slist* list = nullptr;
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
    ~CurlSlist() { curl_slist_free_all(list); }
};

// The state of one FTP call, on the stack of ftpPut or ftpGet. The libcurl callbacks reach it
// through a pointer, so it must stay in place until the last perform has returned. beginFtp fills
// in the address, the quoted host and the settings.
struct FtpSession {
    FtpSession(std::string sessionTitle, ProgressCallback progress, const void* forRequest, void* callerContext)
        : title(std::move(sessionTitle)), callback(progress), request(forRequest), context(callerContext) {}

    internal::CurlEasy easy;
    Url url;
    std::string quotedHost;
    // Names the operation in the error text when the progress callback cancels it.
    std::string title;
    ProgressCallback callback;
    // Not used here beyond being handed back to the progress callback, as is the context.
    const void* request;
    void* context;
    // A copy taken by beginFtp: a setter called midway does not change the limits of a running
    // transfer.
    NetSettings settings;
    std::exception_ptr failure;  // thrown inside a libcurl callback
};

// The connection-level failures: nothing reached the file yet.
bool isConnectFailure(CURLcode rc) {
    // The answer decides more than the error text: ftpGet gives up on these codes after its size
    // lookup, and ftpPut then skips the removal of the temporary file.
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_LOGIN_DENIED:
        case CURLE_FTP_WEIRD_SERVER_REPLY:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_URL_MALFORMAT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
            return true;
        default:
            return false;
    }
}

// Failures reported with the address of the file instead of the host. throwFtpFailure asks this
// after isConnectFailure; no code stands in both lists.
bool isRemoteFileFailure(CURLcode rc) {
    switch (rc) {
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_UPLOAD_FAILED:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_FTP_COULDNT_SET_TYPE:
        case CURLE_QUOTE_ERROR:
            return true;
        default:
            return false;
    }
}

// Steps 1 to 5 of both FTP operations: the address, the delay, the checks.
void beginFtp(FtpSession& session, const InternetConn& conn, const FtpRequest& request) {
    XLOG(internal::ftpActivityGroup) << "Processing FTP request: " << request.summary() << std::endl;
    // Taken before the delay, so a change made while the call sleeps does not reach this transfer.
    session.settings = getNetSettings();
    const double delay = conn.slowConnectionDelay();
    if (delay > 0) {
        std::ostringstream text;
        text << "Simulating a slow connection: delay=" << delay;
        XLOG_ALWAYS() << text.str() << std::endl;
        // Reported before the sleep, so the callback can cancel without sitting through the delay.
        internal::reportNamedProgress(session.callback, CSimpleProgress(text.str()), session.request, session.context,
                                      session.title);
        // Blocks the calling thread. The delay is in seconds and may be a fraction: 0.25 sleeps
        // 250 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(delay * 1000)));
    }
    std::string address = request.url().toString();
    // Only a text without any scheme gets ours: "http://h/x" must stay an
    // http address, which is refused below.
    if ((address.size() < 6 || misc::compareNoCase(std::string_view(address).substr(0, 6), "ftp://", -1) != 0) &&
        !hasUrlScheme(address))
        address = "ftp://" + address;
    // Credentials go in the request's own fields, never in the URL, where
    // they would end up in logs and error texts.
    const size_t authorityEnd = address.find('/', 6);
    if (address.substr(6, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 6).find('@') !=
        std::string::npos)
        throw EmbeddedAuthDetailsError(address);
    session.url = Url(address);
    const int32_t scheme = session.url.scheme();
    if (scheme != SchemeFtp && scheme != SchemeUnknown) throw RuntimeError(istring(11535));
    session.quotedHost = tools::quoteString(session.url.hostName());
    internal::reportNamedProgress(session.callback, CSimpleProgress(istring(11521).format(session.quotedHost)),
                                  session.request, session.context, session.title);

    CURL* h = session.easy.get();
    // A local text is enough, since libcurl copies string options. That does not hold for the
    // command lists ftpPut sets.
    const std::string curlUrl = curlFtpUrl(session.url);
    curl_easy_setopt(h, CURLOPT_URL, curlUrl.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The whole path goes into the transfer command, without a CWD for each folder on the way.
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(h, CURLOPT_USERNAME, request.userName().c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.password().c_str());
    // Binary mode: the server must not convert line ends, so the bytes arrive as they were sent.
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    // "-" asks for active mode and lets libcurl pick the local address; otherwise libcurl's
    // default, passive mode, stays.
    if (session.settings.enableActiveFtp) curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    // The same built-in limits as HTTP transfers where the settings say 0.
    const internal::TransferLimits limits = internal::effectiveLimits(session.settings);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs));
    // This one bounds the whole transfer, however well it moves, so it is set only when the
    // settings ask for it.
    if (session.settings.transferTimeout)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(session.settings.transferTimeout));
    // libcurl counts this time in whole seconds and takes 0 as switched off. Rounding up, with 1
    // as the least, keeps the limit alive: 1500 ms gives 2 s, and 0 ms gives 1 s.
    const auto seconds = [](uint32_t ms) { return static_cast<long>(std::max<uint32_t>(1, (ms + 999) / 1000)); };
    // libcurl has room for one rate and one period, so the shorter of the two limits decides which
    // check is set.
    if (limits.stallMs < limits.slowWindowMs) {
        // A server that stops sending or taking data ends the transfer.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds(limits.stallMs));
    } else {
        // Silence, and a drip below the minimum rate, both end it.
        const long window = seconds(limits.slowWindowMs);
        // The minimum rate in bytes per second, rounded up: 100 bytes over a window of 30 s would
        // give (100 + 29) / 30 = 4. The outer max matters because a limit of 0 would switch the
        // check off.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                         std::max(1L, static_cast<long>((internal::kMinBytesPerWindow + window - 1) / window)));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, window);
    }
    if (session.settings.readBufferSize)
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(session.settings.readBufferSize));
    if (session.settings.writeBufferSize)
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(session.settings.writeBufferSize));
    if (!session.settings.proxyUsername.empty())
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, session.settings.proxyUsername.c_str());
    if (!session.settings.proxyPassword.empty())
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, session.settings.proxyPassword.c_str());
}

[[noreturn]] void throwFtpFailure(FtpSession& session, CURLcode rc, bool upload) {
    // Comes first: when a callback has thrown, the libcurl code says merely that the transfer was
    // aborted, while the stored exception holds the reason, such as a cancel or a size limit.
    if (session.failure) std::rethrow_exception(session.failure);
    const std::string text = session.easy.errorText(rc);
    if (isConnectFailure(rc)) throw RuntimeError(istring(11522).format(session.quotedHost, text));
    if (isRemoteFileFailure(rc)) throw RuntimeError(istring(11536).format(urlTextForLog(session.url.toString()), text));
    // An upload that failed in another way shows the bare libcurl text; a download wraps it in a
    // message.
    if (upload) throw RuntimeError(text);
    throw RuntimeError(istring(11537).format(text));
}

// What ftpReadCallback needs between calls. The bytes belong to the request, which must not change
// them during the transfer.
struct FtpUpload {
    FtpSession* session;
    const std::vector<char>* data;
    size_t sent = 0;
};

// Hands libcurl the next piece, the smallest of what is left, its buffer and the FTP block size.
// With 10,000 bytes, a buffer of 65,536 and a block of 4,096 the calls return 4,096, 4,096, 1,808
// and then 0, which ends the upload.
size_t ftpReadCallback(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<FtpUpload*>(user);
    try {
        const size_t remaining = upload->data->size() - upload->sent;
        const size_t n =
            std::min({remaining, size * count, static_cast<size_t>(upload->session->settings.ftpBlockSize)});
        if (n == 0) return 0;
        std::memcpy(buffer, upload->data->data() + upload->sent, n);
        upload->sent += n;
        internal::reportNamedProgress(upload->session->callback,
                                      CRangeProgress(0, clampToInt32(upload->data->size()), clampToInt32(upload->sent)),
                                      upload->session->request, upload->session->context, upload->session->title);
        return n;
    } catch (...) {
        // An exception must not unwind through libcurl's C code. It is kept for throwFtpFailure,
        // and the abort value stops the transfer.
        upload->session->failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

struct FtpDownload {
    FtpSession* session;
    std::vector<char>* data;
    // 0 when the size is not known; progress is then a count of bytes instead of a range.
    uint64_t size = 0;
    uint64_t received = 0;
};

size_t ftpWriteCallback(char* bytes, size_t size, size_t count, void* user) {
    auto* download = static_cast<FtpDownload*>(user);
    const size_t n = size * count;
    try {
        // Checked before the block is stored, so the vector does not grow past the limit. With a
        // limit of 1,000 and 990 bytes held, a block of 20 is refused whole, while one of 10 still
        // fits.
        if (download->data->size() + n > download->session->settings.maxResponseSize)
            throw RuntimeError(
                istring(11590).format(static_cast<unsigned long long>(download->session->settings.maxResponseSize)));
        download->data->insert(download->data->end(), bytes, bytes + n);
        download->received += n;
        FtpSession& s = *download->session;
        if (download->size)
            internal::reportNamedProgress(
                s.callback, CRangeProgress(0, clampToInt32(download->size), clampToInt32(download->received)),
                s.request, s.context, s.title);
        else
            internal::reportNamedProgress(
                s.callback,
                CSimpleProgress(istring(11530).format(tools::formatByteSize(static_cast<int64_t>(download->received)))),
                s.request, s.context, s.title);
        return n;
    } catch (...) {
        download->session->failure = std::current_exception();
        // Fewer bytes than were offered make libcurl stop with a write error; throwFtpFailure then
        // prefers the stored exception.
        return 0;
    }
}

}  // namespace

// ---- Settings ---------------------------------------------------------------

NetSettings getNetSettings() {
    // Copies all the texts under the lock. Code that merely reads can take the snapshot, which
    // costs a reference count.
    std::lock_guard guard(settingsMutex);
    return settingsRef();
}

std::shared_ptr<const NetSettings> internal::netSettingsSnapshot() {
    std::lock_guard guard(settingsMutex);
    return snapshotRef();
}

void setNetSettings(const NetSettings& settings) {
    changeSettings([&](NetSettings& s) { s = settings; });
}

void setUserAgent(const std::string& agent) {
    changeSettings([&](NetSettings& s) { s.userAgent = agent; });
}
void setHttpBlockSize(uint32_t size) {
    changeSettings([&](NetSettings& s) { s.httpBlockSize = size; });
}
void setFtpBlockSize(uint32_t size) {
    changeSettings([&](NetSettings& s) { s.ftpBlockSize = size; });
}
void setDefaultAcceptEncoding(const std::string& value) {
    changeSettings([&](NetSettings& s) { s.defaultAcceptEncoding = value; });
}
void setEnableActiveFtp(bool enable) {
    changeSettings([&](NetSettings& s) { s.enableActiveFtp = enable; });
}

const std::string& defaultUserAgent() {
    static const std::string agent = std::string("Rivno/") + rivno::kVersion;
    return agent;
}

std::string effectiveUserAgent() {
    // An empty agent in the settings stands for the built-in one.
    std::string agent = getNetSettings().userAgent;
    if (agent.empty()) agent = defaultUserAgent();
    return agent;
}

void setProxyAuth(const HttpAuth* auth) {
    std::unique_lock guard(proxyAuthMutex);
    // Keeps a clone, so the caller's object may go afterwards; null removes the stored
    // credentials.
    proxyAuthRef() = auth ? auth->clone() : nullptr;
}

std::unique_ptr<HttpAuth> getProxyAuth() {
    std::shared_lock guard(proxyAuthMutex);
    // The clone is made while the shared lock is held, so setProxyAuth cannot destroy the object
    // halfway. The caller owns the result, null when nothing is set.
    return proxyAuthRef() ? proxyAuthRef()->clone() : nullptr;
}

void loadSettings(const BasicNetOptions& options, config::Store& store) {
    setConnectionCheck(options.enableConnectionCheck, options.connectionCheckModeFlags);
    setProxyAuth(options.proxyAuth);
    // Starts from the current settings, so whatever the options and the section do not name keeps
    // its value.
    NetSettings s = getNetSettings();
    s.enableActiveFtp = options.enableActiveFtp;
    {
        config::ReadLockedStoreSection debug(store, "Debug");
        const int32_t httpBlock = config::getIntOr(debug.get(), "HttpBlockSize", 0);
        if (httpBlock > 0) s.httpBlockSize = static_cast<uint32_t>(httpBlock);
        const int32_t ftpBlock = config::getIntOr(debug.get(), "FtpBlockSize", 0);
        if (ftpBlock > 0) s.ftpBlockSize = static_cast<uint32_t>(ftpBlock);
        // Three cases: an empty value leaves the current header alone, "none" in any letter case
        // empties it, and any other text replaces it.
        const std::string encoding = config::getStringOr(debug.get(), "DefaultAcceptEncodingHeader", true, "");
        if (!encoding.empty())
            s.defaultAcceptEncoding = misc::compareNoCaseStr(encoding, "none") == 0 ? std::string() : encoding;
        s.requestCompleteHackDisabled =
            config::getIntOr(debug.get(), "DisableWinInetRequestCompleteCallbackHack", 0) != 0;
    }
    setNetSettings(s);
}

void loadInternetOptions(config::Store& store) {
    NetSettings s = getNetSettings();
    {
        config::ReadLockedStoreSection section(store, "Internet Options");
        const config::StoreSection* sec = section.get();
        const std::string version = config::getStringOr(sec, "HttpVersionString", true, "");
        if (!version.empty()) s.httpVersion = version;
        // From here to the transfer timeout an absent entry puts its default, 0 or an empty text,
        // over the earlier value. The HTTP version above and the three size limits below keep
        // theirs instead.
        s.connectRetries = config::getULongOr(sec, "ConnectRetries", 0);
        s.connectTimeout = config::getULongOr(sec, "ConnectTimeout", 0);
        s.fromCacheTimeout = config::getULongOr(sec, "FromCacheTimeout", 0);
        s.readBufferSize = config::getULongOr(sec, "ReadBufferSize", 0);
        s.receiveTimeout = config::getULongOr(sec, "ReceiveTimeout", 0);
        s.sendTimeout = config::getULongOr(sec, "SendTimeout", 0);
        s.writeBufferSize = config::getULongOr(sec, "WriteBufferSize", 0);
        s.proxyUsername = config::getStringOr(sec, "ProxyUsername", false, "");
        s.proxyPassword = config::getStringOr(sec, "ProxyPassword", false, "");
        s.maxConnsPer10Server = config::getULongOr(sec, "MaxConnsPer1.0Server", 0);
        s.maxConnsPerServer = config::getULongOr(sec, "MaxConnsPerServer", 0);
        s.transferTimeout = config::getULongOr(sec, "TransferTimeout", 0);
        if (const int64_t v = config::getInt64Or(sec, "MaxResponseSize", 0); v > 0) s.maxResponseSize = v;
        if (const int64_t v = config::getInt64Or(sec, "MaxDecompressedSize", 0); v > 0) s.maxDecompressedSize = v;
        if (const uint32_t v = config::getULongOr(sec, "MaxHeaderSize", 0); v > 0) s.maxHeaderSize = v;
    }
    // Published in one step after the section's lock is released, so no reader sees half of the
    // new options.
    setNetSettings(s);
}

// ---- Progress ---------------------------------------------------------------

namespace internal {

// Calls back on the current thread and turns a cancel into an exception. Without a callback there
// is nothing that could cancel. Inside a libcurl callback the caller must catch the exception.
void reportProgress(ProgressCallback callback, const CProgress& progress, const void* request, void* context) {
    if (!callback) return;
    bool cancel = false;
    callback(&progress, request, context, &cancel);
    if (cancel) throw RuntimeError(istring(11508));
}

void reportNamedProgress(ProgressCallback callback, const CProgress& progress, const void* request, void* context,
                         const std::string& title) {
    if (!callback) return;
    bool cancel = false;
    callback(&progress, request, context, &cancel);
    if (cancel) throw RuntimeError(istring(11509).format(title));
}

}  // namespace internal

// ---- InternetConn -----------------------------------------------------------

InternetConn::InternetConn() : handles_(std::make_shared<internal::HandleCache>()) {}

InternetConn::~InternetConn() {
    CThreadSafetyExLock guard(&lock_);
    close(false);
}

void InternetConn::open(bool asynchronous) {
    CThreadSafetyExLock guard(&lock_);
    // A second open changes nothing: the handle and the asynchronous flag of the first one stay
    // until close.
    if (internetHandle_.load() != 0) return;
    internal::ensureCurlInit();
    asynchronous_ = asynchronous;
    internetHandle_ = nextInternetHandle.fetch_add(1);
}

// With withoutLock the call does not wait for a thread that holds lock_, and it cancels this
// object's transfers. The other way takes the lock and cancels nothing. Both leave the handle at
// 0, so open can be called again and gives out a new number.
void InternetConn::close(bool withoutLock) {
    if (withoutLock) {
        internetHandle_ = 0;
        internal::cancelTransfersOf(this);
        handles_->clear();
        return;
    }
    CThreadSafetyExLock guard(&lock_);
    internetHandle_ = 0;
    handles_->clear();
}

uint64_t InternetConn::getInternetHandle() const { return internetHandle_.load(); }

void InternetConn::setSlowConnectionDelay(double seconds) {
    CThreadSafetyExLock guard(&lock_);
    slowConnectionDelay_ = seconds;
}

double InternetConn::slowConnectionDelay() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return slowConnectionDelay_;
}

void InternetConn::enableProxyAuthDialog(void* parentWindow) {
    proxyAuthDialogEnabled_ = true;
    proxyAuthDialogParent_ = parentWindow;
}

void InternetConn::setProxyAuthPrompt(ProxyAuthPrompt prompt) { proxyAuthPrompt = prompt; }
InternetConn::ProxyAuthPrompt InternetConn::getProxyAuthPrompt() { return proxyAuthPrompt.load(); }

// Accepts 1.0 and 1.1; 2.0, for example, returns false or throws, as noThrow says. Although it is
// called on a connection, it changes the settings of the whole process.
bool InternetConn::setHttpVersion(int major, int minor, bool noThrow) {
    const std::string version = std::to_string(major) + std::string(".") + std::to_string(minor);
    if (major != 1 || (minor != 0 && minor != 1)) {
        if (noThrow) return false;
        throw RuntimeError(istring(11542).format(version, "only HTTP 1.0 and 1.1 are spoken"));
    }
    changeSettings([&](NetSettings& s) { s.httpVersion = "HTTP/" + version; });
    return true;
}

// Sends the request's bytes either straight to the target or, with renameIntoPlace, under a
// temporary name that is renamed once the file is complete, so that readers of the target do not
// meet a half-written file. Returns normally only on success.
void InternetConn::ftpPut(FtpPutRequest& request, ProgressCallback callback, void* context) {
    FtpSession session(istring(11533), callback, &request, context);
    beginFtp(session, *this, request);
    CURL* h = session.easy.get();
    internal::reportNamedProgress(callback, CSimpleProgress(istring(11524).format(session.url.urlPath())), &request,
                                  context, session.title);
    const std::vector<char>& data = request.data();
    XLOG(internal::ftpActivityGroup) << "Sending " << data.size() << "byte(s)..." << std::endl;
    internal::reportNamedProgress(
        callback, CSimpleProgress(istring(11529).format(tools::formatByteSize(static_cast<int64_t>(data.size())))),
        &request, context, session.title);
    // Lives on this stack frame; libcurl holds its address through READDATA during the perform
    // below.
    FtpUpload upload{&session, &data};
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    // Announces the length, so that libcurl can tell an upload that ended early from a complete
    // one.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ftpReadCallback);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    std::string target, temporary;
    CurlSlist rename;
    if (request.renameIntoPlace()) {
        target = serverPath(session.url);
        // The paths go into control-connection commands as they are: a line
        // break there would start a command of the sender's choosing.
        if (target.size() < 2 || target.back() == '/' ||
            std::any_of(target.begin(), target.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
            throw RuntimeError(istring(11535));
        temporary = temporaryUploadPath(target);
        const std::string temporaryUrl = curlFtpUrl(session.url, temporary);
        // Replaces the target's URL, which beginFtp had set.
        curl_easy_setopt(h, CURLOPT_URL, temporaryUrl.c_str());
        // The order counts: RNTO is valid only straight after its RNFR.
        rename.add("RNFR " + temporary);
        rename.add("RNTO " + target);
        // Run only after the whole file has been stored.
        curl_easy_setopt(h, CURLOPT_POSTQUOTE, rename.list);
        XLOG(internal::ftpActivityGroup) << "- Sending under " << temporary << ", then renaming." << std::endl;
    }
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK || session.failure) {
        // Nothing to remove without a temporary name.
        if (temporary.empty() || isConnectFailure(rc)) throwFtpFailure(session, rc, true);
        std::exception_ptr error;
        // The error is built before the removal, which runs on the same handle and could overwrite
        // the text libcurl left there.
        try {
            throwFtpFailure(session, rc, true);
        } catch (...) {
            error = std::current_exception();
        }
        // Whatever arrived under the temporary name goes; a failure of that
        // is only logged, the upload's own error is the one to see.
        CurlSlist remove;
        remove.add("DELE " + temporary);
        // The root folder serves as an address without a file: this perform is there for its DELE
        // command, not for a transfer.
        const std::string folderUrl = curlFtpUrl(session.url, "/");
        curl_easy_setopt(h, CURLOPT_URL, folderUrl.c_str());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        // Without this reset the rename commands would run again after the delete.
        curl_easy_setopt(h, CURLOPT_POSTQUOTE, nullptr);
        curl_easy_setopt(h, CURLOPT_QUOTE, remove.list);
        if (curl_easy_perform(h) != CURLE_OK) {
            XLOG(internal::ftpActivityGroup) << "- Can't remove " << temporary << "." << std::endl;
        }
        // The list is freed at the end of this block, so the handle must not keep the pointer.
        curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
        std::rethrow_exception(error);
    }
    XLOG(internal::ftpActivityGroup) << "- Sent OK." << std::endl;
}

// Runs two performs on one handle: a lookup for the size, which serves the progress range alone,
// then the download into the request's data.
void InternetConn::ftpGet(FtpGetRequest& request, ProgressCallback callback, void* context) {
    FtpSession session(istring(11534), callback, &request, context);
    beginFtp(session, *this, request);
    CURL* h = session.easy.get();

    // The size first, on the same control connection.
    uint64_t size = 0;
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // libcurl reports the size as header text through the write function.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode lookup = curl_easy_perform(h);
    // libcurl reports -1 for an unknown length. That and an empty file both leave size at 0, and
    // the download does without a range.
    if (lookup == CURLE_OK) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
            size = static_cast<uint64_t>(length);
    } else if (isConnectFailure(lookup)) {
        // Other lookup failures are passed over: a server may refuse to tell a size and still send
        // the file, and a missing file fails again in the download below.
        throwFtpFailure(session, lookup, false);
    }
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);

    internal::reportNamedProgress(callback, CSimpleProgress(istring(11524).format(session.url.urlPath())), &request,
                                  context, session.title);
    if (size)
        internal::reportNamedProgress(
            callback, CSimpleProgress(istring(11528).format(tools::formatByteSize(static_cast<int64_t>(size)))),
            &request, context, session.title);
    XLOG(internal::ftpActivityGroup) << "Reading FTP data..." << std::endl;
    FtpDownload download{&session, &request.data(), size};
    // Takes the place of the discarding function, whose swallowed header text must not end up in
    // the file's data.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ftpWriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
    // Drops the text of a failed lookup, so that it cannot be reported as the download's error.
    session.easy.clearError();
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK || session.failure) throwFtpFailure(session, rc, false);
    XLOG(internal::ftpActivityGroup) << "- Received " << download.received << " byte(s)." << std::endl;
}

}  // namespace net
