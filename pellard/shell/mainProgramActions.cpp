#include "pellard/shell/mainProgramActions.h"

#include "archive2/archiveDb.h"
#include "channels/channelSettings.h"
#include "pellard/widgets/controlHelpers.h"
#include "shared/channelDesktopSettings.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/externalCommand.h"
#include "tools/textUtils.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

std::string mainProgramActionsText(int32_t id) { return uiLib::internal::istring(id); }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string expandUrlTemplate(const std::string& templateText, const std::string& url) {
    templateProcessor::TemplateProcessor processor;
    processor.setStringParameter("URL", url);
    std::ostringstream out;
    processor.run(templateText, nullptr, out);
    return out.str();
}

// The host part of a URL's authority, lower case, without user and port.
std::string urlHost(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        return lower(authority.substr(0, close == std::string::npos ? authority.size() : close + 1));
    }
    return lower(authority.substr(0, authority.find(':')));
}

// The program's own listener: only pages it serves may learn its token.
bool isLocalListenerUrl(const std::string& url) {
    const std::string scheme = lower(url.substr(0, url.find("://")));
    if (scheme != "http" && scheme != "https") return false;
    const std::string host = urlHost(url);
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The file: URL of a local path.
std::string mainProgramActionsFileUrl(const std::string& path) {
    return (path.rfind('/', 0) == 0 ? "file://" : "file:///") + path;
}

void queueIfDue(IMainProgram& program, const std::string& folder, const ResourceDownloadSettings& settings,
                ResourceDownloadJob::Kind kind, const std::string& name) {
    if (settings.disabled || settings.url.empty()) return;
    const std::string file = downloadFileName(settings.url);
    if (file.empty()) return;
    ResourceDownloadJob job;
    job.kind = kind;
    job.name = name;
    job.url = settings.url;
    job.targetFile = folder.empty() || folder.back() == '/' ? folder + file : folder + "/" + file;
    const bool exists = program.fileExists(job.targetFile);
    if (!isResourceDownloadDue(exists, program.now(), settings.lastDownload,
                               downloadIntervalSeconds(settings.intervalDays)))
        return;
    // Validators only make sense for a file we still have.
    if (exists) {
        job.lastModified = settings.lastModified;
        job.etag = settings.etag;
    }
    program.queueDownload(job);
}

}  // namespace

int64_t downloadIntervalSeconds(int32_t days) {
    if (days < 0 || days > 31) days = 1;
    return static_cast<int64_t>(days) * kSecondsPerDay;
}

bool isResourceDownloadDue(bool fileExists, int64_t now, int64_t lastDownload, int64_t intervalSeconds) {
    return !fileExists || now > lastDownload + intervalSeconds;
}

std::string downloadFileName(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = path.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash < hostStart) return {};
    std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return {};
    return name;
}

void startBackgroundDownloadJobs(IMainProgram& program, const StartupDownloadSettings& settings) {
    program.showWorkspaceBar();
    queueIfDue(program, settings.userDataFolder, settings.channelPacksIndex, ResourceDownloadJob::channelPacksIndex,
               mainProgramActionsText(20303));
    program.loadDownloadedSmartSubscribes();
    queueIfDue(program, settings.userDataFolder, settings.smartSubscribes, ResourceDownloadJob::smartSubscribes, {});
    program.loadDownloadedUserTools();
    queueIfDue(program, settings.userDataFolder, settings.userTools, ResourceDownloadJob::userTools, {});

    if (!(settings.notifyGeneralReleases || settings.notifyBetaReleases) || settings.newUser ||
        settings.disableNewVersionCheck || settings.releaseInfoUrl.empty())
        return;
    if (settings.releaseCheckIntervalDays <= 0) return;
    if (program.now() <= settings.lastReleaseCheck + int64_t(settings.releaseCheckIntervalDays) * kSecondsPerDay)
        return;
    ResourceDownloadJob job;
    job.kind = ResourceDownloadJob::releaseInfo;
    job.name = mainProgramActionsText(20409);
    job.url = settings.releaseInfoUrl;
    job.targetFile = program.openReleaseInfoTempFile();
    job.lastModified = settings.releaseLastModified;
    job.etag = settings.releaseEtag;
    program.queueDownload(job);
}

