/*
 * Runs the options dialog from the check whether it may open to the saving of what its pages
 * changed. The constructor loads the defaults of new channels into an unsaved scratch channel, so
 * that the ordinary channel page can edit them. On OK, saveChanges merges that channel back into
 * the defaults, saves the options and the store, and then announces the change. Pointers and
 * placement at file level let a second attempt find the open sheet and let the next sheet appear
 * where the last one stood. canOpen should be asked before a sheet is built, as openOptionsSheet
 * does.
 */
#include "pellard/options/optionsPropSheet.h"

#include "channels/channelConfig.h"
#include "channels/channelDesktop.h"
#include "channels/rssChannel.h"
#include "config/iniFileStore.h"
#include "config/messageLogSettings.h"
#include "config/store.h"
#include "feedEngine/feedEngine.h"
#include "pellard/common/optionsStrings.h"
#include "pellard/dialogs/appDialog.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/shell/uiHandler.h"
#include "shared/channelDesktopSettings.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <memory>

namespace {

// Set only while DoModal runs, so a sheet that is built but not yet run does not count as open.
COptionsPropSheet* gOpenSheet = nullptr;
// The placement of the last sheet over the main window, for this run only.
bool gOptionsPlacementValid = false;
QRect gOptionsPlacement;

// A static inside the function is made on first use, so the check can be set from other static
// initializers without depending on their order.
std::function<bool()>& mainWindowCheck() {
    static std::function<bool()> check;
    return check;
}

std::function<void(bool, bool)>& optionsChangedHook() {
    static std::function<void(bool, bool)> hook;
    return hook;
}

std::string optionsWithText(int id, const std::string& text) {
    std::string message = uiLib::internal::istring(id);
    const size_t at = message.find("%1");
    if (at != std::string::npos) message.replace(at, 2, text);
    return message;
}

// Releases the deferred-save token on every way out.
struct DeferSaveGuard {
    config::Store* store;
    config::DeferSave* token;
    ~DeferSaveGuard() {
        // store or token may be null, and then nothing is released. The exception must be caught
        // here: one that leaves a destructor ends the program.
        if (!store || !token) return;
        try {
            store->releaseDeferSave(token);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't release the options' deferred save: " << e.what() << std::endl;
        }
    }
};

// A new channel's settings and desktop settings start from what the options
// keep for them; the sheet's scratch channel does too.
void loadStoredDefaults(shared::IStoredSettings* defaults, const std::function<void(config::Store&)>& into) {
    // The two sides share no type, so the values travel through a store in memory: the defaults
    // write themselves into it and the target loads from it.
    if (!defaults) return;
    config::MemoryStore kept("new channel defaults");
    defaults->save(kept);
    into(kept);
}

}  // namespace

// channelDefaults_ and hints_ take no options here; the sheet hands the options to
// channelDefaults_ later, once the scratch channel exists.
OptionsSheetPages::OptionsSheetPages(options::GlobalOptions& options)
    : general_(options),
      display_(options),
      fonts_(options),
      advanced_(options),
      enclosures_(options),
      archive_(options) {}

