/*
 * A flat, underlined button that acts as a link. A click first tells the owner, then opens the
 * stored URL through one process-wide opener, or through the browser call when none is set.
 */
#include "pellard/widgets/appUrlLinkButton.h"

#include "uiLib/messageSink.h"
#include "win32tools/shell.h"

#include <exception>
#include <mutex>

namespace {
struct Opener {
    std::mutex mutex;
    std::function<void(const std::string&)> open;
};
// Created on first use and not deleted, so the mutex and the function stay valid during static
// destruction.
Opener& opener() {
    static Opener* o = new Opener;
    return *o;
}
}  // namespace

void AppUrlLinkButton::setLinkOpener(std::function<void(const std::string&)> open) {
    std::lock_guard lock(opener().mutex);
    opener().open = std::move(open);
}

AppUrlLinkButton::AppUrlLinkButton(IAppUrlLinkButtonParent* owner, QWidget* parent)
    : QPushButton(parent), owner_(owner) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; text-align: left; }"));
    connect(this, &QPushButton::clicked, this, &AppUrlLinkButton::onClicked);
}

void AppUrlLinkButton::onClicked() {
    if (owner_) owner_->onUrlLinkButtonClicked(this);
    if (url_.empty()) return;
    // The opener is copied under the lock and called after its release, so an opener may call
    // setLinkOpener without blocking on the mutex.
    std::function<void(const std::string&)> open;
    {
        std::lock_guard lock(opener().mutex);
        open = opener().open;
    }
    try {
        if (open)
            open(url_);
        else
            win32tools::openUrlInBrowser(url_, false, win32tools::UrlOrigin::user);
    } catch (const std::exception& e) {
        uiLib::appMessageBox(e.what(), uiLib::MB_OK | uiLib::MB_ICONERROR);
    }
}
