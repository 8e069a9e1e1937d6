/*
 * Downloads a release list, picks the highest general and beta versions from it and advises
 * whether the running program should be upgraded. The dialog first appears with blank results; a
 * zero timer then starts onPostInitDialog, which downloads, parses, fills in the links and writes
 * the advice. A missing address, an unfinished download or a parse error ends the dialog with
 * IDCANCEL. The release address and the running version can each be replaced by a process-wide
 * function, and an unset function selects the normal source.
 */
#include "pellard/panes/checkForUpdatesDlg.h"

#include "config/iniFileStore.h"
#include "expat/parser.h"
#include "feedEngine/feedEngine.h"
#include "pellard/common/optionsStrings.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "rivno/version.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/progress.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "win32tools/versionInfo.h"
#include "xlog/messageLog.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using CheckForUpdatesDlg = CCheckForUpdatesDlg;

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{CheckForUpdatesDlg::kTemplateId,
                          uiLib::DS_SETFONT,
                          230,
                          120,
                          "Check for updates",
                          8,
                          "MS Shell Dlg",
                          {
                              {"STATIC", CheckForUpdatesDlg::kIcon, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
                              {"STATIC", CheckForUpdatesDlg::kHeading, "Latest Rivno releases", 34, 9, 189, 14, kChild},
                              {"STATIC", CheckForUpdatesDlg::kGeneralLabel, "General release:", 34, 30, 80, 10, kChild},
                              {"BUTTON", CheckForUpdatesDlg::kGeneralLink, "", 118, 30, 100, 10, kTab},
                              {"STATIC", CheckForUpdatesDlg::kBetaLabel, "Beta release:", 34, 44, 80, 10, kChild},
                              {"BUTTON", CheckForUpdatesDlg::kBetaLink, "", 118, 44, 100, 10, kTab},
                              {"STATIC", CheckForUpdatesDlg::kRunning, "", 34, 62, 189, 10, kChild},
                              {"STATIC", CheckForUpdatesDlg::kRecommendation, "", 34, 76, 189, 18, kChild},
                              {"BUTTON", uiLib::kIdOk, "OK", 173, 99, 50, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
                          }}};

std::function<std::string()>& releaseInfoUrl() {
    static std::function<std::string()> url;
    return url;
}

std::function<std::string()>& runningVersion() {
    static std::function<std::string()> version;
    return version;
}

std::string checkForUpdatesText(int32_t id) { return uiLib::internal::istring(id); }

// Replaces only the first "%1": "Version %1" with "2.1.0" gives "Version 2.1.0". A text without
// the marker comes back unchanged.
std::string checkForUpdatesFormat1(int32_t id, const std::string& value) {
    std::string message = checkForUpdatesText(id);
    const size_t at = message.find("%1");
    if (at != std::string::npos) message.replace(at, 2, value);
    return message;
}

// The factor applies to the widget's current size, so 8 points at 1.5 become 12, and a second call
// would enlarge it again.
void scaleFont(QWidget* w, double factor, bool bold, bool italic) {
    if (!w) return;
    QFont font = w->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    font.setItalic(italic);
    w->setFont(font);
}

}  // namespace

// The downloaded bytes go to the caller's vector, which therefore has to outlive this dialog.
CDownloadReleaseInfoWorkerThreadDlg::CDownloadReleaseInfoWorkerThreadDlg(std::vector<char>& output, QWidget* parent,
                                                                         const std::string& url)
    : CDownloadUrlWorkerThreadDlg((optionsStringsRegistered(), checkForUpdatesText(20544)), checkForUpdatesText(20543),
                                  url, output, parent, 192679) {}

// The first message passes through as it is. From the second on, a message with text is logged as
// the fixed string 20545 instead, while one with empty text still reaches the base class
// unchanged.
void CDownloadReleaseInfoWorkerThreadDlg::logMessage(const uiLib::CProgress& progress) {
    if (firstMessage_) {
        firstMessage_ = false;
        return CDownloadUrlWorkerThreadDlg::logMessage(progress);
    }
    if (progress.getText().empty()) return CDownloadUrlWorkerThreadDlg::logMessage(progress);
    CDownloadUrlWorkerThreadDlg::logMessage(uiLib::CSimpleProgress(checkForUpdatesText(20545)));
}