std::string buildWelcomeUrl(const std::string& welcomeUrl, bool isDefaultWelcomeUrl, int port, const std::string& token,
                            bool newUser) {
    std::string url = welcomeUrl + "?port=" + std::to_string(port);
    if (isLocalListenerUrl(welcomeUrl)) url += "&token=" + token;
    if (newUser && isDefaultWelcomeUrl) url += "&isNewUser=1";
    return url;
}

void showWelcomePage(IMainProgram& program, const std::string& welcomeUrl, bool isDefaultWelcomeUrl, int port,
                     const std::string& token, bool newUser) {
    if (welcomeUrl.empty()) {
        if (!newUser)
            program.showMessage(
                "No address is set for the welcome page (WelcomeUrl in section [Config] of "
                "global.ini in the program's folder).");
        return;
    }
    ISimpleBrowserWindow* window = program.openSimpleBrowser(mainProgramActionsText(21016));
    if (!window) return program.beep();
    window->activate();
    window->navigate(buildWelcomeUrl(welcomeUrl, isDefaultWelcomeUrl, port, token, newUser));
}

void openUrl(IMainProgram& program, const std::string& url, bool asIs) {
    program.raiseUrlOpened(url, {});
    program.openInBrowser(url, asIs);
}

void openFeedItemUrl(IMainProgram& program, const std::string& url, std::optional<int64_t> itemId,
                     const std::string& channelId) {
    if (itemId) program.markItemViewed(channelId, *itemId);
    program.raiseUrlOpened(url, channelId);
    program.openInBrowser(url, false);
}

std::string buildEmailUrlBody(const std::string& url, const std::string& bodyTemplate) {
    std::string escaped = url;
    tools::replaceAll(escaped, "&", "%26");
    std::string body = expandUrlTemplate(bodyTemplate, escaped);
    tools::replaceAll(body, "\\n", "%0A");
    tools::replaceAll(body, "\\t", "%09");
    return body;
}

void emailUrl(IMainProgram& program, const std::string& url, const std::string& subject,
              const std::string& bodyTemplate) {
    program.openMailClient({}, subject, buildEmailUrlBody(url, bodyTemplate));
}

std::string buildFeedValidatorUrl(const std::string& feedUrl, const std::string& validatorTemplate) {
    std::string canonical = win32tools::encodeUrlForBrowser(feedUrl);
    tools::replaceAll(canonical, "?", "%3F");
    tools::replaceAll(canonical, "&", "%26");
    return expandUrlTemplate(validatorTemplate, canonical);
}

void openFeedValidator(IMainProgram& program, const std::string& feedUrl, const std::string& validatorTemplate) {
    openUrl(program, buildFeedValidatorUrl(feedUrl, validatorTemplate));
}

std::string feedSourceExtension(const std::string& text, const std::string& configuredExtension) {
    const bool looksLikeFeed = text.find("RSS>") != std::string::npos || text.find("rss>") != std::string::npos ||
                               text.find("FEED>") != std::string::npos || text.find("feed>") != std::string::npos;
    if (!looksLikeFeed) return ".txt";
    // A feed's own text must never open as a page of the local disk, where
    // its markup and scripts would run with a file's rights.
    const std::string ext = lower(configuredExtension);
    if (ext.empty() || ext == ".htm" || ext == ".html" || ext == ".xhtml" || ext == ".mht" || ext == ".svg" ||
        ext == ".xht" || ext == ".shtml")
        return ".xml";
    return configuredExtension;
}

void viewFeedSource(IMainProgram& program, bool asText, const std::string& channelId, const std::string& channelName,
                    bool inDefaultBrowser, const std::string& feedXmlExtension) {
    if (program.isShiftDown()) asText = !asText;
    std::string path;
    if (!asText) {
        bool hasFeed = false;
        try {
            hasFeed = program.writeLastFeedPage(channelId, path);
        } catch (const std::exception& e) {
            uiLib::internal::istring message(20310);
            program.showMessage(message.format(channelName, e.what()));
            return;
        }
        if (!hasFeed) {
            uiLib::internal::istring message(20309);
            program.showMessage(message.format(channelName));
            return;
        }
    } else {
        const std::string source = program.readChannelFeedFile(channelId);
        path = program.writeTempFile(source, feedSourceExtension(source, feedXmlExtension));
    }
    if (inDefaultBrowser) return openUrl(program, mainProgramActionsFileUrl(path));
    uiLib::internal::istring title(21017);
    ISimpleBrowserWindow* window = program.openSimpleBrowser(title.format(channelName));
    if (!window) return program.beep();
    window->activate();
    window->navigate(mainProgramActionsFileUrl(path));
}

