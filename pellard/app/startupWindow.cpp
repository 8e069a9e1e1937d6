/*
 * Shows a minimal main window and acts as its target on the message bus. Once attachToBus() has
 * run, onMessage() tries the messages it knows, the dispatcher of forwarded events and finally the
 * channel callback, and logs what none of them takes. URLs go through openUrl(), which sends feeds
 * to startNewChannelWizard() and lists the rest as web pages. Both kinds share one list widget,
 * from which newChannelRequests() reads back the feeds by their text.
 */
#include "pellard/app/startupWindow.h"

#include "channels/channelEvents.h"
#include "download/downloadEvents.h"
#include "feedEngine/engineEvents.h"
#include "jobs/jobEvents.h"
#include "misc/stringHelpers.h"
#include "pellard/app/backendUiCallback.h"
#include "pellard/app/bridgeMessages.h"
#include "pellard/app/registries.h"
#include "rivno/version.h"
#include "search/searchEvents.h"
#include "xlog/messageLog.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QVBoxLayout>

#include <ctime>
#include <fstream>
#include <sstream>

// The window's listener of forwarded events: it writes each to the log
// (the main frame's listeners come with it).
class CStartupWindow::EventLog : public channels::EventListener,
                                 public jobs::EventListener,
                                 public search::EventListener,
                                 public download::EventListener,
                                 public feedEngine::EventListener {
public:
    EventLog()
        : channels::EventListener("StartupWindow"),
          jobs::EventListener("StartupWindow"),
          search::EventListener("StartupWindow"),
          download::EventListener("StartupWindow"),
          feedEngine::EventListener("StartupWindow") {}
    // Channel events describe themselves; the other four families are turned into text through
    // their stream operator.
    void onEvent(const channels::Event& e) override { log(e.description()); }
    void onEvent(const jobs::Event& e) override { log(text(e)); }
    void onEvent(const search::Event& e) override { log(text(e)); }
    void onEvent(const download::Event& e) override { log(text(e)); }
    void onEvent(const feedEngine::Event& e) override { log(text(e)); }

private:
    template <class E>
    static std::string text(const E& e) {
        std::ostringstream out;
        out << e;
        return out.str();
    }
    static void log(const std::string& description) {
        XLOG(app::channelEventsGroup) << "Main window: event " << description << std::endl;
    }
};

CStartupWindow::CStartupWindow(const std::string& title, std::function<void(int32_t)> command)
    : command_(std::move(command)), eventLog_(std::make_unique<EventLog>()) {
    // The dispatcher gets plain pointers. eventLog_ is declared before dispatcher_ in the class
    // and is therefore destroyed after it, so the pointers stay valid for the dispatcher's whole
    // life.
    dispatcher_.setChannelListener(eventLog_.get());
    dispatcher_.setJobListener(eventLog_.get());
    dispatcher_.setSearchListener(eventLog_.get());
    dispatcher_.setDownloadListener(eventLog_.get());
    dispatcher_.setFeedEngineListener(eventLog_.get());
    setObjectName(QStringLiteral("dlg_128"));
    setWindowTitle(QString::fromStdString(title));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    // The command number serves as object name, so the action can be found with findChild()
    // without a member for it.
    exit->setObjectName(QString::number(kCmdExit));
    QObject::connect(exit, &QAction::triggered, this, [this] { close(); });
    QMenu* workpad = menuBar()->addMenu(QStringLiteral("&Workpad"));
    QAction* add = workpad->addAction(QStringLiteral("Add from c&lipboard"));
    add->setObjectName(QString::number(kCmdAddFromClipboard));
    add->setStatusTip(QStringLiteral("Add a URL to the workpad from the clipboard"));
    // Workpad bars come with the main frame: routed, and shown disabled.
    add->setEnabled(false);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("&About %1...").arg(QString::fromStdString(title)));
    about->setObjectName(QString::number(kCmdAbout));
    about->setStatusTip(QStringLiteral("Show information about Rivno"));
    QObject::connect(about, &QAction::triggered, this, [this] {
        // Calling an empty std::function throws, so a window made without a command handler
        // ignores About.
        if (command_) command_(kCmdAbout);
    });

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    // The label reads its text as HTML, so the title is escaped. Both values go into one arg()
    // call: a "%2" inside the title is then left alone, which two calls in a row would not ensure.
    auto* name = new QLabel(
        QStringLiteral("<b>%1</b> %2").arg(QString::fromStdString(title).toHtmlEscaped(), QString(rivno::kVersion)),
        central);
    status_ = new QLabel(central);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    auto* listTitle = new QLabel(QStringLiteral("New channels asked for:"), central);
    requests_ = new QListWidget(central);
    requests_->setObjectName(QStringLiteral("newChannelRequests"));
    layout->addWidget(name);
    layout->addWidget(status_);
    layout->addWidget(listTitle);
    // The stretch of 1 gives the list the height that the labels do not need.
    layout->addWidget(requests_, 1);
    setCentralWidget(central);
    resize(520, 320);
}

CStartupWindow::~CStartupWindow() {
    // Taken off the bus so that no message is sent to a destroyed window. A window that was never
    // attached has handle 0 and skips this.
    if (handle_) uiLib::MessageBus::instance().removeWindow(handle_);
}

void CStartupWindow::attachToBus() {
    // A second call keeps the first registration and its handle.
    if (!handle_) handle_ = uiLib::MessageBus::instance().addWindow(this, "CStartupWindow");
}