COptionsPropSheet::COptionsPropSheet(QWidget* parent, int selectPage, options::GlobalOptions& options)
    : OptionsSheetPages(options),
      CAppPropertySheet(uiLib::internal::istring(20330), parent, selectPage),
      options_(options) {
    (void)optionsStringsRegistered();
    setObjectName(QStringLiteral("optionsSheet"));
    // The pages must be added in the order of the Page enum, because selectPage and callers use
    // those numbers as positions.
    AddPage(&general_);
    AddPage(&display_);
    try {
        scratch_ = std::make_unique<channels::RssChannel>(feedEngine::FeedEngine::instance().getChannelManager());
        shared::BasicOptions& basic = options_.basic();
        loadStoredDefaults(basic.getDefaultChannelSettings(), [this](config::Store& kept) {
            // Load errors are collected only because load asks for the list; they are not shown.
            channels::ChannelErrorInfoList ignored;
            scratch_->getSettings().load(kept, ignored);
        });
        loadStoredDefaults(basic.getDefaultChannelDesktopSettings(), [this](config::Store& kept) {
            channels::getChannelDesktopSettings(*scratch_).load(kept);
        });
        channels::ChannelDisplayInfo info;
        info.displayName = tools::TextVal(uiLib::internal::istring(20331), tools::textValText);
        scratch_->getConfig().setPreferredInfo(info);
        channelDefaults_.setChannel(scratch_.get());
        channelDefaults_.setHelpContext(kChannelDefaultsHelpContext);
        channelDefaults_.setOptionsSheetMode(true);
        channelDefaults_.setGlobalOptions(&options_);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't make the channel of new channels' defaults: " << e.what() << std::endl;
    }
    // Added even when the scratch channel could not be made, so that the positions of the later
    // pages still match the enum.
    AddPage(&channelDefaults_);
    AddPage(&advanced_);
    AddPage(&archive_);
    AddPage(&enclosures_);
    AddPage(&fonts_);
    AddPage(&hints_);
}

COptionsPropSheet::~COptionsPropSheet() {
    if (gOpenSheet == this) gOpenSheet = nullptr;
    // The desktop settings are kept outside the channel and found by its address, so they are
    // dropped while scratch_ still exists.
    if (scratch_) channels::forgetChannelDesktopSettings(scratch_.get());
}

void COptionsPropSheet::copyScratchIntoDefaults() {
    // A page never shown leaves the defaults as they were stored.
    if (!scratch_ || !channelDefaults_.GetDlgItem(CChannelConfigPropPage::kAutoUpdate)) return;
    shared::BasicOptions& basic = options_.basic();
    if (shared::IStoredSettings* defaults = basic.getDefaultChannelSettings()) {
        // The stored defaults go in first and the channel's settings on top, so that values the
        // channel does not write are kept.
        config::MemoryStore kept("new channel defaults");
        defaults->save(kept);
        scratch_->getSettings().save(kept);
        defaults->load(kept);
    }
    if (shared::IStoredSettings* defaults = basic.getDefaultChannelDesktopSettings()) {
        // The item pane columns and feed item filters stay as the Display
        // page left them.
        config::MemoryStore kept("new channel desktop defaults");
        defaults->save(kept);
        shared::ChannelDesktopSettings merged(nullptr);
        merged.load(kept);
        merged.copyFrom(channels::getChannelDesktopSettings(*scratch_), false, false);
        merged.save(kept);
        defaults->load(kept);
    }
}

void COptionsPropSheet::setMainWindowCheck(std::function<bool()> check) { mainWindowCheck() = std::move(check); }

void COptionsPropSheet::setOptionsChangedHook(std::function<void(bool, bool)> hook) {
    optionsChangedHook() = std::move(hook);
}

COptionsPropSheet* COptionsPropSheet::openSheet() { return gOpenSheet; }

bool COptionsPropSheet::canOpen(bool showMessages) {
    (void)optionsStringsRegistered();
    // With this debug switch on, the tests below are all skipped, the one for an open sheet
    // included.
    if (uiLib::getDebugBool("DisableCanOpenOptionsPropSheetCheck", false)) return true;
    const bool hasMainWindow = mainWindowCheck() ? mainWindowCheck()() : appMainWindow() != 0;
    if (!hasMainWindow) {
        if (showMessages) uiLib::appMessageBox(uiLib::internal::istring(20325), uiLib::MB_OK);
        return false;
    }
    if (gOpenSheet) {
        gOpenSheet->activateWindow();
        gOpenSheet->setFocus();
        return false;
    }
    if (!CAppDialog::isAnyDialogActive() && !CAppPropertySheet::isAnySheetActive()) return true;
    if (showMessages) uiLib::appMessageBox(uiLib::internal::istring(20332), uiLib::MB_OK);
    return false;
}

