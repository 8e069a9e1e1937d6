#pragma once
// Readable names of content types ("MP3 audio file"), for describing
// enclosures and downloads: a built-in table, to which the section
// "Media Type Names" (key = content type, value = name) adds or overrides.
// Content types are compared exactly: no letter case folding, and
// parameters such as "; charset=" are part of the type.

#include <map>
#include <string>

namespace config {
class Store;
}

namespace tools {
class Path;
}

namespace net {

inline constexpr const char* kMediaTypeNamesSection = "Media Type Names";

// Fills the names from the built-in table, then from the section (under
// the store's shared lock; the section is not created). Called once at
// start-up; a later call starts again from the built-in table.
void initMimeTypes(config::Store& store);

// The name of a content type; empty when it has none.
std::string getMimeTypeName(const std::string& contentType);

// "MP3 audio file" for an ".mp3" path (any letter case); otherwise the
// content type's name; otherwise the content type itself.
std::string getFileTypeDescription(const tools::Path& path, const std::string& contentType);

// A copy of the whole table.
std::map<std::string, std::string> getMimeTypeNames();

}  // namespace net