int64_t CStartupWindow::onMessage(uiLib::MessageId id, int64_t wParam,
                                  std::unique_ptr<uiLib::MessagePayload>& payload) {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    if (id == bus.registerMessage("Rivno_OpenUrl")) {
        // The cast gives null both for a missing payload and for one of another type, so one test
        // covers the two. The pointer is borrowed; the payload keeps owning the text.
        auto* url = dynamic_cast<uiLib::TPayload<std::string>*>(payload.get());
        if (!url) {
            XLOG_ALWAYS() << "Rivno_OpenUrl without a URL - ignored." << std::endl;
            QApplication::beep();
            return 0;
        }
        openUrl(std::string(misc::trimmedRef(url->value)));
        return 0;
    }
    if (id == bus.registerMessage("Rivno_BringToFront") || (id == 0x0111 && wParam == kCmdShowMainWindow)) {
        bringToFront();
        return 0;
    }
    // The five families of forwarded events; the copy goes with the payload.
    if (dispatcher_.handle(id, payload)) return 0;
    if (id == bus.registerMessage(bridgeMessages::kStartNewChannelWizard)) {
        auto* url = dynamic_cast<bridgeMessages::UrlPayload*>(payload.get());
        if (!url) {
            XLOG_ALWAYS() << "Rivno_StartNewChannelWizard without a URL - ignored." << std::endl;
            QApplication::beep();
            return 0;
        }
        startNewChannelWizard(url->value);
        return 0;
    }
    // This constant is compared as an id, while its neighbours are names that the bus first turns
    // into ids.
    if (id == bridgeMessages::kSaveGlobalOptions) {
        if (saveOptions_) saveOptions_(wParam != 0);
        return 0;
    }
    if (id == bus.registerMessage(bridgeMessages::kAddActivityLogMsg)) {
        auto* line = dynamic_cast<bridgeMessages::TextPayload*>(payload.get());
        if (!line) {
            QApplication::beep();
            return 0;
        }
        // Without a log path the line is dropped and the message still counts as handled.
        if (!activityLog_.empty()) {
            // Opened for appending and closed again for each line, so a line is handed to the
            // system before the next message comes.
            std::ofstream file(activityLog_, std::ios::app);
            // wParam carries the time in seconds. Going through uint32_t drops the upper half, so
            // a value with bit 31 set, such as 0x80000000, becomes a later time and not a negative
            // one.
            const auto when = static_cast<std::time_t>(static_cast<uint32_t>(wParam));
            std::tm local{};
            localtime_r(&when, &local);
            char stamp[32] = {};
            // Day, month name and year run together, then the time: 16 characters with a
            // three-letter month. The month name follows the locale, and the 32 bytes leave room
            // for longer ones.
            std::strftime(stamp, sizeof stamp, "%d%b%y %H:%M:%S", &local);
            file << stamp << ' ' << line->value << '\n';
        }
        return 0;
    }
    if (BackendUiCallback::handleChannelMessage(id, payload)) return 0;
    XLOG_ALWAYS() << "CStartupWindow: message " << bus.messageName(id) << " is not handled here - ignored."
                  << std::endl;
    return 0;
}

void CStartupWindow::bringToFront() {
    // show() alone would leave a minimised window minimised. After that, raise() puts it above the
    // others and activateWindow() asks for the keyboard focus.
    if (isMinimized()) showNormal();
    if (!isVisible()) show();
    raise();
    activateWindow();
}

std::string CStartupWindow::feedUrlOf(const std::string& text) {
    if (text.size() < 5 || !misc::startsWithNoCase(text, "feed:")) return {};
    std::string rest = misc::startsWithNoCase(text, "feed://") ? text.substr(7) : text.substr(5);
    // A URL that carried its own scheme after "feed:" keeps it.
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    const bool hasScheme = colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash) &&
                           rest.compare(colon, 3, "://") == 0;
    return hasScheme ? rest : "https://" + rest;
}

void CStartupWindow::openUrl(const std::string& text) {
    const std::string feed = feedUrlOf(text);
    if (feed.empty()) {
        bringToFront();
        // Simple browser windows come with the main frame.
        XLOG(app::startupGroup) << "Open URL: " << text << " (no browser window yet)" << std::endl;
        // newChannelRequests() leaves out entries that begin with "Web page", so this wording and
        // that test have to change together.
        requests_->addItem(QStringLiteral("Web page, not opened yet: ") + QString::fromStdString(text));
        return;
    }
    startNewChannelWizard(feed);
}

void CStartupWindow::startNewChannelWizard(const std::string& feedUrl) {
    XLOG(app::newChannelWizardGroup) << "Starting the new channel wizard: " << feedUrl << std::endl;
    bringToFront();
    requests_->addItem(QString::fromStdString(feedUrl));
}

void CStartupWindow::setStatusText(const std::string& text) { status_->setText(QString::fromStdString(text)); }

std::vector<std::string> CStartupWindow::newChannelRequests() const {
    std::vector<std::string> out;
    // Entries are read from the top, and new ones are added at the end, so the result keeps the
    // order of arrival.
    for (int i = 0; i < requests_->count(); ++i) {
        const QString text = requests_->item(i)->text();
        if (!text.startsWith(QStringLiteral("Web page"))) out.push_back(text.toStdString());
    }
    return out;
}