int COptionsPropSheet::DoModal() {
    // Asked again without messages, since a sheet can be run without openOptionsSheet. Here the
    // refusal is a beep, or the open sheet coming to the front.
    if (!canOpen(false)) {
        QApplication::beep();
        return uiLib::IDCANCEL;
    }
    gOpenSheet = this;
    const int result = CAppPropertySheet::DoModal();
    gOpenSheet = nullptr;
    return result;
}

bool COptionsPropSheet::OnInitDialog() {
    if (!CAppPropertySheet::OnInitDialog()) return false;
    // OK and Cancel only.
    if (QPushButton* apply = button(kIdApplyNow)) apply->hide();
    layoutButtons();
    QWidget* over = parentWidget();
    if (gOptionsPlacementValid && over) {
        setGeometry(gOptionsPlacement);
    } else if (over) {
        const QRect p = over->frameGeometry();
        // A third of the spare room goes to the left and above. Over a window 1200 wide at x =
        // 100, a sheet 600 wide starts at 100 + 600 / 3 = 300.
        QPoint at(p.left() + (p.width() - width()) / 3, p.top() + (p.height() - height()) / 3);
        if (QScreen* screen = over->screen()) {
            const QRect area = screen->availableGeometry();
            // The sheet is kept on the screen. The inner max holds the upper bound at or above the
            // lower one, which std::clamp requires when the sheet is larger than the screen.
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
            at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
        }
        move(at);
    }
    rereadMessageLogSwitches();
    return true;
}

void COptionsPropSheet::rereadMessageLogSwitches() {
    // The file as it is now, so that a switch edited in it while the
    // program runs takes effect; the store the program holds stays as it
    // was read.
    users::UserProfile* profile = users::currentProfile();
    config::IniFileStore* debug = profile ? profile->getUserDebugStore() : nullptr;
    if (!debug || debug->getFilePath().isEmpty()) return;
    try {
        config::IniFileStore file;
        file.load(debug->getFilePath());
        // An unreadable file leaves the current switches in force.
        if (file.isUnreadable()) return;
        xlog::loadMessageGroupSettings(file);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't read the message log switches: " << e.what() << std::endl;
    }
}

void COptionsPropSheet::done(int result) {
    // Remembered for the run when the sheet stood over a window.
    if (parentWidget()) {
        gOptionsPlacement = geometry();
        gOptionsPlacementValid = true;
    }
    CAppPropertySheet::done(result);
}

bool COptionsPropSheet::saveChanges() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        config::Store& store = options_.userStore();
        // One file write for the many option writes.
        DeferSaveGuard guard{&store, store.allocDeferSave(false)};
        // The defaults must be merged before the options are saved, or the page's edits would miss
        // this save.
        copyScratchIntoDefaults();
        options_.save(true);
        store.save(true);
    } catch (const std::exception& e) {
        // The message is shown with the normal cursor; the wait cursor is then set again so that
        // the restore at the end has its match.
        QApplication::restoreOverrideCursor();
        uiLib::appMessageBox(optionsWithText(20333, e.what()), uiLib::MB_OK);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // The guard's block has ended by now, so the deferred save is released before listeners hear
    // of the change. With neither a hook nor a current handler nobody is told.
    if (optionsChangedHook())
        optionsChangedHook()(displayChanged_, false);
    else if (UiHandler::hasCurrent())
        UiHandler::getCurrent()->fireGlobalOptionsChanged(displayChanged_, false);
    QApplication::restoreOverrideCursor();
    return true;
}

int openOptionsSheet(QWidget* parent, int page, options::GlobalOptions& options) {
    if (!COptionsPropSheet::canOpen(true)) return uiLib::IDCANCEL;
    COptionsPropSheet sheet(parent, page, options);
    return sheet.DoModal();
}
