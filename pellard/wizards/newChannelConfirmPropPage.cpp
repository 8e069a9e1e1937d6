/*
 * Shows a summary of the channel being created, commits it on Finish, and edits two defaults for
 * later channels in a separate dialog. The summary prefers what is typed in the other pages'
 * controls, because the channel receives those values only when commitNewChannel() applies the
 * pages. The commit runs in a fixed order: apply the pages, save the channel, add it to the
 * manager, release it from the wizard, request the first update and announce it. The wizard keeps
 * the channel and the fetched feed until the manager has accepted the channel.
 */
#include "pellard/wizards/newChannelConfirmPropPage.h"

#include "archive/feed.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "channels/pluginChannel.h"
#include "channels/searchChannel.h"
#include "config/iniFileStore.h"
#include "feedEngine/feedEngine.h"
#include "options/globalOptions.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/imageList.h"
#include "pellard/widgets/programPictures.h"
#include "pellard/wizards/newChannelWizard.h"
#include "shared/channelDesktopSettings.h"
#include "tools/dateTime.h"
#include "uiLib/debugSettings.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

using uiLib::internal::istring;

namespace {

using NewChannelConfirmPropPage = CNewChannelConfirmPropPage;
using NewChannelDefaultsMiniDlg = CNewChannelDefaultsMiniDlg;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kFirstUpdateFlags = 0x2E;

const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    NewChannelConfirmPropPage::kTemplateId,
    uiLib::DS_SETFONT,
    310,
    176,
    "Confirm",
    8,
    "MS Shell Dlg",
    {
        {"STATIC", -1, "", 7, 7, 20, 20, kChild | uiLib::SS_ICON},
        {"STATIC", NewChannelConfirmPropPage::kIdTitle, "Your new channel subscription is ready to be created.", 36, 9,
         268, 10, kChild},
        {"STATIC", -2, "", 36, 24, 268, 1, kChild | uiLib::SS_ETCHEDHORZ},
        {"STATIC", NewChannelConfirmPropPage::kIdName, "*** CHANNEL NAME ***", 44, 34, 260, 14, kChild},
        {"STATIC", NewChannelConfirmPropPage::kIdSource, "*** CHANNEL SOURCE ***", 44, 54, 260, 10, kChild},
        {"STATIC", NewChannelConfirmPropPage::kIdInfo, "*** CHANNEL INFO ***", 44, 68, 260, 20, kChild},
    }}};

const uiLib::RegisterDialog kDefaultsTemplate{uiLib::DialogTemplate{
    NewChannelDefaultsMiniDlg::kTemplateId,
    uiLib::DS_SETFONT,
    170,
    84,
    "",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", -1, "New channel settings", 7, 4, 156, 54, kChild | uiLib::BS_GROUPBOX},
        {"BUTTON", NewChannelDefaultsMiniDlg::kIdReview, "&Review after...", 15, 18, 70, 10,
         kTab | uiLib::BS_AUTOCHECKBOX},
        {"EDIT", NewChannelDefaultsMiniDlg::kIdDays, "", 88, 16, 30, 14, kTab | uiLib::WS_BORDER},
        {"STATIC", NewChannelDefaultsMiniDlg::kIdDaysLabel, "days", 122, 18, 30, 8, kChild},
        {"BUTTON", NewChannelDefaultsMiniDlg::kIdFolders, "Channel &folders", 15, 36, 100, 14, kTab},
        {"BUTTON", NewChannelDefaultsMiniDlg::kIdHelp, "&Help", 7, 64, 40, 14, kTab},
        {"BUTTON", 1, "OK", 65, 64, 45, 14, kTab | uiLib::BS_DEFPUSHBUTTON},
        {"BUTTON", 2, "Cancel", 118, 64, 45, 14, kTab},
    }}};

CNewChannelDefaultsMiniDlg::FolderChooser& folderChooser() {
    static CNewChannelDefaultsMiniDlg::FolderChooser chooser;
    return chooser;
}

constexpr char kNewChannelConfirmBullet[] = "\xE2\x80\xA2 ";

}  // namespace

