/*
 * Fills a set of global callback slots with lambdas that open dialogs or start updates, and
 * empties the same slots again on uninstall. Callbacks that are handed no parent window take the
 * main window from one shared guarded pointer. Feed discovery fetches the page on a worker thread,
 * parses it on the calling thread into sure and possible candidates, and passes both on in the
 * plain string form; the dialog's callback turns them back into URL objects.
 */
#include "pellard/frame/frameWindowRunners.h"

#include "pellard/channelWindow/channelMdiChildWnd.h"
#include "pellard/common/appHtmlView.h"
#include "pellard/common/autoDiscovery.h"
#include "pellard/common/autoDiscoveryDlg.h"
#include "pellard/common/channelOrganisation.h"
#include "pellard/common/channelSourceSeams.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/sheets/channelPropSheet.h"
#include "pellard/widgets/middleMouseButtonHandler.h"
#include "pellard/wizards/channelSourceWindows.h"
#include "pellard/wizards/newChannelWizard.h"

#include "channels/channel.h"
#include "channels/channelManager.h"
#include "net/internetConn.h"
#include "options/globalOptions.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageBus.h"
#include "uiLib/messageSink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace frame {

namespace {

// Becomes null by itself when the widget is destroyed, so a late callback finds null and no
// dangling pointer.
QPointer<QWidget> gMainWindow;

// The page behind a URL that was no feed, fetched on a thread of its own
// while the GUI thread waits a few seconds as the wizard's look at a page
// does; a server that never answers leaves its thread to end on its own
// time-out, holding only its own copy of the result.
struct PageFetch {
    // Guards both fields below; the body is stored before done is set, so whoever sees done also
    // sees the whole body.
    std::mutex lock;
    bool done = false;
    std::vector<char> body;
};

// A failed download comes back as an empty string; only running out of time throws.
std::string fetchPage(const std::string& url) {
    auto fetch = std::make_shared<PageFetch>();
    // The lambda holds its own shared_ptr, so the result outlives this function if the wait ends
    // first.
    std::thread([fetch, url] {
        std::vector<char> body;
        try {
            net::InternetConn conn;
            conn.open(false);
            conn.downloadToBuffer(url, body);
        } catch (const std::exception&) {
            // Drops a partly read page. The catch also matters because an exception leaving a
            // thread's function would end the program.
            body.clear();
        }
        // Taken only after the download, so the waiting loop is never held up by the network.
        std::lock_guard<std::mutex> hold(fetch->lock);
        fetch->body = std::move(body);
        fetch->done = true;
    }).detach();
    // In seconds: a value of 3 lets the loop below run until 3000 ms have passed.
    const int seconds = uiLib::getDebugInt("NewChannelWizardAutoDiscoveryReloadTimeout", 3);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < seconds * 1000LL) {
        {
            // The inner scope releases the lock before events are processed, so the worker can
            // store its result meanwhile.
            std::lock_guard<std::mutex> hold(fetch->lock);
            if (fetch->done) return std::string(fetch->body.begin(), fetch->body.end());
        }
        // Clicks and keys stay queued, but timers and repaints still run, so other code of the GUI
        // thread can execute during the wait.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 100);
        QThread::msleep(20);
    }
    throw std::runtime_error("The page did not load in time.");
}

DiscoveredFeedList toDiscovered(const FeedCandidateList& candidates) {
    DiscoveredFeedList out;
    for (const FeedCandidate& c : candidates) out.push_back({c.url.toString(), c.title});
    return out;
}

FeedCandidateList toCandidates(const DiscoveredFeedList& feeds) {
    FeedCandidateList out;
    for (const DiscoveredFeed& f : feeds) out.push_back({net::Url(f.url), f.title});
    return out;
}

}  // namespace

void installWindowRunners(QWidget* mainWindow) {
    gMainWindow = mainWindow;
    installChannelSourceWindows();
    // True only when the sheet was closed with OK; a null channel opens nothing and gives false.
    auto properties = [](channels::Channel* channel, QWidget* parent) {
        return channel && openChannelProperties(parent, channel) == uiLib::IDOK;
    };
    CChannelMdiChildWnd::setPropertySheetOpener(properties);
    channel_organisation::setPropertiesRunner(properties);
    // The middle button in My Channels acts on the selected channel; the
    // sheet's OK reports the change itself.
    middleClickChannelActions().properties = [](channels::Channel* channel) {
        // False means only that there was no channel; Cancel in the sheet still gives true.
        if (!channel) return false;
        openChannelProperties(gMainWindow, channel);
        return true;
    };
    middleClickChannelActions().update = [](channels::Channel* channel) {
        channels::ChannelManager* manager = channel ? channel->getChannelManager() : nullptr;
        return manager &&
               manager->requestUpdate(channel, channels::kUpdateUserRequested | channels::kUpdateDuringBlackout);
    };
    // A middle click on a tab does what the user's mouse options say.
    CAppMdiChildWnd::setMdiTabActionLookup([](bool doubleClick, int32_t modifiers) -> std::optional<int32_t> {
        // Read anew on each click, so a changed option works without installing again. The local
        // object must outlive the map reference taken from it.
        const options::MiddleMouseButtonHandler stored =
            options::GlobalOptions::instance().mouse().getMdiTabsMiddleMouseButtonHandler();
        const auto& map = doubleClick ? stored.doubleClickActions : stored.clickActions;
        const auto found = map.find(modifiers);
        // No entry for these modifiers is told apart from any stored action number.
        if (found == map.end()) return std::nullopt;
        return found->second;
    });
    setNewChannelWizardRunner([](const std::string& feedUrl, QWidget* parent, bool overModal) {
        CNewChannelWizard wizard(parent, feedUrl, nullptr, -1, -1.0f, 0, false, false);
        wizard.setIgnoreOtherDialogs(overModal);
        return wizard.DoModal() == kIdWizFinish;
    });
    setFeedAutoDiscovery([](const std::string& pageUrl, DiscoveredFeedList& definite, DiscoveredFeedList& possible) {
        // A time-out throws from here, before either output list is touched.
        const std::string html = fetchPage(pageUrl);
        FeedCandidateList sure, maybe;
        CAppHtmlView::collectAutoDiscoveryFeeds(pageUrl, sure, DomSnapshot::fromHtml(html), maybe);
        definite = toDiscovered(sure);
        possible = toDiscovered(maybe);
    });
    setAutoDiscoveryDialog([](DiscoveredFeedList definite, DiscoveredFeedList possible) {
        if (!gMainWindow) return;
        // Owned here and only lent to the dialog call; it is freed when this lambda returns.
        auto payload = std::make_unique<DiscoveredFeedsPayload>();
        payload->definite = toCandidates(definite);
        payload->possible = toCandidates(possible);
        runAutoDiscoveryDlgFromMessage(gMainWindow, payload.get());
    });
}

// Mirrors the install: a slot added there needs its reset here, or its lambda stays callable after
// the main window is gone.
void uninstallWindowRunners() {
    uninstallChannelSourceWindows();
    CChannelMdiChildWnd::setPropertySheetOpener({});
    channel_organisation::setPropertiesRunner({});
    middleClickChannelActions().properties = nullptr;
    middleClickChannelActions().update = nullptr;
    CAppMdiChildWnd::setMdiTabActionLookup({});
    setNewChannelWizardRunner({});
    setFeedAutoDiscovery({});
    setAutoDiscoveryDialog({});
    gMainWindow = nullptr;
}

}  // namespace frame
