/*
 * Hosts a browser surface inside a widget and decides what it may load, what follows each page,
 * and how pages are zoomed, printed and given credentials. The surface calls back into the view: a
 * navigation request is accepted or refused, a load start clears what was known of the old page,
 * and a load finish restores the zoom, updates toolbar and title, runs queued tasks and asks
 * scripts for anchor names and a DOM snapshot. Script answers, timers and modal dialogs can
 * outlast the view, so that code holds it through a QPointer and tests it first. Without a
 * surface, which create() makes, navigation and zooming do nothing and printing only beeps.
 */
#include "pellard/common/appHtmlView.h"
#include "pellard/widgets/printSetup.h"

#include "archive2/archiveDb.h"
#include "feedEngine/feedEngine.h"
#include "feedEngine/launchRequestHandler.h"
#include "feedEngine/localPortListener.h"
#include "i18n/stringTable.h"
#include "misc/runtimeError.h"
#include "misc/stringHelpers.h"
#include "net/connectivity.h"
#include "options/globalOptions.h"
#include "pellard/widgets/browserToolbar.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/frameSettings.h"
#include "shared/archivingOptions.h"
#include "shared/basicOptions.h"
#include "shared/storedSettings.h"
#include "uiLib/debugSettings.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QResizeEvent>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>

namespace app_html_view {
MessageGroup autoDiscoveryGroup("AutoDiscovery", "page events, navigation and auto-discovery of the browser views");
MessageGroup eventTasksGroup("AppHtmlViewEventTasks", "tasks waiting for a browser view's next page");
MessageGroup getAuthDetailsGroup("GetAuthDetails", "credentials handed to the browser views");
}  // namespace app_html_view

