/*
 * Edits a channel's advanced settings on a copy: OnInitDialog reads the channel and desktop
 * settings into fields, then fills the controls from them. Check boxes travel through UpdateData
 * and DoDataExchange, while the archive period, offline period and expiry date are parsed by
 * readControls, which validation and saving share. The two popups change page fields only, so
 * their choices reach the channel when savePage runs. savePage validates first, then writes the
 * channel settings under their exclusive lock, then the desktop settings, and last clears the
 * search index if the channel has just been excluded. setChannel has to come before
 * initialisation, since without a channel the controls are not filled and saving does nothing.
 */
#include "pellard/common/channelAdvancedPropPage.h"

#include "archive2/workpadConfig.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelHook.h"
#include "channels/channelManager.h"
#include "channels/searchChannel.h"
#include "misc/stringHelpers.h"
#include "options/globalOptions.h"
#include "pellard/common/channelHooksEditListBox.h"
#include "pellard/common/channelPageWizard.h"
#include "pellard/common/safeFeedContentMiniDlg.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/dialogs/genericSelectionMiniDlg.h"
#include "pellard/dialogs/hintDlg.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/smallControls.h"
#include "search/index.h"
#include "shared/channelDesktopSettings.h"
#include "tools/dateTime.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStyle>
#include <QTimer>

void onComboListClosed(QComboBox* combo, std::function<void()> f);

