// CAppHtmlView's feed auto-discovery: the automatic run after each page,
// the user's request, and the two lists of the page shown.

#include "pellard/common/appHtmlView.h"

#include "feedEngine/feedEngine.h"
#include "misc/runtimeError.h"
#include "options/globalOptions.h"
#include "pellard/common/autoDiscoveryDlg.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

using app_html_view::autoDiscoveryGroup;
using uiLib::internal::istring;

namespace {

// Borrowed, not copied: the struct a caller passes to setAutoDiscoveryUi must stay alive until
// another pointer or null replaces it. Null means the program's own wizard and dialog.
const CAppHtmlView::AutoDiscoveryUi* gUi = nullptr;
// The automatic run's hint shows once per run of the program.
bool gHintShown = false;

channels::ChannelManager* channelManager() { return feedEngine::FeedEngine::instance().getChannelManager(); }

// The struct and its function are tested separately, here and in runDialog, so a caller may
// replace just one of the two and keep the program's own version of the other.
bool runWizard(const std::string& url, QWidget* parent) {
    if (gUi && gUi->runNewChannelWizard) return gUi->runNewChannelWizard(url, parent);
    return runNewChannelWizardForFeed(url, parent, false);
}

bool runDialog(const FeedCandidateList& definite, const FeedCandidateList& possible, QWidget* parent) {
    if (gUi && gUi->runDialog) return gUi->runDialog(definite, possible, parent);
    CAutoDiscoveryDlg dialog(definite, possible, parent);
    return dialog.DoModal() == uiLib::IDOK;
}

}  // namespace

void CAppHtmlView::setAutoDiscoveryUi(const AutoDiscoveryUi* ui) { gUi = ui; }

void CAppHtmlView::collectAutoDiscoveryFeeds(const std::string& pageUrl, FeedCandidateList& definite,
                                             const DomSnapshot& document, FeedCandidateList& possible) {
    auto_discovery::collectFeeds(pageUrl, definite, document, possible);
}

// Without a surface this returns quietly and the lists stay as they are, which after
// runAutoDiscovery means empty. With a surface but no snapshot it throws, so callers must expect
// an exception.
void CAppHtmlView::autoDiscovery(bool) {
    if (!surface_) return;
    // The page's elements come with the page: while it loads there is no
    // document to scan.
    if (!snapshot_) throw RuntimeError(istring(20022));
    std::string url(surface_->url());
    collectAutoDiscoveryFeeds(url, definiteFeeds_, *snapshot_, possibleFeeds_);
}

// Both lists are emptied before the scan, so even when the scan throws they no longer hold the
// previous page's feeds.
void CAppHtmlView::runAutoDiscovery(bool automatic) {
    XLOG(autoDiscoveryGroup) << "Running auto-discovery: url=" << (surface_ ? surface_->url() : std::string())
                             << std::endl;
    definiteFeeds_.clear();
    possibleFeeds_.clear();
    autoDiscovery(automatic);
}

void CAppHtmlView::removeUnwantedFeeds() {
    auto_discovery::removeUnwantedFeeds(definiteFeeds_, possibleFeeds_, channelManager());
}

// The flag is lowered first so that a throwing scan leaves it false. It is worked out after
// filtering: with no definite and three possible feeds it becomes true only if the option to
// notify about possible feeds is on.
void CAppHtmlView::automaticAutoDiscovery() {
    feedsFound_ = false;
    runAutoDiscovery(true);
    removeUnwantedFeeds();
    XLOG(autoDiscoveryGroup) << "Finished automatic auto-discovery:"
                             << " nDefiniteFeeds=" << definiteFeeds_.size()
                             << " ; nPossibleFeeds=" << possibleFeeds_.size() << std::endl;
    options::GlobalOptions::AutoDiscoveryOptions& options = options::GlobalOptions::instance().autoDiscovery();
    feedsFound_ = !definiteFeeds_.empty() || (options.getNotifyPossibleAutoDiscoveryFeeds() && !possibleFeeds_.empty());
    if (!feedsFound_ || gHintShown) return;
    const IAppBridgeHost* app = appBridgeHost();
    // A new user gets no hint now, and gHintShown stays false, so a later page in the same run can
    // still show it.
    if (app && app->newUser()) return;
    // Set before the modal dialog runs, so that another page completing meanwhile does not open a
    // second hint.
    gHintShown = true;
    CHintDlg("AutoDiscovery", placementMainWindow()).DoModal();
}

// Three messages tell the outcomes apart: 20019 while the page loads, 20020 when the scan finds
// nothing, 20021 when it found feeds but filtering removed them all. feedsFound_ is lowered only
// when the wizard or dialog is accepted; cancelling leaves it as it was.
void CAppHtmlView::manualAutoDiscovery(bool showAll) {
    if (!uiLib::getDebugBool("AlwaysAllowManualAutoDiscovery", false) && surface_ && surface_->isLoading()) {
        uiLib::appMessageBox(istring(20019));
        return;
    }
    runAutoDiscovery(false);
    if (definiteFeeds_.empty() && possibleFeeds_.empty()) {
        uiLib::appMessageBox(istring(20020));
        return;
    }
    if (!showAll) {
        removeUnwantedFeeds();
        if (definiteFeeds_.empty() && possibleFeeds_.empty()) {
            uiLib::appMessageBox(istring(20021));
            return;
        }
        // Counted after filtering. collectFeeds empties the possible list once it has a definite
        // feed, so going straight to the wizard hides no other candidate. A single possible feed
        // still goes to the dialog.
        if (definiteFeeds_.size() == 1) {
            if (runWizard(definiteFeeds_.front().url.toString(), placementMainWindow())) feedsFound_ = false;
            return;
        }
    }
    // The dialog reads the lists while it runs: it gets copies, so that a
    // page loading meanwhile cannot change them under it.
    const FeedCandidateList definite = definiteFeeds_, possible = possibleFeeds_;
    if (runDialog(definite, possible, this)) feedsFound_ = false;
}
