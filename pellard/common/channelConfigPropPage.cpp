/*
 * Loads a channel's settings and desktop settings into members, shows them in a dialog page built
 * from a registered template, and writes the members back when the page is saved. OnInitDialog
 * fills the copies before the controls, DoDataExchange moves check boxes and interval text both
 * ways, and onMenuButtonClicked changes the remaining copies through small pop-up dialogs.
 * savePage validates and asks its questions first, then stores the copies under the settings' own
 * locks. The same page serves a channel sheet, the new channel wizard and the options sheet, and
 * it rearranges its update group when the channel is in error mode.
 */
#include "pellard/common/channelConfigPropPage.h"

#include "archive/feed.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/common/channelFoldersMiniDlg.h"
#include "pellard/common/channelImageCache.h"
#include "pellard/common/channelPageWizard.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/common/showChannelInMiniDlgs.h"
#include "pellard/dialogs/appPropertySheet.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/widgets/appMenuButton.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/fileBrowserDlg.h"
#include "shared/channelDesktopSettings.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/dateTime.h"
#include "tools/words.h"
#include "uiLib/debugSettings.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <stdexcept>

namespace {

using ChannelConfigPropPage = CChannelConfigPropPage;
// The style sets build on one another: kTab adds the tab stop to a visible child, and kCheck adds
// a box that toggles itself on a click.
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kChannelConfigGroup = kChild | uiLib::BS_GROUPBOX;

// Registered while the program's static objects are constructed, so the page can name its template
// by id alone. Positions and sizes are dialog units: the groups run from 7 to 303 in a width of
// 310, leaving 7 on both sides. The combo box's height of 100 includes its dropped list.
// kPresentation lacks WS_VISIBLE because it merely marks the place where createPresentationPanel
// puts the real panel.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    ChannelConfigPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    310,
    326,
    "Channel",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", ChannelConfigPropPage::kImage, "", 7, 7, 40, 36, kTab | uiLib::BS_OWNERDRAW},
        {"STATIC", ChannelConfigPropPage::kName, "", 54, 12, 249, 26, kChild},
        {"BUTTON", ChannelConfigPropPage::kUpdatesGroup, "Automatic updates", 7, 48, 296, 108, kChannelConfigGroup},
        {"BUTTON", ChannelConfigPropPage::kAutoUpdate, "&Automatically update this channel", 13, 60, 200, 10, kCheck},
        {"STATIC", ChannelConfigPropPage::kEveryLabel, "Every:", 13, 77, 26, 8, kChild},
        {"COMBOBOX", ChannelConfigPropPage::kInterval, "", 42, 75, 90, 100, kTab | uiLib::CBS_DROPDOWN},
        {"STATIC", ChannelConfigPropPage::kNewItemLabel, "When a new item arrives...", 13, 94, 200, 8, kChild},
        {"BUTTON", ChannelConfigPropPage::kAnimate, "Animate the system tra&y icon", 19, 106, 200, 10, kCheck},
        {"BUTTON", ChannelConfigPropPage::kPlaySound, "Play a &sound", 19, 118, 80, 10, kCheck},
        {"BUTTON", ChannelConfigPropPage::kSoundFile, "...", 101, 117, 16, 12, kTab},
        {"BUTTON", ChannelConfigPropPage::kBalloon, "Show a notification &balloon", 19, 130, 200, 10, kCheck},
        {"BUTTON", ChannelConfigPropPage::kConsolidate, "Consolidate multiple new items into a single balloon", 29, 142,
         250, 10, kCheck},
        {"BUTTON", ChannelConfigPropPage::kFolders, "Channel &folders", 7, 162, 90, 14, kTab},
        {"BUTTON", ChannelConfigPropPage::kAutoDownload, "Auto-download enclosures", 110, 164, 110, 10, kCheck},
        {"BUTTON", ChannelConfigPropPage::kAutoDownloadOptions, "...", 222, 163, 16, 12, kTab},
        {"BUTTON", ChannelConfigPropPage::kMarkReadOnClose, "Mark all items as read on close", 7, 182, 150, 10, kCheck},
        {"BUTTON", ChannelConfigPropPage::kSidebar, "Show in the sidebar", 7, 196, 90, 10, kCheck},
        {"BUTTON", ChannelConfigPropPage::kSidebarOptions, "...", 99, 195, 16, 12, kTab},
        {"BUTTON", ChannelConfigPropPage::kTrayMenu, "Show in the system tray menu", 130, 196, 130, 10, kCheck},
        {"BUTTON", ChannelConfigPropPage::kTrayMenuOptions, "...", 262, 195, 16, 12, kTab},
        {"BUTTON", ChannelConfigPropPage::kPresentationGroup, "Content &presentation", 7, 210, 296, 112,
         kChannelConfigGroup},
        {"STATIC", ChannelConfigPropPage::kPresentation, "", 13, 220, 284, 98, uiLib::WS_CHILD},
    }}};

