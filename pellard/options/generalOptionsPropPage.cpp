/*
 * Builds the general options page and carries its settings between the global options and the
 * controls. OnInitDialog copies the options into members, shows them and connects the clicks; the
 * pop-up panels and the sound browser then change only members. savePage validates the controls,
 * which reads the check boxes back into members, and only then writes to the options, so a refused
 * save changes nothing there. The auto-save radio buttons and the interval box are not part of
 * DoDataExchange: they are filled by hand on opening and read live from the controls afterwards.
 */
#include "pellard/options/generalOptionsPropPage.h"

#include "options/appBrandingConfig.h"
#include "pellard/common/channelFoldersMiniDlg.h"
#include "pellard/common/timeIntervalsMiniDlg.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/options/mouseOptionsMiniDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/fileBrowserDlg.h"
#include "tools/dateTime.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "win32tools/fileDialogFilter.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

namespace {

// These styles build on one another: labels and group frames use kChild alone and so are no tab
// stops, while whatever the user operates starts from kTab.
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
// Auto radio buttons clear the others of their group when one is clicked, so no handler here has
// to keep the choice of saving time exclusive.
constexpr uint32_t kRadio = kTab | uiLib::BS_AUTORADIOBUTTON;
constexpr uint32_t kGeneralOptionsGroup = kChild | uiLib::BS_GROUPBOX;
using GeneralOptionsPropPage = CGeneralOptionsPropPage;

// The numbers after each caption are x, y, width and height within the 300 by 226 page. Id -1
// marks frames and labels that the code never looks up. Dependent controls are indented from x 159
// to 169. kDuringBlackouts carries WS_GROUP to open the radio group, so another choice of saving
// time belongs directly after its siblings.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    GeneralOptionsPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    300,
    226,
    "General",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", -1, "Program", 7, 4, 143, 92, kGeneralOptionsGroup},
        {"BUTTON", GeneralOptionsPropPage::kRunFromTray, "Run from the system tray", 11, 16, 137, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kAutoStart, "Start with the desktop session", 11, 29, 137, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kStartMinimized, "Start minimized", 11, 42, 130, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kDisableAnimation, "Disable all &animation", 11, 55, 130, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kDisableSound, "Disable all &sound", 11, 68, 130, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kDisableWatermarks, "Disable watermarks", 11, 81, 130, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kPlaySoundOnError, "Play sound on &error", 13, 100, 110, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kErrorSound, "...", 125, 98, 20, 14, kTab},
        {"BUTTON", GeneralOptionsPropPage::kBlackout, "Blackout times", 7, 118, 68, 14, kTab},
        {"BUTTON", GeneralOptionsPropPage::kMouse, "&Mouse", 79, 118, 68, 14, kTab},
        {"BUTTON", GeneralOptionsPropPage::kOpenFolders, "Open folders at startup", 7, 136, 140, 14, kTab},
        {"BUTTON", -1, "Notification balloons", 153, 4, 140, 92, kGeneralOptionsGroup},
        {"BUTTON", GeneralOptionsPropPage::kShowBalloons, "Show notification &balloons", 159, 16, 130, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kDisableAtStartup, "Disable at startup", 169, 29, 120, 10, kCheck},
        {"STATIC", GeneralOptionsPropPage::kMaxItemsLabel, "Max. consolidated feed items:", 169, 44, 100, 8, kChild},
        {"EDIT", GeneralOptionsPropPage::kMaxItems, "", 271, 42, 18, 12, kTab | uiLib::WS_BORDER},
        {"BUTTON", GeneralOptionsPropPage::kShowErrorBalloons, "Show error notification balloons", 159, 60, 130, 10,
         kCheck},
        {"BUTTON", GeneralOptionsPropPage::kConfigure, "Configure", 159, 76, 60, 14, kTab},
        {"BUTTON", -1, "Sync data", 153, 100, 140, 78, kGeneralOptionsGroup},
        {"BUTTON", GeneralOptionsPropPage::kAutoLoadSync, "Auto-load sync data at startup", 159, 112, 130, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kAutoSaveSync, "Auto-save sync data:", 159, 125, 130, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kDuringBlackouts, "During channel blackouts", 169, 138, 120, 10,
         kRadio | uiLib::WS_GROUP},
        {"BUTTON", GeneralOptionsPropPage::kOnExit, "When the program exits", 169, 150, 120, 10, kRadio},
        {"BUTTON", GeneralOptionsPropPage::kEvery, "Every:", 169, 162, 40, 10, kRadio},
        {"COMBOBOX", GeneralOptionsPropPage::kInterval, "", 211, 160, 78, 60, kTab | uiLib::CBS_DROPDOWN},
        {"STATIC", -1, "At startup:", 7, 160, 140, 8, kChild},
        {"BUTTON", GeneralOptionsPropPage::kExpiredChannels, "Check for expired channels", 13, 172, 130, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kNewReleases, "Check for new releases", 13, 185, 130, 10, kCheck},
        {"BUTTON", GeneralOptionsPropPage::kBetaReleases, "Check for new beta releases", 13, 198, 130, 10, kCheck},
    }}};

