#pragma once
// CReleaseInfoDlg: the New release dialog (456). It shows one release (its
// version, marked as a release candidate or beta, and its date) and offers
// "More info", which opens the release notes in a simple browser window
// named after the version.

#include "pellard/common/releaseInfo.h"
#include "pellard/dialogs/appDialog.h"

#include <functional>

class ISimpleBrowserWindow;

class CReleaseInfoDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 456;
    static constexpr int32_t kIdHeadline = 1398, kIdVersionLabel = 1644, kIdDateLabel = 1645, kIdVersion = 193,
                             kIdDate = 1643;

    // Finds or makes the simple browser window of that name; null when
    // none can be made (then "More info" beeps).
    using BrowserOpener = std::function<ISimpleBrowserWindow*(const std::string& name)>;

    CReleaseInfoDlg(const ReleaseRecord& release, QWidget* parent, BrowserOpener openBrowser);

    bool OnInitDialog() override;
    void OnOK() override;

    // The version as shown: "3.5.0 (beta)", "3.5.0 (release candidate)".
    static std::string versionText(const ReleaseRecord& release);

private:
    ReleaseRecord release_;
    BrowserOpener openBrowser_;
};
