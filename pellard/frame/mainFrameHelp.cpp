// The main frame's help: the program's help pages are HTML files of the
// install folder, opened in the desktop's browser through the checked
// opener; a page that is not there is said in a message, never skipped.

#include "pellard/frame/mainFrameCommands.h"

#include "misc/stringHelpers.h"
#include "pellard/frame/frameDesktop.h"
#include "pellard/shell/appUrlSettings.h"
#include "pellard/widgets/frameSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <QDir>
#include <QFileInfo>

namespace {

using uiLib::internal::istring;

// The help contexts of the dialogs and pages: from 0x20000 on, the page
// named after the context's low word.
constexpr uint32_t kHelpContextFirst = 0x20000, kHelpContextLast = 0x2FFFF;

// Keeps a help request made while another is being opened (a message box
// runs its own loop) from opening a second page.
bool gHelpIdle = true;

}  // namespace

std::string CMainFrame::licensePagePath() const { return installDir() + "license.html"; }

std::string CMainFrame::installDir() const {
    std::string dir = services_.installDir;
    if (dir.empty())
        if (users::UserProfile* profile = users::currentProfile()) dir = profile->getInstallDir().str();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

QString CMainFrame::helpFolder() const { return QString::fromStdString(installDir() + "Resources/Help/"); }

bool CMainFrame::openWebPage(int32_t titleId, const std::string& url) {
    XLOG_ALWAYS() << "Opening " << (titleId > 0 ? istring(titleId) : std::string("a page")) << ": " << url << std::endl;
    if (misc::startsWithNoCase(url, "file://")) {
        const QString path = QString::fromStdString(url.substr(7));
        if (!QFileInfo(path).isFile()) {
            uiLib::appMessageBox(istring(21014).format(path.toStdString()), uiLib::MB_OK | uiLib::MB_ICONERROR);
            return false;
        }
    }
    try {
        if (services_.openInBrowser)
            services_.openInBrowser(url);
        else
            win32tools::openUrlInBrowser(url, false, win32tools::UrlOrigin::user);
        return true;
    } catch (const std::exception& e) {
        std::string text = istring(21015).format(url, std::string(e.what()));
        // A shipped page needs no opener of the desktop's to be read.
        if (misc::startsWithNoCase(url, "file://"))
            text += "\n\nOpen the file " + url.substr(7) + " in a web browser to read it.";
        uiLib::appMessageBox(text, uiLib::MB_OK | uiLib::MB_ICONERROR);
        return false;
    }
}

bool CMainFrame::openPageWindow(int32_t titleId, const std::string& url) {
    XLOG_ALWAYS() << "Opening " << istring(titleId) << ": " << url << std::endl;
    if (misc::startsWithNoCase(url, "file://") && !QFileInfo(QString::fromStdString(url.substr(7))).isFile()) {
        uiLib::appMessageBox(istring(21014).format(url.substr(7)), uiLib::MB_OK | uiLib::MB_ICONERROR);
        return false;
    }
    if (desktop_->openSimpleBrowser(istring(titleId), url)) return true;
    frameSettings::beep();
    return false;
}

bool CMainFrame::openConfiguredPage(int32_t titleId, const std::string& url, const char* key) {
    if (!url.empty()) return openPageWindow(titleId, url);
    uiLib::appMessageBox("No address is set for the page \"" + std::string(istring(titleId)) + "\" (" + key +
                             " in section [Config] of config.ini).",
                         uiLib::MB_OK | uiLib::MB_ICONINFORMATION);
    return false;
}

bool CMainFrame::showHelp(uint32_t data) {
    if (!gHelpIdle) return false;
    gHelpIdle = false;
    const QDir folder(helpFolder());
    QString page;
    if (data >= kHelpContextFirst && data <= kHelpContextLast) {
        const QString topic = folder.filePath(QString::number(data & 0xFFFF) + QStringLiteral(".html"));
        if (QFileInfo(topic).isFile()) page = topic;
    }
    // A context without a page of its own shows the start page.
    if (page.isEmpty()) page = folder.filePath(QStringLiteral("index.html"));
    const bool opened = openWebPage(21008, "file://" + QDir::cleanPath(page).toStdString());
    gHelpIdle = true;
    return opened;
}