// ---- The confirmation page -----------------------------------------------------------

CNewChannelConfirmPropPage::CNewChannelConfirmPropPage(CNewChannelWizard& wizard)
    : CAppPropertyPage(kTemplateId), wizard_(wizard) {}

// The summary is rebuilt on every activation, so going back, changing a page and returning here
// shows the new values.
bool CNewChannelConfirmPropPage::OnSetActive() {
    wizard_.SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    if (QWidget* title = GetDlgItem(kIdTitle)) title->setFont(*getBoldFont());
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(-1)))
        icon->setPixmap(ProgramPictures::resourceIcon(646).pixmap(32, 32));
    if (QWidget* name = GetDlgItem(kIdName)) name->setFont(*getDerivedFont(false, true, 125));
    for (int32_t id : {kIdSource, kIdInfo})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getItalicFont());
    channels::Channel* channel = wizard_.channel();
    // What the user typed on the channel pages, before Finish writes it.
    CChannelDetailsPropPage& details = wizard_.detailsPage();
    // A page that has not been opened has no controls to read. In that case, or when the typed
    // name is empty, the name comes from the channel's configuration.
    std::string name = details.isInitialised() ? ::getDlgItemText(&details, CChannelDetailsPropPage::kName, true)
                                               : std::string();
    if (name.empty() && channel) name = channel->getConfig().getDisplayName(0, false, -1).asText();
    setWindowText(GetDlgItem(kIdName), name);
    std::string kind, source;
    wizard_.newChannelPage().describeSource(kind, source);
    if (QWidget* line = GetDlgItem(kIdSource)) {
        setWindowText(line, kNewChannelConfirmBullet + kind + ": " + source);
        line->setToolTip(plainToolTip(QString::fromStdString(source)));
    }
    std::string info;
    CChannelConfigPropPage& config = wizard_.configPage();
    // The channel's own settings are the starting values. If the configuration page has been
    // opened, its check box and interval text replace them below, since they are not yet applied
    // to the channel.
    bool automatic = channel && channel->getSettings().isAutoUpdateEnabled();
    std::string every =
        channel ? tools::formatElapsedTime(channel->getSettings().getAutoUpdateInterval(), true) : std::string();
    if (config.isInitialised()) {
        auto* box = qobject_cast<QAbstractButton*>(config.GetDlgItem(CChannelConfigPropPage::kAutoUpdate));
        automatic = box && box->isChecked();
        every = ::getDlgItemText(&config, CChannelConfigPropPage::kInterval, true);
    }
    if (automatic)
        info = istring(20316).format(every);
    else
        info = istring(20315);
    setWindowText(GetDlgItem(kIdInfo), kNewChannelConfirmBullet + info + "\n");
    // In this mode the page presses Finish itself once the summary is filled in, so the user need
    // not confirm.
    if (wizard_.createNow()) wizard_.PressButton(PSBTN_FINISH);
    return true;
}

// After a failed commit the create-now flag is cleared; otherwise the next activation of this page
// would press Finish again by itself.
bool CNewChannelConfirmPropPage::OnWizardFinish() {
    if (commitNewChannel()) return true;
    wizard_.setCreateNow(false);
    return false;
}

// The feed is refused for search channels, for plugin channels whose configuration or the debug
// setting demands a new fetch, and for channels with a SOAP request file or an XSLT file. A plain
// channel with neither file gives true; adding one XSLT file makes it false.
bool CNewChannelConfirmPropPage::mayUseInitialFeed(channels::Channel& channel) {
    if (dynamic_cast<channels::SearchChannel*>(&channel)) return false;
    if (auto* plugin = dynamic_cast<channels::PluginChannel*>(&channel)) {
        if (uiLib::getDebugBool("ForceFeedRefetchForNewPluginChannels", false)) return false;
        if (plugin->getPluginConfig().isCachedFeedDisabledForNewChannels()) return false;
    }
    const channels::ChannelConfig& config = channel.getConfig();
    return config.getSoapRequestFilename().isEmpty() && config.getXsltFilenameCount() == 0;
}

