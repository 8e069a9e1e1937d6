/*
 * Turns notification requests into balloons, one at a time. Producers hand requests to the queue,
 * which reports errors to the main window at once and then keeps each request in an error line or
 * an ordinary line, if the options allow its kind. Each processing call takes from the error line
 * first, checks the channel and the item again, plays the alert and passes ownership of the
 * request to the host's window. A click or menu command on a balloon comes back to the request,
 * which acts through the host. The recursive lock guards the two lines, and a current window, a
 * pause or a future resume time stops processing before anything is taken.
 */
#include "pellard/shell/notificationRequest.h"

#include "options/globalOptions.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/frameGroups.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageLog.h"

#include <QAction>
#include <QMenu>

#include <atomic>
#include <ctime>
#include <sstream>

namespace {

// Raised in the constructor and lowered in the destructor; requests cannot be copied, so the two
// stay balanced. Atomic because requests may be made and destroyed on different threads.
std::atomic<int64_t> liveRequests{0};

// Cuts blanks at both ends only: "  a b \r\n" gives first 2 and last 4, so three characters, "a
// b", remain. Text of blanks alone becomes empty.
std::string notificationRequestTrimmed(const std::string& text) {
    const char* blanks = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// True for the single and the consolidated request, the two kinds that a channel's own notify
// setting can silence.
bool isNewItemRequest(const NotificationRequest& r) {
    return dynamic_cast<const NewFeedItemNotificationRequest*>(&r) ||
           dynamic_cast<const ConsolidatedNewFeedItemsNotificationRequest*>(&r);
}

// Errors and plain messages carry no startup flag and so count as not from startup.
bool isStartupRequest(const NotificationRequest& r) {
    if (auto* item = dynamic_cast<const NewFeedItemNotificationRequest*>(&r)) return item->isStartup();
    if (auto* items = dynamic_cast<const ConsolidatedNewFeedItemsNotificationRequest*>(&r)) return items->isStartup();
    return false;
}

// Packs red into the low byte: rgb(48, 64, 192) is 0x30 + 0x4000 + 0xC00000 = 0x00C04030. Each
// part must be within 0 to 255 or it spills into its neighbour.
constexpr int32_t rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

}  // namespace

// ---- Requests -------------------------------------------------------------

NotificationRequest::NotificationRequest(std::string title, std::string text, int32_t displayTime, bool forceIconLayout)
    : title_(std::move(title)),
      text_(notificationRequestTrimmed(text)),
      displayTime_(displayTime),
      forceIconLayout_(forceIconLayout) {
    ++liveRequests;
}

NotificationRequest::~NotificationRequest() { --liveRequests; }

int64_t NotificationRequest::liveCount() { return liveRequests.load(); }

int32_t NotificationRequest::getTitleColour() const { return rgb(48, 64, 192); }

// Keeps a log entry on one line: a newline becomes <0A>, and a two-byte UTF-8 character becomes
// two such groups. The loop variable is unsigned so that bytes above 127 index the digits
// correctly. A literal '<' passes through unchanged.
void NotificationRequest::writeEscaped(std::ostream& out, const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c >= 32 && c <= 126)
            out << static_cast<char>(c);
        else
            out << '<' << digits[c >> 4] << digits[c & 15] << '>';
    }
}

void NotificationRequest::describe(std::ostream& out) const {
    out << '[';
    writeEscaped(out, title_);
    out << ": ";
    writeEscaped(out, text_);
    out << ']';
}

// Runs the virtual describe(), so a derived request's extra fields appear in the log too.
std::string NotificationRequest::description() const {
    std::ostringstream out;
    describe(out);
    return out.str();
}

// Relies on the "commandId" property that fillNotificationMenu sets. An action without it reads as
// 0, which never matches because ids of 0 or less have already returned.
void NotificationRequest::setDefaultMenuItem(QMenu& menu) const {
    const int32_t id = defaultMenuItemId();
    if (id <= 0) return;
    for (QAction* action : menu.actions())
        if (action->property("commandId").toInt() == id) menu.setDefaultAction(action);
}

void NotificationRequest::onClick(INotificationHost& host) { host.bringMainFrameToFront(); }

void NotificationRequest::onMenuCommand(INotificationHost&, int32_t, bool&) {}

