/*
 * Gives a process a block of memory that comes from a file, a named shared-memory object or
 * anonymous memory. open and createShared both drop the earlier mapping, get a descriptor where
 * one is needed and leave the mapping to mapView. mappedLength_ is the length munmap needs, while
 * size_ is what callers see; it is set last, so a failed call leaves it 0.
 */
#include "win32tools/mappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "misc/runtimeError.h"
#include "tools/textUtils.h"
#include "win32tools/istring.h"
#include "win32tools/win32Error.h"

namespace win32tools {

using internal::istring;

namespace {

// Shared-memory objects live in one flat name space for all users; the
// user id in the name keeps one user's blocks apart from another's. Empty
// when the name cannot be used.
std::string sharedObjectName(const std::string& name) {
    // A slash is not portable inside a shared-memory name, and a NUL would cut the name short at
    // c_str(). User 1000 and name "feeds" give "/rivno.1000.feeds".
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return {};
    return "/rivno." + std::to_string(static_cast<unsigned long>(::geteuid())) + "." + name;
}

}  // namespace

MappedFileView::MappedFileView() = default;

MappedFileView::MappedFileView(const tools::Path& path) { open(path); }

MappedFileView::~MappedFileView() { close(); }

void MappedFileView::close() {
    if (view_) ::munmap(view_, static_cast<size_t>(mappedLength_));
    view_ = nullptr;
    mappedLength_ = 0;
    file_.reset();
}

void MappedFileView::mapView(int fd, uint64_t length, bool writable) {
    // The old view goes first and the members are cleared, so a throw below leaves no stale
    // pointer to unmap twice.
    if (view_) ::munmap(view_, static_cast<size_t>(mappedLength_));
    view_ = nullptr;
    mappedLength_ = 0;
    // Matters where size_t is narrower than 64 bits: the cast would otherwise map too little.
    if (length > std::numeric_limits<size_t>::max()) throw RuntimeError(istring(11232).format(formatErrno(EFBIG)));
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    const int flags = fd < 0 ? MAP_SHARED | MAP_ANONYMOUS : MAP_SHARED;
    void* view = ::mmap(nullptr, static_cast<size_t>(length), protection, flags, fd, 0);
    // mmap reports failure with MAP_FAILED, which is not null.
    if (view == MAP_FAILED) throw RuntimeError(istring(11232).format(lastErrorText()));
    view_ = view;
    mappedLength_ = length;
}

void MappedFileView::open(const tools::Path& path) {
    close();
    size_ = 0;
    const std::string& text = path.str();
    const std::string quoted = tools::quoteString(text);
    // An embedded NUL would make ::open see a shorter path and perhaps open another file.
    if (text.empty() || text.find('\0') != std::string::npos) {
        throw RuntimeError(istring(11230).format(quoted, formatErrno(text.empty() ? ENOENT : EINVAL)));
    }
    // There is no exclusive open here: another process may hold the file
    // open and even write to it while it is mapped.
    file_.reset(::open(text.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file_) throw RuntimeError(istring(11230).format(quoted, lastErrorText()));
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) throw RuntimeError(istring(11233).format(quoted, lastErrorText()));
    // Opening a directory with O_RDONLY succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) throw RuntimeError(istring(11230).format(quoted, formatErrno(EISDIR)));
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // Nothing to map in an empty file; the view stays null.
    if (size > 0) mapView(file_.get(), size, false);
    size_ = size;
}

// Without data the bytes stay as they are: an existing block keeps its contents, a new one reads
// as zeros.
void MappedFileView::createShared(const std::string& name, uint64_t size) { createShared(name, size, nullptr); }

void MappedFileView::createShared(const std::string& name, uint64_t size, const void* data) {
    close();
    size_ = 0;
    // ftruncate takes a signed off_t, and mmap refuses a length of 0.
    if (size == 0 || size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        throw RuntimeError(istring(11231).format(formatErrno(EINVAL)));
    }
    if (name.empty()) {
        mapView(-1, size, true);
    } else {
        const std::string objectName = sharedObjectName(name);
        if (objectName.empty()) throw RuntimeError(istring(11231).format(formatErrno(EINVAL)));
        file_.reset(::shm_open(objectName.c_str(), O_CREAT | O_RDWR, 0600));
        if (!file_) throw RuntimeError(istring(11231).format(lastErrorText()));
        struct stat info {};
        // A new object has size 0 and is grown below. An existing one of 8192 bytes stays that
        // size when 4096 are asked for, and this view then covers the first 4096.
        if (::fstat(file_.get(), &info) != 0) throw RuntimeError(istring(11231).format(lastErrorText()));
        // Never shrink a block that another view may be using.
        if (static_cast<uint64_t>(info.st_size) < size && ::ftruncate(file_.get(), static_cast<off_t>(size)) != 0) {
            throw RuntimeError(istring(11231).format(lastErrorText()));
        }
        mapView(file_.get(), size, true);
    }
    size_ = size;
    // Copies straight into the block without any locking, so other processes that have it mapped
    // may see it half written.
    if (data) std::memcpy(view_, data, static_cast<size_t>(size));
}

bool MappedFileView::removeShared(const std::string& name) {
    const std::string objectName = sharedObjectName(name);
    // The empty name is tested separately, since sharedObjectName still returns a non-empty prefix
    // for it. After the unlink, createShared with this name makes a new block, apart from the one
    // older views hold.
    return !name.empty() && !objectName.empty() && ::shm_unlink(objectName.c_str()) == 0;
}

}  // namespace win32tools