namespace {

using P = CChannelAdvancedPropPage;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kGroup = kChild | uiLib::BS_GROUPBOX;
constexpr const char* kMoreHooksUrl = "https://rivno.example.org/help/channel-hooks.html";

// The expiry date and the hook list are plain placeholders here; OnInitDialog swaps them for a
// date control and a ChannelHooksEditListBox, so their ids and rectangles still matter.
const uiLib::RegisterDialog kTemplate{uiLib::DialogTemplate{
    P::kTemplateId,
    uiLib::DS_SETFONT,
    310,
    232,
    "Advanced",
    8,
    "MS Shell Dlg",
    {
        {"BUTTON", P::kExpire, "Expire this channel:", 7, 8, 85, 10, kCheck},
        {"EDIT", P::kExpiryDate, "", 94, 6, 80, 12, kTab},
        {"BUTTON", P::kSafeContent, "&Safe feed content", 213, 5, 90, 14, kTab},
        {"BUTTON", P::kArchiveGroup, "&Archive settings", 7, 24, 296, 92, kGroup},
        {"STATIC", P::kKeepLabel, "Keep content for:", 13, 38, 70, 8, kChild},
        {"COMBOBOX", P::kArchivePeriod, "", 86, 36, 80, 100, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", P::kExcludeFromSearch, "Exclude from search", 13, 52, 140, 10, kCheck},
        {"BUTTON", P::kTrackRevised, "Track revised items", 13, 64, 140, 10, kCheck},
        {"BUTTON", P::kRevisedSeparately, "Show revised items separately", 23, 76, 150, 10, kCheck},
        {"BUTTON", P::kOffline, "Download feed items for reading offline", 13, 88, 170, 10, kCheck},
        {"BUTTON", P::kOfflineImages, "Include images", 23, 100, 80, 10, kCheck},
        {"STATIC", P::kOfflineKeepLabel, "Keep for:", 120, 101, 36, 8, kChild},
        {"COMBOBOX", P::kOfflineKeepFor, "", 158, 99, 90, 100, kTab | uiLib::CBS_DROPDOWN},
        {"BUTTON", P::kWorkpads, "Add new items to workpads", 7, 122, 120, 10, kCheck},
        {"BUTTON", P::kWorkpadsOptions, "...", 129, 121, 16, 12, kTab},
        {"STATIC", P::kHooksLabel, "Channel &hooks", 7, 138, 80, 8, kChild},
        {"LISTBOX", P::kHooks, "", 7, 148, 230, 46, kTab | uiLib::WS_BORDER},
        {"BUTTON", ChannelHooksEditListBox::kNew, "New", 241, 148, 30, 13, kTab},
        {"BUTTON", ChannelHooksEditListBox::kDelete, "Delete", 273, 148, 30, 13, kTab},
        {"BUTTON", ChannelHooksEditListBox::kUp, "Up", 241, 163, 30, 13, kTab},
        {"BUTTON", ChannelHooksEditListBox::kDown, "Down", 273, 163, 30, 13, kTab},
        {"BUTTON", P::kHookProperties, "Properties", 241, 180, 62, 14, kTab},
        {"BUTTON", P::kMoreHooks, "Get more channel hooks", 7, 197, 100, 10, kTab},
        {"STATIC", P::kInfoPicture, "", 7, 211, 16, 16, kChild | uiLib::SS_ICON},
        {"STATIC", P::kInfoText,
         "Channel hooks are small programs that can monitor and respond to events on this channel.", 28, 211, 275, 18,
         kChild},
    }}};

// The offline keep-for list, by text id, with its days.
constexpr std::pair<int32_t, int32_t> kKeepFor[] = {{25448, 0}, {25449, 1},  {25415, 3},
                                                    {25450, 7}, {25451, 14}, {25452, 30}};

// Empty until setSearchRemover fills it; removeFromSearchIndex tests for that and falls back to
// the channel manager's index.
std::function<void(uint32_t)>& searchRemover() {
    static std::function<void(uint32_t)> remover;
    return remover;
}

// Lives as long as the process, so the hint appears at most once per run, whichever channel's page
// is open.
bool& revisedHintShown() {
    static bool shown = false;
    return shown;
}

// Shared by the archive and offline period lists: closing either one uses up the single showing
// for this run.
bool& archiveHintShown() {
    static bool shown = false;
    return shown;
}

}  // namespace

void CChannelAdvancedPropPage::setSearchRemover(std::function<void(uint32_t)> remover) {
    searchRemover() = std::move(remover);
}

CChannelAdvancedPropPage::CChannelAdvancedPropPage() : CAppPropertyPage(kTemplateId) {}

CChannelAdvancedPropPage::~CChannelAdvancedPropPage() = default;

bool CChannelAdvancedPropPage::OnInitDialog() {
    if (!channel_) return CAppPropertyPage::OnInitDialog();
    const channels::ChannelSettings& settings = channel_->getSettings();
    {
        // Everything is copied under the shared lock, which is released before any control is
        // built, so the user interface work below does not hold up writers.
        CThreadSafetyExSharedLock guard(&settings.getLock());
        htmlStripperCommands = settings.getHtmlStripperAdjustmentCmds();
        allowEmbeddedMultimedia = settings.allowEmbeddedMultimedia();
        allowSvg = settings.allowSvg();
        // A search channel counts as excluded from the start. savePage therefore sees no change
        // for it and does not ask for its rows to be removed.
        excludedAtLoad_ = settings.isExcludedFromSearch() || dynamic_cast<channels::SearchChannel*>(channel_);
        archiveDays_ = settings.getArchiveTime(false);
        trackRevised_ = settings.getTrackRevisedItems();
        revisedSeparately_ = settings.showRevisedItemsSeparately();
        offline_ = settings.isOfflineFeedItemsEnabled();
        offlineImages_ = (settings.getOfflineFeedItemDownloadFlags() & kOfflineIncludeImages) != 0;
        offlineKeepDays_ = settings.getKeepOfflineFeedItemsInterval();
    }
    excludeFromSearch_ = excludedAtLoad_;
    const shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel_);
    expiry_ = desktop.getChannelExpiryTime();
    expire_ = expiry_ != 0;
    // One call gives both the check box state and the workpad names that the options popup later
    // preselects.
    addToWorkpads_ = desktop.getAutoAddNewItemsToWorkpads(&workpads);