int32_t ErrorNotificationRequest::getTitleColour() const { return rgb(255, 32, 32); }

// An error without a channel only brings the main window forward; with one it also opens the last
// feed, Shift choosing the other mode.
void ErrorNotificationRequest::onClick(INotificationHost& host) {
    host.bringMainFrameToFront();
    if (!channel_) return;
    XLOG_ALWAYS() << "User clicked on an error notification: " << description() << std::endl;
    host.showLastFeed(channel_, host.isShiftDown());
}

// handled is set only for commands carried out here and is otherwise left as the caller had it.
void ErrorNotificationRequest::onMenuCommand(INotificationHost& host, int32_t command, bool& handled) {
    if (!channel_) return;
    switch (command) {
        case kCmdOpenLastFeed:
            onClick(host);
            handled = true;
            break;
        case kCmdOpenChannel:
            // 0x803F is WM_APP (0x8000) + 63, and 0x8040 below is WM_APP + 64; both are posted, so
            // this call doesn't wait for the window to act.
            host.postChannelMessage(0x803F, channel_);
            handled = true;
            break;
        case kCmdProperties:
            host.postChannelMessage(0x8040, channel_);
            handled = true;
            break;
        default:
            break;
    }
}

// Adds the item's URL between title and text, as in [channel: <url>: item title].
void NewFeedItemNotificationRequest::describe(std::ostream& out) const {
    out << '[';
    writeEscaped(out, title());
    out << ": <";
    writeEscaped(out, itemUrl_);
    out << ">: ";
    writeEscaped(out, text());
    out << ']';
}

void NewFeedItemNotificationRequest::onClick(INotificationHost& host) {
    host.bringMainFrameToFront();
    XLOG_ALWAYS() << "User clicked on a new feed item notification: " << description() << std::endl;
    // Hint 1 asks the window to show this very item; the beep is the only sign to the user that no
    // window could be opened.
    if (!host.openChannelWindow(channel_, 1, feedItemId_)) host.beep();
}

void NewFeedItemNotificationRequest::onMenuCommand(INotificationHost& host, int32_t command, bool& handled) {
    switch (command) {
        case kCmdOpen:
            onClick(host);
            handled = true;
            break;
        case kCmdOpenInNewWindow:
            host.openItemInBrowser(channel_, feedItemId_, itemUrl_);
            handled = true;
            break;
        case kCmdEmailUrl:
            host.emailUrl(itemUrl_);
            handled = true;
            break;
        case kCmdCopyUrl: {
            // The balloon stays open: the user may want to open the item too.
            std::string error;
            if (!host.copyToClipboard(itemUrl_, error)) host.showMessage(error);
            break;
        }
        default:
            break;
    }
}

void ConsolidatedNewFeedItemsNotificationRequest::onClick(INotificationHost& host) {
    host.bringMainFrameToFront();
    XLOG_ALWAYS() << "User clicked on a consolidated new feed items request: " << description() << std::endl;
    // Several items stand behind this balloon, so no single one is selected: hint 0 and item 0
    // just give the window its initial focus.
    if (!host.openChannelWindow(channel_, 0, 0)) host.beep();
}

// An id without a menu, such as the -1 of requests that have none, gives an empty list and so an
// empty QMenu.
std::vector<NotificationMenuItem> notificationMenuItems(int32_t menuId) {
    if (menuId == NewFeedItemNotificationRequest::kMenu)
        return {{32869, "&Open"}, {kCmdOpenInNewWindow, "Open in &new window"}, {32870, "&Copy URL"}, {32894, "&Email URL"}};
    if (menuId == ErrorNotificationRequest::kMenu)
        return {{kCmdShowLastFeed, "Open last &feed"}, {33123, "&Open channel"}, {kCmdProperties, "&Properties"}};
    return {};
}

void fillNotificationMenu(QMenu& menu, int32_t menuId) {
    for (const NotificationMenuItem& item : notificationMenuItems(menuId)) {
        QAction* action = menu.addAction(QString::fromUtf8(item.text));
        action->setProperty("commandId", item.command);
        action->setObjectName(QString::number(item.command));
    }
}

// ---- The queue ------------------------------------------------------------

