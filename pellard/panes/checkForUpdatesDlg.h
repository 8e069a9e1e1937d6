#pragma once
// CCheckForUpdatesDlg (dialog 640, "Check for updates"): right after it is
// shown it downloads the release information in a progress dialog, then
// shows the newest general and beta releases as links, the running
// version and a recommendation. A failed download or a document that does
// not parse closes it.

#include "pellard/common/releaseInfo.h"
#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/downloadUrlWorkerThreadDlg.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The release information's progress dialog: its first line as it is,
// every later one as "Checking for updates...".
class CDownloadReleaseInfoWorkerThreadDlg : public CDownloadUrlWorkerThreadDlg {
public:
    CDownloadReleaseInfoWorkerThreadDlg(std::vector<char>& output, QWidget* parent, const std::string& url);
    void logMessage(const uiLib::CProgress& progress) override;

private:
    bool firstMessage_ = true;
};

class CCheckForUpdatesDlg : public CAppDialog {
public:
    static constexpr int32_t kTemplateId = 640;
    static constexpr int32_t kIcon = 197, kHeading = 1398, kGeneralLabel = 1722, kGeneralLink = 1719, kBetaLabel = 1723,
                             kBetaLink = 1720, kRunning = 1726, kRecommendation = 1721;

    explicit CCheckForUpdatesDlg(QWidget* parent);
    ~CCheckForUpdatesDlg() override;

    bool OnInitDialog() override;
    void onPostInitDialog();

    // The best release of each type (the first of equal versions); invalid
    // versions are logged and skipped.
    struct Best {
        std::optional<ReleaseRecord> general, beta;
    };
    static Best bestReleases(const std::vector<ReleaseRecord>& releases);
    // The recommendation's text (empty: none) and whether it advises an
    // upgrade.
    static std::string recommendation(const std::string& running, const Best& best, bool* upgrade);

    // The release information URL ("Config"/"ReleaseInfoUrl"); unset: the
    // application's setting.
    static void setReleaseInfoUrl(std::function<std::string()> url);
    // The running version; unset: the engine's.
    static void setRunningVersion(std::function<std::string()> version);

private:
    void fillReleaseLink(int32_t id, const std::optional<ReleaseRecord>& release);
};
