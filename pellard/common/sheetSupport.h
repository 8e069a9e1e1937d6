#pragma once
// What the channel, hook and plug-in sheets share: their texts, small
// control helpers, the plug-in that serves an RSS channel, and the ways
// out of the program (browser, shell, feed source view) behind one set of
// hooks, so that a page never starts another program in a test.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

namespace archive {
class Feed;
}
namespace channels {
class AppPlugin;
class Channel;
}  // namespace channels

namespace sheets {

std::string text(int32_t id);
std::string text(int32_t id, const std::string& a1);
std::string text(int32_t id, const std::string& a1, const std::string& a2);
// An OK message box with the text of the id.
void message(int32_t id);
void message(const std::string& text);

bool isChecked(const QWidget* host, int32_t id);
void setChecked(const QWidget* host, int32_t id, bool on);
void enable(const QWidget* host, int32_t id, bool on);
void focus(const QWidget* host, int32_t id);
void setBold(QWidget* host, int32_t id, QFont* bold);
// Calls f when the button of that id is clicked.
void onClicked(QWidget* host, int32_t id, std::function<void()> f);
// "\n" becomes "\r\n" for the multi-line boxes, as the notes are shown.
std::string withCrLf(const std::string& text);

// The channel's home page with the local API placeholders resolved,
// trimmed; empty for none.
std::string homePageOf(const channels::Channel& channel);

// The application plug-in that serves an RSS channel whose feed URL is a
// local "/plugins/" address of a loaded plug-in; null otherwise.
channels::AppPlugin* appPluginOf(channels::Channel* channel);

// The ways out of the program. Unset hooks go to the checked shell
// openers; a feed view that is not set leaves its buttons disabled.
struct Shell {
    std::function<void(const std::string& url)> openUrl;
    // Returns the shell's code: below 32 is a failure.
    std::function<int(const std::string& path)> openFile;
    std::function<void(const std::string& path)> showInExplorer;
    // asText is the page's preferred form; the view turns it around while
    // Shift is held, as it does for every opener.
    std::function<void(channels::Channel* channel, const archive::Feed* feed, bool asText)> showFeedSource;
    std::function<void(const std::string& feedUrl)> openFeedValidator;
};
Shell& shell();
void openUrl(const std::string& url);
int openFile(const std::string& path);
void showInExplorer(const std::string& path);
bool canShowFeedSource();
void showFeedSource(channels::Channel* channel, const archive::Feed* feed, bool asText);
void openFeedValidator(const std::string& feedUrl);

// Opens a help file with the shell; a failure shows "Can't show the help
// file: rc=%1". An empty name beeps.
void showHelpFile(const std::string& helpFile);

}  // namespace sheets
