/*
 * Joins the main frame to the tray, the notification queue, the command router and the document
 * windows. The constructor puts this object and its callbacks into program-wide slots and the
 * destructor takes them back, so the frame it refers to has to outlive it. An address enters at
 * openUrl, which starts the channel wizard, opens a browser window, or keeps a feed in
 * deferredUrl_ until onTick can hand it on. An error raised on another thread crosses as a message
 * to handleMessage, while one from the GUI thread is logged directly; both end in writeErrorLog.
 */
#include "pellard/frame/frameDesktop.h"
#include "pellard/common/appHtmlView.h"
#include "pellard/common/autoDiscoveryDlg.h"
#include "pellard/common/feedPreviewer.h"
#include "pellard/common/sheetSupport.h"
#include "pellard/frame/frameItemServices.h"
#include "pellard/frame/frameMainProgram.h"
#include "pellard/frame/frameWindowRunners.h"
#include "pellard/shell/appBridgeHost.h"
#include "pellard/widgets/middleMouseButtonHandler.h"

#include "misc/runtimeError.h"
#include "pellard/frame/autoStart.h"

#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "channels/channel.h"
#include "channels/channelDesktop.h"
#include "channels/channelManager.h"
#include "feedEngine/feedEngine.h"
#include "misc/stringHelpers.h"
#include "options/appBrandingConfig.h"
#include "options/globalOptions.h"
#include "pellard/channelWindow/channelDocument.h"
#include "pellard/common/channelImageCache.h"
#include "pellard/common/releaseInfo.h"
#include "pellard/dialogs/appDialog.h"
#include "pellard/dialogs/xmlErrorDlg.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/frame/notificationWindow.h"
#include "pellard/frame/openWebPageDlg.h"
#include "pellard/frame/releaseInfoDlg.h"
#include "pellard/frame/simpleBrowserDoc.h"
#include "pellard/frame/simpleBrowserMdiChildWnd.h"
#include "pellard/frame/soundPlayer.h"
#include "pellard/sheets/appPluginDoc.h"
#include "pellard/shell/bridgeMessages.h"
#include "pellard/shell/mainProgramActions.h"
#include "pellard/shell/registries.h"
#include "pellard/widgets/frameSettings.h"
#include "pellard/widgets/programPictures.h"
#include "rivno/version.h"
#include "shared/channelDesktopSettings.h"
#include "tools/displayNames.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "users/userProfile.h"
#include "win32tools/shell.h"
#include "xlog/messageLog.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMdiArea>
#include <QTimer>
#include <QUrl>

#include <array>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

// The copy that crosses to the GUI thread: the sender may give up waiting
// and drop its request, so nothing of it is borrowed.
struct ErrorLogPayload : uiLib::MessagePayload {
    std::string title, text;
    // When false the message still counts as handled, but nothing is written to the log.
    bool addToErrorLog = false;
};

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// May be null, so callers test the result before using it.
channels::ChannelManager* frameDesktopChannelManager() {
    return feedEngine::FeedEngine::instance().getChannelManager();
}

bool frameDesktopStartsWithNoCase(const std::string& text, const char* prefix) {
    return QString::fromStdString(text).startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// A web address handed over without its scheme ("127.0.0.1:8080/a.xml",
// "localhost:8080/a.xml", "example.org/page") gets the one a typed address
// gets: the browser would take it for no address and show a blank page. A
// scheme is letters, digits, "+", "-" or "." after a first letter, then a
// colon that no port number follows.
std::string frameDesktopWithScheme(const std::string& text) {
    size_t at = 0;
    if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0])))
        while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '+' ||
                                    text[at] == '-' || text[at] == '.'))
            ++at;
    // In "localhost:8080/a.xml" the scan stops at index 9, the colon, but the 8 after it makes
    // that a port. In "example.org/page" it stops at index 11 on a slash. In "mailto:x" it stops
    // at index 6 and the x lets "mailto" pass as a scheme.
    const bool hasScheme = at > 0 && at < text.size() && text[at] == ':' &&
                           !(at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])));
    return hasScheme ? text : "https://" + text;
}