// Stands in for the presentation panel on the options sheet. Its width of 284 is that of the
// kPresentation place it is put into.
const uiLib::RegisterDialog kNoticeTemplate{uiLib::DialogTemplate{
    ChannelConfigPropPage::kNoticeTemplateId,
    0,
    284,
    60,
    "",
    8,
    "",
    {
        {"STATIC", ChannelConfigPropPage::kNoticeIcon, "", 6, 8, 16, 16, kChild},
        {"STATIC", ChannelConfigPropPage::kNoticeText,
         "This page lets you configure the default settings for new channels.\n\nIf you want to change the default "
         "content presentation for all channels, you can do it in the Display tab of this dialog.",
         30, 8, 248, 48, kChild},
    }}};

// The update interval list of 205, by text id.
constexpr int32_t kIntervalTexts[] = {25410, 25411, 25412, 25413, 25414, 25415, 25416, 25417};

// One flag shared by all instances of the page, so the interval hint comes up at most once in a
// run of the program.
bool& intervalHintShown() {
    static bool shown = false;
    return shown;
}

// Runs f each time the combo box's list closes.
class ListClosedFilter : public QObject {
public:
    ListClosedFilter(QObject* parent, std::function<void()> f) : QObject(parent), f_(std::move(f)) {}
    // Returning false lets the event go on to the list, so watching it doesn't change how it
    // closes.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) f_();
        return false;
    }

private:
    std::function<void()> f_;
};

}  // namespace

// The list sits in a popup window of its own, and that window gets the Hide event, not the combo
// box. The combo box owns the filter, which therefore goes away with it. A second call for the
// same combo box adds a second filter, and both callbacks then run.
void onComboListClosed(QComboBox* combo, std::function<void()> f) {
    if (!combo || !combo->view()) return;
    QWidget* popup = combo->view()->window();
    popup->installEventFilter(new ListClosedFilter(combo, std::move(f)));
}

// Declared ahead because OnInitDialog uses it before its definition at the end.
void drawChannelImageOn(QAbstractButton* button, const channels::Channel* channel, bool centreVertically);

// autoDownload_ serves as a holder of the three auto-download values and is not the dialog the
// user sees, so it needs no parent. onMenuButtonClicked makes a fresh dialog for each click and
// copies the values in and out.
CChannelConfigPropPage::CChannelConfigPropPage() : CAppPropertyPage(kTemplateId), autoDownload_(nullptr) {}

CChannelConfigPropPage::~CChannelConfigPropPage() = default;

// Takes one point off 22 for every four full bytes: 11 bytes give 22 - 2 = 20, and 40 bytes give
// 12, which the default minimum lifts to 16. The length is in bytes, so a name in a multi-byte
// encoding shrinks sooner than its letters suggest.
int CChannelConfigPropPage::displayNamePointSize(size_t nameBytes) {
    const int size = 22 - static_cast<int>(nameBytes / 4);
    return std::max(size, uiLib::getDebugInt("MinChannelConfigPropPageDisplayNamePointSize", 16));
}