void CCheckForUpdatesDlg::setReleaseInfoUrl(std::function<std::string()> url) { releaseInfoUrl() = std::move(url); }
void CCheckForUpdatesDlg::setRunningVersion(std::function<std::string()> version) {
    runningVersion() = std::move(version);
}

CCheckForUpdatesDlg::CCheckForUpdatesDlg(QWidget* parent) : CAppDialog(kTemplateId, parent) {
    (void)optionsStringsRegistered();
}

CCheckForUpdatesDlg::~CCheckForUpdatesDlg() = default;

bool CCheckForUpdatesDlg::OnInitDialog() {
    if (!CAppDialog::OnInitDialog()) return false;
    scaleFont(GetDlgItem(kHeading), 1.5, true, false);
    scaleFont(GetDlgItem(kGeneralLabel), 1.25, false, true);
    scaleFont(GetDlgItem(kBetaLabel), 1.25, false, true);
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kIcon)))
        icon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(32, 32));
    for (int32_t id : {kGeneralLink, kBetaLink, kRunning, kRecommendation})
        if (QWidget* w = GetDlgItem(id)) setWindowText(w, std::string());
    // The zero delay lets initialization return to the event loop before the download opens its
    // own modal dialog. Passing this as the context drops the call if the dialog is destroyed
    // first.
    QTimer::singleShot(0, this, [this] { onPostInitDialog(); });
    return true;
}

// Keeps the highest version of each type, whatever order the list is in. A version that cannot be
// parsed is logged and skipped, so it never reaches a comparison here. Between equal versions the
// earlier record stays, because only a greater one replaces it.
CCheckForUpdatesDlg::Best CCheckForUpdatesDlg::bestReleases(const std::vector<ReleaseRecord>& releases) {
    Best best;
    for (const ReleaseRecord& release : releases) {
        int32_t major = 0, minor = 0, patch = 0;
        if (!win32tools::parseVersion(release.version, major, minor, patch)) {
            XLOG_ALWAYS() << "WARNING: Invalid release info version string: '" << release.version << "'." << std::endl;
            continue;
        }
        // A record of any other type gets no slot and is ignored.
        std::optional<ReleaseRecord>* slot = release.type == ReleaseRecord::kGeneral ? &best.general
                                             : release.type == ReleaseRecord::kBeta  ? &best.beta
                                                                                     : nullptr;
        if (!slot) continue;
        if (!*slot || win32tools::compareVersions(release.version, (*slot)->version) > 0) *slot = release;
    }
    return best;
}

// The general release is compared first, so it wins when both are newer. With general 2.0.0 and
// beta 2.1.0, running 1.9.0 is pointed to 2.0.0 and running 2.0.5 to 2.1.0, both setting upgrade.
// Running 2.0.0 or 2.1.0 gets a text without an upgrade, and 2.2.0 gets an empty string.
std::string CCheckForUpdatesDlg::recommendation(const std::string& running, const Best& best, bool* upgrade) {
    if (upgrade) *upgrade = false;
    // Without both releases there is no advice, even if the one present is newer.
    if (!best.general || !best.beta) return {};
    const int o = win32tools::compareVersions(running, best.general->version);
    const int t = win32tools::compareVersions(running, best.beta->version);
    if (o == 0) return checkForUpdatesText(20550);
    if (o < 0) {
        if (upgrade) *upgrade = true;
        return checkForUpdatesFormat1(20551, best.general->version);
    }
    if (t == 0) return checkForUpdatesText(20549);
    if (t < 0) {
        if (upgrade) *upgrade = true;
        return checkForUpdatesFormat1(20552, best.beta->version);
    }
    return {};
}