std::string frameDesktopLowered(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

FrameDesktop::FrameDesktop(CMainFrame& frame) : frame_(frame) {
    CSystemTray::Actions actions;
    actions.mainWindowExists = [] { return true; };
    // Exit from the tray quits even when closing the window only hides it.
    actions.requestExit = [] { CMainFrame::setExitRequested(true); };
    actions.bringMainFrameToFront = [this] { frame_.bringToFront(); };
    // With a handle the command goes through the bus as a message; a frame that has none yet runs
    // it directly, so the tray's command is not lost.
    actions.postCommandToMainFrame = [this](int32_t command) {
        if (frame_.handle())
            uiLib::MessageBus::instance().post(frame_.handle(), 0x0111, command);
        else
            frame_.runCommand(static_cast<uint32_t>(command));
    };
    // Tells the user why before it answers false. Both tests are needed: the first knows the
    // program's own dialogs, the second any modal widget Qt has up, such as a message box.
    actions.mayOpenOptions = [] {
        if (CAppDialog::isAnyDialogActive() || QApplication::activeModalWidget()) {
            uiLib::appMessageBox("Can't open the Options dialog.\n\nPlease close all other dialogs first.");
            return false;
        }
        return true;
    };
    actions.reportError = [](const std::string& title, const std::string& text, channels::Channel* channel) {
        NotificationRequest::queue(std::make_unique<ErrorNotificationRequest>(title, text, channel, true));
    };
    tray_ = std::make_unique<CSystemTray>(std::move(actions), this);
    // With another kind of MDI area, or none, both templates stay empty, and the destructor's
    // tests then skip them.
    if (auto* area = qobject_cast<AppMdiArea*>(frame_.mdiArea())) {
        browserTemplate_ = CSimpleBrowserDoc::makeTemplate(area);
        CSimpleBrowserDoc::setDocTemplate(browserTemplate_.get());
        pluginTemplate_ = CAppPluginDoc::makeTemplate(area);
        CAppPluginDoc::setDocTemplate(pluginTemplate_.get());
    }
    frame::installWindowRunners(&frame_);
    frame::installItemServices(frame_);
    installFeedSourceViews();
    tray_->loadAnimationIcons();
    setTrayMenuHost(this);
    NotificationQueue::instance().setHost(this);
    frame_.router().addTarget(this);
    // An open dialog is one of the conditions that hold the channel pack prompt back, so the end
    // of a dialog is a moment to test them again. The hook captures this object and is cleared in
    // the destructor.
    CAppDialog::setModalEndedHook([this] { checkDeferredPrompt(); });
    // The user turns to the program: a running tray animation ends with
    // its current cycle of frames.
    focusWatch_ = QObject::connect(qApp, &QApplication::focusChanged, [this](QWidget*, QWidget* now) {
        // The focus widget is null when the focus leaves the program, and a widget in a dialog has
        // another window; neither stops the animation.
        if (now && now->window() == &frame_ && tray_->isAnimating()) tray_->setStopAtEndOfCycle(true);
    });
}

// The tray host, the templates and the queue host are compared first, so that a slot someone else
// has taken since is left alone. The template members are destroyed after this body, which is why
// the document classes must let go of them here.
FrameDesktop::~FrameDesktop() {
    if (trayMenuHost() == this) setTrayMenuHost(nullptr);
    frame::uninstallWindowRunners();
    frame::uninstallItemServices();
    sheets::shell().showFeedSource = nullptr;
    middleClickChannelActions().showFeedXml = nullptr;
    FeedPreviewer::setServices(nullptr);
    CXmlErrorDlg::setActions({});
    if (browserTemplate_ && CSimpleBrowserDoc::docTemplate() == browserTemplate_.get())
        CSimpleBrowserDoc::setDocTemplate(nullptr);
    if (pluginTemplate_ && CAppPluginDoc::docTemplate() == pluginTemplate_.get())
        CAppPluginDoc::setDocTemplate(nullptr);
    // The connection was made without a context object, so Qt would keep it as long as the
    // application lives and call the lambda with a dead object.
    QObject::disconnect(focusWatch_);
    CAppDialog::setModalEndedHook({});
    frame_.router().removeTarget(this);
    NotificationQueue& queue = NotificationQueue::instance();
    if (queue.host() == this) {
        // The queue is emptied while this host is still installed; only then is the host taken
        // away.
        queue.purge(0);
        queue.setHost(nullptr);
    }
}

void FrameDesktop::createTrayIcon() {
    const std::string trayIcon = options::AppBrandingConfig::instance().systemTrayIconFile.str();
    QIcon icon = trayIcon.empty() ? QIcon() : QIcon(QString::fromStdString(trayIcon));
    // Covers both a branding that names no icon file and one whose icon comes out null.
    if (icon.isNull()) icon = ProgramPictures::resourceIcon(128);
    tray_->create(uiLib::internal::istring(20003), icon);
}

// Only ticks divisible by 8 do any work (0, 8, 16 and so on). A waiting feed is retried at that
// same pace, so it can open a few ticks after the obstacle has gone.
void FrameDesktop::onTick(int tick) {
    if (tick % 8 != 0) return;
    NotificationRequest::processQueue();
    if (!deferredUrl_.empty()) openDeferredUrl();
}

// True means the message was dealt with, even if its content could not be used; false leaves it to
// others.
bool FrameDesktop::handleMessage(uiLib::MessageId id, int64_t, std::unique_ptr<uiLib::MessagePayload>& payload) {
    // The bus hands out this id at run time, so it is looked up by name and compared rather than
    // used as a case label.
    if (id == uiLib::MessageBus::instance().registerMessage(kChannelPackIndexTried)) {
        setChannelPackIndexAvailable(true);
        checkDeferredPrompt();
        return true;
    }
    if (id != kErrorLogMessage) return false;
    // The cast yields null both for a missing payload and for one of another type, so the lines
    // below need just one test.
    auto* error = dynamic_cast<ErrorLogPayload*>(payload.get());
    if (!error) {
        XLOG_ALWAYS() << "An error notification's log message without its text - ignored." << std::endl;
        return true;
    }
    if (error->addToErrorLog) writeErrorLog(error->title, error->text);
    return true;
}

// The title carries the current time and the text follows as an entry of its own with time 0. An
// empty text adds no second entry. Touches the frame directly, so it has to run on the GUI thread.
void FrameDesktop::writeErrorLog(const std::string& title, const std::string& text) {
    frame_.addErrorLogMsg(now(), title);
    if (!text.empty()) frame_.addErrorLogMsg(0, text);
}

// ---- The road of a URL --------------------------------------------------------

bool FrameDesktop::looksLikeFeedFile(const std::string& path) {
    // Decides by content, not by file name: the first 4096 bytes are searched for the start of an
    // RSS, RDF or Atom root tag. A file that can't be opened counts as no feed.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than 4096 bytes leaves the rest of the buffer as zero bytes; cutting to the
    // count actually read removes them.
    head.resize(static_cast<size_t>(in.gcount()));
    // Lets "<rdf:RDF" and "<RSS" match the lower-case tags below.
    head = frameDesktopLowered(head);
    return head.find("<rss") != std::string::npos || head.find("<rdf:rdf") != std::string::npos ||
           head.find("<feed") != std::string::npos;
}

// True once the channel manager is active and no dialog is open. managerActive_, when set, answers
// in place of the engine. An engine that has no manager yet leaves the answer false, which makes
// openUrl put the feed aside.
bool FrameDesktop::canOpenNewChannelWizard() const {
    if (uiLib::getDebugBool("DisableCanOpenNewChannelWizardCheck", false)) return true;
    bool active = false;
    if (managerActive_) {
        active = managerActive_();
    } else if (!frame_.engine()) {
        // A frame without an engine (a test of the window alone) has
        // nothing to wait for.
        active = true;
    } else if (channels::ChannelManager* manager = frameDesktopChannelManager()) {
        active = manager->isActive();
    }
    return active && !CAppDialog::isAnyDialogActive() && !QApplication::activeModalWidget();
}

// Tries the readings of the text in a fixed order: a feed address, then a local file, then a web
// page. The first two end at the wizard, the last in a browser window. Each refusal gives the user
// a beep or a message.
void FrameDesktop::openUrl(const std::string& text) {
    // Counts bytes, not characters, and accepts a text of exactly the limit.
    if (text.size() > kMaxUrlBytes) {
        XLOG_ALWAYS() << "Open URL: refused a URL of " << text.size() << " bytes (at most " << kMaxUrlBytes << ")."
                      << std::endl;
        frameSettings::beep();
        return;
    }
    std::string feed = CMainFrame::feedUrlOf(text);
    if (feed.empty()) {
        // A file handed over by the desktop: a feed file subscribes to it,
        // any other file is refused; the browser windows show web pages.
        std::string path;
        if (frameDesktopStartsWithNoCase(text, "file://"))
            path = QUrl(QString::fromStdString(text)).toLocalFile().toStdString();
        else if (!text.empty() && text[0] == '/')
            path = text;
        if (!path.empty()) {
            std::error_code ec;
            // The overload with an error code doesn't throw, so a path that can't be examined ends
            // in the same message as a missing one. A directory is turned away here too.
            if (!std::filesystem::is_regular_file(path, ec)) {
                XLOG_ALWAYS() << "Open URL: can't find " << path << "." << std::endl;
                frame_.bringToFront();
                uiLib::appMessageBox("Can't find the file " + path + ".");
                return;
            }
            if (!looksLikeFeedFile(path)) {
                XLOG_ALWAYS() << "Open URL: " << path << " is not a feed." << std::endl;
                frame_.bringToFront();
                uiLib::appMessageBox("The file " + path + " is not a feed (RSS, RDF or Atom).");
                return;
            }
            feed = QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString();
        } else {
            frame_.bringToFront();
            // The completed address serves as window name and as target, so the same page asked
            // for twice looks up the same name.
            const std::string page = frameDesktopWithScheme(text);
            if (!openSimpleBrowser(page, page)) frameSettings::beep();
            return;
        }
    }
    if (canOpenNewChannelWizard()) {
        frame_.startNewChannelWizard(feed);
        return;
    }
    XLOG(app::newChannelWizardGroup) << "Deferring the new channel wizard until Rivno has started: " << feed
                                     << std::endl;
    // There is room for one waiting feed: a later one takes the place of an earlier one.
    deferredUrl_ = feed;
}

void FrameDesktop::openDeferredUrl() {
    if (deferredUrl_.empty() || !canOpenNewChannelWizard()) return;
    // Emptied before the wizard starts, so if the wizard runs an event loop, a tick arriving
    // meanwhile finds nothing left to open. The explicit clear is needed because a moved-from
    // string has no guaranteed content.
    const std::string url = std::move(deferredUrl_);
    deferredUrl_.clear();
    frame_.startNewChannelWizard(url);
}

bool FrameDesktop::openSimpleBrowser(const std::string& name, const std::string& url) {
    if (name.empty() || url.size() > kMaxUrlBytes) {
        XLOG_ALWAYS() << "Open URL: refused a web page without a window name or with a URL of " << url.size()
                      << " bytes." << std::endl;
        return false;
    }
    CSimpleBrowserDoc* document = CSimpleBrowserDoc::findOrCreate(name, true, true, false);
    if (!document) return false;
    activateViewFrame(document);
    navigateView(getDocumentFrameActiveView(document), url);
    return true;
}

// A RuntimeError becomes a queued notification, so failing to change the auto start setting
// doesn't interrupt the caller. Other exceptions pass through.
void FrameDesktop::applyAutoStartOption() {
    try {
        setAutoStart(options::GlobalOptions::instance().basic().getAutoStartApp());
    } catch (const RuntimeError& e) {
        NotificationRequest::queue(std::make_unique<ErrorNotificationRequest>("An error has occurred", e.what(), true));
    }
}

// ---- Commands ------------------------------------------------------------------

namespace {

// A page the program wrote itself (a feed's preview, a broken document shown
// as HTML) opens from the local disk in the user's browser: a feed's link
// may not open a file: address, these pages may.
void openOwnPage(FrameMainProgram& program, const std::string& url) {
    // Raised before the browser is tried, so the event goes out even if opening the page then
    // throws.
    program.raiseUrlOpened(url, {});
    win32tools::openUrlInBrowser(url, true, win32tools::UrlOrigin::user);
}

// A static object, because FeedPreviewer is given its address and not a copy; it must stay valid
// beyond the call that fills it.
FeedPreviewer::Services& previewServices() {
    static FeedPreviewer::Services services;
    return services;
}

}  // namespace

// The callbacks hold the frame's main program by reference, so they may not stay installed after
// the frame has gone. The cast is unchecked and relies on the frame's program being a
// FrameMainProgram.
void FrameDesktop::installFeedSourceViews() {
    auto& program = static_cast<FrameMainProgram&>(frame_.mainProgram());
    // A broken feed's dialog shows the document as a page in the browser
    // and hands its address to the feed validator.
    CXmlErrorDlg::setActions({[&program](const std::string& url) { openOwnPage(program, url); },
                              [](const std::string& feedUrl) { sheets::openFeedValidator(feedUrl); }});
    // A preview that could not be opened says so; the feed stays listed.
    previewServices().openPage = [&program](const std::string& url) {
        try {
            openOwnPage(program, url);
        } catch (const std::exception& e) {
            uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
        }
    };
    FeedPreviewer::setServices(&previewServices());
    // The sheets' pages give their preferred form; Shift held turns it
    // around here, as for every other opener.
    sheets::shell().showFeedSource = [&program](channels::Channel* channel, const archive::Feed* feed, bool asText) {
        program.showFeedSource(channel, feed, asText, false);
    };
    middleClickChannelActions().showFeedXml = [&program](channels::Channel* channel) {
        // False tells the mouse handler that there was nothing to show.
        if (!channel) return false;
        program.showFeedSource(channel, nullptr, true, false);
        return true;
    };
}

// True means the command belongs here, also when all it could do was beep; false is kept for ids
// this object doesn't know.
bool FrameDesktop::onCommand(uint32_t id) {
    switch (id) {
        case kCmdShowLastFeed: {
            const FrameSelection current = frame_.currentObject();
            // Tested again although onUpdateCommand greys the command out, since a command can
            // arrive without its menu state having been refreshed, and the selection may have no
            // channel object.
            if (current.kind != SelectionKind::Channel || !current.channel) {
                frameSettings::beep();
                return true;
            }
            // The third argument asks for the feed as text. The setting defaults to true, meaning
            // the page is preferred, so it is negated: true gives false, and the page is shown.
            static_cast<FrameMainProgram&>(frame_.mainProgram())
                .showFeedSource(current.channel, nullptr,
                                !uiLib::getDebugBool("PreferredShowLastFeedFormat_MainFrame", true), false);
            return true;
        }
        case CAppHtmlView::ID_FILE_PRINT:
        case CAppHtmlView::ID_FILE_PRINT_DIRECT:
        case CAppHtmlView::ID_FILE_PRINT_PREVIEW:
            // The page of the active window prints itself.
            if (CAppHtmlView* page = currentPageView(frame_.mdiArea()))
                page->onCommand(static_cast<int32_t>(id));
            else
                frameSettings::beep();
            return true;
        case kCmdReleaseCheck:
            runReleaseCheck(releaseInfoFile_);
            return true;
        case kCmdCancelBalloons:
            NotificationRequest::purgeQueue(uiLib::getDebugInt("CancelBalloonsResumeDelay", 60));
            return true;
        // Arrives as a command, sent by checkDeferredPrompt, so the question opens from the event
        // loop and not inside the code that found the moment right.
        case kCmdChannelPackPrompt:
            if (uiLib::appMessageBox(uiLib::internal::istring(20300), uiLib::MB_OKCANCEL) == uiLib::IDOK)
                frame_.runCommand(ChannelPackPrompt::kCmdChannelPacks);
            return true;
        case kCmdOpenWebPage: {
            COpenWebPageDlg dlg(&frame_);
            if (dlg.DoModal() == uiLib::IDOK) openSimpleBrowser(dlg.address(), dlg.address());
            return true;
        }
        default:
            return false;
    }
}

// Answers for the same ids that onCommand handles. For any other id the state is left untouched.
bool FrameDesktop::onUpdateCommand(uint32_t id, uiLib::CommandState& state) {
    if (id == kCmdShowLastFeed) {
        state.enabled = frame_.currentObject().kind == SelectionKind::Channel;
        return true;
    }
    if (id == CAppHtmlView::ID_FILE_PRINT || id == CAppHtmlView::ID_FILE_PRINT_DIRECT ||
        id == CAppHtmlView::ID_FILE_PRINT_PREVIEW) {
        state.enabled = currentPageView(frame_.mdiArea()) != nullptr;
        return true;
    }
    if (id == kCmdReleaseCheck || id == kCmdCancelBalloons || id == kCmdOpenWebPage || id == kCmdChannelPackPrompt) {
        state.enabled = true;
        return true;
    }
    return false;
}

ChannelPackPromptConditions FrameDesktop::promptConditions() const {
    ChannelPackPromptConditions c;
    // Flags set on this object win over the bridge host's. With neither, both keep the defaults of
    // the conditions structure.
    if (startFlags_.set) {
        c.newUser = startFlags_.newUser;
        c.fastStart = startFlags_.fastStart;
    } else if (IAppBridgeHost* app = appBridgeHost()) {
        c.newUser = app->newUser();
        c.fastStart = app->fastStart();
    }
    // A frame that isn't visible counts as closing, so no prompt pops up while the window is
    // hidden in the tray.
    c.closing = QCoreApplication::closingDown() || !frame_.isVisible();
    c.brandingDisables = options::AppBrandingConfig::instance().disableAutoShowChannelPacks;
    c.mdiChildOpen = frame_.mdiArea() && !frame_.mdiArea()->subWindowList().isEmpty();
    c.modalOpen = CAppDialog::isAnyDialogActive() || QApplication::activeModalWidget() != nullptr;
    c.indexAvailable = indexAvailable_;
    return c;
}

// Called whenever a condition may have changed: after a dialog ends and after the pack index was
// tried. The prompt is put off rather than opened here, because the caller may still be closing
// its dialog. With the timer, the frame as context cancels the call if the frame goes first.
void FrameDesktop::checkDeferredPrompt() {
    if (!prompt_.check(promptConditions())) return;
    if (frame_.handle())
        uiLib::MessageBus::instance().post(frame_.handle(), 0x0111, kCmdChannelPackPrompt);
    else
        QTimer::singleShot(0, &frame_, [this] { frame_.runCommand(kCmdChannelPackPrompt); });
}

// Gathers the settings and passes them to the free function of the same name, which calls back
// with a release to show. The leading :: on that call is needed, as the plain name would find this
// method.
void FrameDesktop::runReleaseCheck(const std::string& path) {
    auto& basic = options::GlobalOptions::instance().basic();
    ReleaseCheckSettings settings;
    settings.runningVersion = feedEngine::FeedEngine::instance().getProductVersion();
    // Before the engine is configured it knows none: this build's.
    if (settings.runningVersion.empty()) settings.runningVersion = rivno::kVersion;
    settings.notifyGeneral = basic.getNotifyOnNewGeneralRelease();
    settings.notifyBeta = basic.getNotifyOnNewBetaRelease();
    settings.errorLog = [this](int64_t time, const std::string& text) { frame_.addErrorLogMsg(time, text); };
    ::runReleaseCheck(path, settings, [this](const ReleaseRecord& release) {
        // The dialog is given a way to get a browser window by name, so a window is created just
        // when the dialog asks for one.
        CReleaseInfoDlg dlg(release, &frame_, [](const std::string& name) -> ISimpleBrowserWindow* {
            return getDocumentFrame(CSimpleBrowserDoc::findOrCreate(name, true, true, false));
        });
        dlg.DoModal();
    });
}

// ---- INotificationHost -------------------------------------------------------

bool FrameDesktop::sendErrorToMainWindow(const ErrorNotificationRequest& request) {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    // On the GUI thread the log can be written at once, with no message in between. True means the
    // request was taken, also when it didn't ask to be logged.
    if (bus.isGuiThread()) {
        if (request.addToErrorLog()) writeErrorLog(request.title(), request.text());
        return true;
    }
    if (!frame_.handle()) {
        // No window on the bus yet: another thread may not touch the bar.
        XLOG_ALWAYS() << "Error notification before the main window takes messages: " << request.description()
                      << std::endl;
        return false;
    }
    auto payload = std::make_unique<ErrorLogPayload>();
    payload->title = request.title();
    payload->text = request.text();
    payload->addToErrorLog = request.addToErrorLog();
    // Any result but Ok, such as the wait being given up, is reported to the caller as not
    // delivered.
    return bus.send(frame_.handle(), kErrorLogMessage, 0, std::move(payload), nullptr) == uiLib::SendResult::Ok;
}

// Callers may hold a pointer to a channel that has since been deleted, so it is not read here but
// handed to the manager to judge. Without a manager no channel is valid.
bool FrameDesktop::isValidChannel(channels::Channel* channel) {
    channels::ChannelManager* manager = frameDesktopChannelManager();
    return manager && manager->isValidChannel(channel);
}

std::string FrameDesktop::shortChannelName(channels::Channel*) {
    // The channel is gone: its object may not be read any more.
    return "(deleted channel)";
}

bool FrameDesktop::getNotifyOnNewItem(channels::Channel* channel, bool& notify) {
    // The channel is dereferenced without a test, here and in isViewedFeedItem, so the caller has
    // to pass a live one.
    notify = channels::getChannelDesktopSettings(*channel).getNotifyOnNewItem();
    return true;
}

bool FrameDesktop::isViewedFeedItem(channels::Channel* channel, uint32_t itemId) {
    return channels::getChannelDesktopSettings(*channel).isViewedFeedItem(itemId);
}

NewItemAlertSettings FrameDesktop::newItemAlertSettings(channels::Channel* channel) {
    NewItemAlertSettings s;
    // Without a channel the caller gets the structure's default values.
    if (!channel) return s;
    shared::ChannelDesktopSettings& settings = channels::getChannelDesktopSettings(*channel);
    s.playSound = settings.getPlaySoundOnNewItem();
    s.soundFile = settings.getNewItemSoundFile().str();
    s.animate = settings.getAnimateOnNewItem();
    // A channel that names no sound of its own plays the one the options
    // give new channels.
    if (const auto* defaults = dynamic_cast<const shared::ChannelDesktopSettings*>(
            options::GlobalOptions::instance().basic().getDefaultChannelDesktopSettings()))
        s.defaultSoundFile = defaults->getNewItemSoundFile().str();
    return s;
}

void FrameDesktop::playSoundFile(const std::string& path) {
    // Comes before the player is tried, so the option also silences the beep that stands in for a
    // sound that fails.
    if (options::GlobalOptions::instance().basic().getDisableAllSound()) return;
    // Without a player or a file to play, the sound is the desktop's beep.
    if (!sound_player::play(path, uiLib::getDebugInt("PlaySoundTimeout", 10))) QApplication::beep();
}

void FrameDesktop::playSoundResource(int32_t id) {
    // Tested here as well as in playSoundFile, because the beep for an id without a file doesn't
    // go through that method.
    if (options::GlobalOptions::instance().basic().getDisableAllSound()) return;
    const users::UserProfile* profile = users::currentProfile();
    const std::string file = sound_player::builtInSound(id, profile ? profile->getResourcesDir().str() : std::string());
    // A sound the program has none of is the beep, as one it cannot play.
    if (file.empty())
        QApplication::beep();
    else
        playSoundFile(file);
}

bool FrameDesktop::isMainWindowForeground() { return frame_.isActiveWindow(); }

// The :: picks the free function; without it the method would call itself without end.
void FrameDesktop::startTrayAnimation() { ::startTrayAnimation(); }

bool FrameDesktop::showNotificationWindow(std::unique_ptr<NotificationRequest> request) {
    // The request moves into the window, which then owns it.
    auto* window = new NotificationWindow(std::move(request), this);
    window->show();
    return true;
}

void FrameDesktop::bringMainFrameToFront() { frame_.bringToFront(); }

void FrameDesktop::showLastFeed(channels::Channel* channel, bool otherMode) {
    // First the page; the other mode (Shift, which the caller has read) the
    // feed's text.
    if (!isValidChannel(channel)) return frameSettings::beep();
    // The last argument says that Shift has already been taken into account. With false, as the
    // other callers here pass, a held Shift would turn the form around a second time.
    static_cast<FrameMainProgram&>(frame_.mainProgram()).showFeedSource(channel, nullptr, otherMode, true);
}

// Asks the system for the keys held at this moment, not for the state that came with the last
// event Qt processed.
bool FrameDesktop::isShiftDown() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

void FrameDesktop::postChannelMessage(uint32_t message, channels::Channel* channel) {
    if (!frame_.handle() || !channel) {
        frameSettings::beep();
        return;
    }
    uiLib::MessageBus::instance().post(frame_.handle(), static_cast<uiLib::MessageId>(message), 0,
                                       std::make_unique<bridgeMessages::ChannelPayload>(channel));
}

bool FrameDesktop::openChannelWindow(channels::Channel* channel, int updateHint, uint32_t itemId) {
    if (!isValidChannel(channel)) return false;
    // Hint 1 opens the window at the given item. With any other value itemId is ignored, a null
    // pointer goes to the document, and the window takes its usual initial focus.
    const bool showItem = updateHint == 1;
    CChannelDoc* document = CChannelDoc::openChannel(channel, true, false, showItem, showItem ? &itemId : nullptr);
    if (!document) return false;
    if (showItem)
        document->showItem(itemId, false);
    else
        document->setInitialFocus(false);
    return true;
}

void FrameDesktop::openItemInBrowser(channels::Channel* channel, uint32_t itemId, const std::string& url) {
    try {
        // A channel that has gone is replaced by null, so the link still opens without a stale
        // pointer being used.
        CChannelDoc::openItemExternally(frame_.mainProgram(), url, itemId, isValidChannel(channel) ? channel : nullptr);
    } catch (const std::exception& e) {
        showMessage(e.what());
    }
}

void FrameDesktop::emailUrl(const std::string& url) {
    // The encoding keeps the address in one piece inside the mail link: "a?b=1&c=2" becomes
    // "a%3Fb%3D1%26c%3D2", where a bare "&" would start a new mail field.
    QDesktopServices::openUrl(
        QUrl(QStringLiteral("mailto:?body=") + QUrl::toPercentEncoding(QString::fromStdString(url))));
}

bool FrameDesktop::copyToClipboard(const std::string& text, std::string& error) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        error = "Can't open the clipboard.";
        return false;
    }
    clipboard->setText(QString::fromStdString(text));
    return true;
}