// The order matters: the members are loaded first, then the base class sets up the page, then
// controls are replaced, added and connected, and at last UpdateData(false) shows the members and
// updateControlStates greys what doesn't apply. Error controls have to exist before
// updateControlStates, which writes their texts.
bool CChannelConfigPropPage::OnInitDialog() {
    // Without a channel there is nothing to load, so the controls stay as the template made them.
    // savePage has the matching test and reports success without storing.
    if (!channel_) return CAppPropertyPage::OnInitDialog();
    const std::string name = channel_->getDisplayName(0, false, -1).asText();
    const std::string description = channel_->getConfig().getDescription().asText();
    const std::string home = sheets::homePageOf(*channel_);
    const channels::ChannelSettings& settings = channel_->getSettings();
    int32_t interval = 0;
    {
        // The shared lock gives one consistent set of values while other readers may go on. The
        // block ends before controls are built, so the lock isn't held during dialog work.
        CThreadSafetyExSharedLock guard(&settings.getLock());
        autoUpdate_ = settings.isAutoUpdateEnabled();
        interval = settings.getAutoUpdateInterval();
        autoDownloadOn_ = settings.isAutoDownloadEnabled();
        folderIds = settings.getChannelFolderSet();
        autoDownload_.saveFolder = settings.getAutoDownloadSaveDir();
        autoDownload_.keepForDays = settings.getAutoDownloadKeepForInterval();
        std::string types;
        // Joins the types with single spaces for the edit box, so mp3 and ogg become "mp3 ogg".
        // savePage splits the text again and also accepts commas, semicolons, tabs and line
        // breaks.
        for (const std::string& t : const_cast<channels::ChannelSettings&>(settings).getAutoDownloadFileTypes())
            types += (types.empty() ? "" : " ") + t;
        autoDownload_.fileTypes = types;
        presentationValues_.templateFile = settings.getChannelSummaryTemplateFilename();
        presentationValues_.compact = settings.getShowCompactChannelSummary();
        presentationValues_.showFeedItemsMode = settings.getShowFeedItemsMode(false);
        presentationValues_.showFeedItemsWindow = settings.getShowFeedItemsWindow(false);
        presentationValues_.descriptionFormat = settings.getFeedItemDescriptionFormat(false);
        // A channel without a filter list gives null here, and the page keeps its empty default.
        // The copy in loadedContentFilters_ lets savePage tell an edited list from an untouched
        // one.
        if (auto filters = settings.getItemContentFilters()) presentationValues_.itemContentFilters = *filters;
        loadedContentFilters_ = presentationValues_.itemContentFilters;
    }
    // The interval is edited as text, and readControls turns it back into seconds.
    intervalText_ = tools::formatElapsedTime(interval, true);
    const shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel_);
    consolidate_ = desktop.getConsolidateMultipleItems();
    animate_ = desktop.getAnimateOnNewItem();
    balloon_ = desktop.getNotifyOnNewItem();
    playSound_ = desktop.getPlaySoundOnNewItem();
    soundFile = desktop.getNewItemSoundFile();
    trayMenu_ = desktop.getUseQuickAccessMenu();
    trayInSubMenu = desktop.getUseQuickAccessSubMenus();
    trayUnreadOnly = desktop.getShowUnreadItemsOnlyInQuickAccessMenu();
    trayMaxItems = desktop.getMaxQuickAccessMenuItems();
    sidebar_ = desktop.getShowInSideBar();
    sidebarUnreadOnly = desktop.getShowUnreadItemsOnlyInSideBar();
    sidebarMaxItems = desktop.getMaxSideBarItems();
    markRead_ = desktop.getAutoMarkAllAsViewedOnClose();
    presentationValues_.windowLayout = desktop.getChannelWindowLayout();
    presentationValues_.itemPaneColumns = desktop.getItemPaneColumns();
    presentationValues_.feedItemFilters = desktop.getFeedItemFilters();
    // Error state is taken once, when the page opens. An update that fails or succeeds while the
    // page is open changes neither the layout nor the count shown.
    inErrorMode_ = channel_->getState().isInErrorMode();
    consecutiveErrors_ = channel_->getState().getNConsecutiveUpdateErrors();

    CAppPropertyPage::OnInitDialog();
    for (int32_t id : {kAutoUpdate, kNewItemLabel, kFolders}) sheets::setBold(this, id, getBoldFont());
    // The template's plain button gives way to a menu button, so font, text and click handler have
    // to be set on the new one. That is why kFolders is missing from the loop that connects the
    // other option buttons.
    if (QWidget* plain = GetDlgItem(kFolders)) {
        auto* folders = replaceControl(plain, new CAppMenuButton(this));
        folders->setText(QStringLiteral("Channel &folders"));
        folders->setFont(*getBoldFont());
        connect(folders, &QPushButton::clicked, this, [this] { onMenuButtonClicked(kFolders); });
    }
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kInterval))) {
        for (int32_t id : kIntervalTexts) combo->addItem(QString::fromStdString(sheets::text(id)));
        combo->setEditText(QString::fromStdString(intervalText_));
        // The signal's own text is handed on, so updateControlStates judges what was just typed or
        // picked without reading the combo box back.
        connect(combo, &QComboBox::currentTextChanged, this, [this](const QString& text) {
            const std::string typed = text.toStdString();
            updateControlStates(&typed);
        });
        onComboListClosed(combo, [this] {
            if (intervalHintShown()) return;
            // Set before the hint opens, because DoModal runs its own event loop and the list
            // could close again meanwhile.
            intervalHintShown() = true;
            CHintDlg("AutoUpdateInterval", this).DoModal();
        });
    }
    if (QWidget* nameLabel = GetDlgItem(kName)) {
        nameFont_ = std::make_unique<QFont>(QStringLiteral("MS Shell Dlg"));
        nameFont_->setPointSize(displayNamePointSize(name.size()));
        nameLabel->setFont(*nameFont_);
        setWindowTextWithEllipsis(nameLabel, nameFont_.get(), name);
        nameLabel->setToolTip(plainToolTip(QString::fromStdString(description)));
    }
    if (auto* image = qobject_cast<QAbstractButton*>(GetDlgItem(kImage))) {
        drawChannelImageOn(image, channel_, true);
        if (!home.empty()) {
            image->setCursor(Qt::PointingHandCursor);
            image->setToolTip(plainToolTip(QString::fromStdString(home)));
        }
        connect(image, &QAbstractButton::clicked, this, [this] {
            // Read again at the click, so the address opened is the channel's present one, not the
            // one found when the page opened.
            const std::string url = sheets::homePageOf(*channel_);
            if (!url.empty()) sheets::openUrl(url);
        });
    }
    if (QWidget* sound = GetDlgItem(kSoundFile))
        sound->setToolTip(plainToolTip(QString::fromStdString(soundFile.str())));
    // These are the boxes whose state decides whether other controls are enabled. Animate,
    // consolidate and mark-read have no dependants and are left out.
    for (int32_t id : {kAutoUpdate, kPlaySound, kBalloon, kTrayMenu, kAutoDownload, kSidebar})
        sheets::onClicked(this, id, [this] { updateControlStates(); });
    for (int32_t id : {kSoundFile, kTrayMenuOptions, kSidebarOptions, kAutoDownloadOptions})
        sheets::onClicked(this, id, [this, id] { onMenuButtonClicked(id); });
    createPresentationPanel();
    if (inErrorMode_) buildErrorModeControls();
    UpdateData(false);
    updateControlStates();
    // A zero timer runs once control returns to the event loop, after this initialisation is done,
    // so the focus set there isn't overridden by it. With the page as context, the call is dropped
    // if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { afterInitDialog(); });
    return true;
}

