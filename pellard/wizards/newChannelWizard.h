#pragma once
// CNewChannelWizard: the wizard through which the user subscribes to a new
// channel - our property sheet in wizard mode. Page 1 takes the kind and
// source of the channel and reserves its file; Next fetches the channel's
// first feed on a worker thread while a small progress strip sits in the
// button row; when the feed has arrived the wizard puts in the channel's
// pages and the confirmation page and moves on by itself; Finish adds the
// channel to the channel manager with the fetched feed, so that its first
// update does not download it again. A failed fetch tries the feed
// auto-discovery of the page behind the URL, then shows the XML error.
//
// The worker reports back only by posting UM_GET_INITIAL_FEED_COMPLETED to
// the main window; tokens make late completions harmless, and the pending
// set decides who deletes a request: whoever takes it out.

#include "archive/feed.h"
#include "channels/channel.h"
#include "pellard/common/channelAdvancedPropPage.h"
#include "pellard/common/channelConfigPropPage.h"
#include "pellard/common/channelDetailsPropPage.h"
#include "pellard/common/channelPageWizard.h"
#include "pellard/common/channelParamsPropPage.h"
#include "pellard/common/channelSourceSeams.h"
#include "pellard/common/searchQueryRequest.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/wizards/getInitialFeedSubDialog.h"
#include "pellard/wizards/newChannelConfirmPropPage.h"
#include "pellard/wizards/newChannelPropPage.h"
#include "uiLib/messageBus.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CNewChannelWizard;

inline constexpr uiLib::MessageId UM_GET_INITIAL_FEED_COMPLETED = uiLib::WM_APP + 0x41;
// The auto-discovery dialog with the definite and the possible feeds.
inline constexpr uiLib::MessageId UM_SHOW_AUTO_DISCOVERY_DLG = uiLib::WM_APP + 0x114;
struct AutoDiscoveryLists {
    DiscoveredFeedList definite;
    DiscoveredFeedList possible;
};
using AutoDiscoveryPayload = uiLib::TPayload<AutoDiscoveryLists>;

// One fetch of a new channel's first feed.
struct GetInitialFeedRequest {
    GetInitialFeedRequest(CNewChannelWizard* owner, std::unique_ptr<channels::Channel> channel, int token);
    // A channel still held goes to the wizard that is open as abandoned,
    // or is retired at once.
    ~GetInitialFeedRequest();
    GetInitialFeedRequest(const GetInitialFeedRequest&) = delete;
    GetInitialFeedRequest& operator=(const GetInitialFeedRequest&) = delete;

    CNewChannelWizard* owner;
    std::unique_ptr<channels::Channel> channel;
    int token;
    std::unique_ptr<archive::Feed> feed;
    std::string errorMsg;
};

// The completion's payload: a request that no handler took is discarded.
struct GetInitialFeedPayload : uiLib::MessagePayload {
    explicit GetInitialFeedPayload(GetInitialFeedRequest* r) : request(r) {}
    ~GetInitialFeedPayload() override;
    GetInitialFeedRequest* take() {
        GetInitialFeedRequest* r = request;
        request = nullptr;
        return r;
    }
    GetInitialFeedRequest* request;
};