void FrameDesktop::showMessage(const std::string& text) { uiLib::appMessageBox(text); }

void FrameDesktop::beep() { frameSettings::beep(); }

// ---- ITrayChannelSource --------------------------------------------------------

bool FrameDesktop::hasChannelManager() { return frameDesktopChannelManager() != nullptr; }

// Builds a snapshot for the tray menu. Locks are taken from the outside in: the channel list, one
// channel, then its feed; code added here should keep that order. The entries keep plain channel
// pointers after the locks are released, which is why openChannel checks them again.
std::vector<TrayChannelEntry> FrameDesktop::quickAccessChannels() {
    std::vector<TrayChannelEntry> entries;
    channels::ChannelManager* manager = frameDesktopChannelManager();
    users::UserProfile* profile = feedEngine::FeedEngine::instance().getUserProfile();
    if (!manager) return entries;
    // The engine threads may not change the set or a channel meanwhile.
    CThreadSafetyExSharedLock managerLock(&manager->getChannelsLock());
    for (channels::Channel* channel : manager->getChannels()) {
        shared::ChannelDesktopSettings& settings = channels::getChannelDesktopSettings(*channel);
        // Skipped before the channel's lock is taken, so channels outside the menu cost no
        // locking.
        if (!settings.getUseQuickAccessMenu()) continue;
        CThreadSafetyExSharedLock channelLock(&channel->getLock());
        TrayChannelEntry entry;
        entry.channel = channel;
        entry.displayName = channel->getDisplayName(tools::DisplayNameMode::shortened, false, -1).text();
        entry.subMenus = settings.getUseQuickAccessSubMenus();
        entry.unreadOnly = settings.getShowUnreadItemsOnlyInQuickAccessMenu();
        // Passed on but not applied here: every item of the feed is copied, and so is the
        // unread-only wish.
        entry.maxItems = settings.getMaxQuickAccessMenuItems();
        try {
            // Without a profile or an archive the feed stays null and the entry is listed with
            // hasFeed unset.
            archive2::ArchiveDb* archive = profile ? archive2::getArchiveDb(profile->getArchiveDbPath()) : nullptr;
            std::unique_ptr<archive::Feed> feed =
                archive ? archive->loadLastFeedForParent(channel->getLocalChannelId(), false) : nullptr;
            if (feed) {
                entry.hasFeed = true;
                // Declared inside the block while the feed lives outside it, so the lock is
                // released before the feed is destroyed.
                CThreadSafetyExSharedLock feedLock(&feed->lock());
                for (archive::Item* item : feed->getItems().items()) {
                    TrayChannelEntry::Item i;
                    i.id = item->getItemId();
                    i.title = item->getTitle(true).text();
                    i.viewed = settings.isViewedFeedItem(i.id, archive);
                    entry.items.push_back(std::move(i));
                }
            }
        } catch (const std::exception& e) {
            // A failure stays with its own channel: the entry is still listed, with the error text
            // and whatever items were read before it, and the loop goes on.
            entry.loadError = e.what();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// ---- ITrayMenuHost ----------------------------------------------------------

bool FrameDesktop::isNewFeedItem(channels::Channel* channel, uint32_t itemId) {
    return channel && channels::getChannelDesktopSettings(*channel).isNewFeedItem(itemId);
}

QImage FrameDesktop::getChannelImage(channels::Channel* channel) {
    // Here too the :: is what keeps the method from calling itself.
    return channel ? ::getChannelImage(channel) : QImage();
}

bool FrameDesktop::openChannel(channels::Channel* channel) {
    // The menu was built earlier: the channel may have gone since.
    return isValidChannel(channel) && CChannelDoc::openChannel(channel, true) != nullptr;
}

void FrameDesktop::showItem(channels::Channel* channel, uint32_t itemId) {
    // Works on a document that is already open and does nothing otherwise, so a channel's window
    // has to be opened first. The same goes for setInitialFocus.
    if (CChannelDoc* document = CChannelDoc::findDocument(channel)) document->showItem(itemId, true);
}

void FrameDesktop::bringMainWindowToFront() { frame_.bringToFront(); }

void FrameDesktop::setInitialFocus(channels::Channel* channel) {
    if (CChannelDoc* document = CChannelDoc::findDocument(channel)) document->setInitialFocus(true);
}

// The bar belongs to the frame, so the channel passed in plays no part.
void FrameDesktop::updateCaptionBar(channels::Channel*) { frame_.updateCaptionBar(); }
