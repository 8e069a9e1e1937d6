#pragma once
// The engine's calls into the interface. Callers run on engine threads, on
// the local HTTP interface's request threads or on the GUI thread. Window
// work crosses to the GUI thread as a message to the main frame with its
// arguments copied: posted when the caller goes on at once, sent when it
// needs the work done or an error text back (those wait, up to the Debug
// time-out UiCallbackSendTimeout, and are refused once shut-down began).
// The few reads of window state run on the caller's thread through the
// application's bridge host, under the windows' own locks; the operations
// that change windows there (closing the child windows, the browser menu
// entries) run on the GUI thread only and are refused elsewhere. Without a
// main window nothing is done and nothing is left behind.

#include "feedEngine/uiCallbacks.h"
#include "uiLib/messageBus.h"

#include <memory>

class BackendUiCallback : public feedEngine::IUiCallback {
public:
    virtual ~BackendUiCallback() = default;
    // The process's one object, given to the engine when it is bound.
    static BackendUiCallback& instance();

    bool getDisplayedFeedItems(channels::Channel* channel, feedEngine::ItemIdList& out) override;
    bool getChannelWindowNewItems(channels::Channel* channel, feedEngine::ItemIdSet& inOut) override;
    void setItemContentRequest(channels::Channel* channel, uint32_t requestId) override;
    void refreshWorkpadBar(const std::string& workpad) override;
    void getItemFlagSets(feedEngine::ItemKeySet& set1, feedEngine::ItemKeySet& set2,
                         feedEngine::ItemKeySet& set3) override;
    void closeAllWindows() override;
    void getOptionValues(int32_t* channelFavorites, int32_t* searchAgents) override;
    void shellOpen(const std::string& path) override;
    void onChannelAdded(channels::Channel* channel) override;
    void onChannelDeleted(channels::Channel* channel) override;
    void bringToFront() override;
    void openInDefaultBrowser(const net::Url& url, uint32_t localChannelId) override;
    void openInBrowserTab(bool flag, const net::Url& url) override;
    void refreshChannel(channels::Channel* channel, bool save) override;
    void openChannel(std::string& errorText, uint32_t localChannelId) override;
    void startNewChannelWizard(uint8_t first, uint8_t second, const net::Url& url) override;
    void startOpmlDialog(const net::Url& url) override;
    void openItem(const std::string& itemId, const std::string& request) override;
    bool runSearchQuery(const std::string& query, std::string& results) override;
    void onChannelReportsChanged(intptr_t value) override;
    void onChannelReportChanged(intptr_t value) override;
    void onChannelReportDeleted(intptr_t value) override;
    void refreshWorkpadsPane(intptr_t value) override;
    void showWorkpadItem(intptr_t value) override;
    void onWorkpadsChanged(intptr_t value) override;
    void onWorkpadChanged(const std::string& workpad) override;
    void onWorkpadDeleted(const std::string& workpad) override;
    void addToWorkpad(const std::string& workpad, const std::string& item) override;
    bool getSearchQuery(uint32_t queryNumber, search::Query& out) override;
};