class CNewChannelWizard : public CAppPropertySheet,
                          public CGetInitialFeedSubDialogParent,
                          public pellard::IChannelPageWizard {
public:
    static constexpr int32_t kIdProgressPlaceholder = 1863;
    static constexpr int kShowPanelTimerId = 12;
    // The channel pages' help contexts in the wizard.
    static constexpr int32_t kParamsContext = 0x2F031, kDetailsContext = 0x2F021, kConfigContext = 0x2F011,
                             kAdvancedContext = 0x2F041;

    CNewChannelWizard(QWidget* parent, const std::string& initialUrl, const SearchQueryRequest* searchQuery,
                      int descriptionFormat, float scoreCutoff, int rssSubDialogMode, bool autoNext, bool createNow);
    ~CNewChannelWizard() override;

    bool saveChanges() override { return true; }
    int DoModal() override;
    bool OnInitDialog() override;

    // Whether a wizard may open now; with showMessages the reason is shown.
    static bool canOpen(bool showMessages, bool ignoreOtherDialogs);
    static CNewChannelWizard* getCurrent();
    void setIgnoreOtherDialogs(bool ignore) { ignoreOtherDialogs_ = ignore; }

    bool startGetInitialFeed() override;
    void onGetInitialFeedCompleted(GetInitialFeedRequest* request);
    void onCancelGetInitialFeed() override { onGetInitialFeedCancelled(); }
    void onGetInitialFeedCancelled();
    static bool cancelGetInitialFeed(GetInitialFeedRequest* request);
    static void discardGetInitialFeedRequest(GetInitialFeedRequest* request);
    void rebuildPages(bool withParamsPage);
    // Shows the progress strip's controls (timer 12's work).
    void showProgressPanel();

    // IChannelPageWizard.
    bool createNow() const override { return createNow_; }
    void setCreateNow(bool on) override { createNow_ = on; }
    const archive::Feed* initialFeed() const override { return initialFeed_.get(); }
    void setWizardButtons(uint32_t buttons) override { SetWizardButtons(buttons); }
    void pressNext() override { PressButton(PSBTN_NEXT); }
    bool gotInitialFeed() const override { return gotInitialFeed_; }
    // Page 1's channel factory, for the parameters page's Next.
    std::unique_ptr<channels::Channel> createChannel() override;
    // The channel replaced goes with the file page 1 reserved for it.
    void replaceChannel(std::unique_ptr<channels::Channel> channel) override;
    int32_t imageStripId() const override { return 655; }

    bool autoNext() const { return autoNext_; }
    channels::Channel* channel() const { return channel_.get(); }
    // The manager has the channel now (Finish).
    channels::Channel* releaseChannel() { return channel_.release(); }
    std::unique_ptr<archive::Feed> takeInitialFeed() { return std::move(initialFeed_); }
    CGetInitialFeedSubDialog* getInitialFeedSubDialog() const { return panel_.get(); }
    int getInitialFeedToken() const { return token_; }
    CNewChannelPropPage& newChannelPage() { return page1_; }
    CNewChannelConfirmPropPage& confirmPage() { return confirm_; }
    CChannelParamsPropPage& paramsPage() { return *params_; }
    CChannelDetailsPropPage& detailsPage() { return *details_; }
    CChannelConfigPropPage& configPage() { return *config_; }
    CChannelAdvancedPropPage& advancedPage() { return *advanced_; }
    size_t abandonedChannelCount() const { return abandoned_.size(); }
    void addAbandonedChannel(std::unique_ptr<channels::Channel> channel);
    QTimer& panelTimer() { return panelTimer_; }

    // Where a finished fetch goes: unset posts it to the main window.
    using CompletionPoster = std::function<void(GetInitialFeedRequest*)>;
    static void setCompletionPoster(CompletionPoster poster);
    // Requests not yet completed, and URLs tried since the last success.
    static size_t pendingRequestCount();
    static bool wasAttempted(const std::string& url);

protected:
    void reject() override;
    void done(int result) override;

private:
    void destroyProgressPanel();
    void onFetchFailed(GetInitialFeedRequest& request);
    void onFeedArrived(GetInitialFeedRequest& request);
    static void runWorker(GetInitialFeedRequest* request);
    void postFindings();
    // The channel pages edit the wizard's channel from now on.
    void handChannelToPages();
    // Page 1 made a channel, or the feed failed: a page the user already
    // saw starts again from the channel it is given.
    void renewShownChannelPages();
    // A channel given up whose pages may still point at it: its file goes
    // now, the object when the wizard does.
    void discardChannel(std::unique_ptr<channels::Channel> channel);

    CNewChannelPropPage page1_;
    std::unique_ptr<CChannelParamsPropPage> params_;
    std::unique_ptr<CChannelDetailsPropPage> details_;
    std::unique_ptr<CChannelConfigPropPage> config_;
    std::unique_ptr<CChannelAdvancedPropPage> advanced_;
    CNewChannelConfirmPropPage confirm_;
    std::unique_ptr<CGetInitialFeedSubDialog> panel_;
    QTimer panelTimer_;
    bool ignoreOtherDialogs_ = false;
    bool autoNext_;
    bool createNow_;
    int token_ = 0;
    bool gotInitialFeed_ = false;
    std::unique_ptr<channels::Channel> channel_;
    std::unique_ptr<archive::Feed> initialFeed_;
    std::vector<std::unique_ptr<channels::Channel>> abandoned_;
    std::vector<std::unique_ptr<channels::Channel>> discarded_;
    // What a failed fetch found, for the main window once the wizard closed.
    std::string restartUrl_;
    std::unique_ptr<AutoDiscoveryLists> discovered_;
};

// Opens the wizard over the main window once the current event is handled
// (a message handler is not left inside a modal run).
void openNewChannelWizard(QWidget* parent, const std::string& url, bool autoNext, bool createNow,
                          std::unique_ptr<SearchQueryRequest> search = nullptr);
// The main window's messages of the wizard: UM_GET_INITIAL_FEED_COMPLETED,
// UM_SHOW_AUTO_DISCOVERY_DLG and Rivno_StartNewChannelWizard with a search
// query; false for any other (the URL form goes to the entry point).
bool handleNewChannelWizardMessage(QWidget* mainWindow, uiLib::MessageId id, int64_t wParam,
                                   std::unique_ptr<uiLib::MessagePayload>& payload);
// Shows the auto-discovery dialog with the two lists; unset: nothing.
using AutoDiscoveryDialog = std::function<void(DiscoveredFeedList definite, DiscoveredFeedList possible)>;
void setAutoDiscoveryDialog(AutoDiscoveryDialog dialog);
