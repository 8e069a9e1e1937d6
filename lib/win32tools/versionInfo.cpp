#include "win32tools/versionInfo.h"

#include <sys/stat.h>

#include <limits>

#include "rivno/version.h"
#include "tools/fileTests.h"

namespace win32tools {

namespace {

// The same file as the running program (by device and inode, so links and
// other spellings of the path count too). The headless program that
// bin/rivno runs in its place is bin/rivno here.
bool isOwnProgram(const tools::Path& path) {
    struct stat own {
    }, other{};
    const std::string program = tools::getModuleFilePath().str();
    if (program.empty() || ::stat(program.c_str(), &own) != 0 || ::stat(path.str().c_str(), &other) != 0) return false;
    return own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

// Reads the digits at pos; false when there are none or the value does not
// fit.
bool readNumber(const std::string& text, size_t& pos, int32_t& value) {
    const size_t start = pos;
    int64_t number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        number = number * 10 + (text[pos] - '0');
        if (number > std::numeric_limits<int32_t>::max()) return false;
        ++pos;
    }
    value = static_cast<int32_t>(number);
    return pos > start;
}

}  // namespace

bool getVersionInfo(std::string* productVersion, std::string* companyName, const tools::Path& filePath,
                    std::string* fileDescription) {
    if (!isOwnProgram(filePath)) return false;
    if (!isValidVersion(rivno::kVersion) && productVersion) return false;
    if (productVersion) *productVersion = rivno::kVersion;
    if (companyName) *companyName = rivno::kCompanyName;
    if (fileDescription) *fileDescription = rivno::kFileDescription;
    return true;
}

bool getExeVersionInfo(std::string* fileDescription, std::string* productVersion, std::string* companyName) {
    return getVersionInfo(productVersion, companyName, tools::getModuleFilePath(), fileDescription);
}

bool parseVersion(const std::string& text, int32_t& major, int32_t& minor, int32_t& patch) {
    size_t pos = 0;
    int32_t a = 0, b = 0, c = 0;
    if (!readNumber(text, pos, a) || pos >= text.size() || text[pos] != '.') return false;
    ++pos;
    if (!readNumber(text, pos, b)) return false;
    if (pos < text.size()) {
        if (text[pos] != '.') return false;
        ++pos;
        if (!readNumber(text, pos, c) || pos != text.size()) return false;
    }
    major = a;
    minor = b;
    patch = c;
    return true;
}

bool isValidVersion(const std::string& text) {
    int32_t major = 0, minor = 0, patch = 0;
    return parseVersion(text, major, minor, patch);
}

int compareVersions(const std::string& a, const std::string& b) {
    int32_t va[3] = {0, 0, 0}, vb[3] = {0, 0, 0};
    parseVersion(a, va[0], va[1], va[2]);
    parseVersion(b, vb[0], vb[1], vb[2]);
    for (int i = 0; i < 3; ++i)
        if (va[i] != vb[i]) return va[i] < vb[i] ? -1 : 1;
    return 0;
}

}  // namespace win32tools