void requestChannelUpdate(IMainProgram& program, const std::string& channelId) {
    if (uiLib::getDebugBool("ReloadMetadataModulesOnChannelUpdate", false)) program.reloadMetadataModules();
    program.requestChannelUpdate(channelId, 12);
}

void playSoundFile(IMainProgram& program, const std::string& path, bool disableAllSound) {
    if (disableAllSound) return;
    if (!program.playSoundFile(path, uiLib::getDebugInt("PlaySoundTimeout", 10))) program.beep();
}

void playSoundResource(IMainProgram& program, int32_t resourceId, bool disableAllSound) {
    if (!disableAllSound) program.playSoundResource(resourceId);
}

namespace {

// The channel's own settings as stored, resolved to the global defaults.
int32_t storedShowFeedItemsMode(const shared::ChannelDesktopSettings& desktop) {
    const shared::ChannelDesktopOwner* channel = desktop.getChannel();
    return channels::ChannelSettings::resolveShowFeedItemsMode(channel ? channel->getShowFeedItemsMode() : -1);
}

int32_t storedShowFeedItemsWindow(const shared::ChannelDesktopSettings& desktop) {
    const shared::ChannelDesktopOwner* channel = desktop.getChannel();
    return channels::ChannelSettings::resolveShowFeedItemsWindow(channel ? channel->getShowFeedItemsWindow() : 0);
}

}  // namespace

int32_t getChannelShowFeedItemsMode(IMainProgram& program, const std::string& channelId,
                                    const shared::ChannelDesktopSettings& desktop) {
    int32_t mode = -1;
    if (!program.getChannelWindowShowFeedItemsMode(channelId, mode)) return storedShowFeedItemsMode(desktop);
    return channels::ChannelSettings::resolveShowFeedItemsMode(mode);
}

int32_t getChannelShowFeedItemsWindow(IMainProgram& program, const std::string& channelId,
                                      const shared::ChannelDesktopSettings& desktop) {
    int32_t window = 0;
    if (!program.getChannelWindowShowFeedItemsWindow(channelId, window)) return storedShowFeedItemsWindow(desktop);
    return channels::ChannelSettings::resolveShowFeedItemsWindow(window);
}

void loadChannelFeedItems(IMainProgram* program, const std::string& channelId,
                          const shared::ChannelDesktopSettings& desktop, std::vector<uint32_t>& itemIds) {
    itemIds.clear();
    if (program && program->getChannelWindowFeedItems(channelId, itemIds)) return;
    try {
        const shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
        archive2::ArchiveDb* archive = services.archive ? services.archive() : nullptr;
        if (!archive) throw std::runtime_error("the archive is not open");
        const shared::FeedItemIdSet newItems = desktop.getNewFeedItems();
        int32_t count = 0;
        shared::getFeedItemIdsForDisplay(desktop, *archive, storedShowFeedItemsMode(desktop),
                                         storedShowFeedItemsWindow(desktop), 0, &newItems, nullptr, itemIds, count);
    } catch (const std::exception& e) {
        itemIds.clear();
        XLOG_ALWAYS() << "Can't get the feed item ID's: " << e.what() << std::endl;
    }
}

bool runSyncExternalCommand(IMainProgram& program, const tools::ExternalCommand& command,
                            const std::string& commandLine) {
    CSafeWaitCursor wait;
    tools::ExternalCommand run(command);
    run.setCommand(commandLine);
    std::string errors, output, failure;
    try {
        tools::ExternalCommand::runCapture(&errors, &output, run, tools::NORMAL_PRIORITY_CLASS);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    const bool ok = failure.empty() && errors.empty();
    if (!ok || !output.empty()) {
        XLOG_ALWAYS() << "Sync external command: " << commandLine << std::endl;
        if (!failure.empty()) XLOG_ALWAYS() << "  " << failure << std::endl;
        if (!output.empty()) XLOG_ALWAYS() << output << std::endl;
        if (!errors.empty()) XLOG_ALWAYS() << errors << std::endl;
    }
    if (!failure.empty()) program.showMessage(failure);
    return ok;
}
