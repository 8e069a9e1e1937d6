// The application object's own commands.

#include "pellard/app/pellardApp.h"

#include "feedEngine/feedEngine.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/app/aboutPropSheet.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/registries.h"
#include "pellard/widgets/printSetup.h"
#include "uiLib/messageBus.h"
#include "xlog/messageLog.h"

#include <QApplication>

// Carries out the commands the application handles itself and shows the About sheet. onCommand
// answers true for a command it knows and false, after a log line, for another; the callback
// createMainWindow gives the main window drops that answer. onAppAbout gathers its facts into one
// AboutSheetInfo, hands it to the sheet and runs the sheet modally.
bool CPellardApp::onCommand(int32_t command) {
    switch (command) {
        case CMainFrame::kCmdAbout:
            onAppAbout();
            return true;
        case CMainFrame::kCmdPrintSetup:
            printSetup::run(mainWindow_.get());
            return true;
        case CMainFrame::kCmdAddFromClipboard:
            // The focused workpad bar, else the first workpad's.
            if (!CWorkpadDockingControlBar::routeCommand(static_cast<uint32_t>(command))) QApplication::beep();
            // True even after the beep: the command was the application's, though no workpad took
            // it.
            return true;
        default:
            XLOG_ALWAYS() << "Command " << command << " is not handled by the application - ignored." << std::endl;
            return false;
    }
}

void CPellardApp::onAppAbout() {
    const AppUrlSettings& urls = AppUrlSettings::instance();
    const options::AppBrandingConfig& branding = options::AppBrandingConfig::instance();
    AboutSheetInfo info;
    info.homeUrl = urls.appHomeUrl;
    info.forumUrl = urls.forumsUrl;
    // Must come before collectBuildInfo, which takes this version; without an engine it is an
    // empty string.
    info.version = env_.engine ? env_.engine->versionString() : std::string();
    std::vector<std::pair<std::string, std::string>> engineOptions;
    feedEngine::FeedEngine::instance().getBuildOptions(engineOptions);
    info.buildInfo = CSystemPropPage::collectBuildInfo(info.version, engineOptions);
    info.branding.branded = branding.isLoaded();
    info.branding.legalText = branding.aboutBoxMessage;
    info.branding.companyName = branding.getClientName();
    info.branding.supportEmail = urls.supportEmailAddress;
    // The Legal page's License opens through the main window's command,
    // its e-mail button in the user's mail program.
    CMainFrame* frame = mainWindow_.get();
    // Posted, not called, so the command waits in the main window's queue instead of running
    // inside the sheet's own handler. Without a frame or a handle nothing is posted.
    info.legalActions.postMainCommand = [frame](int32_t command) {
        if (frame && frame->handle()) uiLib::MessageBus::instance().post(frame->handle(), 0x0111, command);
    };
    info.legalActions.openMail = [frame](const std::string& to, const std::string& subject) {
        if (frame) frame->mainProgram().openMailClient(to, subject, std::string());
    };
    // info is moved away here, so everything the sheet shows must be set above.
    CAboutPropSheet sheet(mainWindow_.get(), std::move(info));
    sheet.DoModal();
}
