/*
 * Shows the engine's counts and sizes on a property page, opens the data and installation folders,
 * and lists build details in a pop-up panel. OnInitDialog() fetches the facts once into facts_;
 * the labels and later openFolder() work from that copy, so the page does not follow changes while
 * it is open. The facts source and the folder opener are process-wide hooks that replace the
 * engine and the desktop when set. The build details come in through the constructor and are
 * turned into HTML on each click.
 */
#include "pellard/app/systemPropPage.h"

#include "feedEngine/feedEngine.h"
#include "pellard/dialogs/htmlViewerMiniDlg.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/widgets/controlHelpers.h"
#include "rivno/version.h"
#include "tools/numberText.h"
#include "tools/path.h"
#include "tools/sgml.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QStyle>
#include <QUrl>

#include <cstdlib>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
// For the buttons, which the Tab key must reach; labels and the group box do without.
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
using SystemPropPage = CSystemPropPage;

// A namespace-scope object, so the template is registered during static initialisation. Controls
// with id -1 are fixed captions that the code does not look up. The "***" texts are placeholders
// that OnInitDialog() replaces, so a new value row needs an entry in its table of statistics too.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    SystemPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    250,
    200,
    "System",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", SystemPropPage::kYourRivno, "Your Rivno", 7, 7, 236, 150, kChild | uiLib::BS_GROUPBOX},
        {"STATIC", SystemPropPage::kChannelsLabel, "Channels:", 15, 21, 90, 8, kChild},
        {"STATIC", SystemPropPage::kChannels, "*** # CHANNELS ***", 110, 21, 125, 8, kChild},
        {"STATIC", SystemPropPage::kItemsLabel, "Feed items:", 15, 33, 90, 8, kChild},
        {"STATIC", SystemPropPage::kItems, "*** # FEED ITEMS ***", 110, 33, 125, 8, kChild},
        {"STATIC", SystemPropPage::kDbSizeLabel, "Database size:", 15, 45, 90, 8, kChild},
        {"STATIC", -1, "Content:", 23, 57, 82, 8, kChild},
        {"STATIC", SystemPropPage::kContentSize, "*** DB SIZE ***", 110, 57, 125, 8, kChild},
        {"STATIC", -1, "Offline content:", 23, 69, 82, 8, kChild},
        {"STATIC", SystemPropPage::kOfflineSize, "*** DB SIZE ***", 110, 69, 125, 8, kChild},
        {"STATIC", SystemPropPage::kIndexSizeLabel, "Search index:", 23, 81, 82, 8, kChild},
        {"STATIC", SystemPropPage::kIndexSize, "*** INDEX SIZE ***", 110, 81, 125, 8, kChild},
        {"STATIC", -1, "Folders:", 15, 93, 90, 8, kChild},
        {"STATIC", SystemPropPage::kFolders, "*** # FOLDERS ***", 110, 93, 125, 8, kChild},
        {"STATIC", -1, "Channel favorites:", 15, 105, 90, 8, kChild},
        {"STATIC", SystemPropPage::kFavourites, "*** # CHANNEL FAVORITES ***", 110, 105, 125, 8, kChild},
        {"STATIC", -1, "Channel filters:", 15, 117, 90, 8, kChild},
        {"STATIC", SystemPropPage::kFilters, "*** # CHANNEL FILTERS ***", 110, 117, 125, 8, kChild},
        {"STATIC", -1, "Channel reports:", 15, 129, 90, 8, kChild},
        {"STATIC", SystemPropPage::kReports, "*** # CHANNEL REPORTS ***", 110, 129, 125, 8, kChild},
        {"STATIC", -1, "Workpads:", 15, 141, 45, 8, kChild},
        {"STATIC", SystemPropPage::kWorkpads, "*** # WORKPADS ***", 62, 141, 40, 8, kChild},
        {"STATIC", -1, "Search agents:", 110, 141, 60, 8, kChild},
        {"STATIC", SystemPropPage::kAgents, "*** # SEARCH AGENTS ***", 172, 141, 63, 8, kChild},
        {"BUTTON", SystemPropPage::kRoaming, "&Roaming data", 7, 163, 70, 14, kTab},
        {"BUTTON", SystemPropPage::kLocal, "&Local data", 81, 163, 70, 14, kTab},
        {"BUTTON", SystemPropPage::kMoreInfo, "More info", 155, 165, 50, 10, kTab},
        {"BUTTON", SystemPropPage::kInstall, "&Installation directory", 7, 181, 100, 14, kTab},
        {"BUTTON", SystemPropPage::kBuildInfo, "&Build info", 173, 181, 70, 14, kTab},
    }}};