    CAppPropertyPage::OnInitDialog();
    sheets::setBold(this, kKeepLabel, getBoldFont());
    sheets::setBold(this, kHooksLabel, getBoldFont());
    if (QWidget* info = GetDlgItem(kInfoText)) {
        info->setFont(*getItalicFont());
        if (auto* label = qobject_cast<QLabel*>(info)) label->setWordWrap(true);
    }
    if (auto* picture = qobject_cast<QLabel*>(GetDlgItem(kInfoPicture)))
        picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    // The null test on date_ keeps a second initialisation from replacing the control again.
    if (QWidget* plain = GetDlgItem(kExpiryDate); plain && !date_) {
        date_ = replaceControl(plain, new CAppDateTimeCtrl(this));
        setDateTimeCtrlState(date_, DTS_DATE | DTS_DROPCALENDAR);
        // With no stored expiry the picker starts 30 days ahead, that is 30 * 86400 = 2592000
        // seconds from now. This is only a suggestion: readControls ignores the date while the
        // expiry box is unticked.
        setDateTimeCtrlDate(date_, expiry_ ? expiry_ : channels::now() + 30 * 86400);
    }
    if (auto* keep = qobject_cast<QComboBox*>(GetDlgItem(kOfflineKeepFor))) {
        for (auto [id, days] : kKeepFor) keep->addItem(QString::fromStdString(sheets::text(id)));
        // The combo is editable, so the stored period is shown as text and need not match a list
        // entry. A value of 7 is formatted from 604800 seconds, and zero or less shows the entry
        // with text 25448.
        keep->setEditText(QString::fromStdString(
            offlineKeepDays_ <= 0 ? sheets::text(25448) : tools::formatElapsedTime(offlineKeepDays_ * 86400, true)));
    }
    auto* archive = qobject_cast<QComboBox*>(GetDlgItem(kArchivePeriod));
    if (archive) setArchivePeriodCombo(archive, archiveDays_, true);
    for (QComboBox* combo : {archive, qobject_cast<QComboBox*>(GetDlgItem(kOfflineKeepFor))})
        onComboListClosed(combo, [this] {
            if (archiveHintShown()) return;
            archiveHintShown() = true;
            CHintDlg("ArchiveTime", this).DoModal();
        });
    // The box stays ticked and cannot be changed for a search channel, in step with savePage,
    // which stores the exclusion for that type regardless.
    if (dynamic_cast<channels::SearchChannel*>(channel_)) sheets::enable(this, kExcludeFromSearch, false);
    if (QWidget* plain = GetDlgItem(kHooks); plain && !hooks_) {
        hooks_ = replaceControl(plain, new ChannelHooksEditListBox(this));
        int found = -1;
        {
            // The hook list is read in place, so the shared lock has to cover the whole fill.
            CThreadSafetyExSharedLock guard(&settings.getLock());
            hooks_->fillHookList(settings.getHookList(), hookToOpen_, &found);
        }
        if (found >= 0) {
            hooks_->setCurrentRow(found);
            // Opening the properties waits for the event loop, so the page finishes initialising
            // first. Using hooks_ as the context drops the call if the list is destroyed before
            // then.
            QTimer::singleShot(0, hooks_, [this] { hooks_->openHookProperties(); });
        }
    }
    sheets::onClicked(this, kMoreHooks, [] { sheets::openUrl(kMoreHooksUrl); });
    sheets::onClicked(this, kSafeContent, [this] { onMenuButtonClicked(kSafeContent); });
    sheets::onClicked(this, kWorkpadsOptions, [this] { onMenuButtonClicked(kWorkpadsOptions); });
    // These three boxes each enable or disable other controls, so a click has to recompute the
    // states.
    for (int32_t id : {kTrackRevised, kOffline, kExpire})
        sheets::onClicked(this, id, [this] { updateControlStates(); });
    // Ticking the box leads straight on to choosing workpads. The popup is deferred by a zero
    // timer so that the click is fully handled before a modal dialog starts; unticking opens
    // nothing.
    sheets::onClicked(this, kWorkpads, [this] {
        updateControlStates();
        if (sheets::isChecked(this, kWorkpads))
            QTimer::singleShot(0, this, [this] { onMenuButtonClicked(kWorkpadsOptions); });
    });
    sheets::onClicked(this, kRevisedSeparately, [this] {
        if (!sheets::isChecked(this, kRevisedSeparately) || revisedHintShown()) return;
        revisedHintShown() = true;
        CHintDlg("DuplicateItemAnalysis", this).DoModal();
    });
    // The fields must reach the check boxes before updateControlStates, which reads the boxes and
    // not the fields.
    UpdateData(false);
    updateControlStates();
    return true;
}