// Gives null both when the page has no such control and when the control is not a button, so
// callers can test one result for either case.
QAbstractButton* generalOptionsButtonOf(const QWidget* page, int32_t id) {
    return qobject_cast<QAbstractButton*>(getDlgItem(page, id));
}
// Reads the live control, not the page's member: members follow the boxes only when
// UpdateData(true) runs, so click handlers must ask here to see the new state. A missing button
// counts as unticked.
bool generalOptionsChecked(const QWidget* page, int32_t id) {
    QAbstractButton* b = generalOptionsButtonOf(page, id);
    return b && b->isChecked();
}
void generalOptionsEnable(const QWidget* page, int32_t id, bool on) {
    if (QWidget* w = getDlgItem(page, id)) w->setEnabled(on);
}

// The intervals the "Every:" box offers; each parses back.
const char* const kIntervals[] = {"15 minutes", "30 minutes", "1 hour", "2 hours", "4 hours", "12 hours", "1 day"};

// Uses the largest unit that divides the seconds exactly, so nothing is rounded away: 86400 gives
// "1 day", 7200 gives "2 hours", and 5400, which is not a whole number of hours, gives "90
// minutes". Zero would come out as "0 days"; the caller passes positive values only.
std::string intervalText(int32_t seconds) {
    if (seconds % 86400 == 0) return std::to_string(seconds / 86400) + (seconds == 86400 ? " day" : " days");
    if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + (seconds == 3600 ? " hour" : " hours");
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds) + " seconds";
}

// Strips blanks and tabs at both ends. For " 1 hour " the first kept index is 1 and the last is 6,
// so 6 characters are taken. Text made up of blanks alone returns early, because the length could
// not be worked out from npos.
std::string generalOptionsTrimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Keeps a reference to the options, not a copy, so they must outlive the page.
CGeneralOptionsPropPage::CGeneralOptionsPropPage(options::GlobalOptions& options)
    : CAppPropertyPage(kTemplateId), options_(options) {}

