/*
 * Builds the archive and search index page from the options and writes it back. OnInitDialog loads
 * the controls and copies what the small dialogs edit into page members; clicks go through
 * onCommand, which opens those dialogs and has updateControls grey out what does not apply.
 * collectValues turns the controls into plain values and refuses faulty ones: validatePage runs it
 * for the check alone, while savePage takes its values and then calls the setters. The index state
 * is stored as one number from 0 to 4, spread over two boxes and three radio buttons when loaded
 * and folded back by collectValues.
 */
#include "pellard/options/archiveOptionsPropPage.h"

#include "channels/searchChannel.h"
#include "feedEngine/feedEngine.h"
#include "pellard/common/optionsStrings.h"
#include "pellard/common/timeIntervalsMiniDlg.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/options/offlineFeedItemImagesMiniDlg.h"
#include "pellard/options/updateSearchIndexWorkerThreadDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/searchQueryHelpers.h"
#include "search/index.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QTimer>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kRadio = kTab | uiLib::BS_AUTORADIOBUTTON;
constexpr uint32_t kGroupBox = kChild | uiLib::BS_GROUPBOX;
constexpr uint32_t kArchiveOptionsList = kTab | uiLib::CBS_DROPDOWNLIST;
using ArchiveOptionsPropPage = CArchiveOptionsPropPage;

// WS_GROUP on kIdle begins the group of three radio buttons, so kIdle has to stay the first of
// them. The kPending text is a placeholder that updatePendingUpdatesText either replaces or hides.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ArchiveOptionsPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    300,
    226,
    "Archive",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", ArchiveOptionsPropPage::kKeepLabel, "Keep content for:", 7, 9, 70, 8, kChild},
        {"COMBOBOX", ArchiveOptionsPropPage::kArchivePeriod, "", 80, 7, 80, 80, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", ArchiveOptionsPropPage::kOfflineImages, "Download embedded feed item images for reading offline", 7,
         25, 250, 10, kCheck},
        {"BUTTON", ArchiveOptionsPropPage::kOfflineImagesOptions, "...", 260, 23, 16, 14, kTab},
        {"STATIC", -1, "Database access:", 7, 43, 70, 8, kChild},
        {"COMBOBOX", ArchiveOptionsPropPage::kDatabaseAccess, "", 80, 41, 80, 60, kArchiveOptionsList},
        {"STATIC", -1, "", 7, 60, 286, 1, kChild | uiLib::SS_ETCHEDHORZ},
        {"BUTTON", ArchiveOptionsPropPage::kEnableIndex, "Enable the search index", 7, 67, 150, 10, kCheck},
        {"STATIC", ArchiveOptionsPropPage::kEngineLabel, "Search &engine:", 13, 83, 60, 8, kChild},
        {"COMBOBOX", ArchiveOptionsPropPage::kEngine, "", 80, 81, 80, 60, kArchiveOptionsList},
        {"BUTTON", ArchiveOptionsPropPage::kPresentation, "Default &presentation", 13, 98, 280, 58, kGroupBox},
        {"STATIC", ArchiveOptionsPropPage::kResultsLabel, "Search results:", 19, 112, 60, 8, kChild},
        {"COMBOBOX", ArchiveOptionsPropPage::kResults, "", 82, 110, 75, 60, kArchiveOptionsList},
        {"STATIC", ArchiveOptionsPropPage::kChannelsLabel, "Search channels:", 19, 126, 60, 8, kChild},
        {"COMBOBOX", ArchiveOptionsPropPage::kChannels, "", 82, 124, 75, 60, kArchiveOptionsList},
        {"STATIC", ArchiveOptionsPropPage::kAgentsLabel, "Search agents:", 19, 140, 60, 8, kChild},
        {"COMBOBOX", ArchiveOptionsPropPage::kAgents, "", 82, 138, 75, 60, kArchiveOptionsList},
        {"STATIC", ArchiveOptionsPropPage::kPageSizeLabel, "&Results per page:", 172, 112, 70, 8, kChild},
        {"COMBOBOX", ArchiveOptionsPropPage::kPageSize, "", 244, 110, 40, 100, kArchiveOptionsList},
        {"BUTTON", ArchiveOptionsPropPage::kRestrict, "Restrict search index updates ", 13, 162, 150, 10, kCheck},
        {"BUTTON", ArchiveOptionsPropPage::kIdle, "When channels are idle", 19, 175, 120, 10, kRadio | uiLib::WS_GROUP},
        {"BUTTON", ArchiveOptionsPropPage::kBlackouts, "During channel blackouts", 19, 187, 120, 10, kRadio},
        {"BUTTON", ArchiveOptionsPropPage::kSelectedTimes, "At selected times", 19, 199, 90, 10, kRadio},
        {"BUTTON", ArchiveOptionsPropPage::kTimes, "...", 111, 197, 16, 14, kTab},
        {"STATIC", ArchiveOptionsPropPage::kPending, "*** N DEFERRED UPDATE OPS ***", 150, 177, 143, 16, kChild},
        {"BUTTON", ArchiveOptionsPropPage::kUpdateNow, "&Update now", 223, 197, 70, 14, kTab},
    }}};