// Runs in both directions: UpdateData(false) puts the fields into the boxes, UpdateData(true)
// reads them back. A new check box needs a line here as well as loading in OnInitDialog and
// storing in savePage.
void CChannelAdvancedPropPage::DoDataExchange(CDataExchange& dx) {
    DDX_Check(dx, kExcludeFromSearch, excludeFromSearch_);
    DDX_Check(dx, kTrackRevised, trackRevised_);
    DDX_Check(dx, kRevisedSeparately, revisedSeparately_);
    DDX_Check(dx, kOffline, offline_);
    DDX_Check(dx, kOfflineImages, offlineImages_);
    DDX_Check(dx, kWorkpads, addToWorkpads_);
    DDX_Check(dx, kExpire, expire_);
}

// Derives each enabled state from the current check boxes, so it can be called at any time after a
// change. Disabled controls keep their values; for example, unticking revised tracking leaves the
// box below it ticked, and savePage has to allow for that.
void CChannelAdvancedPropPage::updateControlStates() {
    bool safe = true;
    if (channel_) safe = channel_->getSettings().isSafeFeedContentEnabled();
    sheets::enable(this, kSafeContent, safe);
    sheets::enable(this, kRevisedSeparately, sheets::isChecked(this, kTrackRevised));
    const bool offline = sheets::isChecked(this, kOffline);
    for (int32_t id : {kOfflineImages, kOfflineKeepLabel, kOfflineKeepFor}) sheets::enable(this, id, offline);
    sheets::enable(this, kWorkpadsOptions, sheets::isChecked(this, kWorkpads));
    if (date_) date_->setEnabled(sheets::isChecked(this, kExpire));
}

bool CChannelAdvancedPropPage::OnSetActive() {
    if (wizard_) {
        wizard_->setWizardButtons(pellard::IChannelPageWizard::kBack | pellard::IChannelPageWizard::kNext);
        // When the wizard has been told to create at once, this page moves itself on without
        // waiting for the user.
        if (wizard_->createNow()) wizard_->pressNext();
    }
    return true;
}

bool CChannelAdvancedPropPage::OnKillActive() {
    if (validatePage()) return true;
    // Input that fails validation ends the create-at-once run, so OnSetActive does not press Next
    // again and the user can correct the page.
    if (wizard_) wizard_->setCreateNow(false);
    return false;
}

void CChannelAdvancedPropPage::OnCancel() {
    if (hooks_) hooks_->discardChanges();
}