namespace {

using app_html_view::autoDiscoveryGroup;
using app_html_view::eventTasksGroup;
using app_html_view::getAuthDetailsGroup;
using uiLib::internal::istring;

// The count is part of the type: a seventh string needs a 7 here, and a count set too high would
// leave an empty entry at the end.
constexpr std::array<i18n::StringTableEntry, 6> kStrings{{
    {20022, "Can't get the HTML document's IDispatch interface."},
    {20023, "Can't get the HTML document's IHtmlDocument2 interface: hr=%1"},
    {20025, "Print preview failed: hr=%1"},
    {20580, "Untitled"},
    {25960, "No printer is installed."},
    {25961, "The page could not be printed."},
}};

// The code a failed preview reports, as the message has always shown one.
constexpr int32_t kPreviewFailed = static_cast<int32_t>(0x80004005u);
// Registers the table during static initialization. The table is constexpr, so it is complete
// before this constructor reads it.
const i18n::StringTableRegistration kRegistration{kStrings};

// Stands for a password wherever one would be written.
constexpr const char* kHiddenPassword = "<\?\?\?>";

// Strips blanks, tabs and line ends at both ends and keeps inner ones: " a b\r\n" has begin 1 and
// end 3, so three characters, "a b", remain. Text of nothing but blanks gives an empty string.
std::string trimmedText(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The size test turns the prefix comparison into one for equality; without it "basic2" would match
// "Basic".
bool sameNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && misc::startsWithNoCase(a, b); }

// Compares the spelling only, without resolving a name. It serves both to recognise the program's
// own pages and to keep local addresses from being exchanged for offline copies.
bool isLocalHost(const QString& host) {
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || host == QStringLiteral("127.0.0.1");
}

bool defaultIsConnected() { return net::internal::getConnectedState(); }

// Without archiving options the answer is no, so pages come from their own address while
// connected.
bool defaultPreferOfflineItems() {
    const shared::ArchivingOptions* options = feedEngine::FeedEngine::instance().getArchivingOptions();
    return options && options->getPreferOfflineFeedItems();
}

// Without an archive there is no offline copy, and the navigation goes ahead unchanged.
bool defaultHasOfflineCopy(uint32_t parentId, const std::string& url) {
    archive2::ArchiveDb* archive = feedEngine::FeedEngine::instance().getArchiveDb();
    return archive && archive->isOfflineFeedItemPresent(parentId, url);
}

std::string defaultOfflineItemUrl(const std::string& url) {
    return feedEngine::LocalPortListener::makeOfflineItemUrl(url).toString();
}

const CAppHtmlView::OfflineServices& programOfflineServices() {
    static const CAppHtmlView::OfflineServices services{defaultIsConnected, defaultPreferOfflineItems,
                                                        defaultHasOfflineCopy, defaultOfflineItemUrl};
    return services;
}

// Borrowed, not owned: what it points to must stay alive as long as it is set. Null selects the
// program's own services.
const CAppHtmlView::OfflineServices* offlineServices = nullptr;

const CAppHtmlView::OfflineServices& currentOfflineServices() {
    return offlineServices ? *offlineServices : programOfflineServices();
}

// The program's own dialog: a user name and a password of at most 80
// characters each, kept nowhere.
bool dialogPrompt(QWidget* parent, std::string& user, std::string& password) {
    QDialog dialog(parent ? parent->window() : nullptr);
    dialog.setObjectName(QStringLiteral("credentialsPrompt"));
    auto* layout = new QFormLayout(&dialog);
    auto* userBox = new QLineEdit(&dialog);
    auto* passwordBox = new QLineEdit(&dialog);
    userBox->setMaxLength(80);
    passwordBox->setMaxLength(80);
    passwordBox->setEchoMode(QLineEdit::Password);
    layout->addRow(QStringLiteral("User name:"), userBox);
    layout->addRow(QStringLiteral("Password:"), passwordBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    // On Cancel both output strings keep what the caller had in them.
    if (dialog.exec() != QDialog::Accepted) return false;
    user = userBox->text().toStdString();
    password = passwordBox->text().toStdString();
    return true;
}

// One prompt shared by all views. It starts as an empty function, which promptForCredentials()
// takes as the sign to use the program's dialog.
CAppHtmlView::CredentialsPrompt& promptSlot() {
    static CAppHtmlView::CredentialsPrompt prompt;
    return prompt;
}

// A stored value outside 25 to 400 is replaced by 100, not moved to the nearest limit: 401 gives
// 100.
int defaultZoomOption() {
    const int zoom = options::GlobalOptions::instance().basic().getDefaultBrowserZoom();
    return zoom >= 25 && zoom <= 400 ? zoom : 100;
}

std::string addressOf(const void* p) {
    std::ostringstream text;
    text << p;
    return text.str();
}

}  // namespace

// The base description is the task's address, enough to follow one task from queueing to running
// in the log.
std::string CAppHtmlView::EventTask::describe() const { return addressOf(this); }

CAppHtmlView::CAppHtmlView(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

CAppHtmlView::~CAppHtmlView() {
    // Tasks still waiting are logged and dropped, not run: their page never came.
    for (const std::unique_ptr<EventTask>& task : eventTasks_)
        XLOG(eventTasksGroup) << "Cleaning up event task for " << addressOf(this) << ": " << task->describe()
                              << std::endl;
    // Tasks are destroyed while the surface still exists.
    eventTasks_.clear();
    // The surface goes before the rest of the view: it may still report
    // to its host while it is taken down.
    surface_.reset();
}

// May be called again: with a surface in place it just returns true, and after a failure it leaves
// none behind, so a later call tries afresh.
bool CAppHtmlView::create() {
    if (surface_) return true;
    {
        // The first surface of the run starts the browser engine.
        static bool firstSurface = true;
        // Held by pointer so that only the first call makes a cursor object, and the end of this
        // block destroys it before the widget is shown.
        std::unique_ptr<CSafeWaitCursor> wait;
        if (firstSurface) wait = std::make_unique<CSafeWaitCursor>();
        firstSurface = false;
        surface_ = createBrowserSurface(*this, this);
    }
    // A surface without a widget counts as a failure, since there would be nothing to show or to
    // give the focus to.
    if (!surface_ || !surface_->widget()) {
        surface_.reset();
        return false;
    }
    // No layout manages the surface's widget: it gets its size here and afterwards from
    // resizeEvent().
    surface_->widget()->setGeometry(rect());
    surface_->widget()->show();
    // Focus given to the view goes on to the page, so callers need not know the inner widget.
    setFocusProxy(surface_->widget());
    return true;
}

void CAppHtmlView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (surface_ && surface_->widget()) surface_->widget()->setGeometry(rect());
}

void CAppHtmlView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (surface_ && surface_->widget()) surface_->widget()->setFocus();
}