// A local static is built on first use, so setPendingUpdatesCounter works however early it is
// called. The pages share this one counter.
std::function<int32_t()>& pendingCounter() {
    static std::function<int32_t()> counter;
    return counter;
}

// The archive time hint shows once in the program's run.
bool gArchiveTimeHinted = false;

std::string archiveOptionsText(int32_t id) { return uiLib::internal::istring(id); }

// Fills the first %1 of a resource text with the value. A text without the mark comes back
// unchanged.
std::string archiveOptionsFormat1(int32_t id, const std::string& value) {
    std::string message = archiveOptionsText(id);
    const size_t at = message.find("%1");
    if (at != std::string::npos) message.replace(at, 2, value);
    return message;
}

bool archiveOptionsIsChecked(const QWidget* page, int32_t id) {
    auto* b = qobject_cast<QAbstractButton*>(getDlgItem(page, id));
    return b && b->isChecked();
}

void archiveOptionsSetCheck(const QWidget* page, int32_t id, bool on) {
    if (auto* b = qobject_cast<QAbstractButton*>(getDlgItem(page, id))) b->setChecked(on);
}

void archiveOptionsEnable(const QWidget* page, int32_t id, bool on) {
    if (QWidget* w = getDlgItem(page, id)) w->setEnabled(on);
}

}  // namespace

void CArchiveOptionsPropPage::setPendingUpdatesCounter(std::function<int32_t()> counter) {
    pendingCounter() = std::move(counter);
}

CArchiveOptionsPropPage::CArchiveOptionsPropPage(options::GlobalOptions& options)
    : CAppPropertyPage(kTemplateId), options_(options) {
    (void)optionsStringsRegistered();
}

QComboBox* CArchiveOptionsPropPage::combo(int32_t id) const { return qobject_cast<QComboBox*>(GetDlgItem(id)); }