// Needs presentationValues_ loaded, as the panel's controls are filled from it at the end.
void CChannelConfigPropPage::createPresentationPanel() {
    if (optionsSheetMode_) {
        // The template id has to be changed before create, which builds the panel from it.
        presentation_.templateId = kNoticeTemplateId;
        presentation_.create(this, kPresentation, true);
        if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(kNoticeIcon)))
            icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(24, 24));
        if (auto* notice = qobject_cast<QLabel*>(GetDlgItem(kNoticeText))) {
            notice->setWordWrap(true);
            QFont italic = notice->font();
            italic.setItalic(true);
            notice->setFont(italic);
        }
        // The group's title would announce presentation settings where there is just a notice, so
        // it is blanked.
        if (QWidget* group = GetDlgItem(kPresentationGroup)) setWindowText(group, std::string());
        return;
    }
    // The item fields the channel's last feed offers, for the item pane's
    // columns: the wizard's feed, else the last one stored.
    std::unique_ptr<archive::Feed> stored;
    // A raw pointer to a feed owned elsewhere, by the wizard or by stored, and it may stay null.
    // In the wizard no stored feed is looked up, even if initialFeed gives none.
    const archive::Feed* feed = wizard_ ? wizard_->initialFeed() : nullptr;
    if (!wizard_) {
        try {
            users::UserProfile* profile = feedEngine::FeedEngine::instance().getUserProfile();
            archive2::ArchiveDb* archive = profile ? archive2::getArchiveDb(profile->getArchiveDbPath()) : nullptr;
            if (archive && channel_->getLocalChannelId())
                stored = archive->loadLastFeedForParent(channel_->getLocalChannelId(), false);
        } catch (const std::exception& e) {
            // A failed load costs only the feed's item fields: feed stays null and the panel is
            // still built.
            XLOG_ALWAYS() << "Can't load the channel's last feed for its item fields: " << e.what() << std::endl;
        }
        feed = stored.get();
    }
    // Emptied first so that the list holds just what fillItemPaneFieldList puts in for this feed.
    presentationValues_.itemFieldList.clear();
    fillItemPaneFieldList(feed, presentationValues_.itemFieldList);
    presentationValues_.riverOfNews = false;
    presentation_.create(this, kPresentation, true);
    initContentPresentationSubDialog(presentation_, presentationValues_);
}

// Runs in both directions: UpdateData(false) shows the members, UpdateData(true) reads the
// controls. The sound file, folders and the sidebar, tray and auto-download options aren't here,
// because onMenuButtonClicked changes those copies directly.
void CChannelConfigPropPage::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kAutoUpdate, autoUpdate_);
    DDX_Text(dx, kInterval, intervalText_);
    DDX_Check(dx, kAnimate, animate_);
    DDX_Check(dx, kPlaySound, playSound_);
    DDX_Check(dx, kBalloon, balloon_);
    DDX_Check(dx, kConsolidate, consolidate_);
    DDX_Check(dx, kAutoDownload, autoDownloadOn_);
    DDX_Check(dx, kMarkReadOnClose, markRead_);
    DDX_Check(dx, kSidebar, sidebar_);
    DDX_Check(dx, kTrayMenu, trayMenu_);
}

