/*
 * Answers the hook library's requests on a socket and keeps its monitor windows in step. The
 * notifier wakes onReadable(), which decodes one message, has handle() run the matching operation
 * and sends back one answer. handle() refreshes the settings and log file first, then loads the
 * request's store, from which the operations take the cookie that finds their window. In the other
 * direction, the constructor installs a sink that writes the windows' own requests to the same
 * socket. Losing the socket ends the program.
 */
#include "window/windowServer.h"

#include "archive2/archiveDbCache.h"
#include "config/iniFileStore.h"
#include "glimmet/istring.h"
#include "glimmetSettings.h"
#include "misc/runtimeError.h"
#include "window/feedItemListBox.h"
#include "window/monitorWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSocketNotifier>

#include <filesystem>
#include <memory>

namespace glimmet {

using internal::istring;

namespace {

bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A picture of the window after its list changed, when the hook file asks
// for one.
void leaveScreenshot(CMonitorWindow* window) {
    // A window with cookie 42 gives monitorWindow-42.png, replaced at each call. grab() paints at
    // once and so takes the window's item lock; call this only after loading has released it. A
    // failed save is logged and doesn't fail the request.
    const std::string& folder = settings().screenshotFolder;
    if (folder.empty()) return;
    const std::string file = folder + "/monitorWindow-" + std::to_string(window->hookCookie()) + ".png";
    if (!window->grab().save(QString::fromStdString(file))) logLine("Can't save the screenshot " + file);
}

// The hook file's simulated keys, posted to a new window's list: they
// arrive once this request has been answered, as a user's would.
void pressSimulatedKeys(CMonitorWindow* window) {
    // Names are parted by spaces: "Down Return" posts a press and a release of Down, then of
    // Return, which opens the row reached.
    const QStringList names =
        QString::fromStdString(settings().simulatedKeys).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
        // The empty check comes first, since element 0 exists only in a sequence that holds a key.
        if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) {
            logLine("Unknown simulated key: " + name.toStdString());
            continue;
        }
        const QKeyCombination key = sequence[0];
        logLine("Simulated key: " + name.toStdString());
        // postEvent() takes ownership of the event, which therefore has to come from new.
        QCoreApplication::postEvent(window->itemList(),
                                    new QKeyEvent(QEvent::KeyPress, key.key(), key.keyboardModifiers()));
        QCoreApplication::postEvent(window->itemList(),
                                    new QKeyEvent(QEvent::KeyRelease, key.key(), key.keyboardModifiers()));
    }
}

bool openWindow(config::IniFileStore& request) {
    const int64_t channelCookie = request.getInt64("Config", "hChannelCookie", -1);
    const int64_t hookCookie = request.getInt64("Config", "hChannelHookCookie", -1);
    // A window already open is only brought forward; the request's hook parameters aren't applied
    // to it.
    if (CMonitorWindow* window = CMonitorWindow::findMonitorWindow(hookCookie)) {
        logLine("Found the CMonitorWindow - bringing it to the front.");
        window->showNormal();
        window->raise();
        window->activateWindow();
        return true;
    }
    logLine("Allocating a new CMonitorWindow.");
    // Owned here until create() has entered it in the table, so a throw before that deletes it.
    auto window = std::make_unique<CMonitorWindow>(request, channelCookie, hookCookie);
    logLine("Creating the CMonitorWindow.");
    window->create();
    // From here the window ends through its own destroyWindow(). A later throw fails the request
    // but leaves the window listed, where the next request finds it.
    CMonitorWindow* shown = window.release();  // the window table's now
    logLine("Configuring the CMonitorWindow.");
    // Comes before show(), so the on-top flag is set while the window is hidden and needn't hide
    // and show it again.
    shown->applyHookParameters(request);
    logLine("Showing the CMonitorWindow.");
    shown->show();
    logLine("Loading the CMonitorWindow's feed items.");
    shown->loadFeedItems();
    leaveScreenshot(shown);
    pressSimulatedKeys(shown);
    logLine("CMonitorWindow created OK.");
    return true;
}

// Closing a window that isn't there succeeds too, so a repeated request does no harm.
bool closeWindow(config::IniFileStore& request) {
    if (CMonitorWindow* window = CMonitorWindow::findMonitorWindow(request.getInt64("Config", "hChannelHookCookie", -1))) {
        logLine("Found the CMonitorWindow - destroying it.");
        window->destroyWindow();
    }
    return true;
}

