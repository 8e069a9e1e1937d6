#include "pellard/channelWindow/detectJavascript.h"

#include "feedEngine/localPortListener.h"
#include "pellard/app/registries.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageLog.h"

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
    // Never shown: a child window of no one that stays hidden.
    holder_ = std::make_unique<QWidget>();
    holder_->setAttribute(Qt::WA_DontShowOnScreen);
    surface_ = createBrowserSurface(*this, holder_.get());
    if (!surface_) return;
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