void CChannelConfigPropPage::afterInitDialog() {
    if (uiLib::getDebugBool("ShowChannelInternalDetails", false) && sheet() && !sheet()->isWizard()) createFileLabel();
    sheets::focus(this, kAutoUpdate);
}

void CChannelConfigPropPage::createFileLabel() {
    CAppPropertySheet* owner = sheet();
    if (!owner || fileLabel_ || !channel_ || owner->objectName() != QLatin1String("channelPropSheet")) return;
    QWidget* help = owner->button(uiLib::kIdHelpButton);
    const uint32_t id = channel_->getLocalChannelId();
    fileLabel_ = new QLabel(QStringLiteral("LCI = ") + (id ? QString::number(id) : QStringLiteral("???")), owner);
    setControlId(fileLabel_, kFileLabel);
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(8);
    fileLabel_->setFont(font);
    fileLabel_->setAlignment(Qt::AlignCenter);
    fileLabel_->setCursor(Qt::PointingHandCursor);
    fileLabel_->setToolTip(QString::fromStdString(sheets::text(25403)));
    const int width = QFontMetrics(font).horizontalAdvance(fileLabel_->text()) + 10;
    if (help) {
        // Sits 8 pixels right of the Help button and shares its lower edge: for a height of 24 it
        // starts 6 lower and is 18 high.
        const QRect r = help->geometry();
        fileLabel_->setGeometry(r.right() + 8, r.top() + r.height() / 4, width, r.height() - r.height() / 4);
    }
    fileLabel_->show();
    // A local class can't use the variables around it, so the page is passed in. It is also the
    // filter's parent, and Qt drops a filter from the label when the filter is destroyed.
    struct ClickFilter : QObject {
        explicit ClickFilter(CChannelConfigPropPage* page) : QObject(page), page_(page) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::MouseButtonRelease) return false;
            const std::string path = page_->channel()->getChannelFilename().str();
            try {
                // Ctrl with the click shows the file in its folder, a plain click opens it. A
                // result below 32 counts as failure and is thrown, so that both ways of failing
                // end in the same message.
                if (QApplication::keyboardModifiers() & Qt::ControlModifier)
                    sheets::showInExplorer(path);
                else if (sheets::openFile(path) < 32)
                    throw std::runtime_error(path);
            } catch (const std::exception& e) {
                sheets::message(sheets::text(25402, e.what()));
            }
            return true;
        }
        CChannelConfigPropPage* page_;
    };
    fileLabel_->installEventFilter(new ClickFilter(this));
}

bool CChannelConfigPropPage::OnSetActive() {
    if (wizard_) {
        wizard_->setWizardButtons(pellard::IChannelPageWizard::kBack | pellard::IChannelPageWizard::kNext);
        // With createNow set, the page presses Next itself as soon as it becomes active, so its
        // present values are taken without the user stopping here.
        if (wizard_->createNow()) wizard_->pressNext();
    }
    return true;
}

// A failed check keeps the page active and ends the wizard's automatic run. Were createNow left
// on, the page would press Next again when next activated instead of waiting for a correction.
bool CChannelConfigPropPage::OnKillActive() {
    if (validatePage()) return true;
    if (wizard_) wizard_->setCreateNow(false);
    return false;
}

bool CChannelConfigPropPage::readControls(int32_t* interval) {
    if (!UpdateData(true)) return false;
    // With automatic updates off, the interval text isn't parsed: unreadable text is accepted and
    // *interval is left untouched. savePage relies on this and stores the interval only when
    // updates are on.
    if (!autoUpdate_) return true;
    int32_t seconds = 0;
    if (!tools::parseTimeInterval(intervalText_, &seconds)) {
        sheets::message(25404);
        sheets::focus(this, kInterval);
        return false;
    }
    if (interval) *interval = seconds;
    return true;
}

