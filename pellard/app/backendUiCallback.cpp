#include "pellard/app/backendUiCallback.h"

#include "archive2/workpadConfig.h"
#include "feedEngine/feedEngine.h"
#include "net/url.h"
#include "options/globalOptions.h"
#include "pellard/panes/searchResultsDoc.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/appGroups.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/eventForwarder.h"
#include "pellard/shell/uiHandler.h"
#include "search/searchManager.h"
#include "shared/workpadOptions.h"
#include "tools/md5.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageLog.h"

#include <charconv>
#include <string_view>

using uiLib::MessageBus;
using uiLib::MessageId;
using uiLib::MessagePayload;
using uiLib::SendResult;
using uiLib::WindowHandle;

namespace {

// Does not wait for the handler: true means just that the bus took the message. On false the
// payload has been given up as well, so a caller has nothing to clean up or to try again with.
bool postToMainWindow(const char* operation, MessageId id, int64_t wParam,
                      std::unique_ptr<MessagePayload> payload = nullptr) {
    WindowHandle mainWindow = appMainWindow();
    if (!mainWindow) {
        XLOG(app::uiCallbacksGroup) << operation << ": no main window - nothing done" << std::endl;
        return false;  // the copy goes with the payload
    }
    if (MessageBus::instance().post(mainWindow, id, wParam, std::move(payload))) return true;
    XLOG(app::uiCallbacksGroup) << operation << ": the main window took no message" << std::endl;
    return false;
}

// Waits for the handler up to bridgeSendTimeoutMs(). After a time-out the handler may still run,
// so a payload must not refer to anything on the caller's stack. A null payload is allowed for
// messages that need none.
SendResult sendToWindow(const char* operation, WindowHandle window, MessageId id, int64_t wParam,
                        std::unique_ptr<MessagePayload> payload) {
    if (!window) {
        XLOG(app::uiCallbacksGroup) << operation << ": no window - nothing done" << std::endl;
        return SendResult::NoWindow;
    }
    SendResult sent =
        MessageBus::instance().send(window, id, wParam, std::move(payload), nullptr, bridgeSendTimeoutMs());
    if (sent != SendResult::Ok)
        XLOG_ALWAYS() << operation << ": the user interface did not handle it (" << uiLib::toString(sent) << ")"
                      << std::endl;
    return sent;
}

// A decimal number that is the whole text and fits 32 bits.
bool parseId(std::string_view text, uint32_t& out) {
    // Signs and blanks are refused too, as from_chars takes neither for an unsigned number.
    // "4294967296" fails as out of range and "12x" because the end is not reached; in the second
    // case out already holds 12, so it must not be used after a false return.
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

BackendUiCallback& BackendUiCallback::instance() {
    // Allocated and never deleted, so an engine thread that still calls in while the process's
    // static objects are being destroyed finds a live object.
    static BackendUiCallback* callback = new BackendUiCallback;
    return *callback;
}

bool BackendUiCallback::getDisplayedFeedItems(channels::Channel* channel, feedEngine::ItemIdList& out) {
    IAppBridgeHost* host = appBridgeHost();
    if (!host || !channel) return false;
    // Stays false both when the lambda is not run and when the window has no item list, so the one
    // flag covers both cases.
    bool copied = false;
    feedEngine::ItemIdList ids;
    host->withChannelWindow(channel, [&](IChannelWindowState& window) { copied = window.copyItemListIds(ids); });
    // Without an item list the caller's vector stays as it was.
    if (copied) out = std::move(ids);
    return copied;
}

// The caller's set is replaced as a whole, not merged, and only inside the lambda: if no window is
// found for the channel it keeps what it held. The result is the host's answer on whether there
// was such a window.
bool BackendUiCallback::getChannelWindowNewItems(channels::Channel* channel, feedEngine::ItemIdSet& inOut) {
    IAppBridgeHost* host = appBridgeHost();
    if (!host || !channel) return false;
    return host->withChannelWindow(channel, [&](IChannelWindowState& window) {
        feedEngine::ItemIdSet ids;
        window.copyItemIdSet(ids);
        inOut = std::move(ids);
    });
}

void BackendUiCallback::setItemContentRequest(channels::Channel* channel, uint32_t requestId) {
    IAppBridgeHost* host = appBridgeHost();
    if (!host || !channel) return;
    host->withChannelWindow(channel,
                            [&](IChannelWindowState& window) { window.setAsyncItemContentRequestId(requestId); });
}

void BackendUiCallback::refreshWorkpadBar(const std::string& workpad) {
    postToMainWindow("onWorkpadItemsChanged", bridgeMessages::kWorkpadItemsChanged, 0,
                     std::make_unique<bridgeMessages::TextPayload>(workpad));
}

void BackendUiCallback::getItemFlagSets(feedEngine::ItemKeySet& set1, feedEngine::ItemKeySet& set2,
                                        feedEngine::ItemKeySet& set3) {
    // The send-to targets of the summary page, by key: the downloaded
    // send-to tools and the user's own tools by the digest of their text,
    // the workpads by GUID. Each list is read under its own lock, one at a
    // time.
    set1.clear();
    // All three are emptied before anything is read, so a missing host or missing workpad options
    // leave an empty set rather than the caller's old keys.
    set2.clear();
    set3.clear();
    // Being digests in a set, two tools with the same text give one key.
    if (IAppBridgeHost* host = appBridgeHost())
        for (const std::string& tool : host->getDownloadedSendToTools()) set1.insert(tools::md5Hex(tool));
    for (const options::StoredUserTool& tool : options::GlobalOptions::instance().userTools().getUserTools())
        set2.insert(tools::md5Hex(tool.name()));
    if (shared::WorkpadOptions* workpads = feedEngine::FeedEngine::instance().getWorkpadOptions()) {
        // Held over the whole loop, since the workpads are read in place.
        CThreadSafetyExSharedLock guard(&workpads->getLock(), __FILE__, __LINE__);
        for (const archive2::WorkpadConfig& workpad : workpads->getWorkpads()) set3.insert(workpad.getGuid());
    }
}

// The host for the operations that only the GUI thread may run; null (and
// a log line) on any other thread, where no window may be touched.
static IAppBridgeHost* guiThreadHost(const char* operation) {
    if (!MessageBus::instance().isGuiThread()) {
        XLOG_ALWAYS() << operation << " called off the GUI thread - ignored" << std::endl;
        return nullptr;
    }
    // May be null on the GUI thread as well, when no host is set, so callers have one test for
    // both cases.
    return appBridgeHost();
}

void BackendUiCallback::closeAllWindows() {
    if (IAppBridgeHost* host = guiThreadHost("closeAllChildWindows")) host->closeAllChildWindows();
}

// Either pointer may be null when the caller does not want that count. The agents' count is set to
// 0 first, so it is defined even when there is no search manager.
void BackendUiCallback::getOptionValues(int32_t* channelFavorites, int32_t* searchAgents) {
    if (channelFavorites)
        *channelFavorites =
            static_cast<int32_t>(options::GlobalOptions::instance().channelFavorites().getFavorites().size());
    if (searchAgents) {
        *searchAgents = 0;
        if (search::SearchManager* manager = feedEngine::FeedEngine::instance().getSearchManager()) {
            CThreadSafetyExSharedLock guard(&manager->getLock(), __FILE__, __LINE__);
            *searchAgents = static_cast<int32_t>(manager->getAgents().size());
        }
    }
}

void BackendUiCallback::shellOpen(const std::string& path) {
    IAppBridgeHost* host = appBridgeHost();
    if (!host) return;
    int rc = host->shellOpen(path);
    // Zero means the path was opened; any other code is shown to the user together with the path.
    if (rc != 0) uiLib::appMessageBox(uiLib::internal::istring(20635).format(std::to_string(rc), path));
}

void BackendUiCallback::onChannelAdded(channels::Channel* channel) {
    if (!channel) return;
    // The channel import adds channels on its own thread: the tree and the
    // windows hear of it on the GUI thread, as of a deleted channel.
    const MessageId id = bridgeMessages::id(bridgeMessages::kChannelAdded);
    // The payload carries the channel's address and no copy of the channel, so the channel must
    // still exist when a posted message is handled.
    auto payload = std::make_unique<bridgeMessages::ChannelPayload>(channel);
    // On the GUI thread the send has the tree and the listeners up to date before the engine goes
    // on. On another thread the call returns at once, and the update follows when the GUI thread
    // gets to the message.
    if (MessageBus::instance().isGuiThread())
        sendToWindow("onChannelAdded", appMainWindow(), id, 0, std::move(payload));
    else
        postToMainWindow("onChannelAdded", id, 0, std::move(payload));
}

void BackendUiCallback::onChannelDeleted(channels::Channel* channel) {
    if (!channel) return;
    // On the GUI thread the send runs the main frame's handler at once.
    auto payload = std::make_unique<bridgeMessages::ChannelPayload>(channel);
    if (MessageBus::instance().isGuiThread())
        sendToWindow("onChannelDeleted", appMainWindow(), bridgeMessages::kChannelDeleted, 0, std::move(payload));
    else
        postToMainWindow("onChannelDeleted", bridgeMessages::kChannelDeleted, 0, std::move(payload));
}

void BackendUiCallback::bringToFront() {
    postToMainWindow("bringToFront", bridgeMessages::id(bridgeMessages::kBringToFront), 0);
}

void BackendUiCallback::openInDefaultBrowser(const net::Url& url, uint32_t localChannelId) {
    // The address is turned into text here, so the handler does not depend on the caller's Url
    // object. The result of the send is not passed on; a failure shows in the log alone.
    sendToWindow("openInDefaultBrowser", appMainWindow(), bridgeMessages::id(bridgeMessages::kOpenInDefaultBrowser),
                 localChannelId, std::make_unique<bridgeMessages::OpenUrlPayload>(url.toString()));
}

void BackendUiCallback::openInBrowserTab(bool flag, const net::Url& url) {
    sendToWindow("openInBrowserTab", appMainWindow(), bridgeMessages::id(bridgeMessages::kOpenInBrowserTab),
                 flag ? 1 : 0, std::make_unique<bridgeMessages::OpenUrlPayload>(url.toString()));
}

void BackendUiCallback::refreshChannel(channels::Channel* channel, bool save) {
    if (!channel) return;
    // The save flag travels in wParam as 1 or 0, beside the channel in the payload.
    postToMainWindow("onChannelConfigChanged", bridgeMessages::kChannelConfigChanged, save ? 1 : 0,
                     std::make_unique<bridgeMessages::ChannelPayload>(channel));
}

void BackendUiCallback::openChannel(std::string& errorText, uint32_t localChannelId) {
    auto payload = std::make_unique<bridgeMessages::OpenChannelPayload>();
    // The answer lives in an object the handler shares: after a time-out a
    // late handler writes there, never into the caller's string.
    std::shared_ptr<bridgeMessages::ErrorText> answer = payload->error;
    SendResult sent = sendToWindow("openChannel", appMainWindow(), bridgeMessages::id(bridgeMessages::kOpenChannel),
                                   localChannelId, std::move(payload));
    // errorText keeps its old content when the send failed or the handler set no text, so a caller
    // who wants to tell an error from none should pass it in empty.
    if (sent == SendResult::Ok && answer->set) errorText = answer->text;
}

void BackendUiCallback::startNewChannelWizard(uint8_t first, uint8_t second, const net::Url& url) {
    // The first value takes the low 16 bits and the second the bits from 16 up, so the receiver
    // can split them again: first 3 and second 2 give 3 + 131072 = 131075.
    const int64_t wParam = static_cast<int64_t>(first) | (static_cast<int64_t>(second) << 16);
    postToMainWindow("startNewChannelWizard", bridgeMessages::id(bridgeMessages::kStartNewChannelWizard), wParam,
                     std::make_unique<bridgeMessages::UrlPayload>(url.toString()));
}

void BackendUiCallback::startOpmlDialog(const net::Url& url) {
    postToMainWindow("startOpmlDialog", bridgeMessages::id(bridgeMessages::kStartOpmlDialog), 0,
                     std::make_unique<bridgeMessages::UrlPayload>(url.toString()));
}

void BackendUiCallback::openItem(const std::string& itemId, const std::string& request) {
    // The item's id, then "lci=<channel>&cs=<0 or 1>"; a part that does not
    // parse leaves the request out.
    uint32_t item = 0, channel = 0, flag = 0;
    // Item 0 is refused like text that is no number.
    if (!parseId(itemId, item) || item == 0) {
        XLOG_ALWAYS() << "openItem: not an item id: " << itemId << std::endl;
        return;
    }
    std::string_view rest(request);
    // The parts may come in either order, and a repeated key takes its last value. An empty
    // request skips the loop and opens the item with channel 0 and flag 0.
    while (!rest.empty()) {
        std::string_view part = rest.substr(0, rest.find('&'));
        // Steps over the part and its '&', and the minimum keeps the last part, which has none,
        // within bounds. For "lci=12&cs=1" the first round removes 7 characters and leaves "cs=1";
        // the second would remove 5 but only 4 are left, which ends the loop.
        rest.remove_prefix(std::min(rest.size(), part.size() + 1));
        uint32_t value = 0;
        if (part.rfind("lci=", 0) == 0 && parseId(part.substr(4), value))
            channel = value;
        else if (part.rfind("cs=", 0) == 0 && parseId(part.substr(3), value))
            flag = value;
        else {
            // An empty part, as in "lci=1&&cs=1", or a key without a number, as in "lci=", lands
            // here as well and the item is not opened. A single '&' at the very end does no harm,
            // because nothing is left after it.
            XLOG_ALWAYS() << "openItem: not an item request: " << request << std::endl;
            return;
        }
    }
    sendToWindow("openItem", appMainWindow(), bridgeMessages::id(bridgeMessages::kOpenItem), 0,
                 std::make_unique<bridgeMessages::OpenItemPayload>(item, channel, flag != 0));
}

// Neither argument is used, so the results text stays as the caller passed it.
bool BackendUiCallback::runSearchQuery(const std::string&, std::string&) {
    // Searches from the engine run on the index itself; no window runs them.
    return false;
}

void BackendUiCallback::onChannelReportsChanged(intptr_t) {
    // Added, changed and deleted reports post the same message without the value, so the receiver
    // learns only that the reports changed and has to read them again. The three differ just in
    // the name written to the log.
    postToMainWindow("onChannelReportAdded", bridgeMessages::kChannelReportsChanged, 0);
}

void BackendUiCallback::onChannelReportChanged(intptr_t) {
    postToMainWindow("onChannelReportChanged", bridgeMessages::kChannelReportsChanged, 0);
}

void BackendUiCallback::onChannelReportDeleted(intptr_t) {
    postToMainWindow("onChannelReportDeleted", bridgeMessages::kChannelReportsChanged, 0);
}

void BackendUiCallback::refreshWorkpadsPane(intptr_t) {
    IAppBridgeHost* host = appBridgeHost();
    // Goes to the My Channels pane itself instead of the main window. Without a host the handle is
    // 0, and sendToWindow logs that and returns without waiting.
    sendToWindow("refreshChannelTree", host ? host->getMyChannelsPane() : 0, bridgeMessages::kRefreshChannelTree, 0,
                 nullptr);
}

void BackendUiCallback::showWorkpadItem(intptr_t value) {
    // The channel-folder record stays the caller's: its value travels as a
    // number that the pane looks up, never as a pointer it follows.
    IAppBridgeHost* host = appBridgeHost();
    sendToWindow("onChannelFolderDeleted", host ? host->getMyChannelsPane() : 0, bridgeMessages::kChannelFolderDeleted,
                 0, std::make_unique<uiLib::TPayload<intptr_t>>(value));
}

void BackendUiCallback::onWorkpadsChanged(intptr_t) {
    // The argument is not passed on: the message says that a workpad was added, but not which one.
    postToMainWindow("onWorkpadAdded", bridgeMessages::kWorkpadAdded, 0);
}

void BackendUiCallback::onWorkpadChanged(const std::string& workpad) {
    // The payload holds its own copy of the text, so the caller's string may go as soon as this
    // returns.
    postToMainWindow("onWorkpadChanged", bridgeMessages::kWorkpadChanged, 0,
                     std::make_unique<bridgeMessages::TextPayload>(workpad));
}

void BackendUiCallback::onWorkpadDeleted(const std::string& workpad) {
    postToMainWindow("onWorkpadDeleted", bridgeMessages::kWorkpadDeleted, 0,
                     std::make_unique<bridgeMessages::TextPayload>(workpad));
}

void BackendUiCallback::addToWorkpad(const std::string& workpad, const std::string& item) {
    postToMainWindow("addToWorkpad", bridgeMessages::id(bridgeMessages::kAddToWorkpad), 0,
                     std::make_unique<bridgeMessages::AddToWorkpadPayload>(workpad, item));
}

bool BackendUiCallback::getSearchQuery(uint32_t queryNumber, search::Query& out) {
    // The results windows' table answers on this thread, under its own
    // lock; a host of its own (tests) may answer instead.
    if (queryNumber == 0) return false;
    // A hit in the table ends the search, and the host is asked only for numbers the table does
    // not know. Number 0 is turned away before either is asked.
    if (CSearchResultsDoc::lookupQuery(queryNumber, &out)) return true;
    IAppBridgeHost* host = appBridgeHost();
    return host && host->copySearchResultsQuery(queryNumber, &out);
}
