/*
 * Refreshes a local copy of one URL by a conditional GET. The run method copies the fields out
 * under the lock, does the network and disk work without it, and takes it again only to store the
 * new validators, so other threads can read or clone the job during a download. A failure leaves
 * run as an exception before the validators are touched, so the next run sends the same conditions
 * again.
 */
#include "jobs/downloadUrlJob.h"

#include "jobs/exception.h"
#include "jobs/istring.h"
#include "jobs/jobManagerInternal.h"
#include "net/connectivity.h"
#include "net/internetConn.h"
#include "tools/fileSystem.h"
#include "xlog/messageLog.h"

#include <filesystem>
#include <ostream>

namespace jobs {

using internal::downloadUrlJobGroup;

// Empty validators make the first request unconditional, and an empty saveFilename means the body
// is not written anywhere.
DownloadUrlJob::DownloadUrlJob(std::string description, net::Url url, std::string lastModified, std::string eTag,
                               tools::FilePath saveFilename)
    : Job(std::move(description)),
      url_(std::move(url)),
      lastModified_(std::move(lastModified)),
      eTag_(std::move(eTag)),
      saveFilename_(std::move(saveFilename)) {}

// The members start out default-built and the assignment fills them, because it reads the source
// under its lock; an initializer list would read the fields without it.
DownloadUrlJob::DownloadUrlJob(const DownloadUrlJob& other) : Job(other.getDescription()) { *this = other; }

DownloadUrlJob& DownloadUrlJob::operator=(const DownloadUrlJob& other) {
    if (this == &other) return *this;
    // The base copies its own fields in a separate locked step that has ended before the locks
    // below are taken.
    Job::operator=(other);
    net::Url url;
    std::string lastModified, eTag;
    tools::FilePath saveFilename;
    {
        CThreadSafetyExSharedLock from(&other.lock(), __FILE__, __LINE__);
        // Only locals are filled here, so the source's lock is released before this object's lock
        // is taken and the two are never held together.
        url = other.url_;
        lastModified = other.lastModified_;
        eTag = other.eTag_;
        saveFilename = other.saveFilename_;
    }
    CThreadSafetyExLock guard(&lock(), __FILE__, __LINE__);
    url_ = std::move(url);
    lastModified_ = std::move(lastModified);
    eTag_ = std::move(eTag);
    saveFilename_ = std::move(saveFilename);
    return *this;
}

DownloadUrlJob::~DownloadUrlJob() = default;

std::unique_ptr<Job> DownloadUrlJob::clone() const { return std::make_unique<DownloadUrlJob>(*this); }

const std::string& DownloadUrlJob::getJobType() const {
    // The caller gets a reference, so the string must outlive the call.
    static const std::string type = "DownloadUrl";
    return type;
}

// Fills reason only when it returns false.
bool DownloadUrlJob::isRunnable(std::string& reason) {
    if (!net::isConnected(true)) {
        reason = internal::istring(12851);
        return false;
    }
    return true;
}

// Replaces the bracketed form of the base: the result is "DownloadUrl:" followed by the URL,
// without the description.
void DownloadUrlJob::writeSummary(std::ostream& out) const {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    out << getJobType() << ":" << url_;
}

void DownloadUrlJob::dump(std::ostream& target, const char* indent) const {
    const char* in = indent ? indent : "";
    xlog::LogLineBuffer buffer(target);
    // Called before the guard below because dumpBase takes the same lock itself.
    dumpBase(buffer.stream(), indent);
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    buffer.stream() << in << "Url = " << url_ << std::endl;
    buffer.stream() << in << "SaveFilename = " << saveFilename_ << std::endl;
}

// This getter and those below return copies, since a reference would be read after the lock is
// released.
net::Url DownloadUrlJob::getUrl() const {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    return url_;
}

std::string DownloadUrlJob::getLastModified() const {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    return lastModified_;
}

std::string DownloadUrlJob::getETag() const {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    return eTag_;
}

tools::FilePath DownloadUrlJob::getSaveFilename() const {
    CThreadSafetyExSharedLock guard(&lock(), __FILE__, __LINE__);
    return saveFilename_;
}

namespace {

// Writes the body beside the target and renames it over the target, so a
// failure half-way never leaves a truncated copy where the old one was.
void saveBody(const tools::FilePath& target, const std::vector<char>& body) {
    // The temporary file lies in the target's folder, so the rename stays within one file system,
    // where it can replace the target in one step.
    tools::FilePath temp = tools::getUniqueFilePath(tools::FilePath(target.str() + ".part"));
    // Every throw below leaves this guard armed, which removes the partial file.
    tools::DeleteFileGuard removeTemp(temp);
    {
        std::unique_ptr<std::ofstream> out =
            tools::newOutputFileStream(temp, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
        if (!out || !*out) throw Exception(internal::istring(12852).format(target.str()));
        out->write(body.data(), static_cast<std::streamsize>(body.size()));
        // Buffered bytes may reach the disk only on close, so a full disk can show up here first;
        // the check therefore comes after it and covers the write as well.
        out->close();
        if (out->fail()) throw Exception(internal::istring(12852).format(target.str()));
    }
    std::error_code error;
    // The error_code form lets a failed rename surface as this module's Exception, like the other
    // failures here, instead of a filesystem_error.
    std::filesystem::rename(temp.str(), target.str(), error);
    if (error) throw Exception(internal::istring(12852).format(target.str()));
    removeTemp.disarm();
}

}  // namespace

void DownloadUrlJob::run() {
    XLOG(downloadUrlJobGroup) << "Executing DownloadUrlJob: " << *this << std::endl;
    const net::Url url = getUrl();
    const tools::FilePath saveFilename = getSaveFilename();
    std::string lastModified = getLastModified();
    std::string eTag = getETag();

    net::InternetConn conn;
    conn.open(false);
    net::HttpGetRequest request(url.toString());
    if (!lastModified.empty()) {
        XLOG(downloadUrlJobGroup) << "- Adding Last-Modified header: " << lastModified << std::endl;
        // The server's earlier text is sent back unchanged, with no date parsing that could alter
        // it.
        request.addHeader("If-Modified-Since", lastModified);
    }
    if (!eTag.empty()) {
        XLOG(downloadUrlJobGroup) << "- Adding ETag header: " << eTag << std::endl;
        request.addHeader("If-None-Match", eTag);
    }
    std::unique_ptr<net::HttpResponse> response = conn.sendHttpRequest(request, nullptr, nullptr);
    XLOG(downloadUrlJobGroup) << "- HTTP Response: " << response->statusCode() << " " << response->statusText()
                              << std::endl;
    if (response->statusCode() == 304) return;
    // Other success codes are refused too: saving a 206, for example, would put a fragment in
    // place of the whole file.
    if (response->statusCode() != 200)
        throw Exception(
            internal::istring(12860).format(std::to_string(response->statusCode()), response->statusText()));

    // A full answer replaces the copy, so only its own validators can
    // describe it: one that comes without them leaves none, or the next
    // conditional GET would vouch for a version the disk no longer holds.
    std::string value;
    lastModified = response->getHeader("Last-Modified", value) ? value : std::string();
    if (!lastModified.empty()) {
        XLOG(downloadUrlJobGroup) << "- Got HTTP Last-Modified: " << lastModified << std::endl;
    }
    // The variable may still hold the Last-Modified text, so the result of getHeader decides, not
    // the content of value; otherwise an answer without an ETag could pass on the wrong text.
    eTag = response->getHeader("ETag", value) ? value : std::string();
    if (!eTag.empty()) {
        XLOG(downloadUrlJobGroup) << "- Got HTTP ETag: " << eTag << std::endl;
    }
    // Without a file name the body is dropped, but the validators are still taken, so the next run
    // asks only for changes.
    if (!saveFilename.isEmpty()) {
        XLOG(downloadUrlJobGroup) << "- Saving response data: " << saveFilename << std::endl;
        saveBody(saveFilename, response->data());
    }
    // The validators describe the copy on disk, so they change only once
    // that copy is complete.
    CThreadSafetyExLock guard(&lock(), __FILE__, __LINE__);
    // Both fields change under one exclusive lock, and a copy reads both under one shared lock, so
    // a clone gets validators from the same answer.
    lastModified_ = std::move(lastModified);
    eTag_ = std::move(eTag);
}

}  // namespace jobs