// Loads the members first, then lets the base class set up the dialog, then fills what the data
// exchange does not cover. The signals are connected last, once the controls hold their starting
// values.
bool CGeneralOptionsPropPage::OnInitDialog() {
    options::GlobalOptions::BasicOptions2& basic = options_.basic();
    const options::AppBrandingConfig* branding = options_.environment().branding;
    // Branding may be absent, which leaves release checks allowed. When they are disabled, both
    // release boxes are forced off here, greyed below and stored as off by savePage, whatever the
    // options held before.
    releaseChecksDisabled_ = branding && branding->disableNewVersionCheck;
    disableAnimation_ = basic.getDisableAllAnimation();
    disableSound_ = basic.getDisableAllSound();
    disableWatermarks_ = basic.getDisableWatermarks();
    runFromTray_ = basic.getRunAsSystemTrayApp();
    playSoundOnError_ = basic.getPlaySoundOnError();
    errorSound_ = basic.getDefaultErrorSoundFilename();
    startMinimized_ = basic.getStartMinimized();
    autoStart_ = basic.getAutoStartApp();
    disableAtStartup_ = basic.getDisableNotificationBalloonsAtStartup();
    showErrorBalloons_ = basic.getShowErrorNotificationBalloons();
    showBalloons_ = basic.getShowNotificationBalloons();
    // Held as text because the edit box is exchanged as text; validateControls turns it back into
    // a number and checks its range.
    maxItems_ = std::to_string(basic.getMaxNotificationBalloonNewFeedItems());
    newReleases_ = !releaseChecksDisabled_ && basic.getNotifyOnNewGeneralRelease();
    betaReleases_ = !releaseChecksDisabled_ && basic.getNotifyOnNewBetaRelease();
    expiredChannels_ = basic.getCheckForExpiredChannelsAtStartup();
    blackoutTimes = basic.getBlackoutTimes();
    openFolders_ = basic.getAutoOpenChannelFoldersAtStartup();
    autoLoadSync_ = options_.sync().getAutoLoadSyncDataAtStartup();
    autoSaveMode_ = options_.sync().getAutoSaveSyncDataMode();
    autoSaveInterval_ = options_.sync().getAutoSaveSyncDataInterval();
    // The stored mode covers both the tick and the radio choice: 1 is on exit, 2 during blackouts,
    // 3 at an interval. Any other value shows as unticked and is stored as 0 on the next save.
    autoSaveSync_ = autoSaveMode_ >= 1 && autoSaveMode_ <= 3;
    options::GlobalOptions::MouseOptions& mouse = options_.mouse();
    oneClick = mouse.getOneClickMode();
    // The order of the four handlers is fixed: tabs, My Channels, item panes, downloaded files.
    // savePage and the mouse panel index them the same way, so a change of order must be made in
    // all three places.
    handlers[0] = mouse.getMdiTabsMiddleMouseButtonHandler();
    handlers[1] = mouse.getMyChannelsMiddleMouseButtonHandler();
    handlers[2] = mouse.getItemPaneMiddleMouseButtonHandler();
    handlers[3] = mouse.getDownloadedFilesMiddleMouseButtonHandler();
    balloons.position = basic.getNotificationBalloonPosition();
    balloons.primaryMonitor = basic.getShowNotificationBalloonsOnPrimaryMonitor();
    balloons.displayTime = basic.getNotificationBalloonDisplayTime();
    balloons.captionBar = basic.getShowNotificationBalloonCaptionBar();
    balloons.transparency = basic.getNotificationBalloonTransparency();
    balloons.animationType = basic.getNotificationBalloonAnimationType();
    balloons.animationSpeed = basic.getNotificationBalloonAnimationSpeed();

    // The members must be complete before this call, since nothing later in this method pushes
    // them into the check boxes.
    if (!CAppPropertyPage::OnInitDialog()) return false;
    // Two characters are enough for the largest count that validateControls accepts, 50.
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kMaxItems))) edit->setMaxLength(2);
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kInterval))) {
        for (const char* text : kIntervals) combo->addItem(QString::fromLatin1(text));
        // Qt selects the first item when a combo box receives its first entries. Clearing the
        // selection keeps "15 minutes" from appearing as if it had been chosen.
        combo->setCurrentIndex(-1);
        // The interval is set as edit text, so a stored value outside the offered list still
        // shows: 5400 appears as "90 minutes".
        if (autoSaveMode_ == 3 && autoSaveInterval_ > 0)
            combo->setEditText(QString::fromStdString(intervalText(autoSaveInterval_)));
    }
    if (QAbstractButton* radio = generalOptionsButtonOf(this, autoSaveMode_ == 1   ? kOnExit
                                                              : autoSaveMode_ == 2 ? kDuringBlackouts
                                                              : autoSaveMode_ == 3 ? kEvery
                                                                                   : 0))
        radio->setChecked(true);
    if (releaseChecksDisabled_) {
        generalOptionsEnable(this, kNewReleases, false);
        generalOptionsEnable(this, kBetaReleases, false);
    }
    if (QWidget* sound = GetDlgItem(kErrorSound))
        sound->setToolTip(plainToolTip(QString::fromStdString(errorSound_.str())));
    connectControls();
    // Needed once by hand: the handlers listen to clicked, which Qt does not emit for setChecked,
    // so the initial states have enabled or greyed nothing yet.
    updateNotificationControls();
    return true;
}