NotificationQueue& NotificationQueue::instance() {
    // Never deleted, so no static destructor can take the queue away from a thread still using it
    // at exit. Initialisation of a function-local static is thread-safe.
    static NotificationQueue* queue = new NotificationQueue;  // kept until the process ends
    return *queue;
}

void NotificationQueue::setHost(INotificationHost* host) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    host_ = host;
}

void NotificationQueue::setClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

int64_t NotificationQueue::now() const { return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr)); }

size_t NotificationQueue::errorQueueSize() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return errors_.size();
}

size_t NotificationQueue::queueSize() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return ordinary_.size();
}

// Errors follow their own option; every other kind shares the general one.
bool NotificationRequest::shouldShow(const NotificationRequest& request) {
    auto& basic = options::GlobalOptions::instance().basic();
    if (dynamic_cast<const ErrorNotificationRequest*>(&request)) return basic.getShowErrorNotificationBalloons();
    return basic.getShowNotificationBalloons();
}

void NotificationQueue::queue(std::unique_ptr<NotificationRequest> request) {
    if (!request) {
        XLOG_ALWAYS() << "A null notification request was queued - ignored." << std::endl;
        return;
    }
    // The debug switch drops the request before the error report below, so errors don't reach the
    // log either.
    if (uiLib::getDebugBool("DisableNotificationQueue", false)) return;
    auto* error = dynamic_cast<ErrorNotificationRequest*>(request.get());
    // The error log gets the error whether or not its balloon is wanted.
    if (error) {
        INotificationHost* host;
        {
            // Held just long enough to copy the pointer, since setHost may change it from
            // elsewhere.
            std::lock_guard<std::recursive_mutex> guard(lock_);
            host = host_;
        }
        // Not under the queue lock: the main window may be processing the
        // queue while it serves the send.
        if (host) host->sendErrorToMainWindow(*error);
    }
    // An unwanted request is destroyed on return; an error has been reported by then.
    if (!NotificationRequest::shouldShow(*request)) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (error) {
        XLOG(frame::notificationRequestQueueGroup)
            << "Queuing error notification request: " << request->description() << std::endl;
        errors_.push_back(std::move(request));
        return;
    }
    XLOG(frame::notificationRequestQueueGroup)
        << "Queuing notification request: " << request->description() << std::endl;
    // Only ordinary requests are capped, and the newcomer is the one dropped: with a cap of 3 and
    // three waiting, the fourth is destroyed. A cap of 0 or less means no limit.
    const int32_t cap = options::GlobalOptions::instance().basic().getMaxNotificationQueueLength();
    if (cap > 0 && ordinary_.size() >= static_cast<size_t>(cap)) return;
    ordinary_.push_back(std::move(request));
}

