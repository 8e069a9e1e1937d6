/*
 * Routes text and HTML to whichever IClipboard is installed and decides whether the clipboard's
 * text is a link. Access goes through clipboard(), which falls back on noClipboard, an object
 * whose calls all return false, so callers need no test for null. The functions that put something
 * there turn false into a RuntimeError, while those that read pass it on.
 */
#include "win32tools/clipboard.h"

#include <atomic>

#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "tools/fileTests.h"
#include "win32tools/istring.h"

namespace win32tools {

namespace {

// No clipboard: what a program without a user interface has.
class NoClipboard : public IClipboard {
public:
    bool putText(ClipboardOwner, const std::string&) override { return false; }
    bool putHtml(ClipboardOwner, const std::string&, bool) override { return false; }
    bool getText(ClipboardOwner, std::string&) override { return false; }
};

NoClipboard noClipboard;
// Atomic, so that one thread can install while another looks it up; this covers the pointer alone,
// not the lifetime of the object behind it.
std::atomic<IClipboard*> installed{nullptr};

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t length = std::char_traits<char>::length(prefix);
    return text.size() >= length && misc::compareNoCase(std::string_view(text).substr(0, length), prefix,
                                                        static_cast<std::ptrdiff_t>(length)) == 0;
}

}  // namespace

IClipboard::~IClipboard() = default;

void setClipboard(IClipboard* clipboard) { installed.store(clipboard); }

IClipboard& clipboard() {
    IClipboard* c = installed.load();
    return c ? *c : noClipboard;
}

void copyTextToClipboard(const std::string& text, ClipboardOwner window) {
    if (!clipboard().putText(window, text)) throw RuntimeError(internal::istring(11202));
}

bool getClipboardText(std::string& text, ClipboardOwner window) { return clipboard().getText(window, text); }

bool isUrl(const std::string& text, bool allowFtp) {
    return startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://") ||
           startsWithNoCase(text, "file://") || (allowFtp && startsWithNoCase(text, "ftp://"));
}

bool getUrlFromClipboard(ClipboardOwner window, std::string& text, bool allowFtp) {
    std::string value;
    if (!getClipboardText(value, window)) return false;
    // The disk is asked only when the text is no URL. The caller's string is assigned on success
    // alone, so it survives a false return.
    if (!isUrl(value, allowFtp) && !tools::fileExists(tools::Path(value))) return false;
    text = value;
    return true;
}

bool pasteUrlFromClipboard(ClipboardOwner window, std::string& url) {
    std::string value;
    if (!getClipboardText(value, window)) return false;
    // isUrl compares from the first character, so a link copied with blanks before it passes only
    // after trimming.
    misc::trim(value);
    if (!isUrl(value, false)) return false;
    url = value;
    return true;
}

}  // namespace win32tools

namespace tools {

void setClipboardHtml(win32tools::ClipboardOwner window, const std::string& html, bool emptyFirst) {
    if (!win32tools::clipboard().putHtml(window, html, emptyFirst))
        throw RuntimeError(win32tools::internal::istring(11202));
}

}  // namespace tools
