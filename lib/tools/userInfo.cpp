/*
 * Asks the system for the account name and environment variables, and checks and compares the
 * words that name file types. A file type list is split into words, each word is tested as an
 * extension or a MIME type depending on whether it holds a slash, and the caller's list is
 * replaced only if all pass. The functions share no state; results go back through return values
 * or the caller's own objects.
 */
#include "tools/userInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "misc/stringHelpers.h"
#include "tools/words.h"

namespace tools {

namespace {

// ASCII only, whatever locale the program has set.
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string getWindowsUserName(bool sanitise) {
    std::string name;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The entry's strings lie in the local buffer, so the name is copied out before the buffer
    // goes. An entry too large for it makes the call fail and leads to the fallback name below.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        name = found->pw_name;
    }
    if (name.empty() || name[0] == '\x01') name = "Default";
    if (sanitise) sanitiseUserName(name);
    return name;
}

// Replaces one character by one, so the length stays: "a/b:c" becomes "a_b#c". Different names can
// end up equal, as "a/b" and "a\b" do.
void sanitiseUserName(std::string& name) {
    for (char& c : name) {
        if (c == '/' || c == '\\') c = '_';
        else if (c == '?' || c == '*' || c == ':') c = '#';
    }
}

bool getSessionUserName(std::string& /*name*/) { return false; }

bool getEnvironmentVariable(const std::string& name, std::string& value) {
    // The NUL test must come before c_str(), which would otherwise look up just the part before
    // the NUL. On this refusal value is left as it was.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) return false;
    const char* text = std::getenv(name.c_str());
    value = text ? text : "";
    return true;
}

bool isValidExtension(const std::string& word) {
    std::string_view rest = word;
    if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    // Catches both the empty word and a lone ".". A second dot fails in the loop, so ".tar.gz" is
    // no extension.
    if (rest.empty()) return false;
    for (char c : rest)
        if (!isAsciiAlnum(c)) return false;
    return true;
}

bool isValidMimeType(const std::string& word) {
    const size_t slash = word.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == word.size()) return false;
    if (word.find('/', slash + 1) != std::string::npos) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (i == slash) continue;
        if (!isAsciiAlnum(c) && c != '-' && c != '.') return false;
    }
    return true;
}

bool parseFileTypeList(const std::string& text, std::vector<std::string>& words) {
    std::vector<std::string> found;
    // This overload trims words and drops empty ones, so "mp3, ogg" gives two words, and an empty
    // text gives an empty list and true.
    splitWords(found, text, ",; ");
    for (const std::string& word : found) {
        const bool valid = word.find('/') != std::string::npos ? isValidMimeType(word) : isValidExtension(word);
        if (!valid) return false;
    }
    words = std::move(found);
    return true;
}

std::string joinWithSpaces(const std::vector<std::string>& words) {
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += words[i];
    }
    return joined;
}

// The leading dot counts in the comparison: "mp3" does not match an entry ".mp3".
bool containsNoCase(const std::string& word, const std::vector<std::string>& words) {
    if (word.empty()) return false;
    for (const std::string& entry : words)
        if (misc::compareNoCaseStr(entry, word) == 0) return true;
    return false;
}

namespace {

// The leading dot alone chooses the test. "mp3" without it is compared with the MIME prefix and so
// is not recognised.
bool isMediaFile(const std::string& what, std::initializer_list<const char*> extensions, const char* mimePrefix) {
    if (!what.empty() && what.front() == '.') {
        for (const char* extension : extensions)
            if (misc::compareNoCaseStr(what, extension) == 0) return true;
        return false;
    }
    return misc::startsWithNoCase(what, mimePrefix);
}

}  // namespace

bool isAudioFile(const std::string& extensionOrMimeType) {
    return isMediaFile(extensionOrMimeType, {".mp3", ".wma"}, "audio/");
}

bool isVideoFile(const std::string& extensionOrMimeType) {
    return isMediaFile(extensionOrMimeType, {".mpg", ".mpeg", ".avi", ".wmv"}, "video/");
}

}  // namespace tools
