#pragma once
// Handing files, folders, links and mail to the desktop: the user's file
// manager, editor, browser and mail program are started through the
// freedesktop tools (xdg-open, xdg-email, xdg-mime, gtk-launch, and the
// file manager's D-Bus interface through gdbus). Every program is started
// from an argument vector, never through a shell, and nothing that comes
// from a document is passed where it could be read as an option. Failures
// raise a RuntimeError with the module's message.

#include <cstdint>
#include <string>

#include "tools/path.h"

namespace win32tools {

// ---- Process-wide settings (set once at start-up on the GUI thread) ----

// While set, openUrlInBrowser refuses to start a browser. Off until set.
void setExternalBrowserDisabled(bool disabled);
bool isExternalBrowserDisabled();

// The file class through which shellOpen opens text files: an extension
// such as ".txt" (the start value) or a MIME type such as "text/plain".
void setTextEditorClass(const std::string& fileClass);
std::string textEditorClass();
// The MIME type of a file class: the class itself when it holds a "/",
// else the type of the extension (text/plain for any it does not know).
std::string mimeTypeOfFileClass(const std::string& fileClass);

// ---- Links ----

// Where a link comes from: a document (feed links, enclosures, pages) may
// open only http and https; a link the user typed or chose may also be ftp,
// mailto, feed or file.
enum class UrlOrigin { document, user };

enum class UrlCheck { ok, invalid, schemeNotAllowed };
// invalid: empty, holding a control character, or without a scheme.
UrlCheck checkUrlForBrowser(const std::string& url, UrlOrigin origin);
// Percent-encodes the bytes a browser cannot take as they are: blanks and
// other bytes below 0x21, 0x7F, and a "%" that starts no escape. Escapes
// already there and "#" stay as they are.
std::string encodeUrlForBrowser(const std::string& url);

// ---- Opening ----

// Opens a folder in the file manager or a file in its program (xdg-open).
// Throws 11226 with the opener's exit code.
void openFile(const tools::Path& path);
// Shows the item selected in its folder (the file manager's ShowItems),
// else opens the folder that holds it. Throws 11226.
void showInExplorer(const tools::Path& path);
// Opens the file with the user's program for the text-editor class, so a
// text file opens in the editor whatever its extension. Throws 11236.
void shellOpen(const tools::Path& path);
// Opens the link in the user's browser. Throws 11237 while the browser is
// disabled, 11209 or 11208 for a link that checkUrlForBrowser refuses, and
// 11205 with the opener's exit code when it fails. Unless asIs, the link is
// passed through encodeUrlForBrowser first.
void openUrlInBrowser(const std::string& url, bool asIs, UrlOrigin origin = UrlOrigin::document);

// "mailto:" + to + "?subject=" + subject + "&body=" + body, each part
// percent-encoded as RFC 6068 asks (UTF-8 bytes, "?", "&", "=", "#", "+",
// blanks, line ends...). Escapes already in the text ("%0A") stay as they
// are, so callers may hand in line ends encoded or not; a "%" that starts no
// escape is encoded. In the address "@" and the "," between addresses stay.
std::string buildMailtoUrl(const std::string& to, const std::string& subject, const std::string& body);
// Starts the user's mail program on a new message (xdg-email, else
// xdg-open of the mailto link). Throws 11206 with the exit code.
void openMailClient(const std::string& to, const std::string& subject, const std::string& body);

// ---- Special folders ----

// Folder numbers (CSIDL) that callers pass; add kCsidlFlagCreate to have
// the folder created.
inline constexpr int32_t kCsidlDesktop = 0x0000;
inline constexpr int32_t kCsidlPersonal = 0x0005;
inline constexpr int32_t kCsidlMyMusic = 0x000D;
inline constexpr int32_t kCsidlMyVideo = 0x000E;
inline constexpr int32_t kCsidlDesktopDirectory = 0x0010;
inline constexpr int32_t kCsidlTemplates = 0x0015;
inline constexpr int32_t kCsidlAppData = 0x001A;
inline constexpr int32_t kCsidlLocalAppData = 0x001C;
inline constexpr int32_t kCsidlInternetCache = 0x0020;
inline constexpr int32_t kCsidlCommonAppData = 0x0023;
inline constexpr int32_t kCsidlMyPictures = 0x0027;
inline constexpr int32_t kCsidlProfile = 0x0028;
inline constexpr int32_t kCsidlFlagCreate = 0x8000;

inline constexpr int32_t kHresultOk = 0;
inline constexpr int32_t kHresultFalse = 1;  // the folder does not exist
inline constexpr int32_t kHresultFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kHresultInvalidArg = static_cast<int32_t>(0x80070057u);

// The folder of a CSIDL in the freedesktop layout: APPDATA is
// $XDG_CONFIG_HOME, LOCAL_APPDATA $XDG_DATA_HOME, INTERNET_CACHE
// $XDG_CACHE_HOME, the user's documents, music, pictures, videos, desktop
// and templates come from user-dirs.dirs as xdg-user-dir reads them.
// Always true (the lookup is always there); hresult receives the outcome:
// on success (kHresultOk, or kHresultFalse when the folder does not exist)
// folder receives the path, on failure (an unknown CSIDL, a folder that
// cannot be created) folder is left unchanged.
bool getSpecialFolderPath(int32_t& hresult, int32_t csidl, tools::DirPath& folder);

}  // namespace win32tools

namespace tools {
// The size of a file (0 for a folder); false when it cannot be looked up.
bool getFileAttributeData(const Path& path, uint64_t& size);
}  // namespace tools