// The function-local static is built on the first call, so the setter works even from another
// file's static initialisation. The reference lets the setter assign and OnInitDialog() read the
// same object; an empty function means engineFacts().
std::function<CSystemPropPage::Facts()>& factsSource() {
    static std::function<CSystemPropPage::Facts()> source;
    return source;
}

// Built on first use like factsSource(); while it is empty, openFolder() turns to the desktop.
std::function<void(const std::string&)>& folderOpener() {
    static std::function<void(const std::string&)> opener;
    return opener;
}

// The statistics are collected with or without a profile. Without one the three folders stay
// empty, which OnInitDialog() allows for when it compares them.
CSystemPropPage::Facts engineFacts() {
    CSystemPropPage::Facts facts;
    feedEngine::collectStats(facts.stats);
    if (users::UserProfile* profile = feedEngine::FeedEngine::instance().getUserProfile()) {
        facts.userDataDir = profile->getUserDataDir().str();
        facts.localDataDir = profile->getUserLocalDataDir().str();
        facts.installDir = profile->getInstallPath("").str();
    }
    return facts;
}

// A missing statistic gives an empty text, which clears the label's placeholder. Sizes go to the
// byte formatter as text; counts are parsed first and formatted as numbers.
std::string statText(const std::map<std::string, std::string>& stats, const std::string& name, bool size) {
    auto it = stats.find(name);
    if (it == stats.end()) return {};
    if (size) return tools::formatByteSizeText(it->second);
    char* end = nullptr;
    const long long n = std::strtoll(it->second.c_str(), &end, 10);
    // strtoll stops at the first character it can't use: "12a" leaves end at "a", and the text is
    // shown unchanged. An empty text leaves end at the terminator and would pass for 0, hence its
    // own test.
    if (it->second.empty() || *end != '\0') return it->second;
    return tools::formatNumber(std::to_string(n));
}

}  // namespace

// Read when a page initialises, so a source set later has no effect on a page already open.
void CSystemPropPage::setFactsSource(std::function<Facts()> source) { factsSource() = std::move(source); }
// Looked up at each click, so a change also reaches pages already open.
void CSystemPropPage::setFolderOpener(std::function<void(const std::string&)> opener) {
    folderOpener() = std::move(opener);
}

CSystemPropPage::CSystemPropPage(BuildInfo buildInfo)
    : CAppPropertyPage(kTemplateId), buildInfo_(std::move(buildInfo)) {}

// Rows keep the order in which they are added, with the caller's engine options last; a repeated
// name stays as a second row.
CSystemPropPage::BuildInfo CSystemPropPage::collectBuildInfo(
    const std::string& version, const std::vector<std::pair<std::string, std::string>>& engineOptions) {
    BuildInfo info;
    info.emplace_back("Program", rivno::kProductName);
    info.emplace_back("Version", version);
#ifdef NDEBUG
    info.emplace_back("Build", "release");
#else
    info.emplace_back("Build", "debug");
#endif
#if defined(__SANITIZE_ADDRESS__)
    // This row is there only in a build with the address sanitizer.
    info.emplace_back("Sanitizers", "address, undefined");
#endif
    info.emplace_back("Compiler", "g++ " __VERSION__);
    // qVersion() names the Qt library loaded at run time, while the compiler's version is fixed
    // when this file is compiled.
    info.emplace_back("Qt", qVersion());
    for (const auto& option : engineOptions) info.push_back(option);
    return info;
}

std::string CSystemPropPage::fileLayoutHelpUrl() {
    // Joined without a separator, so appHomeUrl has to end with a slash.
    return AppUrlSettings::instance().appHomeUrl + "help/3.4/goto.php?url=Appendix_02_FileLayout.html";
}