// Returns false at the first step that fails, with the wizard still holding the channel, so the
// user can correct the input and press Finish again. Success is reported only after the manager
// has taken the channel.
bool CNewChannelConfirmPropPage::commitNewChannel() {
    channels::Channel* channel = wizard_.channel();
    if (!channel) return false;
    try {
        for (int i = 0; i < wizard_.GetPageCount(); ++i) {
            CAppPropertyPage* page = wizard_.GetPage(i);
            // Pages the user never opened are skipped, as they have no input to write. A page that
            // refuses its input stops the commit before anything is saved.
            if (page->isInitialised() && !page->OnApply()) return false;
        }
        if (config::IniFileStore* store = channel->getStore()) {
            // One write for the channel's sections, its desktop settings too.
            config::ScopedDeferSave token(*store);
            // Both saves go into the same store while writing is deferred, and the store's own
            // save below completes the group.
            channel->save(false);
            channels::getChannelDesktopSettings(*channel).save(*store);
            // The feed's name goes with the file now: the first update's own
            // save of it comes seconds later, and a program killed before
            // then showed the channel by its address at the next start.
            if (const archive::Feed* feed = wizard_.initialFeed(); feed && mayUseInitialFeed(*channel)) {
                tools::TextVal name;
                {
                    // The shared lock is held just for copying the name out of the metadata. The
                    // store is written after it has been released.
                    CThreadSafetyExSharedLock guard(&feed->lock());
                    name = feed->getMetadata().getValueOrEmpty(archive::kMetadataName);
                }
                // A feed without a name writes nothing, so the channel has no empty display name
                // stored for it.
                if (!name.text().empty()) name.save(*store, "State", "LastFeed_DisplayName");
            }
            store->save(true);
        } else {
            channel->save(true);
        }
    } catch (const std::exception& e) {
        // Reached by an exception from any page's OnApply() as well as from saving. The user gets
        // the reason and the wizard stays open.
        uiLib::appMessageBox(istring(20115).format(std::string(e.what())), uiLib::MB_OK);
        return false;
    }
    channels::ChannelManager* manager = channel->getChannelManager();
    try {
        // Set before the channel is added, so the manager receives it with its creation time in
        // place.
        channel->getState().setCreationTime(channels::now());
        // A missing manager and a refusal are turned into an exception, so that they share the
        // message box with the errors addChannel() throws itself.
        if (!manager || !manager->addChannel(channel, true)) throw std::runtime_error(istring(20322));
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK);
        return false;
    }
    // The manager has the channel from here on.
    wizard_.releaseChannel();
    // The feed is taken from the wizard in either case. If it may not be used it is dropped here,
    // and the update request below goes out with a null feed.
    std::unique_ptr<archive::Feed> feed = wizard_.takeInitialFeed();
    if (!mayUseInitialFeed(*channel)) feed.reset();
    // The raw pointer is still good after the release because the manager now holds the channel.
    // The feed is moved away and must not be read after this line.
    channel->requestUpdate(kFirstUpdateFlags, std::move(feed));
    if (UiHandler* ui = UiHandler::getCurrent()) ui->fireChannelCreated(channel);
    return true;
}

// ---- The defaults panel --------------------------------------------------------------

void CNewChannelDefaultsMiniDlg::setFolderChooser(FolderChooser chooser) { folderChooser() = std::move(chooser); }

CNewChannelDefaultsMiniDlg::CNewChannelDefaultsMiniDlg(QWidget* parent) : CMiniDialog(kTemplateId, parent) {}