bool endUpdate(config::IniFileStore& request) {
    CMonitorWindow* window = CMonitorWindow::findMonitorWindow(request.getInt64("Config", "hChannelHookCookie", -1));
    // The user may have closed the window meanwhile; that is no error, and the files aren't looked
    // at.
    if (window == nullptr) return true;
    const std::string channelFile = request.getString("Config", "ChannelConfigFile", std::string(), true);
    if (!fileExists(channelFile)) throw RuntimeError(istring(15606).format(channelFile));
    // The caption comes from the file named in this request, while loadFeedItems() uses the
    // window's own channel settings, read again when the window was found.
    config::IniFileStore channel;
    channel.load(tools::FilePath(channelFile));
    window->setCaptionFrom(channel);
    window->loadFeedItems();
    leaveScreenshot(window);
    return true;
}

bool configChanged(config::IniFileStore& request) {
    CMonitorWindow* window = CMonitorWindow::findMonitorWindow(request.getInt64("Config", "hChannelHookCookie", -1));
    if (window != nullptr) window->applyHookParameters(request);
    return true;
}

bool markViewed(config::IniFileStore& request) {
    CMonitorWindow* window = CMonitorWindow::findMonitorWindow(request.getInt64("Config", "hChannelHookCookie", -1));
    if (window == nullptr) return true;
    // With read items hidden, a newly viewed one has to leave the list, so the rows are rebuilt.
    // Otherwise the rows stay the same and only the viewed ids are fetched.
    if (window->hideReadItems()) {
        window->loadFeedItems();
    } else {
        const std::string archivePath = request.getString("Config", "ArchiveDatabase", std::string(), true);
        if (!fileExists(archivePath)) throw RuntimeError(istring(15605).format(archivePath));
        window->loadViewedFeedItemIds(*archive2::getArchiveDb(tools::FilePath(archivePath)));
    }
    // The viewed ids aren't part of the list's model, so the view can't notice their change and
    // must be told to repaint.
    window->itemList()->viewport()->update();
    leaveScreenshot(window);
    return true;
}

}  // namespace

WindowServer::WindowServer(int socket, QObject* parent)
    : QObject(parent), socket_(socket), notifier_(new QSocketNotifier(socket, QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &WindowServer::onReadable);
    // The sink is shared by the whole process and outlives this call, so it holds the socket
    // number by value and no pointer to the server.
    setHostRequestSink([socket](int32_t message, const std::vector<int64_t>& args) {
        protocol::send(socket, protocol::encodeHostRequest(message, args));
    });
}

// Leaves an empty sink, so windows that still exist drop their requests.
WindowServer::~WindowServer() { setHostRequestSink(nullptr); }

// Returns false with a text in error for an unknown operation or an exception. Exceptions are
// caught here because they must not pass through Qt's event loop.
bool WindowServer::handle(const protocol::Request& request, std::string& error) {
    try {
        // Each request names the hook file, whose settings may have changed.
        settings() = readSettings(request.hookFile);
        // The library's log, whichever file that is now.
        useLogFile(request.logFile);
        config::IniFileStore store;
        // Without a request file the store stays empty, and the operations then see a cookie of
        // -1.
        if (fileExists(request.requestFile)) store.load(tools::FilePath(request.requestFile));
        const std::string& op = request.operation;
        if (op == protocol::kOpen) return openWindow(store);
        if (op == protocol::kClose) return closeWindow(store);
        if (op == protocol::kEndUpdate) return endUpdate(store);
        if (op == protocol::kConfigChanged) return configChanged(store);
        if (op == protocol::kMarkViewed) return markViewed(store);
        error = "unknown request " + op;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

void WindowServer::onReadable() {
    std::string message;
    const int got = protocol::receive(socket_, message, 0);
    if (got == 0) return;
    if (got < 0) {
        // The library has gone: so do its windows.
        notifier_->setEnabled(false);
        // The notifier is switched off first, because a closed socket stays readable and would
        // keep waking this method until the loop ends.
        QApplication::quit();
        return;
    }
    protocol::Request request;
    std::string error;
    bool ok = false;
    if (protocol::decodeRequest(message, request))
        ok = handle(request, error);
    else
        error = "bad request";
    // A message that can't be decoded is answered as well, so the library gets a reply to each
    // one.
    if (!protocol::send(socket_, protocol::encodeAnswer(ok, error))) {
        notifier_->setEnabled(false);
        QApplication::quit();
    }
}

}  // namespace glimmet