void CAppHtmlView::navigate(const std::string& url) {
    if (!surface_) return;
    // The page itself is loaded at once: there is no control whose
    // authentication needs a blank page first. A load takes no focus: the
    // item pane that shows the item selected keeps the keys the person
    // reads on with; a caller that wants the page in focus says so.
    surface_->load(url);
}

void CAppHtmlView::navigate(const std::string& url, const std::string& headers, const std::string& postData) {
    if (!surface_) return;
    surface_->load(url, headers, postData);
}

// ---------------------------------------------------------------------------
// Navigation

bool CAppHtmlView::acceptsAppLinksFrom(const std::string& pageUrl) const {
    const QUrl page(QString::fromStdString(pageUrl));
    if (page.scheme() != QStringLiteral("http") || !isLocalHost(page.host())) return false;
    return page.port(80) == feedEngine::LocalPortListener::getPortNo();
}

// Returns the address of the offline copy to load instead, or an empty string when the navigation
// should go ahead as it is. A copy is looked for when the program is offline or the user prefers
// offline items.
std::string CAppHtmlView::offlineRedirect(const std::string& url) const {
    const OfflineServices& services = currentOfflineServices();
    // A missing isConnected service counts as connected and a missing preferOfflineItems as no, so
    // an incomplete set of services leads to no redirect.
    const bool connected = services.isConnected ? services.isConnected() : true;
    const bool preferOffline = services.preferOfflineItems && services.preferOfflineItems();
    if (connected && !preferOffline) return std::string();
    const std::string text = trimmedText(url);
    // The archive is asked only about well-formed http or https addresses with a host that is not
    // local. Leaving out local ones also keeps an offline page served from this machine from being
    // redirected again.
    const QUrl parsed(QString::fromStdString(text), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return std::string();
    const QString scheme = parsed.scheme().toLower();
    if ((scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) || isLocalHost(parsed.host()))
        return std::string();
    // The archive lookup may throw; that must not block the page, so the error is logged with
    // tokens masked and the original address is loaded.
    try {
        if (!services.hasOfflineCopy || !services.hasOfflineCopy(offlineParentId(), text)) return std::string();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Can't check for offline feed item: " << feedEngine::internal::maskApiTokens(text) << "\n- "
                      << e.what() << std::endl;
        return std::string();
    }
    return services.offlineItemUrl ? services.offlineItemUrl(text) : std::string();
}

// Returns true to let the engine load the address and false to cancel it. The app: test comes
// first because such addresses must reach neither the offline lookup nor the engine.
bool CAppHtmlView::onNavigationRequest(const std::string& url, bool mainFrame, bool linkClicked) {
    if (url.size() >= 4 && sameNoCase(std::string_view(url).substr(0, 4), "app:")) {
        // Never loaded. Only a link the user followed on one of the
        // program's own pages reaches the subclass: a remote page, or a
        // script, could otherwise run the program's commands.
        const std::string pageUrl = surface_ ? surface_->url() : std::string();
        // The page is judged now, by the address the surface shows at the moment of the request;
        // by the time the timer fires it could be another one.
        if (mainFrame && linkClicked && acceptsAppLinksFrom(pageUrl)) {
            QPointer<CAppHtmlView> self(this);
            // The four characters "app:" are cut off, in whatever case they were written:
            // "APP:open" hands "open" to handleAppUrl(). The lambda keeps its own copy, as url may
            // be gone when it runs.
            const std::string rest = url.substr(4);
            // After the browser's own handling of the request has ended.
            QTimer::singleShot(0, this, [self, rest] {
                if (self) self->handleAppUrl(rest);
            });
        } else {
            XLOG(autoDiscoveryGroup) << "Ignoring an app: link that is not from a page of the program." << std::endl;
        }
        return false;
    }
    // Remembers the address asked for until onLoadFinished() clears it.
    navigationUrl_ = trimmedText(url);
    const std::string offline = offlineRedirect(url);
    if (!offline.empty()) {
        if (surface_) surface_->stop();
        QPointer<CAppHtmlView> self(this);
        // Loading from inside the engine's own request callback would start a navigation within a
        // navigation, so the new load waits for the event loop. It then passes through this method
        // again as a request of its own.
        QTimer::singleShot(0, this, [self, offline] {
            if (self) self->navigate(offline);
        });
        return false;
    }
    XLOG(autoDiscoveryGroup) << "PAGE EVENT: before navigate2 ; mainFrame=" << (mainFrame ? 1 : 0) << std::endl;
    // Reached only when a page will really load: an app: link or a redirect leaves the flag as it
    // was.
    feedsFound_ = false;
    return true;
}

// Both are set to "not known" rather than to empty, so answers about the old page can't be taken
// for the new one.
void CAppHtmlView::onLoadStarted() {
    anchorNames_.reset();
    snapshot_.reset();
    XLOG(autoDiscoveryGroup) << "PAGE EVENT: download begin" << std::endl;
}

bool CAppHtmlView::hasNamedAnchor(const std::string& name) const {
    // Throws while the names have not arrived, so a caller can tell "not known yet" from "no such
    // anchor", which returns false.
    if (!surface_ || !anchorNames_) throw RuntimeError(istring(20022));
    const QString wanted = QString::fromStdString(name);
    for (const std::string& anchor : *anchorNames_) {
        // Blanks around the page's name and differences in case are ignored, so an anchor " Top "
        // matches "top". The name asked for is not trimmed itself.
        const QString trimmed = QString::fromStdString(anchor).trimmed();
        if (!trimmed.isEmpty() && trimmed.compare(wanted, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

void CAppHtmlView::onLoadFinished(bool ok) {
    if (!surface_) return;
    const std::string url = surface_->url();
    // An address a caller gave may hold a token: the log never shows it.
    XLOG(autoDiscoveryGroup) << "PAGE EVENT: document complete ; ok=" << (ok ? 1 : 0) << " ; "
                             << feedEngine::internal::maskApiTokens(url) << std::endl;
    // The default zoom is applied once, at the view's first page. From then on zoom_ holds the
    // value to keep, and a later page is corrected only if the engine reports another.
    if (firstNavigation_) {
        firstNavigation_ = false;
        const int zoom = defaultZoomOption();
        if (zoom != 100) {
            setZoom(zoom);
            surface_->runScript("window.scrollTo(0, 0);", nullptr);
        }
    } else if (getZoom() != zoom_) {
        // The engine may keep a zoom per site; the view keeps the user's.
        surface_->setZoomFactor(zoom_ / 100.0);
    }
    navigationUrl_.clear();
    // The page's anchor names, for the view's synchronous questions later;
    // the script runs in the program's own world.
    anchorNames_.reset();
    QPointer<CAppHtmlView> self(this);
    surface_->runScript("JSON.stringify(Array.from(document.querySelectorAll('a[name]'), a => a.getAttribute('name')))",
                        [self](const std::string& json) {
                            if (!self) return;
                            std::vector<std::string> names;
                            // An answer that is not valid JSON gives an empty array. The names
                            // then count as known but empty, and hasNamedAnchor() returns false
                            // instead of throwing.
                            const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json));
                            for (const QJsonValue& value : document.array())
                                if (value.isString()) names.push_back(value.toString().toStdString());
                            self->anchorNames_ = std::move(names);
                        });
    if (toolbar_) toolbar_->updateUrl(url);
    if (titleSink_) {
        // An empty title also stands for one that merely repeats the address; both are shown as
        // "Untitled".
        const std::string title = getDocumentTitle();
        titleSink_(title.empty() ? std::string(istring(20580)) : title);
    }
    // Tasks run after failed loads too, as ok is only logged. They must not count on the anchor
    // names or the snapshot, whose scripts may still be under way.
    processEventTasks();
    // The page's elements for auto-discovery; the automatic run waits for
    // them.
    snapshot_.reset();
    surface_->runScript(DomSnapshot::script(), [self](const std::string& json) {
        if (!self) return;
        // Stored before the option is tested, so the snapshot is there even when automatic
        // discovery is switched off, and before the run that needs it.
        self->snapshot_ = DomSnapshot::fromJson(json);
        if (!options::GlobalOptions::instance().autoDiscovery().getEnableAutoDiscovery()) return;
        // Nothing may be thrown back into the surface that delivers the script's answer, so a
        // failed discovery ends in the log.
        try {
            self->automaticAutoDiscovery();
        } catch (const std::exception& e) {
            XLOG(autoDiscoveryGroup) << "Automatic auto-discovery failed: " << e.what() << std::endl;
        }
    });
}

void CAppHtmlView::onHistoryChanged(bool canGoBack, bool canGoForward) {
    if (!toolbar_) return;
    toolbar_->setCanGoBack(canGoBack);
    toolbar_->setCanGoForward(canGoForward);
}

std::string CAppHtmlView::getDocumentTitle() const {
    if (!surface_) return std::string();
    QString title = QString::fromStdString(surface_->title());
    // The limit counts the UTF-16 units of a QString, not the bytes of the UTF-8 text returned.
    if (title.size() > kMaxTitleLength) title.truncate(kMaxTitleLength);
    // A page without a title shows its address as the engine's title.
    if (title.toStdString() == surface_->url()) return std::string();
    return title.toStdString();
}

// The base view knows no commands; a subclass overrides this to receive the text after "app:".
void CAppHtmlView::handleAppUrl(const std::string&) {}

// False means that no stored credentials are known for the address, and onAuthenticationRequired()
// then asks the user.
bool CAppHtmlView::doGetAuthDetails(const std::string&, std::string&, std::string&) { return false; }

// ---------------------------------------------------------------------------
// Event tasks

void CAppHtmlView::addEventTask(std::unique_ptr<EventTask> task) {
    if (!task) return;
    // When the queue is full the newcomer is dropped and those waiting stay. The view owns the
    // task from the call on, so a dropped one is destroyed on return.
    if (eventTasks_.size() >= kMaxEventTasks) {
        XLOG_ALWAYS() << "Event task queue of CAppHtmlView " << addressOf(this) << " is full (" << kMaxEventTasks
                      << "): dropping event task " << task->describe() << std::endl;
        return;
    }
    XLOG(eventTasksGroup) << "Adding event task to CAppHtmlView " << addressOf(this) << ": type=0 ; "
                          << task->describe() << std::endl;
    eventTasks_.push_back(std::move(task));
}

void CAppHtmlView::processEventTasks() {
    if (eventTasks_.empty()) return;
    XLOG(eventTasksGroup) << "Processing event tasks for CAppHtmlView " << addressOf(this) << ":" << std::endl;
    // Taken out first: a task queued while these run waits for the next
    // page, and one that throws leaves none of them queued.
    std::vector<std::unique_ptr<EventTask>> tasks;
    tasks.swap(eventTasks_);
    for (std::unique_ptr<EventTask>& task : tasks) {
        XLOG(eventTasksGroup) << "- Processing event task: " << task->describe() << std::endl;
        // Each task has its own try block, so one that fails is logged and the next still runs.
        try {
            task->run(*this);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Event task " << task->describe() << " failed: " << e.what() << std::endl;
        }
        // Frees each task as soon as it has run instead of keeping it until the whole batch is
        // done.
        task.reset();
    }
}

// ---------------------------------------------------------------------------
// Zoom

void CAppHtmlView::setZoom(int percent) {
    // Without a surface zoom_ stays unchanged too, so a zoom set before create() is not
    // remembered.
    if (!surface_) return;
    // The engine's own range.
    zoom_ = std::clamp(percent, 25, 500);
    surface_->setZoomFactor(zoom_ / 100.0);
}

int CAppHtmlView::getZoom() const {
    if (!surface_) return 100;
    // Adding 0.5 rounds to the nearest percent. A factor of 0.29 times 100 comes out just below 29
    // in floating point and would otherwise be cut to 28.
    const int zoom = static_cast<int>(surface_->zoomFactor() * 100.0 + 0.5);
    return zoom <= 0 ? 100 : zoom;
}

// Zooming out or in is offered only while the current zoom lies strictly inside the limit; the
// fixed sizes and the default need just a surface.
bool CAppHtmlView::isCommandEnabled(int32_t id) const {
    switch (id) {
        case ID_FILE_PRINT:
        case ID_FILE_PRINT_DIRECT:
        case ID_FILE_PRINT_PREVIEW:
            // Always: without a page to print the command beeps.
            return true;
        case ID_ZOOM_OUT:
            return surface_ && getZoom() >= kMinZoom + 1;
        case ID_ZOOM_IN:
            return surface_ && getZoom() <= kMaxZoom - 1;
        default:
            return surface_ && id >= ID_ZOOM_50 && id <= ID_ZOOM_DEFAULT;
    }
}

// Returns whether the command belongs to this view, not whether it did anything: a zoom command
// that is disabled is still taken and returns true. The fixed sizes are picked by position, so
// their ids must be consecutive and in this order: ID_ZOOM_50 + 3 gives 125.
bool CAppHtmlView::onCommand(int32_t id) {
    static const std::array<int, 9> kFixed{50, 75, 100, 125, 150, 175, 200, 300, 400};
    if (id == ID_FILE_PRINT || id == ID_FILE_PRINT_DIRECT) {
        print(id == ID_FILE_PRINT);
        return true;
    }
    if (id == ID_FILE_PRINT_PREVIEW) {
        printPreview();
        return true;
    }
    if (id < ID_ZOOM_OUT || id > ID_ZOOM_DEFAULT) return false;
    if (!isCommandEnabled(id)) return true;
    // Steps start from the zoom the engine reports and end exactly on a limit: at kMaxZoom - 5,
    // zooming in gives kMaxZoom.
    const int current = getZoom();
    if (id == ID_ZOOM_OUT)
        setZoom(current - 10 > kMinZoom ? current - 10 : kMinZoom);
    else if (id == ID_ZOOM_IN)
        setZoom(current >= kMaxZoom - 10 ? kMaxZoom : current + 10);
    else if (id == ID_ZOOM_DEFAULT)
        setZoom(defaultZoomOption());
    else
        setZoom(kFixed[static_cast<size_t>(id - ID_ZOOM_50)]);
    return true;
}

// ---------------------------------------------------------------------------
// Printing

namespace {

bool defaultChoosePrinter(QPrinter& printer, QWidget* parent) {
    // The dialog is a child of the view and is destroyed with it if the view closes during exec().
    // The QPointer is then null, and deleting null does nothing.
    QPointer<QPrintDialog> dialog = new QPrintDialog(&printer, parent);
    const bool chosen = dialog->exec() == QDialog::Accepted;
    delete dialog.data();
    return chosen;
}

void defaultPreview(QPrinter& printer, const std::function<bool(QPrinter*)>& paint, QWidget* parent) {
    // On the heap under the view: a view closed while the preview shows
    // takes the window with it.
    QPointer<QPrintPreviewDialog> dialog = new QPrintPreviewDialog(&printer, parent);
    // Capturing paint by reference is enough, because exec() keeps this function, and so its
    // argument, alive while pages are asked for.
    QObject::connect(dialog.data(), &QPrintPreviewDialog::paintRequested, dialog.data(),
                     [&paint](QPrinter* target) { paint(target); });
    dialog->exec();
    delete dialog.data();
}

// False means that the system names no default printer; print() then tells the user that none is
// installed.
bool defaultUseDefaultPrinter(QPrinter& printer) {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return false;
    printer.setPrinterName(info.printerName());
    return true;
}

// Borrowed like the offline services. A hook left empty in it falls back to the matching default
// function, one by one.
const CAppHtmlView::PrintUi* printUiOverride = nullptr;

}  // namespace

void CAppHtmlView::setPrintUi(const PrintUi* ui) { printUiOverride = ui; }

void CAppHtmlView::print(bool withDialog) {
    // A printer held in printer_ means that a print is under way; a second one is refused with a
    // beep.
    if (!surface_ || printer_) return frameSettings::beep();
    const PrintUi* ui = printUiOverride;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // The stored setup goes in before the dialog, so what the user chooses there has the last
    // word.
    printSetup::applyTo(*printer);
    QPointer<CAppHtmlView> self(this);
    if (withDialog) {
        const bool chosen =
            ui && ui->choosePrinter ? ui->choosePrinter(*printer, this) : defaultChoosePrinter(*printer, this);
        // The dialog runs an event loop in which the view may be destroyed, so self is tested
        // before a member is touched.
        if (!self || !chosen) return;
    } else if (!(ui && ui->useDefaultPrinter ? ui->useDefaultPrinter(*printer) : defaultUseDefaultPrinter(*printer))) {
        uiLib::appMessageBox(istring(25960), uiLib::MB_OK | uiLib::MB_ICONERROR);
        return;
    }
    // Asked again because the dialog let other events through: the surface may have gone or
    // another print may have begun.
    if (!surface_ || printer_) return frameSettings::beep();
    // The surface answers through a callback that may come after this method has returned, so the
    // printer must live in the view and not on the stack.
    printer_ = std::move(printer);
    surface_->print(printer_.get(), [self](bool ok) {
        if (!self) return;
        // The printer is freed only after the surface has let it go.
        QTimer::singleShot(0, self.data(), [self, ok] {
            if (!self) return;
            // Clearing it before the message box ends the print under way, so a new one can be
            // started even while the message shows.
            self->printer_.reset();
            if (!ok) {
                XLOG_ALWAYS() << "Printing " << self->getDocumentTitle() << " failed." << std::endl;
                uiLib::appMessageBox(istring(25961), uiLib::MB_OK | uiLib::MB_ICONERROR);
            }
            emit self->printFinished(ok);
        });
    });
}

void CAppHtmlView::printPreview() {
    if (!surface_ || printer_) return frameSettings::beep();
    const PrintUi* ui = printUiOverride;
    QPointer<CAppHtmlView> self(this);
    // Set by any pass that fails, however many the preview asks for; the user gets one message
    // after the window has closed.
    bool failed = false;
    // The preview asks for its pages while it shows: each time the surface
    // prints onto its printer and the window waits for the answer.
    auto paint = [self, &failed](QPrinter* target) {
        if (!self || !self->surface_ || !target) {
            failed = true;
            return false;
        }
        QEventLoop wait;
        // A view closed meanwhile takes its surface along: no answer comes.
        QObject::connect(self.data(), &QObject::destroyed, &wait, &QEventLoop::quit);
        // Both are changed through references by the answer below. If the view goes first, ok
        // stays false and the pass counts as failed.
        bool answered = false, ok = false;
        self->surface_->print(target, [&](bool result) {
            answered = true;
            ok = result;
            wait.quit();
        });
        // The surface may answer before print() returns. Its quit() would then come before the
        // loop runs and have no effect, and exec() would wait for ever.
        if (!answered) wait.exec();
        if (!ok) failed = true;
        return ok;
    };
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printSetup::applyTo(*printer);
    if (ui && ui->preview)
        ui->preview(*printer, paint, this);
    else
        defaultPreview(*printer, paint, this);
    // Nothing is shown if the view itself has gone. The code is written as a signed decimal
    // number: 0x80004005 appears as -2147467259.
    if (self && failed) {
        uiLib::appMessageBox(istring(20025).format(std::to_string(kPreviewFailed)), uiLib::MB_OK);
    }
}

// ---------------------------------------------------------------------------
// Credentials and dialogs

void CAppHtmlView::setOfflineServices(const OfflineServices* services) { offlineServices = services; }

// Passing an empty function brings the program's own dialog back.
void CAppHtmlView::setCredentialsPrompt(CredentialsPrompt prompt) { promptSlot() = std::move(prompt); }

// Qt's application proxy comes first, then the environment variables in the order listed; the
// first that yields a host wins. Empty means that no proxy is set up, and then no stored
// credentials are offered.
std::string CAppHtmlView::configuredProxyHost() {
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy)
        return proxy.hostName().toStdString();
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        QString text = QString::fromLocal8Bit(value);
        if (!text.contains(QStringLiteral("://"))) text.prepend(QStringLiteral("http://"));
        const QString host = QUrl(text).host();
        if (!host.isEmpty()) return host.toStdString();
    }
    return std::string();
}

bool CAppHtmlView::promptForCredentials(std::string& user, std::string& password) {
    const CredentialsPrompt& prompt = promptSlot();
    return prompt ? prompt(this, user, password) : dialogPrompt(this, user, password);
}

bool CAppHtmlView::allowsScriptDialogs() {
    return !options::GlobalOptions::instance().basic().getDisableAppHtmlViewDialogBoxes();
}

// Tries the stored proxy credentials first and the prompt second. False means that there are none
// to give.
bool CAppHtmlView::onProxyAuthenticationRequired(const std::string& proxyHost, std::string& user,
                                                 std::string& password) {
    XLOG(getAuthDetailsGroup) << "CAppHtmlView::getAuthDetails(): proxy " << proxyHost << std::endl;
    if (uiLib::getDebugBool("DisableGetAuthDetails", false)) return false;
    // Stored credentials are handed out once. If the proxy asks again, the user is prompted
    // instead of the same pair being sent over and over; a debug setting lifts this.
    const bool offer = !proxyAuthReturned_ || uiLib::getDebugBool("AllowMultipleProxyAuth", false);
    XLOG(getAuthDetailsGroup) << "CAppHtmlView::getAuthDetails(): returnProxyAuthDetails=" << (offer ? 1 : 0)
                              << std::endl;
    // The proxy's credentials go to the proxy the program is set up with,
    // never to another that asks.
    const std::string configured = configuredProxyHost();
    // Only the host names are compared, without regard to case.
    if (offer && !configured.empty() && sameNoCase(configured, proxyHost)) {
        const std::unique_ptr<shared::HttpAuthKeys> auth = options::GlobalOptions::instance().basic().getProxyAuth();
        // Stored details serve only for the Basic type and with a user name; anything else falls
        // through to the prompt.
        if (auth && sameNoCase(auth->getType(), "Basic") && !auth->getUserName().empty()) {
            user = auth->getUserName();
            password = auth->getPassword();
            XLOG(getAuthDetailsGroup) << "CAppHtmlView::getAuthDetails(): Returning proxy auth: " << user << " ; "
                                      << kHiddenPassword << std::endl;
            proxyAuthReturned_ = true;
            return true;
        }
    }
    const bool given = promptForCredentials(user, password);
    if (given)
        XLOG(getAuthDetailsGroup) << "CAppHtmlView::getAuthDetails(): returning auth details: " << user << " ; "
                                  << kHiddenPassword << std::endl;
    else
        XLOG(getAuthDetailsGroup) << "CAppHtmlView::getAuthDetails(): Can't get auth details." << std::endl;
    return given;
}

bool CAppHtmlView::onAuthenticationRequired(const std::string& url, std::string& user, std::string& password) {
    XLOG(getAuthDetailsGroup) << "CAppHtmlView::getAuthDetails(): site" << std::endl;
    if (uiLib::getDebugBool("DisableGetAuthDetails", false)) return false;
    // The subclass is asked first, and only about a known address; the user is prompted when it
    // has no answer.
    bool given = !url.empty() && doGetAuthDetails(url, user, password);
    if (!given) given = promptForCredentials(user, password);
    if (given)
        XLOG(getAuthDetailsGroup) << "CAppHtmlView::getAuthDetails(): returning auth details: " << user << " ; "
                                  << kHiddenPassword << std::endl;
    else
        XLOG(getAuthDetailsGroup) << "CAppHtmlView::getAuthDetails(): Can't get auth details." << std::endl;
    return given;
}
