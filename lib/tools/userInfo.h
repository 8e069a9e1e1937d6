#pragma once
// The process's surroundings (the user's name, environment variables) and
// the lists of file types that choose which enclosures are fetched. No
// state; callable from any thread.

#include <string>
#include <vector>

namespace tools {

// The name of the account the process runs as, or "Default" when it cannot
// be had. With sanitise set, '/' and '\' become '_' and '?', '*' and ':'
// become '#', so the name can serve as a folder name.
std::string getWindowsUserName(bool sanitise);
// The replacements of the sanitise flag, in place.
void sanitiseUserName(std::string& name);

// There are no terminal-server sessions here: always false.
bool getSessionUserName(std::string& name);

// True with the value, or with an empty text for a variable that is not
// set; false only for a name no variable can have (empty, or holding '=' or
// a NUL).
bool getEnvironmentVariable(const std::string& name, std::string& value);

// Words separated by ',', ';' or ' '; each must be an extension or, when it
// holds a '/', a MIME type. True and the words in order, or false with the
// list unchanged.
bool parseFileTypeList(const std::string& text, std::vector<std::string>& words);
// An optional leading '.', then one or more ASCII letters and digits.
bool isValidExtension(const std::string& word);
// type/subtype of letters, digits, '-' and '.', with exactly one '/' that is
// neither first nor last.
bool isValidMimeType(const std::string& word);

std::string joinWithSpaces(const std::vector<std::string>& words);
// False for an empty word; else whether an entry equals it ignoring ASCII
// case.
bool containsNoCase(const std::string& word, const std::vector<std::string>& words);

// An extension (".mp3") must be one of the listed ones; anything else is
// taken as a MIME type and tested for "audio/" or "video/".
bool isAudioFile(const std::string& extensionOrMimeType);
bool isVideoFile(const std::string& extensionOrMimeType);

}  // namespace tools