// Looks at the controls rather than the members, which lag behind until the next UpdateData(true).
// Without an argument, the interval text is read from the combo box.
void CChannelConfigPropPage::updateControlStates(const std::string* intervalText) {
    const bool autoUpdate = sheets::isChecked(this, kAutoUpdate);
    sheets::enable(this, kTrayMenuOptions, sheets::isChecked(this, kTrayMenu));
    sheets::enable(this, kSidebarOptions, sheets::isChecked(this, kSidebar));
    sheets::enable(this, kAutoDownloadOptions, sheets::isChecked(this, kAutoDownload));
    // Zero ends the list. The automatic update box has to stay enabled, or it couldn't be ticked
    // again once cleared, and the error text stays readable too.
    const int32_t excluded[] = {kAutoUpdate, kErrorText, 0};
    enableControlsInGroup(this, kUpdatesGroup, false, autoUpdate, excluded);
    // Must follow the group call, which enables the whole group when updates are on. These two
    // then depend on their own boxes as well. With updates off the group call has already disabled
    // them.
    if (autoUpdate) {
        sheets::enable(this, kSoundFile, sheets::isChecked(this, kPlaySound));
        sheets::enable(this, kConsolidate, sheets::isChecked(this, kBalloon));
    }
    if (!inErrorMode_) return;
    if (QWidget* errors = GetDlgItem(kErrorText))
        setWindowText(errors, sheets::text(25405, std::to_string(consecutiveErrors_)));
    std::string typed;
    if (intervalText)
        typed = *intervalText;
    else if (QWidget* combo = GetDlgItem(kInterval))
        typed = getWindowText(combo, true);
    int32_t seconds = 0;
    const bool parsed = tools::parseTimeInterval(typed, &seconds);
    std::string second;
    // The second text appears when the interval is shorter than the error mode one or can't be
    // read: 3600 seconds shows it, 21600 doesn't. Otherwise it is set to an empty string, which
    // clears an earlier one.
    if (autoUpdate && (!parsed || seconds < kErrorModeInterval))
        second = sheets::text(25406, tools::formatElapsedTime(kErrorModeInterval, true));
    if (QWidget* w = GetDlgItem(kErrorIntervalText)) setWindowText(w, second);
}

// Uses the room of the announcement boxes for a warning. Those controls are hidden, not destroyed,
// so DoDataExchange still finds them and savePage stores the values they were loaded with.
void CChannelConfigPropPage::buildErrorModeControls() {
    QWidget* group = GetDlgItem(kUpdatesGroup);
    QWidget* check = GetDlgItem(kAutoUpdate);
    if (!group || !check) return;
    // Ended by a zero, like the list in updateControlStates. These three stay visible because the
    // interval can still be changed in error mode.
    const int32_t kept[] = {kAutoUpdate, kEveryLabel, kInterval, 0};
    forEachControlInGroup(
        this, kUpdatesGroup, false, [](QWidget* w, intptr_t) { w->hide(); }, 0, kept);
    const QRect g = group->geometry(), c = check->geometry();
    const int indent = c.left() - g.left();
    const int unit = QFontMetrics(font()).height();
    const int top = c.top() + c.height() + unit;
    QFont textFont(QStringLiteral("MS Shell Dlg"));
    textFont.setPointSize(9);
    const QColor colour(QRgb(options::GlobalOptions::instance().display().getControlCenterErrorModeChannelFgdCol()));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
    icon->setGeometry(c.left(), top, 24, 24);
    icon->show();
    auto makeText = [&](int32_t id, int left, int right, int y, int height) {
        // The channel's last error holds what a server answered.
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        setControlId(label, id);
        label->setFont(textFont);
        label->setWordWrap(true);
        QPalette palette = label->palette();
        // The option keeps red in its lowest byte, while QRgb expects blue there, so the two are
        // exchanged: 0x0000FF is read as blue 255 and comes out as red 255.
        palette.setColor(QPalette::WindowText, QColor(colour.blue(), colour.green(), colour.red()));
        label->setPalette(palette);
        label->setGeometry(left, y, right - left, height);
        label->show();
    };
    makeText(kErrorText, c.left() + 4 + 24, g.right() - indent, top, 2 * unit);
    // Starts a quarter line below the two-line first text and fills the group down to half the
    // check box's distance from the group's top: with the box 12 pixels down, 6 stay free at the
    // bottom.
    makeText(kErrorIntervalText, c.left(), g.right() - indent / 2, top + 2 * unit + unit / 4,
             g.bottom() - (c.top() - g.top()) / 2 - (top + 2 * unit + unit / 4));
}

