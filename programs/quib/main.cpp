// quib <URL> <flags>
//
// Saves the web page at URL, with the images, style sheets and other parts
// it references, as one MHT archive in a new temporary file, and prints
// that file's name. flags (decimal) names the kinds of parts to leave out:
// 1 images, 2 background sounds, 4 frames, 8 objects and scripts, 16 style
// sheets. The file is the caller's to delete.

#include "download/mht.h"
#include "i18n/istring.h"
#include "misc/runtimeError.h"
#include "programs/helpRequest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: quib <URL> <flags>\n"
    "\n"
    "Saves the web page at URL with the parts it references as one MHT archive in a new\n"
    "temporary file, and prints that file's name. flags (decimal) names the parts to leave\n"
    "out: 1 images, 2 background sounds, 4 frames, 8 objects and scripts, 16 style sheets.\n"
    "\n"
    "  --help, -h, /?  print this text, and exit\n";

// Only a decimal number counts; text that is not one reads as 0, and
// so does a number out of range.
int parseFlags(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int>(value);
}

std::string tempFolder() {
    for (const char* name : {"TMPDIR", "TMP"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

// A fresh file that only this user may read, made in one step: a name
// chosen first and opened later could be taken in between by a link to
// somewhere else in a shared temporary folder.
std::string writeTempFile(const std::vector<uint8_t>& bytes) {
    std::string name = tempFolder();
    if (name.back() != '/') name += '/';
    name += "rivnoXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw RuntimeError("Can't generate temp filename.");
    size_t written = 0;
    bool ok = true;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        // Half an archive is no use to the caller, who never learns its name.
        ::unlink(name.c_str());
        throw RuntimeError("Can't save MHT download.");
    }
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && programs::isHelpRequest(argv[1])) {
        std::cout << kUsage;
        return 0;
    }
    try {
        i18n::checkIstringGuards();
        if (argc != 3) throw RuntimeError("Invalid arguments.");
        std::vector<uint8_t> archive;
        net::saveUrlAsMht(argv[1], std::string(), std::string(), parseFlags(argv[2]), archive);
        std::cout << writeTempFile(archive) << std::endl;
        return 0;
    } catch (const std::exception& e) {
        const std::string text = e.what();
        std::cerr << (text.empty() ? std::string("Unknown MHT error.") : text) << std::endl;
    } catch (...) {
        std::cerr << "Unknown MHT error." << std::endl;
    }
    return -1;
}