// Every handler hangs on clicked, so only the user's actions trigger it and changes made by code
// do not. Code that alters a box on which others depend must call updateNotificationControls
// itself.
void CGeneralOptionsPropPage::connectControls() {
    for (int32_t id :
         {kPlaySoundOnError, kDisableSound, kShowBalloons, kShowErrorBalloons, kDuringBlackouts, kOnExit, kEvery})
        if (QAbstractButton* b = generalOptionsButtonOf(this, id))
            QObject::connect(b, &QAbstractButton::clicked, this, [this] { updateNotificationControls(); });
    if (QAbstractButton* autoSave = generalOptionsButtonOf(this, kAutoSaveSync))
        QObject::connect(autoSave, &QAbstractButton::clicked, this, [this] {
            // Saving on needs a time: during blackouts unless one is chosen.
            if (generalOptionsChecked(this, kAutoSaveSync) && !generalOptionsChecked(this, kDuringBlackouts) &&
                !generalOptionsChecked(this, kOnExit) && !generalOptionsChecked(this, kEvery))
                generalOptionsButtonOf(this, kDuringBlackouts)->setChecked(true);
            // Comes after the default radio button is set, because setChecked raises no click and
            // the interval box depends on both the tick and the radio choice.
            updateNotificationControls();
        });
    // The id is captured by value, since the loop variable is gone by the time a button is
    // clicked.
    for (int32_t id : {kBlackout, kMouse, kConfigure, kOpenFolders})
        if (QAbstractButton* b = generalOptionsButtonOf(this, id))
            QObject::connect(b, &QAbstractButton::clicked, this, [this, id] { onMenuButtonClicked(id); });
    if (QAbstractButton* sound = generalOptionsButtonOf(this, kErrorSound))
        QObject::connect(sound, &QAbstractButton::clicked, this, [this] { chooseErrorSound(); });
}

// Browses on a copy of the path, so cancelling leaves errorSound_ as it was. The page has no text
// field for the file, so the button's tooltip is renewed to show the new choice. The options get
// the path in savePage.
void CGeneralOptionsPropPage::chooseErrorSound() {
    win32tools::FileFilterString filter;
    filter.add(uiLib::internal::istring(20725), "*.wav;*.mp3");
    filter.addAllFiles();
    OpenFileBrowserDlg browser(uiLib::internal::istring(20194), this, filter.str(), ".wav", &rememberedSoundFolder());
    tools::FilePath chosen = errorSound_;
    if (!browser.browse(chosen)) return;
    errorSound_ = chosen;
    if (QWidget* sound = GetDlgItem(kErrorSound))
        sound->setToolTip(plainToolTip(QString::fromStdString(errorSound_.str())));
}

// Runs in both directions, from members to controls and back, as dx dictates. A new check box
// needs a line here as well as its load in OnInitDialog and its store in savePage; without this
// line its member would keep the loaded value.
void CGeneralOptionsPropPage::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kDisableAnimation, disableAnimation_);
    DDX_Check(dx, kDisableSound, disableSound_);
    DDX_Check(dx, kDisableWatermarks, disableWatermarks_);
    DDX_Check(dx, kRunFromTray, runFromTray_);
    DDX_Check(dx, kPlaySoundOnError, playSoundOnError_);
    DDX_Check(dx, kStartMinimized, startMinimized_);
    DDX_Check(dx, kAutoStart, autoStart_);
    DDX_Check(dx, kDisableAtStartup, disableAtStartup_);
    DDX_Check(dx, kShowErrorBalloons, showErrorBalloons_);
    DDX_Check(dx, kShowBalloons, showBalloons_);
    DDX_Text(dx, kMaxItems, maxItems_);
    DDX_Check(dx, kAutoLoadSync, autoLoadSync_);
    DDX_Check(dx, kAutoSaveSync, autoSaveSync_);
    DDX_Check(dx, kBetaReleases, betaReleases_);
    DDX_Check(dx, kNewReleases, newReleases_);
    DDX_Check(dx, kExpiredChannels, expiredChannels_);
}

