#include "platform/replacementFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace platform {

namespace {

constexpr size_t kRandomChars = 6;  // the "XXXXXX" of mkostemp

std::string folderOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

ReplacementFile::ReplacementFile(std::string target, std::string_view infix, unsigned mode, Mode policy)
    : target_(std::move(target)), mode_(mode), policy_(policy) {
    temp_ = target_;
    temp_.append(infix);
    temp_.append(kRandomChars, 'X');
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        temp_.clear();
        return;
    }
    // Taken before the first byte, so an unfinished file never looks
    // abandoned while its writer lives.
    ::flock(fd_, LOCK_EX);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) discard();
}

void ReplacementFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool ReplacementFile::write(std::string_view bytes) {
    if (error_) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int ReplacementFile::commit() {
    if (!error_) {
        unsigned mode = mode_;
        struct stat old {};
        if (policy_ == Mode::KeepExisting && ::stat(target_.c_str(), &old) == 0) {
            mode = old.st_mode & 07777;
            // The owner before the mode: a change of owner clears set-id
            // bits. A program run as root writes other accounts' files,
            // which must stay theirs; an account that cannot hand the file
            // back (it is not root) writes its own file anyway.
            struct stat made {};
            if (::fstat(fd_, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
                ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
                // Kept as the writer's: the mode still follows the old file.
            }
        }
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) error_ = errno;
    }
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && !error_) error_ = errno;
        fd_ = -1;
    }
    if (!error_ && ::rename(temp_.c_str(), target_.c_str()) != 0) error_ = errno;
    if (error_) {
        discard();
        return error_;
    }
    committed_ = true;
    temp_.clear();
    const int folder = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
}

size_t ReplacementFile::removeUnfinished(const std::string& target, std::string_view infix) {
    const std::string prefix = std::filesystem::path(target).filename().string() + std::string(infix);
    size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator it(folderOf(target), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kRandomChars || name.compare(0, prefix.size(), prefix) != 0) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        // An empty one may be a writer's that has not locked it yet; it
        // costs nothing and stays.
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlink(it->path().c_str()) == 0) ++removed;
        }
        ::close(fd);
    }
    return removed;
}

int replaceFileContents(const std::string& target, std::string_view bytes, std::string_view infix, unsigned mode,
                        ReplacementFile::Mode policy) {
    ReplacementFile file(target, infix, mode, policy);
    if (!file.write(bytes)) return file.error();
    return file.commit();
}

}  // namespace platform
