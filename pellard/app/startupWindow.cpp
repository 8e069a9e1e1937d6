#include "pellard/app/startupWindow.h"

#include "channels/channelEvents.h"
#include "misc/stringHelpers.h"
#include "pellard/app/registries.h"
#include "rivno/version.h"
#include "xlog/messageLog.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QVBoxLayout>

CStartupWindow::CStartupWindow(const std::string& title, std::function<void(int32_t)> command)
    : command_(std::move(command)) {
    setObjectName(QStringLiteral("dlg_128"));
    setWindowTitle(QString::fromStdString(title));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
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
        if (command_) command_(kCmdAbout);
    });

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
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
    layout->addWidget(requests_, 1);
    setCentralWidget(central);
    resize(520, 320);
}

CStartupWindow::~CStartupWindow() {
    if (handle_) uiLib::MessageBus::instance().removeWindow(handle_);
}

void CStartupWindow::attachToBus() {
    if (!handle_) handle_ = uiLib::MessageBus::instance().addWindow(this, "CStartupWindow");
}

int64_t CStartupWindow::onMessage(uiLib::MessageId id, int64_t wParam,
                                  std::unique_ptr<uiLib::MessagePayload>& payload) {
    uiLib::MessageBus& bus = uiLib::MessageBus::instance();
    if (id == bus.registerMessage("Rivno_OpenUrl")) {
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
    if (id == bus.registerMessage("Rivno_ForwardedChannelEvent")) {
        // Posted: the clone is ours and goes with the payload. Sent: the
        // raiser keeps its event.
        using Owned = uiLib::TPayload<std::unique_ptr<channels::Event>>;
        using Borrowed = uiLib::TPayload<const channels::Event*>;
        const channels::Event* event = nullptr;
        if (auto* owned = dynamic_cast<Owned*>(payload.get()))
            event = owned->value.get();
        else if (auto* borrowed = dynamic_cast<Borrowed*>(payload.get()))
            event = borrowed->value;
        if (!event) {
            XLOG_ALWAYS() << "Rivno_ForwardedChannelEvent without an event - ignored." << std::endl;
            QApplication::beep();
            return 0;
        }
        XLOG(app::channelEventsGroup) << "Main window: channel event " << event->description() << std::endl;
        return 0;
    }
    XLOG_ALWAYS() << "CStartupWindow: message " << bus.messageName(id) << " is not handled here - ignored."
                  << std::endl;
    return 0;
}

void CStartupWindow::bringToFront() {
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
    for (int i = 0; i < requests_->count(); ++i) {
        const QString text = requests_->item(i)->text();
        if (!text.startsWith(QStringLiteral("Web page"))) out.push_back(text.toStdString());
    }
    return out;
}
