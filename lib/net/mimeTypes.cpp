/*
 * Maps a content type such as "application/pdf" to a readable name, and describes a file from its
 * extension and content type. A built-in table, grouped by name, is turned round into a map keyed
 * by content type, and initMimeTypes lays the entries of a settings section over it. The result is
 * one map for the process, guarded by namesLock: a reload swaps it whole, while lookups share the
 * lock and return copies. Lookups made before initMimeTypes find the built-in names.
 */
#include "net/mimeTypes.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "tools/path.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace net {

namespace {

struct NamedTypes {
    const char* name;
    std::vector<const char*> types;
};

// Each content type appears once.
const std::vector<NamedTypes>& builtInNames() {
    static const std::vector<NamedTypes> table = {
        {"BitTorrent", {"application/bittorrent", "application/x-bittorrent"}},
        {"Microsoft Excel spreadsheet", {"application/excel", "application/x-excel", "application/x-msexcel"}},
        {"TGZ", {"application/gnutar"}},
        {"Windows Help file", {"application/hlp", "application/x-helpfile", "application/x-winhelp"}},
        {"Java bytecode", {"application/java", "application/java-byte-code", "application/x-java-class"}},
        {"Microsoft Powerpoint document",
         {"application/mspowerpoint", "application/powerpoint", "application/x-mspowerpoint"}},
        {"Microsoft Word document", {"application/msword"}},
        {"Microsoft Write document", {"application/mswrite"}},
        {"PDF document", {"application/pdf"}},
        {"Postscript file", {"application/postscript"}},
        {"Compressed BSH file", {"application/x-bsh"}},
        {"Compressed BZIP file", {"application/x-bzip", "application/x-bzip2"}},
        {"Shell script",
         {"application/x-csh", "application/x-ksh", "application/x-sh", "text/x-script.csh", "text/x-script.ksh",
          "text/x-script.sh", "text/x-script.tcsh", "text/x-script.zsh"}},
        {"Compressed GZIP file", {"application/x-gzip"}},
        {"Javascript file", {"application/x-javascript"}},
        {"Compressed LZH file", {"application/x-lzh"}},
        {"MIDI audio file", {"application/x-midi", "audio/midi", "audio/x-mid", "audio/x-midi"}},
        {"Flash animation", {"application/x-shockwave-flash"}},
        {"Compressed TAR file", {"application/x-tar"}},
        {"Visio document", {"application/x-visio"}},
        {"Compressed ZIP file", {"application/x-zip-compressed", "application/zip"}},
        {"XML document", {"application/xml", "text/xml"}},
        {"AIFF audio file", {"audio/aiff", "audio/x-aiff"}},
        {"MPEG2 audio file", {"audio/mpeg", "audio/x-mpeg"}},
        {"MP3 audio file", {"audio/mpeg3", "audio/x-mpeg3"}},
        {"WAV audio file", {"audio/wav", "audio/x-wav"}},
        {"RealPlayer audio file", {"audio/x-pn-realaudio", "audio/x-pn-realaudio-plugin", "audio/x-realaudio"}},
        {"Bitmap image file", {"image/bmp", "image/x-windows-bmp"}},
        {"GIF image file", {"image/gif"}},
        {"JPEG image file", {"image/jpeg", "image/pjpeg"}},
        {"PNG image file", {"image/png"}},
        {"TIFF image file", {"image/tiff", "image/x-tiff"}},
        {"Icon image file", {"image/x-icon"}},
        {"ASP script", {"text/asp"}},
        {"Cascading stylesheet", {"text/css"}},
        {"HTML file", {"text/html"}},
        {"RTF document", {"text/richtext"}},
        {"Perl script", {"text/x-script.perl"}},
        {"Perl module", {"text/x-script.perl-module"}},
        {"Python script", {"text/x-script.python"}},
        {"TCL script", {"text/x-script.tcl"}},
        {"Server-parsed HTML file", {"text/x-server-parsed-html"}},
        {"AVI video", {"video/avi", "video/msvideo", "video/x-msvideo", "video/x-avi"}},
        {"MPEG video", {"video/mpeg", "video/x-mpeg", "video/x-mpeg2a"}},
        {"QuickTime  video", {"video/quicktime"}},
    };
    return table;
}

// Turns the table round, so "audio/wav" and "audio/x-wav" both lead to "WAV audio file". A content
// type listed under two names would silently keep the later one.
std::map<std::string, std::string> builtInMap() {
    std::map<std::string, std::string> names;
    for (const NamedTypes& entry : builtInNames())
        for (const char* type : entry.types) names[type] = entry.name;
    return names;
}

// Filled at start-up and then only read; the lock keeps a late reload (a
// settings change) from racing the readers.
std::shared_mutex namesLock;
// The first call builds the map, and the language makes that happen once even when two readers
// holding the shared lock arrive together. Use the returned reference only while holding
// namesLock.
std::map<std::string, std::string>& names() {
    static std::map<std::string, std::string> map = builtInMap();
    return map;
}

}  // namespace

// Starts from the built-in names rather than the current map, so a reload also drops entries that
// have since left the store.
void initMimeTypes(config::Store& store) {
    std::map<std::string, std::string> table = builtInMap();
    {
        config::ReadLockedStoreSection section(store, kMediaTypeNamesSection);
        if (section) {
            std::vector<std::string> keys;
            section->getKeyNames(keys);
            // The key is the content type: a stored entry replaces a built-in name or adds a new
            // one. An empty value replaces too, and getFileTypeDescription then falls back to the
            // content type.
            for (const std::string& key : keys) table[key] = section->getVal(key, false, std::string());
        }
    }
    // Taken only once the table is complete, so readers wait for no more than the move, and an
    // exception while reading the store leaves the old map in place.
    std::unique_lock<std::shared_mutex> guard(namesLock);
    names() = std::move(table);
}

// The match is exact: "Text/HTML" or "text/html; charset=utf-8" gives an empty string, as does any
// unknown type.
std::string getMimeTypeName(const std::string& contentType) {
    std::shared_lock<std::shared_mutex> guard(namesLock);
    const auto& map = names();
    auto it = map.find(contentType);
    return it == map.end() ? std::string() : it->second;
}

// The mp3 extension wins over the content type, because "audio/mpeg" alone would give "MPEG2 audio
// file". A type without a name is returned as it stands.
std::string getFileTypeDescription(const tools::Path& path, const std::string& contentType) {
    std::string_view ext = path.ext();
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    if (misc::compareNoCase(ext, "mp3", -1) == 0) return "MP3 audio file";
    std::string name = getMimeTypeName(contentType);
    return name.empty() ? contentType : name;
}

// A copy, so the caller can walk it without the lock; later reloads don't show in it.
std::map<std::string, std::string> getMimeTypeNames() {
    std::shared_lock<std::shared_mutex> guard(namesLock);
    return names();
}

}  // namespace net