// Each output pointer may be null, which lets validatePage run the same checks without storing
// anything. On false the outputs may be partly written, so callers must not use them.
bool CChannelAdvancedPropPage::readControls(int32_t* archiveDays, int32_t* offlineKeepDays, int64_t* expiry) {
    int32_t days = 0;
    auto* archive = qobject_cast<QComboBox*>(GetDlgItem(kArchivePeriod));
    if (archive && !getArchivePeriod(archive, days, true)) return false;
    if (archiveDays) *archiveDays = days;
    if (sheets::isChecked(this, kOffline)) {
        const std::string keep = ::getDlgItemText(this, kOfflineKeepFor, true);
        int32_t keepDays = 0;
        // The text of entry 25448 is matched without regard to case and means 0 days. Other text
        // is parsed as an interval and cut to whole days: 36 hours is 129600 seconds, and 129600 /
        // 86400 gives 1.
        if (misc::compareNoCaseStr(keep, sheets::text(25448)) != 0) {
            int32_t seconds = 0;
            if (keep.empty() || !tools::parseTimeInterval(keep, &seconds)) {
                sheets::message(25445);
                sheets::focus(this, kOfflineKeepFor);
                return false;
            }
            keepDays = seconds / 86400;
        }
        if (offlineKeepDays) *offlineKeepDays = keepDays;
    } else if (offlineKeepDays) {
        *offlineKeepDays = offlineKeepDays_;
    }
    // Zero stands for no expiry, the same value that OnInitDialog turns into an unticked box.
    if (expiry) *expiry = sheets::isChecked(this, kExpire) && date_ ? getDateTimeCtrlDate(date_) : 0;
    return true;
}

bool CChannelAdvancedPropPage::savePage() {
    if (!channel_) return true;
    int32_t archiveDays = 0, keepDays = 0;
    int64_t expiry = 0;
    // Both reads must succeed before anything is written, so a rejected entry leaves the channel's
    // settings as they were.
    if (!UpdateData(true) || !readControls(&archiveDays, &keepDays, &expiry)) return false;
    channels::ChannelSettings& settings = channel_->getSettings();
    // Showing revised items separately depends on tracking them: with the separate box at 1 and
    // tracking at 0 the result is false, even though the disabled box is still ticked.
    const bool separately = revisedSeparately_ != 0 && trackRevised_ != 0;
    const bool revisedChanged = separately != settings.showRevisedItemsSeparately();
    {
        CThreadSafetyExLock guard(&settings.getLock());
        settings.setArchiveTime(archiveDays);
        settings.setHtmlStripperAdjustmentCmds(htmlStripperCommands);
        settings.setAllowEmbeddedMultimedia(allowEmbeddedMultimedia);
        settings.setAllowSvg(allowSvg);
        settings.setExcludedFromSearch(excludeFromSearch_ != 0 ||
                                       dynamic_cast<channels::SearchChannel*>(channel_) != nullptr);
        settings.setTrackRevisedItems(trackRevised_ != 0);
        // The uniqueness setting is touched only when the effective choice differs from the stored
        // one. An unrelated save therefore keeps an automatically set value and its mark.
        if (revisedChanged) {
            settings.clearAutoSetStrictItemUniqueness();
            settings.setStrictItemUniqueness(separately);
        }
        settings.setOfflineFeedItemsEnabled(offline_ != 0);
        // Only the include-images bit is replaced; other flag bits survive. Flags 0x5 with the box
        // unticked become 0x4, and ticking it again gives 0x5.
        uint32_t flags = settings.getOfflineFeedItemDownloadFlags() & ~kOfflineIncludeImages;
        if (offlineImages_) flags |= kOfflineIncludeImages;
        settings.setOfflineFeedItemDownloadFlags(flags);
        settings.setKeepOfflineFeedItemsInterval(keepDays);
        // The order matters: the new list goes into the settings first, then the removals are
        // committed, then the list box is refilled from what the settings now hold. The local list
        // has been moved from by then and must not be used for the refill.
        if (hooks_) {
            channels::ChannelHookList list;
            hooks_->collectHooks(list);
            settings.setChannelHooks(std::move(list));
            hooks_->commitRemovals();
            hooks_->fillHookList(settings.getHookList(), nullptr, nullptr);
        }
    }
    shared::ChannelDesktopSettings& desktop = channels::getChannelDesktopSettings(*channel_);
    desktop.setChannelExpiryTime(expiry);
    // Unticking the box forgets the chosen names, so an empty list is what gets stored.
    if (!addToWorkpads_) workpads.clear();
    desktop.setAutoAddNewItemsToWorkpads(workpads);
    // Rows are removed only on the change from included to excluded, and not in the wizard.
    // Setting excludedAtLoad_ afterwards stops a repeated save from removing them again; after a
    // refusal it stays false, so the next save retries.
    if (!excludedAtLoad_ && excludeFromSearch_ && !wizard_) {
        if (!removeFromSearchIndex()) return false;
        excludedAtLoad_ = true;
    }
    return true;
}