// Shows at most one balloon per call. Each pass takes the lock and tests the hold conditions anew;
// a request taken off its line is never put back, so every exit without a window discards it.
void NotificationQueue::process() {
    for (;;) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (current_ || paused_) return;
        // With a resume time of 1060, a call at 1059 returns and a call at 1060 clears the hold
        // and goes on. Zero means no hold.
        if (resumeTime_ > 0) {
            if (now() < resumeTime_) return;
            resumeTime_ = 0;
        }
        std::unique_ptr<NotificationRequest> request;
        if (!errors_.empty()) {
            request = std::move(errors_.front());
            errors_.pop_front();
            XLOG(frame::notificationRequestQueueGroup)
                << "Processing error notification request: " << request->description() << std::endl;
        } else if (!ordinary_.empty()) {
            request = std::move(ordinary_.front());
            ordinary_.pop_front();
            XLOG(frame::notificationRequestQueueGroup)
                << "Processing notification request: " << request->description() << std::endl;
        } else {
            return;
        }
        INotificationHost* host = host_;
        if (!host) {
            XLOG_ALWAYS() << "No notification window can be shown yet - dropping " << request->description()
                          << std::endl;
            return;
        }
        channels::Channel* channel = request->getChannel();
        if (channel && !host->isValidChannel(channel)) {
            // The channel is gone: its pointer says nothing any more.
            XLOG(frame::notificationRequestQueueGroup)
                << "Skipping notification balloon for deleted channel: " << host->shortChannelName(channel)
                << std::endl;
            return;
        }
        const bool isError = dynamic_cast<ErrorNotificationRequest*>(request.get()) != nullptr;
        auto& basic = options::GlobalOptions::instance().basic();
        if (isError) {
            // A configured file replaces the built-in error sound. This branch doesn't need a
            // channel, whereas a plain message without one makes no sound.
            if (basic.getPlaySoundOnError()) {
                const std::string file = basic.getDefaultErrorSoundFilename().str();
                if (!file.empty())
                    host->playSoundFile(file);
                else
                    host->playSoundResource(300);
            }
        } else if (channel) {
            // Stays true for a channel without desktop settings, so such a channel does notify.
            bool notify = true;
            const bool hasSettings = host->getNotifyOnNewItem(channel, notify);
            if (hasSettings && !notify && isNewItemRequest(*request)) {
                XLOG(frame::notificationRequestQueueGroup)
                    << "Notification balloons have been disabled - abandoning processing." << std::endl;
                // Goes on to the next request within the same call, so a run of silenced items
                // doesn't use up one call each.
                continue;
            }
            auto* item = dynamic_cast<NewFeedItemNotificationRequest*>(request.get());
            // The item may have been read while its request waited in line.
            if (item && host->isViewedFeedItem(channel, item->feedItemId())) {
                XLOG(frame::notificationRequestQueueGroup)
                    << "Feed item has already been viewed - abandoning processing: feedItemId=" << item->feedItemId()
                    << std::endl;
                continue;
            }
            // The later items of one update show without sound or animation.
            if ((item && item->consolidationIndex() == 0) ||
                dynamic_cast<ConsolidatedNewFeedItemsNotificationRequest*>(request.get()))
                playNewItemAlert(*host, channel);
        }
        // The options are asked again because they may have changed since queuing. Startup
        // suppression spares errors and plain messages.
        if (NotificationRequest::shouldShow(*request) &&
            !(basic.getDisableNotificationBalloonsAtStartup() && isStartupRequest(*request)))
            host->showNotificationWindow(std::move(request));
        return;
    }
}

// A resumeDelay of 0 or less leaves an earlier hold in force. The lines are emptied before the
// window is closed, so nothing old is left to follow it.
void NotificationQueue::purge(int32_t resumeDelay) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ordinary_.clear();
    errors_.clear();
    if (current_) current_->destroyWindow();
    if (resumeDelay > 0) resumeTime_ = now() + resumeDelay;
}

// Unpausing shows nothing by itself; the next process() call does, unless a resume time still
// holds. Requests queued during a pause are kept.
void NotificationQueue::setPaused(bool paused) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    paused_ = paused;
    if (paused_ && current_) current_->destroyWindow();
}

void NotificationQueue::holdBackAfterClose() {
    // In seconds, 60 by default: closed at 1000, the queue resumes at 1060. Waiting requests are
    // kept, unlike with purge().
    resumeTime_ = now() + uiLib::getDebugInt("CancelBalloonsResumeDelay", 60);
}

void NotificationRequest::queue(std::unique_ptr<NotificationRequest> request) {
    NotificationQueue::instance().queue(std::move(request));
}
void NotificationRequest::processQueue() { NotificationQueue::instance().process(); }
void NotificationRequest::purgeQueue(int32_t resumeDelay) { NotificationQueue::instance().purge(resumeDelay); }

// The channel's own file wins over the default one, and the built-in sound comes last.
// DisableAllSound is tested here only for the built-in sound.
void playNewItemAlert(INotificationHost& host, channels::Channel* channel) {
    auto& basic = options::GlobalOptions::instance().basic();
    const NewItemAlertSettings settings = host.newItemAlertSettings(channel);
    if (settings.playSound) {
        if (!settings.soundFile.empty())
            host.playSoundFile(settings.soundFile);
        else if (!settings.defaultSoundFile.empty())
            host.playSoundFile(settings.defaultSoundFile);
        else if (!basic.getDisableAllSound())
            host.playSoundResource(301);
    }
    // Animation doesn't depend on the sound setting; a silent channel can still animate the tray
    // icon.
    if (!settings.animate) return;
    if (basic.getDisableTrayAnimationIfActiveWindow() && host.isMainWindowForeground()) return;
    host.startTrayAnimation();
}
