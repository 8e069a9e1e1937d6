#pragma once
// Actions of the main program that several windows share: the start-up
// queueing of the periodic downloads of program resources, the welcome
// page, opening URLs and feed items in the browser, e-mailing a URL, the
// feed validator, a channel's last feed as a page or as its source text,
// asking for a channel update, playing sounds, and a channel's items and
// presentation as its open window or the archive has them. They reach windows,
// jobs and the desktop through IMainProgram, which the application
// implements; all run on the GUI thread. Errors go to the caller (the
// command that shows them).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace shared {
class ChannelDesktopSettings;
}
namespace tools {
class ExternalCommand;
}

// A simple browser window of the main frame.
class ISimpleBrowserWindow {
public:
    virtual ~ISimpleBrowserWindow() = default;
    virtual void activate() = 0;
    virtual void navigate(const std::string& url) = 0;
};

// A download job of the job manager.
struct ResourceDownloadJob {
    enum Kind { channelPacksIndex, smartSubscribes, userTools, releaseInfo };
    Kind kind = channelPacksIndex;
    std::string name;  // the job's text; empty for the default
    std::string url;
    std::string targetFile;
    std::string lastModified, etag;  // the stored validators, empty without a file
};

class IMainProgram {
public:
    virtual ~IMainProgram() = default;
    virtual void beep() = 0;
    // The default browser (throws as the shell opener does).
    virtual void openInBrowser(const std::string& url, bool asIs) = 0;
    virtual void openMailClient(const std::string& to, const std::string& subject, const std::string& body) = 0;
    // The interface handler's notice (channel empty when none).
    virtual void raiseUrlOpened(const std::string& url, const std::string& channelId) = 0;
    virtual void markItemViewed(const std::string& channelId, int64_t itemId) = 0;
    // Null when none can be made. showNavBar: the window shows its address
    // bar.
    virtual ISimpleBrowserWindow* openSimpleBrowser(const std::string& title, bool showNavBar = false) = 0;
    virtual void showWorkspaceBar() = 0;
    virtual bool fileExists(const std::string& path) = 0;
    virtual int64_t now() = 0;
    virtual void queueDownload(const ResourceDownloadJob& job) = 0;
    virtual void loadDownloadedSmartSubscribes() = 0;
    virtual void loadDownloadedUserTools() = 0;
    // A new private temporary file held as the release-information file;
    // its path.
    virtual std::string openReleaseInfoTempFile() = 0;
    virtual bool isShiftDown() = 0;
    // The channel's last feed written as its summary page into a new
    // temporary ".html" file, kept by the channel's desktop settings; false
    // when it has had no feed yet; throws on an archive error.
    virtual bool writeLastFeedPage(const std::string& channelId, std::string& path) = 0;
    // The channel's feed file, read under the channel's lock.
    virtual std::string readChannelFeedFile(const std::string& channelId) = 0;
    // A new private temporary file holding text; its path.
    virtual std::string writeTempFile(const std::string& text, const std::string& extension) = 0;
    virtual void reloadMetadataModules() = 0;
    virtual void requestChannelUpdate(const std::string& channelId, int32_t code) = 0;
    // Plays the file, waiting at most timeout seconds; false when it cannot.
    virtual bool playSoundFile(const std::string& path, int32_t timeoutSeconds) = 0;
    virtual void playSoundResource(int32_t resourceId) = 0;
    virtual void showMessage(const std::string& text) = 0;
    // The channel's open window, when there is one (false otherwise): the
    // ids of the items its item view lists, in its order, and its current
    // show-feed-items mode and window.
    virtual bool getChannelWindowFeedItems(const std::string& channelId, std::vector<uint32_t>& itemIds) = 0;
    virtual bool getChannelWindowShowFeedItemsMode(const std::string& channelId, int32_t& mode) = 0;
    virtual bool getChannelWindowShowFeedItemsWindow(const std::string& channelId, int32_t& window) = 0;
};

// ---- Start-up downloads ----

// An interval setting in whole days (0 to 31; any other value is 1 day),
// in seconds.
int64_t downloadIntervalSeconds(int32_t days);
// Due when the file is missing, or the interval has passed since the last
// download.
bool isResourceDownloadDue(bool fileExists, int64_t now, int64_t lastDownload, int64_t intervalSeconds);
// The name of the file a URL downloads to ("index.xml" of
// "http://x/a/index.xml?v=2"); empty when it has none usable as a name.
std::string downloadFileName(const std::string& url);