bool CChannelAdvancedPropPage::removeFromSearchIndex() {
    // The channel may have no manager and the manager no index. With no remover installed either,
    // there is nothing to remove and the save counts as successful.
    search::Index* index = channel_->getChannelManager() ? channel_->getChannelManager()->getSearchIndex() : nullptr;
    if (!index && !searchRemover()) return true;
    try {
        // An installed remover takes the place of the index, even when both exist.
        if (searchRemover())
            searchRemover()(channel_->getLocalChannelId());
        else
            index->deleteItemsForParent(channel_->getLocalChannelId());
    } catch (const std::exception& e) {
        // A failed removal is the user's decision: OK carries on as if it had succeeded, while
        // Cancel returns false and makes savePage fail.
        return uiLib::appMessageBox(sheets::text(25446, e.what()), uiLib::MB_OKCANCEL | uiLib::MB_ICONERROR) ==
               uiLib::IDOK;
    }
    return true;
}

void CChannelAdvancedPropPage::onMenuButtonClicked(int32_t id) {
    QWidget* owner = GetDlgItem(id);
    if (id == kSafeContent) {
        CSafeFeedContentMiniDlg dialog(htmlStripperCommands, allowEmbeddedMultimedia, allowSvg, false, false, this);
        // Closing the popup in any way but OK leaves the page's values untouched.
        if (dialog.popupBelow(owner, 4) != uiLib::IDOK) return;
        htmlStripperCommands = dialog.commands;
        allowEmbeddedMultimedia = dialog.allowMultimedia;
        allowSvg = dialog.allowSvg;
        return;
    }
    if (id == kWorkpadsOptions) {
        options::GlobalOptions& options = options::GlobalOptions::instance();
        shared::WorkpadOptions& pads = options.workpads();
        std::vector<std::pair<int, std::string>> items;
        std::set<int> selection;
        {
            // Names are copied under the lock and the popup opens after it is released, so the
            // workpad options are not locked while the user decides.
            CThreadSafetyExSharedLock guard(&pads.getLock());
            for (int32_t i = 0; i < pads.getWorkpadCount(); ++i)
                if (archive2::WorkpadConfig* pad = pads.getWorkpad(i)) {
                    const std::string name = pad->getName(0, false, -1);
                    items.emplace_back(i, name);
                    // Stored workpads are matched by name; the index serves only as the key within
                    // this popup.
                    if (std::find(workpads.begin(), workpads.end(), name) != workpads.end()) selection.insert(i);
                }
        }
        // With no workpads to choose from, the box is unticked again and the states recomputed,
        // which also disables the options button.
        if (items.empty()) {
            sheets::message(25447);
            sheets::setChecked(this, kWorkpads, false);
            addToWorkpads_ = 0;
            updateControlStates();
            return;
        }
        CGenericSelectionMiniDlg dialog(sheets::text(25488), items, selection, this);
        if (dialog.popupBelow(owner, 4) != uiLib::IDOK) return;
        // The list is rebuilt in workpad order. With items A, B, C and selection 0 and 2 it
        // becomes A, C; an earlier name that no longer matches a workpad drops out.
        workpads.clear();
        for (const auto& [i, name] : items)
            if (dialog.selection.count(i)) workpads.push_back(name);
        return;
    }
    QApplication::beep();
}
