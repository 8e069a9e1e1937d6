#include "tools/tempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "misc/runtimeError.h"
#include "misc/threadSafety.h"
#include "tools/fileDescriptor.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/folderListing.h"
#include "tools/istring.h"
#include "tools/userInfo.h"
#include "xlog/messageLog.h"

namespace tools {

DirPath tempFileDir;
DirPath cachedTempFileFolder;

namespace {

constexpr const char* kPrefix = "rivno";

CThreadSafety& tempFileSection() {
    static CThreadSafety section;
    return section;
}

// The variable that names the system's temporary folder: TMPDIR here, TMP
// as it is called elsewhere. Name and value; both empty when neither is set.
std::pair<std::string, std::string> temporaryFolderVariable() {
    for (const char* name : {"TMPDIR", "TMP"}) {
        std::string value;
        if (getEnvironmentVariable(name, value) && !value.empty()) return {name, value};
    }
    return {};
}

std::string withoutTrailingSlashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Makes the folder with mode 0700 when missing; true when it is then a real
// folder (not a link) of this user that no one else may enter. Anyone can
// make a folder of a guessed name in a shared place, so one that another
// user made is never taken.
bool ensurePrivateFolder(const std::string& folder) {
    const std::string text = withoutTrailingSlashes(folder);
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    if (::mkdir(text.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(text.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & 077) != 0 && ::chmod(text.c_str(), 0700) != 0) return false;
    return true;
}

std::string userSuffix() { return std::to_string(static_cast<unsigned long>(::geteuid())); }

}  // namespace

void setTempFileDir(const DirPath& folder) {
    const auto [name, value] = temporaryFolderVariable();
    if (!value.empty() && comparePaths(DirPath(value), folder) != 0) {
        XLOG_ALWAYS() << "Trying to set TempFileDir (" << folder << "), but " << name << " is already set ("
                      << value << ")." << std::endl;
    }
    if (dirExists(folder)) tempFileDir = folder;
}

DirPath initTempFileDir(const DirPath& base) {
    if (base.isEmpty()) return DirPath();
    try {
        createDirectories(base);
    } catch (const RuntimeError&) {
        return DirPath();
    }
    const DirPath folder = base.subDir("rivno-tmp");
    if (!ensurePrivateFolder(folder.str())) return DirPath();
    FileListing listing;
    findFiles(folder, "*", listing);
    while (const FilePath* file = listing.nextFile()) {
        // Only what this program leaves behind; the name test is exact.
        if (file->fileName().compare(0, 5, kPrefix) != 0) continue;
        struct stat info {};
        if (::lstat(file->str().c_str(), &info) != 0) continue;
        if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) deleteFile(*file, false);
    }
    setTempFileDir(folder);
    return folder;
}

DirPath temporaryFolder() {
    const auto [name, value] = temporaryFolderVariable();
    if (!value.empty() && dirExists(DirPath(value))) {
        const DirPath own = DirPath(value).subDir("rivno-" + userSuffix());
        if (ensurePrivateFolder(own.str())) return own;
    }
    if (!tempFileDir.isEmpty() && dirExists(tempFileDir)) return tempFileDir;
    std::string runtime;
    if (getEnvironmentVariable("XDG_RUNTIME_DIR", runtime) && !runtime.empty() && dirExists(DirPath(runtime))) {
        const DirPath rivno = DirPath(runtime).subDir("rivno");
        const DirPath own = rivno.subDir("tmp");
        if (ensurePrivateFolder(rivno.str()) && ensurePrivateFolder(own.str())) return own;
    }
    const DirPath shared = DirPath("/tmp/").subDir("rivno-" + userSuffix());
    if (ensurePrivateFolder(shared.str())) return shared;
    throw RuntimeError(internal::istring(14032));
}

bool isInTempFileFolder(const Path& path) {
    if (cachedTempFileFolder.isEmpty()) return false;
    const std::string dir = path.dir().empty() ? std::string(".") : withoutTrailingSlashes(path.dir());
    const std::string mine = detail::resolvedPath(dir);
    const std::string temp = detail::resolvedPath(withoutTrailingSlashes(cachedTempFileFolder.str()));
    return !mine.empty() && !temp.empty() && comparePaths(Path(mine), Path(temp)) == 0;
}

namespace detail {

FilePath createTempFile(const char* extension) {
    CThreadSafetyLock lock(&tempFileSection());
    std::string suffix = extension ? extension : "";
    // The extension ends up in a file name; it must not lead elsewhere.
    if (suffix.find('/') != std::string::npos || suffix.find('\0') != std::string::npos) {
        throw RuntimeError(internal::istring(14032));
    }
    if (!suffix.empty() && suffix.front() != '.') suffix.insert(0, 1, '.');
    std::string name = temporaryFolder().str() + kPrefix + "XXXXXX" + suffix;
    // Exclusive creation with mode 0600: no one can slip a file or a link
    // of that name in first.
    FileDescriptor fd(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
    if (!fd) throw RuntimeError(internal::istring(14032));
    return FilePath(name);
}

bool removeTempFile(const FilePath& path) noexcept {
    return !path.isEmpty() && ::unlink(path.str().c_str()) == 0;
}

}  // namespace detail

}  // namespace tools
