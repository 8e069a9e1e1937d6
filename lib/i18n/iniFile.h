#pragma once
// Reading INI text the way the private-profile reader of old did, for LANG
// files and symbol maps: section and key names compare without regard to
// ASCII case, blanks around names and values are dropped, one pair of
// enclosing double or single quotes is removed from a value, lines end with
// LF or CR LF, and anything missing reads as the caller's default. Of two
// sections with the same name only the first counts, and of two equal keys
// in it the first. Lines without "=" are no entries.
//
// A file is parsed once and kept; it is parsed again only when its
// modification time moves forward (or it is replaced by another file or
// changes size). A file that is gone reads as empty.

#include "misc/stringHelpers.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace i18n {

class IniData {
public:
    // Text that is not valid UTF-8 is read as Windows-1252.
    static IniData parse(std::string_view bytes);

    // Null when the section or key is missing.
    const std::string* find(std::string_view section, std::string_view key) const;
    std::string get(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    size_t sectionCount() const { return sections_.size(); }

private:
    using Section = std::map<std::string, std::string, misc::LessNoCase>;
    std::map<std::string, Section, misc::LessNoCase> sections_;
};

// The parsed content of the file at path (shared; never null).
std::shared_ptr<const IniData> loadIniFile(const std::string& path);

// The value of key in section of the file at path, or defaultValue.
std::string getProfileString(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view defaultValue);

// Drops every parsed file (the next read parses again).
void clearIniFileCache();

// Strict UTF-8: no overlong forms, surrogates or values beyond U+10FFFF.
bool isValidUtf8(std::string_view bytes);
std::string cp1252ToUtf8(std::string_view bytes);
// bytes as they are when valid UTF-8, else read as Windows-1252.
std::string asUtf8(std::string_view bytes);

}  // namespace i18n