struct ResourceDownloadSettings {
    bool disabled = false;  // the Debug switch
    std::string url;
    int32_t intervalDays = 1;
    int64_t lastDownload = 0;
    std::string lastModified, etag;
};

struct StartupDownloadSettings {
    std::string userDataFolder;
    ResourceDownloadSettings channelPacksIndex, smartSubscribes, userTools;
    bool notifyGeneralReleases = false, notifyBetaReleases = false;
    bool newUser = false, disableNewVersionCheck = false;
    int32_t releaseCheckIntervalDays = 0;
    int64_t lastReleaseCheck = 0;
    std::string releaseInfoUrl, releaseLastModified, releaseEtag;
};

void startBackgroundDownloadJobs(IMainProgram& program, const StartupDownloadSettings& settings);

// ---- Pages and links ----

// welcomeUrl + "?port=" + port, the token only when the page is served by
// the program itself, and "&isNewUser=1" for a new user while the welcome
// URL is the built-in one.
std::string buildWelcomeUrl(const std::string& welcomeUrl, bool isDefaultWelcomeUrl, int port, const std::string& token,
                            bool newUser);
// Without a welcome address there is no page: a new user's start opens no
// window, and the command says where an address is set.
void showWelcomePage(IMainProgram& program, const std::string& welcomeUrl, bool isDefaultWelcomeUrl, int port,
                     const std::string& token, bool newUser);

void openUrl(IMainProgram& program, const std::string& url, bool asIs = false);
void openFeedItemUrl(IMainProgram& program, const std::string& url, std::optional<int64_t> itemId,
                     const std::string& channelId);
// The body of the mail: the template with {%URL%} (the URL with "&" as
// "%26"), then "\n" and "\t" written out as escapes.
std::string buildEmailUrlBody(const std::string& url, const std::string& bodyTemplate);
void emailUrl(IMainProgram& program, const std::string& url, const std::string& subject,
              const std::string& bodyTemplate);
std::string buildFeedValidatorUrl(const std::string& feedUrl, const std::string& validatorTemplate);
void openFeedValidator(IMainProgram& program, const std::string& feedUrl, const std::string& validatorTemplate);

// The extension a feed's source text is shown with: the configured one for
// text that looks like a feed, else ".txt"; never one a browser would run
// as a page.
std::string feedSourceExtension(const std::string& text, const std::string& configuredExtension);
// Holding Shift turns asText around.
void viewFeedSource(IMainProgram& program, bool asText, const std::string& channelId, const std::string& channelName,
                    bool inDefaultBrowser, const std::string& feedXmlExtension);

// ReloadMetadataModulesOnChannelUpdate reloads the metadata modules first.
void requestChannelUpdate(IMainProgram& program, const std::string& channelId);
// Nothing with all sound off; a file that cannot be played beeps.
void playSoundFile(IMainProgram& program, const std::string& path, bool disableAllSound);
void playSoundResource(IMainProgram& program, int32_t resourceId, bool disableAllSound);

// ---- A channel's items ----

// The channel's show-feed-items mode and window: its open window's, else
// its own setting; the global default stands in for -1 (mode) and 0
// (window).
int32_t getChannelShowFeedItemsMode(IMainProgram& program, const std::string& channelId,
                                    const shared::ChannelDesktopSettings& desktop);
int32_t getChannelShowFeedItemsWindow(IMainProgram& program, const std::string& channelId,
                                      const shared::ChannelDesktopSettings& desktop);
// The ids of the channel's items: those its open window lists, else those
// the per-user archive holds for its mode and window. An archive that
// cannot answer is logged and gives none. Without a program (no windows
// yet) the archive answers.
void loadChannelFeedItems(IMainProgram* program, const std::string& channelId,
                          const shared::ChannelDesktopSettings& desktop, std::vector<uint32_t>& itemIds);

// Runs the sync's external command with the command line given (never
// through a shell), capturing what it writes; true when it wrote no error
// text. A failure, or any output, goes to the log; a command that could
// not run is also shown.
bool runSyncExternalCommand(IMainProgram& program, const tools::ExternalCommand& command,
                            const std::string& commandLine);