// Connects the signals after the stored values are in the controls, so loading sets off no
// handler. loadedEngine_ and loadedAccessMode_ remember what was found, for savePage to decide
// whether a message is due.
bool CArchiveOptionsPropPage::OnInitDialog() {
    if (!CAppPropertyPage::OnInitDialog()) return false;
    for (int32_t id : {kKeepLabel, kEnableIndex})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    shared::SearchOptions& search = options_.search();
    if (QComboBox* c = combo(kDatabaseAccess)) {
        // The data of these entries matches their position, 0 to 2. savePage stores the current
        // index as the mode, so an entry added or moved here must keep the two equal.
        c->clear();
        for (auto [id, data] : {std::pair{21100, 0}, {21101, 1}, {21102, 2}})
            addComboBoxItem(archiveOptionsText(id), c, data);
        loadedAccessMode_ = options_.basic().getSQLiteSynchronousMode();
        selectComboBoxItemByData(loadedAccessMode_, c);
    }
    for (int32_t id : {kResults, kChannels, kAgents})
        if (QComboBox* c = combo(id)) {
            c->clear();
            fillContentModeComboBox(c);
        }
    setArchivePeriodCombo(combo(kArchivePeriod), options_.archiving().getDefaultArchiveTime(), false);
    if (QComboBox* c = combo(kEngine)) {
        c->clear();
        addComboBoxItem(archiveOptionsText(20899), c, 0);
        addComboBoxItem(archiveOptionsText(20900), c, 1);
        loadedEngine_ = search.getSearchImpl();
        selectComboBoxItemByData(loadedEngine_, c);
    }
    // Offers 5 and then 10 to 100 in steps of ten. The size is also the entry's data, which
    // collectValues reads; with no entry current it refuses the page.
    if (QComboBox* c = combo(kPageSize)) {
        c->clear();
        addComboBoxItem("5", c, 5);
        for (int size = 10; size <= 100; size += 10) addComboBoxItem(std::to_string(size), c, size);
        const int32_t stored = options_.search().getSearchResultsPageSize();
        c->setCurrentIndex(findComboBoxItemByData(c, stored));
    }
    selectComboBoxItemByData(search.getDefaultSearchResultsFeedItemDescriptionFormat(), combo(kResults));
    selectComboBoxItemByData(search.getDefaultSearchChannelFeedItemDescriptionFormat(), combo(kChannels));
    selectComboBoxItemByData(search.getDefaultSearchAgentFeedItemDescriptionFormat(), combo(kAgents));
    // One stored number drives five controls: 0 is an index updated at any time, 1 no index, 2
    // updates during blackouts, 3 at selected times, 4 when idle. So 3 ticks kEnableIndex,
    // kRestrict and kSelectedTimes, 0 ticks kEnableIndex alone and 1 ticks none of them.
    // collectValues must keep the same numbers.
    const int32_t type = search.getSearchIndexUpdatesWindowType();
    archiveOptionsSetCheck(this, kEnableIndex, type != 1);
    archiveOptionsSetCheck(this, kRestrict, type >= 2);
    archiveOptionsSetCheck(this, kBlackouts, type == 2);
    archiveOptionsSetCheck(this, kSelectedTimes, type == 3);
    archiveOptionsSetCheck(this, kIdle, type == 4);
    updateTimes = search.getSearchIndexUpdatesWindowTimeIntervals();

    shared::ArchivingOptions& archiving = options_.archiving();
    archiveOptionsSetCheck(this, kOfflineImages, archiving.getEnableOfflineFeedItemImages());
    keepImagesDays = archiving.getKeepOfflineFeedItemImagesInterval();
    sameSiteImages = archiving.getRestrictOfflineFeedItemImageDownloadsByDomain();
    allowedImageSites = archiving.getAllowedOfflineFeedItemImageDomains();

    // clicked is not sent by setChecked, so ticks set above or by onCommand itself do not come
    // back as commands. The id is captured by value because the loop variable is gone when a click
    // arrives.
    for (int32_t id : {kEnableIndex, kRestrict, kIdle, kBlackouts, kSelectedTimes, kTimes, kUpdateNow, kOfflineImages,
                       kOfflineImagesOptions})
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
            QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { onCommand(id); });
    // Ties a list to its hint and to the flag that says the hint was shown. The archive time flag
    // is a global and lasts for the run; the other two are page members, so a new page object can
    // show those hints again. The connections have the page as context and end with it, so the
    // pointers stay valid.
    struct Hint {
        int32_t id;
        const char* name;
        bool* shown;
    };
    for (Hint h : {Hint{kArchivePeriod, "ArchiveTime", &gArchiveTimeHinted},
                   Hint{kDatabaseAccess, "DatabaseAccessMode", &accessModeHinted_},
                   Hint{kEngine, "ChangeSearchImpl", &engineHinted_}})
        if (QComboBox* c = combo(h.id))
            QObject::connect(c, qOverload<int>(&QComboBox::activated), this, [this, h] {
                // The flag is set before the dialog runs its own event loop, so a choice made
                // meanwhile opens no second hint.
                if (*h.shown) return;
                *h.shown = true;
                CHintDlg(h.name, this).DoModal();
            });
    updatePendingUpdatesText();
    updateControls();
    return true;
}

// Derives the enabled state from the ticks alone, so it can be run again at any time. The
// conditions nest: the radio buttons need both kEnableIndex and kRestrict, and kTimes also needs
// kSelectedTimes. Whether kPending and kUpdateNow are visible is left to updatePendingUpdatesText.
void CArchiveOptionsPropPage::updateControls() {
    archiveOptionsEnable(this, kOfflineImagesOptions, archiveOptionsIsChecked(this, kOfflineImages));
    const bool index = archiveOptionsIsChecked(this, kEnableIndex);
    for (int32_t id : {kEngineLabel, kEngine, kRestrict, kPending, kUpdateNow}) archiveOptionsEnable(this, id, index);
    enableControlsInGroup(this, kPresentation, true, index);
    const bool restrict = index && archiveOptionsIsChecked(this, kRestrict);
    for (int32_t id : {kIdle, kBlackouts, kSelectedTimes}) archiveOptionsEnable(this, id, restrict);
    archiveOptionsEnable(this, kTimes, restrict && archiveOptionsIsChecked(this, kSelectedTimes));
}

