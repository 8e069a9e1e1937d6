/*
 * Runs the modal properties sheet of a channel, from choosing its pages to saving the result. The
 * openers build the sheet on the stack and call DoModal, directly or through openAtHook;
 * OnInitDialog then picks the start page and the placement. On OK saveChanges writes the channel's
 * store and queues the channel, and DoModal fires the changed event once the sheet has ended.
 * File-level variables hold the running sheet, the last placement and the save count, and are
 * shared by all sheets.
 */
#include "pellard/sheets/channelPropSheet.h"

#include "channels/appPlugin.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelHook.h"
#include "channels/pluginChannel.h"
#include "config/iniFileStore.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "shared/channelDesktopSettings.h"
#include "uiLib/imageDepth.h"
#include "uiLib/messageSink.h"

#include <QApplication>
#include <QMainWindow>

namespace {

// Set only while DoModal runs, so a sheet that is built but not yet running does not count as
// current.
CChannelPropSheet* gCurrent = nullptr;
// The placement of the last sheet over the main window, for this run only.
bool gPlacementValid = false;
QRect gPlacement;
int gSaveCount = 0;

// False for a null parent too. A sheet over anything but the main window neither uses nor changes
// the remembered placement.
bool overMainWindow(const QWidget* parent) { return qobject_cast<const QMainWindow*>(parent) != nullptr; }

}  // namespace

CChannelPropSheet::CChannelPropSheet(QWidget* parent, channels::Channel& channel)
    : CAppPropertySheet(std::string(), parent, 0), channel_(channel) {
    setObjectName(QStringLiteral("channelPropSheet"));
    setHelpButtonShown(true);
    iconStrip_ = uiLib::chooseBitmapForDepth(504, -1, 270);
    config_.setChannel(&channel);
    config_.setHelpContext(kConfigContext);
    AddPage(&config_);
    details_.setChannel(&channel);
    details_.setHelpContext(kDetailsContext);
    AddPage(&details_);
    // Either a plug-in channel or a channel tied to an application plug-in gets the parameters
    // page. For others params_ exists but is never added and gets no channel.
    hasParams_ = dynamic_cast<channels::PluginChannel*>(&channel) != nullptr || sheets::appPluginOf(&channel);
    if (hasParams_) {
        params_.setChannel(&channel);
        params_.setHelpContext(kParamsContext);
        AddPage(&params_);
        iconStrip_ = uiLib::chooseBitmapForDepth(505, -1, 276);
    }
    AddPage(&advanced_);
    advanced_.setChannel(&channel);
    advanced_.setHelpContext(kAdvancedContext);
    AddPage(&errors_);
    errors_.setChannel(&channel);
    setWindowTitle(QString::fromStdString(channel.getDisplayName(0, false, -1).asText()));
}

CChannelPropSheet::~CChannelPropSheet() {
    // Covers a DoModal that was left by an exception before it could clear the pointer.
    if (gCurrent == this) gCurrent = nullptr;
}

CChannelPropSheet* CChannelPropSheet::current() { return gCurrent; }

int CChannelPropSheet::channelSaveCount() { return gSaveCount; }

int CChannelPropSheet::DoModal() {
    gCurrent = this;
    const int result = CAppPropertySheet::DoModal();
    gCurrent = nullptr;
    // Fired after gCurrent is cleared, so a listener that asks for the running sheet gets null.
    if (result == uiLib::IDOK && UiHandler::hasCurrent()) UiHandler::getCurrent()->fireChannelConfigChanged(&channel_);
    return result;
}

int CChannelPropSheet::openAtHook(channels::ChannelHook* hook) {
    advanced_.setHookToOpen(hook);
    // The index is searched for because it varies: Advanced is page 2 without the parameters page
    // and page 3 with it.
    for (int i = 0; i < GetPageCount(); ++i)
        if (GetPage(i) == &advanced_) startPage_ = i;
    return DoModal();
}

bool CChannelPropSheet::OnInitDialog() {
    if (!CAppPropertySheet::OnInitDialog()) return false;
    if (startPage_ > 0) SetActivePage(startPage_);
    // No Apply button.
    if (QPushButton* apply = button(kIdApplyNow)) apply->hide();
    // Lays the row out again after Apply is hidden, so that it leaves no gap.
    layoutButtons();
    QWidget* over = parentWidget();
    if (overMainWindow(over) && gPlacementValid)
        setGeometry(gPlacement);
    else
        positionWindowOverParent(this);
    minimum_ = size();
    setMinimumSize(minimum_);
    return true;
}

void CChannelPropSheet::done(int result) {
    // Hooks made with New on the Advanced page never reached the channel.
    if (result != uiLib::IDOK && advanced_.isInitialised()) advanced_.OnCancel();
    if (overMainWindow(parentWidget())) {
        // Read before the base class ends the dialog, and on Cancel as well as on OK.
        gPlacement = geometry();
        gPlacementValid = true;
    }
    CAppPropertySheet::done(result);
}

bool CChannelPropSheet::saveChanges() {
    CSafeWaitCursor wait;
    try {
        // A channel without a store writes nothing and is still queued below.
        config::IniFileStore* store = channel_.getStore();
        if (store) {
            // One write for the channel's many sections.
            config::ScopedDeferSave token(*store);
            channel_.save(false);
            channels::getChannelDesktopSettings(channel_).save(*store);
            store->save(true);
            // Reached only when the save did not throw, so failed writes are not counted.
            ++gSaveCount;
        }
    } catch (const std::exception& e) {
        // A failed write is shown and goes no further: the channel is still queued with its live
        // values, and the result stays true.
        sheets::message(sheets::text(25400, e.what()));
    }
    channel_.queueForUpdate();
    return true;
}

int CChannelPropSheet::openForHookRequest(QWidget* parent, channels::Channel* channel, uint64_t hookCookie) {
    // Tested before the channel, so a running sheet is brought forward even when the channel is
    // null.
    if (CChannelPropSheet* open = current()) {
        frameSettings::beep();
        open->raise();
        open->activateWindow();
        sheets::message(25401);
        return uiLib::IDCANCEL;
    }
    if (!channel) return uiLib::IDCANCEL;
    channels::ChannelHook* hook = nullptr;
    if (hookCookie != 0) {
        const channels::ChannelSettings& settings = channel->getSettings();
        // The shared lock covers the search alone and ends with this block; the modal loop below
        // must not hold the settings while it waits for the user.
        CThreadSafetyExSharedLock guard(&settings.getLock());
        for (const auto& h : settings.getHookList())
            if (h->getCookie() == hookCookie) hook = h.get();
    }
    CChannelPropSheet sheet(parent, *channel);
    return hook ? sheet.openAtHook(hook) : sheet.DoModal();
}

int openChannelProperties(QWidget* parent, channels::Channel* channel) {
    if (!channel) {
        frameSettings::beep();
        return uiLib::IDCANCEL;
    }
    CChannelPropSheet sheet(parent, *channel);
    return sheet.DoModal();
}