// Works out every dependent state afresh from the live controls, so it can be called after any
// change and in any order. It only enables or greys: ticks and text in greyed controls are kept.
void CGeneralOptionsPropPage::updateNotificationControls() {
    const bool balloons = generalOptionsChecked(this, kShowBalloons);
    generalOptionsEnable(this, kMaxItemsLabel, balloons);
    generalOptionsEnable(this, kMaxItems, balloons);
    generalOptionsEnable(this, kDisableAtStartup, balloons);
    // The balloon panel serves both kinds of balloon, so either tick is enough to open it.
    generalOptionsEnable(this, kConfigure, balloons || generalOptionsChecked(this, kShowErrorBalloons));
    generalOptionsEnable(this, kErrorSound, generalOptionsChecked(this, kPlaySoundOnError));
    const bool autoSave = generalOptionsChecked(this, kAutoSaveSync);
    for (int32_t id : {kDuringBlackouts, kOnExit, kEvery}) generalOptionsEnable(this, id, autoSave);
    // The interval needs both conditions: with auto-save unticked, "Every:" may still be selected
    // but is greyed itself.
    generalOptionsEnable(this, kInterval, autoSave && generalOptionsChecked(this, kEvery));
}

// Refreshes the members from the controls, then checks the two typed values. Either output may be
// null when only the verdict matters. The interval is written before the count is checked, so
// outputs are to be used only when the result is true.
bool CGeneralOptionsPropPage::validateControls(int32_t* interval, int32_t* maximum) {
    if (!UpdateData(true)) return false;
    // The interval matters only when it will be used; otherwise unreadable text in the box does
    // not block the page, and the output stays untouched.
    if (generalOptionsChecked(this, kAutoSaveSync) && generalOptionsChecked(this, kEvery)) {
        auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kInterval));
        const std::string text = generalOptionsTrimmed(combo ? combo->currentText().toStdString() : std::string());
        int32_t seconds = 0;
        // Text that parses but gives zero or less is refused too, so an interval passed on to
        // savePage is at least one second.
        if (!tools::parseTimeInterval(text, &seconds) || seconds <= 0) {
            uiLib::appMessageBox(uiLib::internal::istring(20654), uiLib::MB_OK);
            if (combo) combo->setFocus();
            return false;
        }
        if (interval) *interval = seconds;
    }
    int32_t value = 0;
    bool given = false;
    // Accepts 1 to 50. This check does not depend on the balloons tick, so the count must be valid
    // even while its box is greyed.
    if (!getDlgItemNumber(this, std::string(), kMaxItems, uiLib::internal::istring(20664), true, 1, 50, value, given))
        return false;
    if (maximum) *maximum = value;
    return true;
}

