#include "pellard/channelWindow/detectJavascript.h"

#include "feedEngine/localPortListener.h"
#include "pellard/shell/registries.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageLog.h"

#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

bool javascriptAvailable = false;
DetectJavascript* current = nullptr;

}  // namespace

bool DetectJavascript::isJavascriptAvailable() { return javascriptAvailable; }

DetectJavascript* DetectJavascript::running() { return current; }

std::string DetectJavascript::testUrl() {
    return "http://127.0.0.1:" + std::to_string(feedEngine::LocalPortListener::getPortNo()) + "/_detectJs";
}

void DetectJavascript::start(QWidget* mainWindow) {
    if (current) return;
    // Deletes itself when the check ends; the main window takes it along
    // should it close first.
    auto* check = new DetectJavascript(mainWindow);
    if (!check->surface_) {
        // Without a browser no script can run: the check has failed.
        XLOG(app::startupGroup) << "Can't create the Javascript check's browser." << std::endl;
        XLOG_ALWAYS() << "WARNING: Javascript is not available." << std::endl;
        check->finish();
    }
}

DetectJavascript::DetectJavascript(QWidget* mainWindow) : QObject(mainWindow) {
    current = this;
    // The page is drawn inside the main window, beneath its other parts:
    // the window turns to the composition that pages need and the drawing
    // of a page gets ready now, while the start runs, instead of at the
    // first channel window the person opens (which took several hundred
    // milliseconds more than any later one). It lies exactly under the
    // window's central part, which paints all of its area: anywhere else
    // the window's own background (the separators of its panes) would let
    // the page show through. It takes no click and no focus.
    auto* frame = qobject_cast<QMainWindow*>(mainWindow);
    central_ = frame ? frame->centralWidget() : nullptr;
    // Without a central part the page has nothing to lie under: a window
    // of no one that stays hidden.
    holder_ = new QWidget(central_ ? mainWindow : nullptr);
    holder_->setObjectName(QStringLiteral("javascriptCheck"));
    holder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    holder_->setFocusPolicy(Qt::NoFocus);
    holder_->setEnabled(false);
    if (central_) {
        holder_->setGeometry(central_->geometry());
        holder_->lower();
        central_->installEventFilter(this);
    } else {
        holder_->setAttribute(Qt::WA_DontShowOnScreen);
    }
    surface_ = createBrowserSurface(*this, holder_);
    if (!surface_ || !surface_->widget()) return;
    surface_->widget()->setFocusPolicy(Qt::NoFocus);
    surface_->widget()->setGeometry(holder_->rect());
    if (central_) holder_->show();
    const int seconds = std::max(0, uiLib::getDebugInt("DetectJavascriptTimeout", 10));
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &DetectJavascript::tick);
    timer_->start();
    const std::string url = testUrl();
    XLOG(app::startupGroup) << "Checking for Javascript: " << url << std::endl;
    surface_->load(url);
}

DetectJavascript::~DetectJavascript() {
    if (current == this) current = nullptr;
    surface_.reset();
    // Gone already when the main window took it along.
    delete holder_.data();
}

bool DetectJavascript::eventFilter(QObject* watched, QEvent* event) {
    // The central part moves and grows with the window and its panes.
    if (watched == central_ && holder_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        holder_->setGeometry(central_->geometry());
        if (surface_ && surface_->widget()) surface_->widget()->setGeometry(holder_->rect());
    }
    return false;
}

bool DetectJavascript::onNavigationRequest(const std::string& url, bool mainFrame, bool) {
    // The test page and nothing else.
    return mainFrame && url == testUrl();
}

void DetectJavascript::tick() {
    if (finished_) return;
    XLOG(app::startupGroup) << "Checking for Javascript..." << std::endl;
    if (found_) {
        XLOG(app::startupGroup) << "- Javascript is available." << std::endl;
        javascriptAvailable = true;
        finish();
        return;
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
        XLOG_ALWAYS() << "WARNING: Javascript is not available." << std::endl;
        finish();
        return;
    }
    if (asking_ || !surface_) return;
    asking_ = true;
    QPointer<DetectJavascript> self(this);
    // The page's own world: the variable is the page script's.
    surface_->runScript(
        "typeof js !== 'undefined'",
        [self](const std::string& answer) {
            if (!self) return;
            self->asking_ = false;
            if (answer == "true") self->found_ = true;
        },
        true);
}

void DetectJavascript::finish() {
    if (finished_) return;
    finished_ = true;
    if (timer_) timer_->stop();
    if (current == this) current = nullptr;
    deleteLater();
}
