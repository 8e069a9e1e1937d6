#pragma once
// Plain text and HTML on the clipboard, and telling a link on it. The
// clipboard itself belongs to the user interface, which implements
// IClipboard and installs it at start-up; until then (and in programs
// without a user interface) there is no clipboard: every put fails and
// nothing can be read.

#include <string>

namespace win32tools {

// The caller's window, passed on as the clipboard's owner; the core never
// looks at it.
using ClipboardOwner = void*;

class IClipboard {
public:
    virtual ~IClipboard();
    // Each returns false when the clipboard cannot be had.
    // Replaces the clipboard's content with the text (UTF-8).
    virtual bool putText(ClipboardOwner owner, const std::string& text) = 0;
    // Offers the HTML fragment as HTML, beside what is there unless
    // emptyFirst.
    virtual bool putHtml(ClipboardOwner owner, const std::string& html, bool emptyFirst) = 0;
    // The clipboard's plain text; false when it holds none.
    virtual bool getText(ClipboardOwner owner, std::string& text) = 0;
};

// Installs the clipboard (owned by the caller, alive while installed); null
// goes back to none.
void setClipboard(IClipboard* clipboard);
// The installed clipboard, or the one that is none.
IClipboard& clipboard();

// Throws 11202 when the clipboard cannot be had.
void copyTextToClipboard(const std::string& text, ClipboardOwner window);
// False when the clipboard cannot be had or holds no text.
bool getClipboardText(std::string& text, ClipboardOwner window);

// True when the text begins, ignoring case, with "http://", "https://" or
// "file://", or "ftp://" when FTP is allowed. No trimming.
bool isUrl(const std::string& text, bool allowFtp);
// The clipboard text as it is when it is a URL or names an existing file.
bool getUrlFromClipboard(ClipboardOwner window, std::string& text, bool allowFtp);
// The clipboard text, trimmed, when it is a URL (no FTP); no file names.
bool pasteUrlFromClipboard(ClipboardOwner window, std::string& url);

}  // namespace win32tools

namespace tools {
// Puts the HTML on the clipboard, emptying it first only when asked
// (callers put the plain text first, so that both forms are offered).
// Throws 11202 when the clipboard cannot be had.
void setClipboardHtml(win32tools::ClipboardOwner window, const std::string& html, bool emptyFirst);
}  // namespace tools
