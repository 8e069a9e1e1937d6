#include "users/systemFolders.h"

#include "tools/fileSystem.h"
#include "tools/fileTests.h"

#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace users {

namespace {

std::atomic<DriveTypeQuery> driveTypeQuery{nullptr};

bool hasControlCharacter(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// An environment variable that names an absolute folder; the XDG rules say
// that a relative value is to be ignored.
std::string absoluteEnvironmentFolder(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/' || hasControlCharacter(value)) return std::string();
    return value;
}

tools::DirPath underHome(const char* relative) {
    tools::DirPath home = getHomeFolder();
    return home.isEmpty() ? tools::DirPath() : home.subDir(relative);
}

tools::DirPath baseFolder(const char* variable, const char* relative) {
    std::string value = absoluteEnvironmentFolder(variable);
    return value.empty() ? underHome(relative) : tools::DirPath(value);
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" as the desktop's folder settings
// write it: a quoted value that begins with "$HOME" or "/", with
// backslash escapes.
std::string documentsFromUserDirsFile(const tools::DirPath& configHome, const tools::DirPath& home) {
    if (configHome.isEmpty()) return std::string();
    std::ifstream in(configHome.str() + "user-dirs.dirs");
    std::string line;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        if (text.substr(0, kKey.size()) != kKey) continue;
        text.remove_prefix(kKey.size());
        if (text.size() < 2 || text.front() != '"') return std::string();
        text.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                value += text[++i];
            } else if (text[i] == '"') {
                closed = true;
                break;
            } else {
                value += text[i];
            }
        }
        if (!closed) return std::string();
        constexpr std::string_view kHome = "$HOME";
        if (std::string_view(value).substr(0, kHome.size()) == kHome) {
            if (home.isEmpty()) return std::string();
            std::string rest = value.substr(kHome.size());
            std::string base = home.str();
            base.pop_back();  // its trailing "/"
            value = base + rest;
        }
        if (value.empty() || value[0] != '/' || hasControlCharacter(value)) return std::string();
        return value;
    }
    return std::string();
}

tools::DirPath documentsFolder() {
    const tools::DirPath home = getHomeFolder();
    std::string text = absoluteEnvironmentFolder("XDG_DOCUMENTS_DIR");
    if (text.empty()) text = documentsFromUserDirsFile(getSystemFolder(kFolderAppData), home);
    tools::DirPath folder = text.empty() ? underHome("Documents") : tools::DirPath(text);
    if (folder.isEmpty() || !tools::dirExists(folder)) return tools::DirPath();
    if (!home.isEmpty() && tools::comparePaths(folder, home) == 0) return tools::DirPath();
    return folder;
}

std::string readSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

bool isRemovableBlockDevice(dev_t device) {
    if (::major(device) == 0) return false;  // no block device (e.g. tmpfs, btrfs sub-volumes)
    const std::string link =
        "/sys/dev/block/" + std::to_string(::major(device)) + ":" + std::to_string(::minor(device));
    const std::string dir = tools::detail::resolvedPath(link);
    if (dir.empty()) return false;
    std::string flag = readSmallFile(dir + "/removable");
    if (flag.empty() && tools::fileExists(tools::FilePath(dir + "/partition"))) {
        // A partition: the disk it belongs to is the folder above.
        const size_t slash = dir.rfind('/');
        if (slash != std::string::npos && slash > 0) flag = readSmallFile(dir.substr(0, slash) + "/removable");
    }
    return flag == "1";
}

}  // namespace

tools::DirPath getHomeFolder() {
    std::string home = absoluteEnvironmentFolder("HOME");
    if (home.empty()) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    return home.empty() ? tools::DirPath() : tools::DirPath(home);
}

tools::DirPath getSystemFolder(int idWithFlags) {
    const int id = idWithFlags & ~kFolderCreate;
    tools::DirPath folder;
    switch (id) {
        case kFolderAppData:
            folder = baseFolder("XDG_CONFIG_HOME", ".config");
            break;
        case kFolderLocalAppData:
            folder = baseFolder("XDG_DATA_HOME", ".local/share");
            break;
        case kFolderDocuments:
            return documentsFolder();
        default:
            return tools::DirPath();
    }
    if (folder.isEmpty() || !(idWithFlags & kFolderCreate) || tools::dirExists(folder)) return folder;
    try {
        tools::createDirectories(folder, 0700);
    } catch (const std::exception&) {
        return tools::DirPath();
    }
    return folder;
}

bool isRemovableOrRamDisk(const tools::Path& path) {
    const std::string text = path.str();
    if (text.empty()) return false;
    struct statfs fs {};
    if (::statfs(text.c_str(), &fs) == 0 && (fs.f_type == static_cast<decltype(fs.f_type)>(TMPFS_MAGIC) ||
                                             fs.f_type == static_cast<decltype(fs.f_type)>(RAMFS_MAGIC)))
        return true;
    struct stat st {};
    if (::stat(text.c_str(), &st) != 0) return false;
    return isRemovableBlockDevice(st.st_dev);
}

void setDriveTypeQuery(DriveTypeQuery query) { driveTypeQuery.store(query); }

bool queryRemovableOrRamDisk(const tools::Path& path) {
    DriveTypeQuery query = driveTypeQuery.load();
    return query ? query(path) : isRemovableOrRamDisk(path);
}

tools::DirPath getInstallFolder() {
    const tools::FilePath exe = tools::getModuleFilePath(nullptr);
    if (exe.isEmpty()) return tools::DirPath();
    tools::DirPath folder = exe.dirPath();
    if (folder.fileNameOnly() == "bin" && folder.str() != "/bin/") {
        tools::FilePath asFile(static_cast<const tools::Path&>(folder));
        folder = asFile.dirPath();
    }
    return folder;
}

bool isSafeUserName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

std::string makeSafeUserName(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (name.empty() || name == "." || name == "..") name = "Default";
    return name;
}

bool isAcceptableFolderSetting(const std::string& text) {
    if (text.empty() || text[0] != '/' || hasControlCharacter(text)) return false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        if (std::string_view(text).substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace users
