#pragma once
// CAutoDiscoveryDlg (dialog 358): the feeds found on a page, with
// Subscribe, Preview, "Don't ask again" and, for possible feeds, "Check
// all", which downloads every listed URL (CVerifyPossibleFeedDlg) and keeps
// the ones that parse as feeds. Exclusions are stored only on OK.

#include "pellard/common/autoDiscovery.h"
#include "pellard/common/feedPreviewer.h"
#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/workerThreadDlg.h"
#include "uiLib/messageBus.h"

#include <QSize>

#include <functional>
#include <string>
#include <vector>

class CAppHtmlView;
class QMdiArea;
class QTreeWidget;

// The page view of the MDI area's current window, or null.
CAppHtmlView* currentPageView(QMdiArea* mdi);
// The frame's "Check page for feeds" command over the current window's
// page; false when there is no page to check.
bool checkCurrentPageForFeeds(QMdiArea* mdi, bool showAll);

// The new channel wizard for one feed URL; true when it ended with
// Finish. overModal lets it open over another modal dialog. The wizard
// installs its runner; until then the request is logged and refused.
using NewChannelWizardRunner = std::function<bool(const std::string& feedUrl, QWidget* parent, bool overModal)>;
void setNewChannelWizardRunner(NewChannelWizardRunner runner);
bool runNewChannelWizardForFeed(const std::string& feedUrl, QWidget* parent, bool overModal);

// WM_APP+0x114 to the main window: run CAutoDiscoveryDlg over these two
// lists. The payload owns them; the bus frees it after the handler (or
// unhandled), so the sender never frees them itself.
inline constexpr uiLib::MessageId kRunAutoDiscoveryDlgMessage = uiLib::WM_APP + 0x114;
struct DiscoveredFeedsPayload : uiLib::MessagePayload {
    FeedCandidateList definite;
    FeedCandidateList possible;
};
// The main window's handler of that message: the dialog's answer (IDOK,
// IDCANCEL), or -1 without a payload of this kind.
int64_t runAutoDiscoveryDlgFromMessage(QWidget* mainWindow, uiLib::MessagePayload* payload);

class CVerifyPossibleFeedDlg : public CWorkerThreadDlg {
public:
    // The URLs stay the caller's and must outlive DoModal.
    CVerifyPossibleFeedDlg(const std::vector<net::Url>& urls, QWidget* parent);

    void run() override;
    // Read once the dialog has ended.
    const FeedCandidateList& validFeeds() const { return valid_; }
    const std::vector<net::Url>& failedUrls() const { return failed_; }

private:
    const std::vector<net::Url>& urls_;
    FeedCandidateList valid_;
    std::vector<net::Url> failed_;
};

class CAutoDiscoveryDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 358;
    static constexpr int32_t kIdIcon = 546, kIdMessage = 1215, kIdList = 1247, kIdSubscribe = 1242, kIdPreview = 1287,
                             kIdDontAsk = 1243, kIdCheckAll = 1244;

    CAutoDiscoveryDlg(const FeedCandidateList& definite, const FeedCandidateList& possible, QWidget* parent);
    ~CAutoDiscoveryDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    QTreeWidget* list() const;
    // The URLs the user chose not to be asked about again (stored on OK).
    const std::vector<std::string>& excludedUrls() const { return excluded_; }
    FeedPreviewer& previewer() { return previewer_; }

    // What "Check all" runs; the program's worker dialog unless a test
    // puts its own (null restores it). It fills the valid feeds and the
    // failed URLs and answers as DoModal would.
    using VerifyRunner = std::function<int(const std::vector<net::Url>& urls, FeedCandidateList& valid,
                                           std::vector<net::Url>& failed, QWidget* parent)>;
    static void setVerifyRunner(VerifyRunner runner);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillList(const FeedCandidateList& feeds);
    void updateButtons();
    void onPostInitDialog();
    void subscribe();
    void preview();
    void dontAskAgain();
    void checkAll();
    void deleteSelectedAndSelectNext();
    void layoutControls();
    void savePlacement();
    std::string selectedUrl() const;

    // Copies: what a caller shows may change (or go) while the dialog runs.
    FeedCandidateList definite_;
    FeedCandidateList possible_;
    FeedCandidateList verified_;
    std::vector<std::string> excluded_;
    FeedPreviewer previewer_;
    QSize minimumSize_;
    bool checkAllOffered_ = false;
    bool placementSaved_ = false;
};