// Goes by the window type in the options, not by the boxes, so ticking kRestrict does not change
// the line until the type is saved and this runs again. Types 0 and 1 give no count and hide both
// controls.
void CArchiveOptionsPropPage::updatePendingUpdatesText() {
    const int32_t type = options_.search().getSearchIndexUpdatesWindowType();
    int32_t count = 0;
    if (type >= 2 && type <= 4) {
        try {
            if (pendingCounter()) {
                count = pendingCounter()();
            } else if (search::Index* index = feedEngine::FeedEngine::instance().getSearchIndex()) {
                count = index->countDeferredUpdates();
            }
        } catch (const std::exception& e) {
            // A failed count is reported and then treated as none, so the page still opens, with
            // the line and button hidden.
            uiLib::appMessageBox(archiveOptionsFormat1(20034, e.what()), uiLib::MB_OK);
            count = 0;
        }
    }
    QWidget* pending = GetDlgItem(kPending);
    QWidget* now = GetDlgItem(kUpdateNow);
    if (count >= 1) {
        if (pending) {
            setWindowText(pending,
                          count == 1 ? archiveOptionsText(21110) : archiveOptionsFormat1(21109, std::to_string(count)));
            pending->show();
        }
        if (now) now->show();
    } else {
        if (pending) pending->hide();
        if (now) now->hide();
    }
}

// The box or radio button has already changed when its click arrives, so the cases read the new
// ticks.
bool CArchiveOptionsPropPage::onCommand(int32_t id) {
    switch (id) {
        case kEnableIndex:
        case kBlackouts:
        case kIdle:
        case kOfflineImages:
            updateControls();
            return true;
        // A page loaded with type 0 or 1 has no radio button chosen. Ticking kRestrict then picks
        // kIdle, so the page saves as type 4 and does not stop at message 20037; a choice made
        // earlier is kept.
        case kRestrict:
            updateControls();
            if (!archiveOptionsIsChecked(this, kIdle) && !archiveOptionsIsChecked(this, kBlackouts) &&
                !archiveOptionsIsChecked(this, kSelectedTimes)) {
                archiveOptionsSetCheck(this, kIdle, true);
                updateControls();
            }
            return true;
        case kSelectedTimes:
            // Enables kTimes before its dialog opens below it. The dialog waits for the event
            // loop, so this click is finished first, and the timer is dropped if the page is
            // destroyed before it fires.
            updateControls();
            // The times are drawn at once.
            QTimer::singleShot(0, this, [this] { onCommand(kTimes); });
            return true;
        case kTimes: {
            CTimeIntervalsMiniDlg dialog(archiveOptionsText(20038), updateTimes, this, 0x2F051);
            dialog.colour = QColor(10, 250, 80);
            if (dialog.popupBelow(GetDlgItem(kTimes), 1) == uiLib::IDOK) dialog.getTimeIntervals(updateTimes);
            return true;
        }
        case kUpdateNow: {
            CUpdateSearchIndexWorkerThreadDlg dialog(this);
            dialog.DoModal();
            updatePendingUpdatesText();
            return true;
        }
        case kOfflineImagesOptions: {
            COfflineFeedItemImagesMiniDlg dialog(keepImagesDays, sameSiteImages, allowedImageSites, this,
                                                 &offlineImagesSize);
            if (dialog.popupBelow(GetDlgItem(kOfflineImagesOptions), 1) == uiLib::IDOK) {
                keepImagesDays = dialog.keepDays;
                sameSiteImages = dialog.sameSite();
                allowedImageSites = dialog.sites;
            }
            return true;
        }
        default:
            return false;
    }
}