// Changes go into the page's copies and reach the channel only in savePage. Leaving a pop-up other
// than by OK keeps the copies as they were.
void CChannelConfigPropPage::onMenuButtonClicked(int32_t id) {
    QWidget* owner = GetDlgItem(id);
    switch (id) {
        case kSoundFile: {
            OpenFileBrowserDlg browser(sheets::text(25407), this,
                                       sheets::text(25408) + " (*.wav *.mp3);;" + sheets::text(25409) + " (*)", ".wav",
                                       &rememberedSoundFolder());
            // The browser works on a second variable, so a cancelled choice can't disturb
            // soundFile.
            tools::FilePath chosen = soundFile;
            if (browser.browse(chosen)) {
                soundFile = chosen;
                if (owner) owner->setToolTip(plainToolTip(QString::fromStdString(soundFile.str())));
            }
            return;
        }
        case kTrayMenuOptions: {
            CShowChannelInSystemTrayMiniDlg dialog(this, trayInSubMenu, trayUnreadOnly, trayMaxItems);
            if (dialog.popupBelow(owner, 4) != uiLib::IDOK) return;
            trayInSubMenu = dialog.inSubMenu;
            trayUnreadOnly = dialog.unreadOnly;
            trayMaxItems = dialog.maxItems;
            return;
        }
        case kSidebarOptions: {
            CShowChannelInSidebarMiniDlg dialog(this, sidebarUnreadOnly, sidebarMaxItems);
            if (dialog.popupBelow(owner, 4) != uiLib::IDOK) return;
            sidebarUnreadOnly = dialog.unreadOnly;
            sidebarMaxItems = dialog.maxItems;
            return;
        }
        case kAutoDownloadOptions: {
            CChannelAutoDownloadMiniDlg dialog(this);
            dialog.saveFolder = autoDownload_.saveFolder;
            dialog.fileTypes = autoDownload_.fileTypes;
            dialog.keepForDays = autoDownload_.keepForDays;
            if (dialog.popupBelow(owner, 4) != uiLib::IDOK) return;
            autoDownload_.saveFolder = dialog.saveFolder;
            autoDownload_.fileTypes = dialog.fileTypes;
            autoDownload_.keepForDays = dialog.keepForDays;
            // Set on OK even if the values are the same. savePage writes folder, types and keep
            // time only when this is set, so otherwise the channel's own values stay untouched.
            autoDownloadChanged_ = true;
            return;
        }
        case kFolders: {
            // The size is kept in the page, so it outlives the dialog and is there for the next
            // opening.
            CChannelFoldersMiniDlg dialog(folderIds, this, &foldersSize_);
            if (dialog.popupBelow(owner, 0) == uiLib::IDOK) folderIds = dialog.folderIds();
            return;
        }
        default:
            QApplication::beep();
    }
}

// True means carry on saving. The question comes only when the box goes from off to on while the
// feature is switched off globally: with the stored value already on, there is no question.
// channelValue must therefore be the stored value, read before savePage overwrites it.
bool CChannelConfigPropPage::askGlobalHint(const char* hint, bool channelValue, int32_t box, bool globallyOff) {
    if (channelValue || !sheets::isChecked(this, box) || !globallyOff) return true;
    const int answer = CHintDlg(hint, this).DoModal();
    if (answer == uiLib::IDCANCEL) return false;
    options::GlobalOptions& options = options_ ? *options_ : options::GlobalOptions::instance();
    // Yes also switches the feature on globally. An answer that is neither Yes nor Cancel saves
    // the channel's choice and leaves the global option as it is.
    if (answer == uiLib::IDYES) {
        if (box == kPlaySound) options.basic().setDisableAllSound(false);
        if (box == kAnimate) options.basic().setDisableAllAnimation(false);
        if (box == kBalloon) options.basic().setShowNotificationBalloons(true);
    }
    return true;
}

