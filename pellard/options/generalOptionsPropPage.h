#pragma once
// CGeneralOptionsPropPage (template 235): tray and start-up, sound and
// animation, notification balloons, the sync data file, release checks,
// the blackout times and the mouse. Edits a copy of the options that
// reaches them on the sheet's OK.

#include "options/globalOptions.h"
#include "pellard/dialogs/appPropertyPage.h"
#include "pellard/options/notificationBalloonOptionsMiniDlg.h"
#include "tools/path.h"
#include "tools/timeIntervals.h"

#include <set>
#include <string>

class CGeneralOptionsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 235;
    static constexpr int32_t kPlaySoundOnError = 237, kErrorSound = 238, kMouse = 243, kDisableAnimation = 240,
                             kDisableSound = 241, kDisableWatermarks = 1837, kBlackout = 242, kShowBalloons = 1261,
                             kConfigure = 244, kDisableAtStartup = 1255, kMaxItemsLabel = 1895, kMaxItems = 1894,
                             kShowErrorBalloons = 1262, kRunFromTray = 239, kAutoStart = 1078, kStartMinimized = 1068,
                             kAutoLoadSync = 1297, kAutoSaveSync = 1296, kDuringBlackouts = 1874, kOnExit = 1871,
                             kEvery = 1872, kInterval = 1873, kExpiredChannels = 1898, kNewReleases = 1502,
                             kBetaReleases = 1503, kOpenFolders = 245;

    explicit CGeneralOptionsPropPage(options::GlobalOptions& options);

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return validatePage(); }
    bool validatePage() override { return validateControls(nullptr, nullptr); }
    bool savePage() override;
    // Exchanges and checks the controls; the sync interval (seconds) and
    // the maximum of consolidated items when asked.
    virtual bool validateControls(int32_t* interval, int32_t* maximum);
    void onMenuButtonClicked(int32_t id);
    void updateNotificationControls();

    // The page's copy, for the mini dialogs and tests.
    tools::TimeIntervals blackoutTimes;
    bool oneClick = true;
    options::MiddleMouseButtonHandler handlers[4];
    CNotificationBalloonOptionsMiniDlg::Values balloons;

private:
    void connectControls();
    void chooseErrorSound();
    options::GlobalOptions& options_;
    int disableAnimation_ = 0, disableSound_ = 0, disableWatermarks_ = 0, runFromTray_ = 0, playSoundOnError_ = 0,
        startMinimized_ = 0, autoStart_ = 0, disableAtStartup_ = 0, showErrorBalloons_ = 0, showBalloons_ = 0,
        autoLoadSync_ = 0, autoSaveSync_ = 0, betaReleases_ = 0, newReleases_ = 0, expiredChannels_ = 0;
    std::string maxItems_;
    tools::Path errorSound_;
    std::set<std::string> openFolders_;
    MiniDialogSize foldersSize_;
    int32_t autoSaveMode_ = 0;
    int32_t autoSaveInterval_ = -1;
    bool releaseChecksDisabled_ = false;
};