// Swaps the template's button for a link or a label in the same place. A release whose address is
// not a web page still shows its version, but as text; a missing release shows string 20547.
void CCheckForUpdatesDlg::fillReleaseLink(int32_t id, const std::optional<ReleaseRecord>& release) {
    QWidget* placeholder = GetDlgItem(id);
    if (!placeholder) return;
    // Only a web page becomes a link: the document comes from the network.
    const QString url = release ? QString::fromStdString(release->url) : QString();
    const bool web = url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
                     url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
    if (release && web) {
        auto* link = new AppUrlLinkButton(nullptr, this);
        link->setText(QString::fromStdString(release->version));
        link->setUrl(release->url);
        link->setGeometry(placeholder->geometry());
        link->adjustSize();
        delete placeholder;
        // The new widget takes over the id only after the placeholder is gone, so a single control
        // carries it. Later lookups by id, such as hiding the beta row, then find the replacement.
        setControlId(link, id);
        link->show();
        return;
    }
    // No link: plain text in the button's place.
    auto* label = new QLabel(this);
    // QLabel would otherwise detect rich text by itself, and the version string comes from the
    // download.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setText(QString::fromStdString(release ? release->version : checkForUpdatesText(20547)));
    label->setGeometry(placeholder->geometry());
    delete placeholder;
    setControlId(label, id);
    label->show();
}

void CCheckForUpdatesDlg::onPostInitDialog() {
    std::vector<char> bytes;
    // The address the start-up check uses: the user's own when set.
    const std::string url = releaseInfoUrl() ? releaseInfoUrl()()
                                             : userResourceUrl(users::currentProfile(), "ReleaseInfoUrl",
                                                               AppUrlSettings::instance().releaseInfoUrl);
    // No address (as shipped): nothing to fetch, and a plain reason
    // instead of a download error about an empty file name.
    if (url.empty()) {
        uiLib::appMessageBox("No address is set to check for new releases of Rivno (ReleaseInfoUrl in section "
                             "[Config] of config.ini).",
                             uiLib::MB_OK);
        return EndDialog(uiLib::IDCANCEL);
    }
    CDownloadReleaseInfoWorkerThreadDlg download(bytes, this, url);
    if (download.DoModal() != uiLib::IDOK) return EndDialog(uiLib::IDCANCEL);
    ReleaseInfoXmlParser parser;
    // The parser reports a bad document by throwing; its message is put into string 20546 for the
    // user.
    try {
        parser.parse(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        uiLib::appMessageBox(checkForUpdatesFormat1(20546, e.what()), uiLib::MB_OK);
        return EndDialog(uiLib::IDCANCEL);
    }
    const Best best = bestReleases(parser.releases());
    fillReleaseLink(kGeneralLink, best.general);
    fillReleaseLink(kBetaLink, best.beta);
    std::string running =
        runningVersion() ? runningVersion()() : feedEngine::FeedEngine::instance().getProductVersion();
    // The built-in version also steps in when the replacement function returns an empty string.
    if (running.empty()) running = rivno::kVersion;
    if (QWidget* w = GetDlgItem(kRunning)) setWindowText(w, checkForUpdatesFormat1(20548, running));
    // A general release newer than the beta, say 2.1.0 against 2.0.0, makes the beta row
    // pointless, so it is hidden and the general row moves down by half its height. Equal versions
    // keep both rows. This has to follow fillReleaseLink, which creates the final widgets and
    // shows them.
    if (best.general && best.beta && win32tools::compareVersions(best.general->version, best.beta->version) > 0) {
        for (int32_t id : {kBetaLabel, kBetaLink})
            if (QWidget* w = GetDlgItem(id)) w->hide();
        for (int32_t id : {kGeneralLabel, kGeneralLink})
            if (QWidget* w = GetDlgItem(id)) w->move(w->x(), w->y() + w->height() / 2);
    }
    bool upgrade = false;
    const std::string advice = recommendation(running, best, &upgrade);
    if (QWidget* w = GetDlgItem(kRecommendation)) {
        setWindowText(w, advice);
        QFont font = w->font();
        // Bold marks the advice only when it recommends an upgrade.
        font.setBold(upgrade);
        w->setFont(font);
    }
    // The download's progress window had the keys; without a window
    // manager nothing hands them back when it goes.
    activateWindow();
    if (QWidget* ok = GetDlgItem(uiLib::kIdOk)) ok->setFocus();
}
