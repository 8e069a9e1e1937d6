#pragma once
// CAdvancedOptionsPropPage (template 247): how updates wait for the
// connection, the local HTTP interface (token, server port, remote
// access), feed URL updates by publishers, auto-discovery, the default
// script time-out and the outside HTML editor. Edits a copy that reaches
// the options on the sheet's OK; the engine takes a new port or token
// when the options-changed event has it reconfigure its services.

#include "options/globalOptions.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "net/httpAuth.h"
#include "shared/storedSettings.h"
#include "shared/templateSettings.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class CAppFileExtEditCtrl;

class CAdvancedOptionsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 247;
    static constexpr int32_t kConnectionCheck = 1264, kStartupDelayCheck = 1478, kStartupDelay = 1477,
                             kStartupSeconds = 1479, kResumeDelayCheck = 1480, kResumeDelay = 1481,
                             kResumeSeconds = 1482, kProxyAuth = 1514, kSmtp = 1766, kToken = 249, kPort = 248,
                             kRemoteAccess = 1518, kFeedUrlUpdating = 1497, kAutoDiscovery = 1248,
                             kAutoDiscoveryOptions = 1517, kScriptTimeout = 1067, kHtmlEditor = 1851,
                             kSafeContent = 1716, kMetadataModules = 1676, kTemplates = 1677, kChannelHooks = 1678;
    static constexpr size_t kMaxTokenLength = 20;
    // The characters a token may not hold: it travels in URLs.
    static constexpr const char* kTokenSpecialChars = "?&#%'\"+";

    explicit CAdvancedOptionsPropPage(options::GlobalOptions& options);
    ~CAdvancedOptionsPropPage() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return validatePage(); }
    bool validatePage() override { return getValues(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
    bool savePage() override;
    // Checks every value, showing the first fault; each output optional.
    virtual bool getValues(int32_t* startupDelay, int32_t* resumeDelay, int32_t* port, std::string* token,
                           int32_t* scriptTimeout, tools::FilePath* htmlEditor);
    void onMenuButtonClicked(int32_t id);
    void onAutoDiscoveryOptions();
    void updateControls();

    // Whether a channel (or other child) window is open now, which a new
    // port closes; unset: the application's MDI children.
    static void setOpenWindowsCheck(std::function<bool()> check);

    // The remote-access rules: interface key to port; stored as "key:port".
    static std::map<std::string, int32_t> rulesFromSet(const std::set<std::string>& stored);
    static std::set<std::string> rulesToSet(const std::map<std::string, int32_t>& rules);
    std::map<std::string, int32_t> remoteAccessRules;
    // The safe feed content values.
    std::string htmlStripperCommands;
    bool allowEmbeddedMultimedia = false, allowSvg = false, showStrippedHtmlIndicator = false;
    shared::TemplateSettingsList templateSettings;
    // The proxy authentication (Basic only; none when unset).
    std::unique_ptr<net::HttpAuth> proxyAuth;
    static std::unique_ptr<net::HttpAuth> proxyAuthFromKeys(const shared::HttpAuthKeys* keys);
    static std::unique_ptr<shared::HttpAuthKeys> proxyAuthToKeys(const net::HttpAuth* auth);
    int32_t autoDiscoveryMode() const { return autoDiscoveryMode_; }
    bool notifyAutoDiscoveryFeeds() const { return notifyAutoDiscoveryFeeds_; }

private:
    options::GlobalOptions& options_;
    CAppFileExtEditCtrl* editor_ = nullptr;
    std::string portText_, tokenText_, scriptTimeoutText_, resumeDelayText_, startupDelayText_;
    int connectionCheck_ = 0, feedUrlUpdating_ = 0, autoDiscovery_ = 0;
    int32_t loadedPort_ = -1;
    std::string loadedToken_;
    int32_t autoDiscoveryMode_ = 1;
    bool notifyAutoDiscoveryFeeds_ = true;
};