// All refusals come before the first setter. From there on the method only stores and returns
// true, so any new check belongs above that point.
bool CGeneralOptionsPropPage::savePage() {
    int32_t interval = -1, maximum = 5;
    if (!validateControls(&interval, &maximum)) return false;
    // An error sound can't be heard while all sound is off, so the user is asked. Yes turns sound
    // back on, Cancel stops the save, and any other answer stores both settings as they stand.
    if (disableSound_ && playSoundOnError_) {
        CHintDlg hint("GlobalSoundIsDisabled2", this);
        const int answer = hint.DoModal();
        if (answer == uiLib::IDCANCEL) return false;
        if (answer == uiLib::IDYES) {
            disableSound_ = 0;
            // Shows the cleared box on the page. This writes all exchanged members back, which
            // loses no edits because validateControls has just read them from the controls.
            UpdateData(false);
        }
    }
    options::GlobalOptions::BasicOptions2& basic = options_.basic();
    basic.setRunAsSystemTrayApp(runFromTray_ != 0);
    basic.setShowNotificationBalloons(showBalloons_ != 0);
    basic.setMaxNotificationBalloonNewFeedItems(maximum);
    basic.setShowErrorNotificationBalloons(showErrorBalloons_ != 0);
    basic.setDisableNotificationBalloonsAtStartup(disableAtStartup_ != 0);
    basic.setPlaySoundOnError(playSoundOnError_ != 0);
    // With the error sound off, an empty path is stored, so the chosen file is not kept for a
    // later session.
    basic.setDefaultErrorSoundFilename(playSoundOnError_ ? errorSound_ : tools::Path());
    basic.setAutoStartApp(autoStart_ != 0);
    basic.setStartMinimized(startMinimized_ != 0);
    basic.setNotifyOnNewGeneralRelease(!releaseChecksDisabled_ && newReleases_ != 0);
    basic.setNotifyOnNewBetaRelease(!releaseChecksDisabled_ && betaReleases_ != 0);
    basic.setCheckForExpiredChannelsAtStartup(expiredChannels_ != 0);
    options_.sync().setAutoLoadSyncDataAtStartup(autoLoadSync_ != 0);
    // Rebuilds the mode from the tick and the radio buttons, the reverse of the split in
    // OnInitDialog. Auto-save unticked, or ticked with no time selected, gives 0.
    int32_t mode = 0;
    if (autoSaveSync_) {
        if (generalOptionsChecked(this, kDuringBlackouts))
            mode = 2;
        else if (generalOptionsChecked(this, kOnExit))
            mode = 1;
        else if (generalOptionsChecked(this, kEvery))
            mode = 3;
    }
    options_.sync().setAutoSaveSyncDataMode(mode);
    // Mode 3 implies the same two ticks under which validateControls filled in the interval, so
    // the starting value of -1 is never stored. In other modes the previously stored interval
    // stays.
    if (mode == 3) options_.sync().setAutoSaveSyncDataInterval(interval);
    basic.setDisableAllAnimation(disableAnimation_ != 0);
    basic.setDisableAllSound(disableSound_ != 0);
    basic.setDisableWatermarks(disableWatermarks_ != 0);
    basic.setBlackoutTimes(blackoutTimes);
    basic.setAutoOpenChannelFoldersAtStartup(openFolders_);
    options::GlobalOptions::MouseOptions& mouse = options_.mouse();
    mouse.setOneClickMode(oneClick);
    mouse.setMdiTabsMiddleMouseButtonHandler(handlers[0]);
    mouse.setMyChannelsMiddleMouseButtonHandler(handlers[1]);
    mouse.setItemPaneMiddleMouseButtonHandler(handlers[2]);
    mouse.setDownloadedFilesMiddleMouseButtonHandler(handlers[3]);
    basic.setNotificationBalloonPosition(balloons.position);
    basic.setShowNotificationBalloonsOnPrimaryMonitor(balloons.primaryMonitor);
    basic.setNotificationBalloonDisplayTime(balloons.displayTime);
    basic.setShowNotificationBalloonCaptionBar(balloons.captionBar);
    basic.setNotificationBalloonTransparency(balloons.transparency);
    basic.setNotificationBalloonAnimationType(balloons.animationType);
    basic.setNotificationBalloonAnimationSpeed(balloons.animationSpeed);
    return true;
}

// Opens the panel that belongs to the button, below it. Results are taken over only on IDOK and go
// into members, so they reach the options with the next successful savePage and not before.
void CGeneralOptionsPropPage::onMenuButtonClicked(int32_t id) {
    QWidget* owner = GetDlgItem(id);
    if (id == kBlackout) {
        CTimeIntervalsMiniDlg dialog(uiLib::internal::istring(20192), blackoutTimes, this, 0x2F050);
        dialog.colour = QColor(230, 20, 20);
        if (dialog.popupBelow(owner, 1) == uiLib::IDOK) dialog.getTimeIntervals(blackoutTimes);
    } else if (id == kMouse) {
        CMouseOptionsMiniDlg dialog(oneClick, handlers[0], handlers[1], handlers[2], handlers[3], this);
        if (dialog.popupBelow(owner, 0) == uiLib::IDOK) {
            oneClick = dialog.oneClick != 0;
            for (size_t i = 0; i < 4; ++i) handlers[i] = dialog.handlers[i];
        }
    } else if (id == kOpenFolders) {
        // The folder tree of the channel pages, ticked with the folders
        // whose channels open at start-up.
        CChannelFoldersMiniDlg dialog(openFolders_, this, &foldersSize_);
        if (dialog.popupBelow(owner, 1) == uiLib::IDOK) openFolders_ = dialog.folderIds();
    } else if (id == kConfigure) {
        CNotificationBalloonOptionsMiniDlg dialog(balloons, this);
        if (dialog.popupBelow(owner, 4) == uiLib::IDOK) balloons = dialog.values();
    }
}