// The steps that can refuse come before the first setter on the channel, so a false return leaves
// the channel's settings and desktop settings unchanged.
bool CChannelConfigPropPage::savePage() {
    if (!channel_) return true;
    int32_t interval = 0;
    if (!readControls(&interval)) return false;
    // On the options sheet the presentation goes back as it came.
    if (!optionsSheetMode_ && presentation_.host() &&
        !readContentPresentationSubDialog(presentation_, presentationValues_))
        return false;
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel_);
    options::GlobalOptions& options = options_ ? *options_ : options::GlobalOptions::instance();
    // The chain stops at the first cancel, so the later questions aren't asked.
    if (!askGlobalHint("GlobalSoundIsDisabled", desktop.getPlaySoundOnNewItem(), kPlaySound,
                       options.basic().getDisableAllSound()) ||
        !askGlobalHint("GlobalAnimationIsDisabled", desktop.getAnimateOnNewItem(), kAnimate,
                       options.basic().getDisableAllAnimation()) ||
        !askGlobalHint("GlobalBalloonsAreDisabled", desktop.getNotifyOnNewItem(), kBalloon,
                       !options.basic().getShowNotificationBalloons()))
        return false;
    channels::ChannelSettings& settings = channel_->getSettings();
    {
        // Exclusive, so readers see either the old values or the new ones. The block ends before
        // the desktop settings' lock is taken, so this method doesn't hold both at once.
        CThreadSafetyExLock guard(&settings.getLock());
        settings.setAutoUpdateEnabled(autoUpdate_ != 0);
        // With updates off, interval is still 0 here, and the channel keeps its earlier interval
        // for when they are switched on again.
        if (autoUpdate_) settings.setAutoUpdateInterval(interval);
        settings.setAutoDownloadEnabled(autoDownloadOn_ != 0);
        settings.setChannelFolders(folderIds);
        settings.setChannelSummaryTemplateFilename(presentationValues_.templateFile, presentationValues_.compact);
        settings.setShowFeedItemsMode(presentationValues_.showFeedItemsMode);
        settings.setShowFeedItemsWindow(presentationValues_.showFeedItemsWindow);
        settings.setFeedItemDescriptionFormat(presentationValues_.descriptionFormat);
        // Left alone unless edited: a channel without a list keeps none.
        if (!(presentationValues_.itemContentFilters == loadedContentFilters_))
            settings.setItemContentFilters(
                std::make_shared<const rss::ItemContentFilters>(presentationValues_.itemContentFilters));
        if (autoDownloadChanged_) {
            settings.setAutoDownloadSaveDir(autoDownload_.saveFolder);
            settings.setAutoDownloadKeepForInterval(autoDownload_.keepForDays);
            std::vector<std::string> types;
            // Undoes the joining in OnInitDialog: "mp3;ogg" and "mp3 ogg" both give mp3 and ogg.
            tools::splitWords(types, autoDownload_.fileTypes, " ,;\t\r\n");
            settings.setAutoDownloadFileTypes(types);
        }
    }
    CThreadSafetyExLock guard(&desktop.getLock());
    desktop.setConsolidateMultipleItems(consolidate_ != 0);
    desktop.setAnimateOnNewItem(animate_ != 0);
    desktop.setNotifyOnNewItem(balloon_ != 0);
    desktop.setPlaySoundOnNewItem(playSound_ != 0);
    // With the sound box off an empty path is stored, while the page's own soundFile keeps the
    // chosen file.
    desktop.setNewItemSoundFile(playSound_ ? soundFile : tools::FilePath());
    desktop.setUseQuickAccessMenu(trayMenu_ != 0);
    desktop.setUseQuickAccessSubMenus(trayInSubMenu);
    desktop.setShowUnreadItemsOnlyInQuickAccessMenu(trayUnreadOnly);
    desktop.setMaxQuickAccessMenuItems(trayMaxItems);
    desktop.setShowInSideBar(sidebar_ != 0);
    desktop.setShowUnreadItemsOnlyInSideBar(sidebarUnreadOnly);
    desktop.setMaxSideBarItems(sidebarMaxItems);
    desktop.setAutoMarkAllAsViewedOnClose(markRead_ != 0);
    desktop.setChannelWindowLayout(presentationValues_.windowLayout);
    desktop.setItemPaneColumns(presentationValues_.itemPaneColumns);
    desktop.setFeedItemFilters(presentationValues_.feedItemFilters);
    return true;
}

// The channel's image scaled into the button's face, kept in proportion,
// centred across (and down when asked).
void drawChannelImageOn(QAbstractButton* button, const channels::Channel* channel, bool centreVertically) {
    if (!button || !channel) return;
    const QImage& image = getChannelImage(channel);
    // Two pixels on each side stay free between image and button edge. A button no larger than
    // that margin leaves an empty area, and the function returns without setting an icon.
    const QSize area = button->size() - QSize(4, 4);
    if (image.isNull() || area.isEmpty()) return;
    const double ratio = static_cast<double>(image.width()) / std::max(1, image.height());
    int w = 0, h = 0;
    // The longer side takes the full length of its direction. In an area of 96 by 66, an image of
    // 200 by 100 becomes 96 by 48, and one of 100 by 200 becomes 33 by 66.
    if (ratio > 1) {
        w = area.width();
        h = static_cast<int>(w / ratio);
    } else {
        h = area.height();
        w = static_cast<int>(h * ratio);
    }
    // Needed when the shape of the area is more extreme than the image's. An image of 110 by 100
    // in an area of 60 by 40 starts as 60 by 54 and loses 14 pixels on both sides, ending as 46 by
    // 40.
    while (w > area.width() || h > area.height()) {
        --w;
        --h;
    }
    (void)centreVertically;
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setFlat(true);
    // A very thin image can round to a width or height of 0, which would give an empty picture, so
    // 1 is the least. The icon size has to match, or the button would use its style's default
    // size.
    button->setIcon(QIcon(QPixmap::fromImage(image.scaled(std::max(1, w), std::max(1, h)))));
    button->setIconSize(QSize(std::max(1, w), std::max(1, h)));
}