// The template has an ordinary button for the folders, which is replaced here by a menu button
// that reports its clicks to this dialog. The current defaults are then loaded into the controls
// and folders_.
bool CNewChannelDefaultsMiniDlg::OnInitDialog() {
    CMiniDialog::OnInitDialog();
    for (int32_t id : {kIdReview, kIdFolders})
        if (QWidget* w = GetDlgItem(id)) w->setFont(*getBoldFont());
    // The type test keeps a control that already is a menu button from being replaced a second
    // time.
    if (QWidget* plain = GetDlgItem(kIdFolders); plain && !dynamic_cast<CAppMenuButton*>(plain)) {
        auto* folders = replaceControl(plain, new CAppMenuButton(this));
        folders->setText(QStringLiteral("Channel &folders"));
        folders->setFont(*getBoldFont());
        uiLib::ImageList images;
        if (images.load(657, 657, 658, 0xFF00FF, 16, 16) > 0) folders->setIcon(QIcon(images.image(0)));
        folders->setUp(this, false);
        // Depends on the chooser set at this moment; one installed while the dialog is open does
        // not enable the button.
        folders->setEnabled(bool(folderChooser()));
    }
    options::GlobalOptions::BasicOptions2& basic = options::GlobalOptions::instance().basic();
    int32_t interval = -1;
    // The accessors take the options' lock themselves.
    interval = basic.getDefaultNewChannelExpiryInterval();
    folders_ = basic.getDefaultNewChannelFolders();
    if (auto* review = qobject_cast<QCheckBox*>(GetDlgItem(kIdReview))) {
        // An interval above zero means that review is on: 30 ticks the box and shows "30", while
        // -1 leaves it unticked with the days empty.
        review->setChecked(interval > 0);
        // Qt emits clicked for the user's clicks but not for setChecked(), so opening the dialog
        // with the box ticked does not move the focus. It is also why updateStates() must be
        // called once by hand below.
        connect(review, &QCheckBox::clicked, this, [this] {
            updateStates();
            if (auto* r = qobject_cast<QCheckBox*>(GetDlgItem(kIdReview)); r && r->isChecked())
                if (QWidget* days = GetDlgItem(kIdDays)) days->setFocus();
        });
    }
    if (interval > 0) setWindowText(GetDlgItem(kIdDays), std::to_string(interval));
    UpdateData(false);
    updateStates();
    return true;
}

// The days field and its label follow the box; without a box they are disabled.
void CNewChannelDefaultsMiniDlg::updateStates() {
    auto* review = qobject_cast<QCheckBox*>(GetDlgItem(kIdReview));
    const bool on = review && review->isChecked();
    for (int32_t id : {kIdDays, kIdDaysLabel})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
}

bool CNewChannelDefaultsMiniDlg::OnCommand(int32_t id) { return CMiniDialog::OnCommand(id); }

void CNewChannelDefaultsMiniDlg::onMenuButtonClick(CAppMenuButton* button) {
    if (!folderChooser()) return;
    // The chooser works on a copy, so backing out of it leaves folders_ as it was.
    std::set<std::string> chosen = folders_;
    if (folderChooser()(button, chosen)) folders_ = chosen;
}

// Everything is checked before the first option is set, so a refused number leaves the stored
// defaults unchanged and the dialog open.
void CNewChannelDefaultsMiniDlg::OnOK() {
    if (!UpdateData(true)) return;
    auto* review = qobject_cast<QCheckBox*>(GetDlgItem(kIdReview));
    int32_t interval = -1;
    if (review && review->isChecked()) {
        const std::string text = ::getDlgItemText(this, kIdDays, true);
        long value = 0;
        try {
            // Empty text counts as 0, and text without a leading number or too large for a long
            // throws and also ends as 0. The range check below thus refuses them together with "0"
            // and "-5".
            value = text.empty() ? 0 : std::stol(text);
        } catch (const std::exception&) {
            value = 0;
        }
        // The upper limit is the largest int32_t, 2147483647, so the cast below cannot lose
        // anything.
        if (value <= 0 || value > 0x7FFFFFFF) {
            uiLib::appMessageBox(istring(20319), uiLib::MB_OK);
            if (QWidget* days = GetDlgItem(kIdDays)) days->setFocus();
            return;
        }
        interval = static_cast<int32_t>(value);
    }
    options::GlobalOptions::BasicOptions2& basic = options::GlobalOptions::instance().basic();
    // An unticked box stores -1, which the dialog shows as review off when it is next opened.
    basic.setDefaultNewChannelExpiryInterval(interval);
    basic.setDefaultNewChannelFolders(folders_);
    basic.save(false);
    done(uiLib::IDOK);
}