bool CSystemPropPage::OnInitDialog() {
    // The base class goes first: the steps below look up the dialog's controls.
    if (!CAppPropertyPage::OnInitDialog()) return false;
    // The member doubles as a mark that the plain button was already replaced, so a second run
    // does not replace it again.
    if (!moreInfo_)
        if (QWidget* plain = GetDlgItem(kMoreInfo)) moreInfo_ = replaceControl(plain, new AppUrlLinkButton(this, this));
    if (!buildInfoButton_)
        if (QWidget* plain = GetDlgItem(kBuildInfo)) buildInfoButton_ = replaceControl(plain, new CAppMenuButton(this));
    for (int32_t id : {kYourRivno, kChannelsLabel, kItemsLabel, kDbSizeLabel})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(kRoaming)))
        b->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(kLocal)))
        b->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(kInstall)))
        b->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
    if (buildInfoButton_) {
        buildInfoButton_->setUp(this, true);
        buildInfoButton_->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    }
    if (moreInfo_) {
        moreInfo_->setText(QStringLiteral("More info"));
        moreInfo_->setUrl(fileLayoutHelpUrl());
    }
    // Must come before the folder comparison and the labels, which both read facts_.
    facts_ = factsSource() ? factsSource()() : engineFacts();
    // One folder for both (a portable set-up): one button.
    if (!facts_.userDataDir.empty() &&
        tools::comparePaths(tools::Path(facts_.userDataDir), tools::Path(facts_.localDataDir)) == 0) {
        QWidget* roaming = GetDlgItem(kRoaming);
        QWidget* local = GetDlgItem(kLocal);
        if (roaming && local) {
            // Measured before the buttons move. In template units it is 81 - 7 = 74: the local
            // button goes from 81 to 7 and "More info" from 155 to 81, so the row closes up
            // without a gap.
            const int shift = local->x() - roaming->x();
            roaming->hide();
            roaming->setEnabled(false);
            local->move(roaming->pos());
            setWindowText(local, uiLib::internal::istring(20610));
            if (moreInfo_) moreInfo_->move(moreInfo_->x() - shift, moreInfo_->y());
        }
    }
    // Ties a label to the engine's name for its statistic; size picks byte formatting instead of a
    // plain number.
    struct Stat {
        int32_t id;
        const char* name;
        bool size;
    };
    for (const Stat& s :
         {Stat{kChannels, "nChannels", false}, Stat{kItems, "nFeedItems", false},
          Stat{kContentSize, "archiveDatabaseContentSize", true},
          Stat{kOfflineSize, "archiveDatabaseOfflineContentSize", true}, Stat{kIndexSize, "searchIndexSize", true},
          Stat{kFolders, "nChannelFolders", false}, Stat{kFavourites, "nChannelFavorites", false},
          Stat{kFilters, "nChannelFilters", false}, Stat{kReports, "nChannelReports", false},
          Stat{kWorkpads, "nWorkpads", false}, Stat{kAgents, "nSearchAgents", false}})
        if (QWidget* label = GetDlgItem(s.id)) setWindowText(label, statText(facts_.stats, s.name, s.size));
    for (int32_t id : {kRoaming, kLocal, kInstall})
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
            QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { openFolder(id); });
    return true;
}

// Any id other than kRoaming and kLocal means the installation folder; OnInitDialog() connects
// just these three buttons.
void CSystemPropPage::openFolder(int32_t button) {
    const std::string folder = button == kRoaming ? facts_.userDataDir
                               : button == kLocal ? facts_.localDataDir
                                                  : facts_.installDir;
    // Runs as a slot, and an exception must not travel through Qt's event loop. A failing opener
    // and the throw below both end in the message box.
    try {
        if (folderOpener())
            folderOpener()(folder);
        else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
            throw std::runtime_error("Can't open " + folder);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK);
    }
}

std::string CSystemPropPage::buildInfoHtml() const {
    std::string html =
        "<html><head><style>\n* { margin: 0 ; padding: 0.25em ; }\nbody { font-size: 70% ; line-height: 80% ; }\n"
        "li { margin-left: 1.5em ; font-size: 90% ; }\n</style></head><body><pre>";
    std::string time = __TIME__;
    // __TIME__ has the form "14:05:09", of which the first five characters give "14:05". Date and
    // time are those of compiling this file, so they stay the same when only other files are
    // rebuilt.
    html += "Build date: " + std::string(__DATE__) + " (" + time.substr(0, 5) + ")\n\nBuild options:<ul>";
    for (const auto& [name, value] : buildInfo_) {
        // Names and values are encoded so that a "<" or "&" in an option shows as text instead of
        // becoming markup.
        html += "<li>" + sgml::encodeEntities(name, false, false);
        // An option without a value is listed by its name alone, without " = ".
        if (!value.empty()) html += " = " + sgml::encodeEntities(value, false, false);
        html += "</li>";
    }
    html += "</ul></pre></body></html>";
    return html;
}

void CSystemPropPage::onMenuButtonClick(CAppMenuButton* button) {
    // The page serves one menu button; a click reported for another one only beeps.
    if (button != buildInfoButton_) {
        QApplication::beep();
        return;
    }
    // The panel is a local object, while panelSize_ belongs to the page and so outlasts each panel
    // that is given its address.
    CHtmlViewerMiniDlg panel(buildInfoHtml(), this, &panelSize_, true, 0);
    panel.popupBelow(button, 2);
}