// Passing no outputs makes this a check that stores nothing. OnKillActive uses it too, so a fault
// also keeps the user on the page.
bool CArchiveOptionsPropPage::validatePage() {
    if (!UpdateData(true)) return false;
    return collectValues(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Reads the archive period, the five lists and the index state in that order and stops at the
// first fault. Outputs are written along the way, so after false some may already hold new values
// and the caller must drop them. The database access list is left to savePage.
bool CArchiveOptionsPropPage::collectValues(int32_t* archiveDays, int32_t* engine, int32_t* pageSize,
                                            int32_t* resultsMode, int32_t* channelsMode, int32_t* agentsMode,
                                            int32_t* windowType, tools::TimeIntervals* times) {
    int32_t days = 0;
    if (!getArchivePeriod(combo(kArchivePeriod), days, false)) return false;
    if (archiveDays) *archiveDays = days;
    struct Choice {
        int32_t id, message;
        int32_t* out;
    };
    for (const Choice& c :
         {Choice{kEngine, 20656, engine}, Choice{kPageSize, 20641, pageSize}, Choice{kResults, 20658, resultsMode},
          Choice{kChannels, 20659, channelsMode}, Choice{kAgents, 20660, agentsMode}}) {
        QComboBox* box = combo(c.id);
        if (!box || box->currentIndex() < 0) {
            uiLib::appMessageBox(archiveOptionsText(c.message), uiLib::MB_OK);
            if (box) box->setFocus();
            return false;
        }
        if (c.out) *c.out = box->currentData().toInt();
    }
    // Tested in order of rank: no index gives 1 whatever else is ticked, no restriction gives 0,
    // and then the radio button decides. kEnableIndex, kRestrict and kIdle together give 4.
    int32_t type = 0;
    if (!archiveOptionsIsChecked(this, kEnableIndex)) {
        type = 1;
    } else if (!archiveOptionsIsChecked(this, kRestrict)) {
        type = 0;
    } else if (archiveOptionsIsChecked(this, kBlackouts)) {
        type = 2;
    } else if (archiveOptionsIsChecked(this, kIdle)) {
        type = 4;
    } else if (archiveOptionsIsChecked(this, kSelectedTimes)) {
        // Type 3 with no times drawn is refused, so it does not reach the options with an empty
        // set.
        if (updateTimes.getCount() == 0) {
            uiLib::appMessageBox(archiveOptionsText(20036), uiLib::MB_OK);
            return false;
        }
        type = 3;
        if (times) *times = updateTimes;
    } else {
        uiLib::appMessageBox(archiveOptionsText(20037), uiLib::MB_OK);
        return false;
    }
    if (windowType) *windowType = type;
    return true;
}

// Makes its checks before the first setter, so a refused page leaves the options as they were. The
// starting numbers, such as a page size of 20, are overwritten by collectValues when it succeeds.
bool CArchiveOptionsPropPage::savePage() {
    int32_t days = 0, engine = 0, pageSize = 20, results = 1, channels = 1, agents = 1, type = 0;
    tools::TimeIntervals times{tools::TimeIntervals::Empty{}};
    if (!UpdateData(true)) return false;
    if (!collectValues(&days, &engine, &pageSize, &results, &channels, &agents, &type, &times)) return false;
    QComboBox* access = combo(kDatabaseAccess);
    if (!access || access->currentIndex() < 0) {
        uiLib::appMessageBox(archiveOptionsText(20640), uiLib::MB_OK);
        if (access) access->setFocus();
        return false;
    }
    // The index can serve as the mode because OnInitDialog adds modes 0, 1 and 2 in that order.
    const int32_t accessMode = access->currentIndex();
    options_.basic().setSQLiteSynchronousMode(accessMode);
    shared::ArchivingOptions& archiving = options_.archiving();
    archiving.setDefaultArchiveTime(days);
    archiving.setEnableOfflineFeedItemImages(archiveOptionsIsChecked(this, kOfflineImages));
    archiving.setKeepOfflineFeedItemImagesInterval(keepImagesDays);
    archiving.setRestrictOfflineFeedItemImageDownloadsByDomain(sameSiteImages);
    archiving.setAllowedOfflineFeedItemImageDomains(allowedImageSites);
    options::GlobalOptions::SearchOptions2& search = options_.search();
    search.setSearchImpl(engine);
    search.setSearchResultsPageSize(pageSize);
    search.setDefaultSearchResultsFeedItemDescriptionFormat(results);
    search.setDefaultSearchChannelFeedItemDescriptionFormat(channels);
    search.setDefaultSearchAgentFeedItemDescriptionFormat(agents);
    search.setSearchIndexUpdatesWindowType(type);
    // Times drawn earlier are not kept for a type that does not use them: going from selected
    // times to idle stores type 4 with an empty set.
    search.setSearchIndexUpdatesWindowTimeIntervals(type == 3 ? times
                                                              : tools::TimeIntervals(tools::TimeIntervals::Empty{}));
    // Search channels left at the default take it from their next update.
    channels::SearchChannel::setDefaultDescriptionFormat(channels);
    // Compared with the values found when the page was set up. A new engine comes first and a
    // changed access mode is then not mentioned, so one save shows at most one message.
    if (engine != loadedEngine_)
        uiLib::appMessageBox(archiveOptionsText(21006), uiLib::MB_OK);
    else if (accessMode != loadedAccessMode_)
        uiLib::appMessageBox(archiveOptionsText(20997), uiLib::MB_OK);
    return true;
}
