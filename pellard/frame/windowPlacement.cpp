/*
 * Keeps windows in place between uses and holds back repainting during bulk changes.
 * SaveWindowPlacement holds one geometry snapshot in memory, while the update locks share one
 * process-wide table of counts behind a mutex. The frame functions write the main window's
 * rectangle to the store as a line of text. On the way back they parse it, fit it to the present
 * screens and apply it before the bars' layout.
 */
#include "pellard/frame/windowPlacement.h"

#include "config/store.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/windowPlacementRecord.h"
#include "uiLib/debugSettings.h"
#include "xlog/messageLog.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <map>
#include <mutex>
#include <sstream>

// ---- SaveWindowPlacement -------------------------------------------------------

namespace {

// Direct children of the main window qualify; a deeper descendant does not, and without a main
// window the answer is false.
bool parentIsMainWindow(const QWidget* window) {
    QWidget* main = placementMainWindow();
    return main && window && window->parentWidget() == main;
}

}  // namespace

void SaveWindowPlacement::save(QWidget* window, bool force) {
    if (!window || !(force || parentIsMainWindow(window))) return;
    geometry_ = window->saveGeometry();
    saved_ = true;
}

// Three cases end over the parent: nothing saved yet, a window failing the parent rule without
// force, and a snapshot that Qt refuses to apply.
void SaveWindowPlacement::restore(QWidget* window, bool force) {
    if (!window) return;
    if (saved_ && (force || parentIsMainWindow(window)) && window->restoreGeometry(geometry_)) return;
    positionWindowOverParent(window);
}

// ---- Window-update locks -------------------------------------------------------

namespace {

struct LockTable {
    // Recursive because repaint() runs paint handlers at once while the table is held, and such a
    // handler may lock or unlock a window on the same thread.
    std::recursive_mutex mutex;
    // The raw pointer serves as the lookup key; the QPointer beside it tells whether the window
    // still exists.
    std::map<const QWidget*, std::pair<QPointer<QWidget>, int>> counts;
};

LockTable& lockTable() {
    static LockTable table;
    return table;
}

void redrawNow(QWidget* window) {
    if (!window) return;
    // Updates go on first, since repaint() does nothing while they are disabled.
    window->setUpdatesEnabled(true);
    window->repaint();
}

}  // namespace

void lockWindowUpdates(QWidget* window) {
    if (!window || uiLib::getDebugBool("DisableLockWindowUpdates", false)) return;
    LockTable& table = lockTable();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    window->setUpdatesEnabled(false);
    auto& entry = table.counts[window];
    entry.first = window;
    ++entry.second;
}

void unlockWindowUpdates(QWidget* window) {
    if (!window || uiLib::getDebugBool("DisableLockWindowUpdates", false)) return;
    LockTable& table = lockTable();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    auto it = table.counts.find(window);
    if (it != table.counts.end()) {
        // With two locks held, the first unlock leaves 1 and returns; the second reaches 0, drops
        // the entry and redraws.
        if (--it->second.second > 0) return;
        table.counts.erase(it);
    }
    // Also reached when the window has no entry, for instance after releaseAllWindowUpdateLocks,
    // so a late unlock just redraws once more.
    redrawNow(window);
}

void releaseAllWindowUpdateLocks() {
    LockTable& table = lockTable();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    // A window destroyed while locked has left nothing to redraw.
    for (auto& [key, entry] : table.counts) redrawNow(entry.first.data());
    table.counts.clear();
}

int windowUpdateLockCount(const QWidget* window) {
    LockTable& table = lockTable();
    std::lock_guard<std::recursive_mutex> guard(table.mutex);
    auto it = table.counts.find(window);
    return it == table.counts.end() ? 0 : it->second.second;
}

// ---- The frame's place -----------------------------------------------------------

namespace framePlacement {

namespace {

// "x y width height maximised".
std::string placementText(const QRect& r, bool maximised) {
    std::ostringstream out;
    out << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << ' ' << (maximised ? 1 : 0);
    return out.str();
}

// Accepts exactly five integers, such as "100 50 1200 800 1"; a missing number or trailing text
// fails. The outputs are written after the last check, so a failure leaves the caller's values
// alone.
bool parsePlacement(const std::string& text, QRect& r, bool& maximised) {
    std::istringstream in(text);
    int x = 0, y = 0, w = 0, h = 0, m = 0;
    if (!(in >> x >> y >> w >> h >> m)) return false;
    std::string rest;
    if (in >> rest) return false;
    // A frame smaller than a button or larger than any screen could be is
    // a damaged value, not a place.
    if (w < 100 || h < 80 || w > 100000 || h > 100000 || (m != 0 && m != 1)) return false;
    if (x < -1000000 || x > 1000000 || y < -1000000 || y > 1000000) return false;
    r = QRect(x, y, w, h);
    maximised = m == 1;
    return true;
}

// Squared gap between two rectangles, 0 on an axis where they overlap. QRect::right() is left +
// width - 1, so a 100 wide rectangle at x 0 and one starting at x 200 are 101 apart. Coordinates
// near a million overflow 32 bits once squared, hence int64_t.
int64_t distance2(const QRect& a, const QRect& b) {
    const int64_t dx = std::max<int64_t>({0, b.left() - a.right(), a.left() - b.right()});
    const int64_t dy = std::max<int64_t>({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx * dx + dy * dy;
}

}  // namespace

QRect bringOnScreen(const QRect& frame, const std::vector<QRect>& screens) {
    if (screens.empty()) return frame;
    const QRect* best = nullptr;
    int64_t bestArea = 0;
    for (const QRect& s : screens) {
        const QRect common = s.intersected(frame);
        const int64_t area = common.isEmpty() ? 0 : int64_t(common.width()) * common.height();
        // The strict comparison gives ties to the earlier screen and leaves best null when no
        // screen overlaps the frame.
        if (area > bestArea) {
            bestArea = area;
            best = &s;
        }
    }
    // Enough of the frame to take hold of it lies on that screen already.
    if (best) {
        const QRect common = best->intersected(frame);
        // The std::min calls let a frame smaller than 100 by 50 pass when it is entirely visible.
        if (common.width() >= std::min(frame.width(), 100) && common.height() >= std::min(frame.height(), 50))
            return frame;
    } else {
        int64_t bestDistance = -1;
        for (const QRect& s : screens) {
            const int64_t d = distance2(frame, s);
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = &s;
            }
        }
    }
    QRect out = frame;
    // Shrinking comes before clamping: std::clamp needs its upper bound no lower than its lower
    // one, which a frame larger than the screen would break.
    out.setWidth(std::min(frame.width(), best->width()));
    out.setHeight(std::min(frame.height(), best->height()));
    // On a 1920 wide screen at x 0, an 800 wide frame at x 1900 shows 20 pixels and moves to 1920
    // - 800 = 1120.
    int x = std::clamp(out.x(), best->left(), best->left() + best->width() - out.width());
    int y = std::clamp(out.y(), best->top(), best->top() + best->height() - out.height());
    out.moveTo(x, y);
    return out;
}

void save(const QMainWindow& frame, config::Store& store) {
    // A maximised or full-screen frame reports the enlarged rectangle as its geometry, so the
    // normal one is stored to give it something to return to. Full screen itself is not recorded.
    const QRect normal = frame.isMaximized() || frame.isFullScreen() ? frame.normalGeometry() : frame.geometry();
    store.setVal(kSection, kPlacementKey, placementText(normal, frame.isMaximized()));
    CAppDockingControlBar::saveState(frame, store);
}

bool restore(QMainWindow& frame, config::Store& store) {
    const std::string text = store.getVal(kSection, kPlacementKey, true, std::string());
    bool ok = true;
    if (!text.empty()) {
        QRect r;
        bool maximised = false;
        if (parsePlacement(text, r, maximised)) {
            std::vector<QRect> screens;
            for (QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
            const QRect placed = bringOnScreen(r, screens);
            if (placed != r)
                XLOG_ALWAYS() << "The main window's stored place lay off the screens - brought back on one."
                              << std::endl;
            // The normal rectangle is set before the maximised state, so that leaving that state
            // brings the frame back to it.
            frame.setGeometry(placed);
            if (maximised) frame.setWindowState(frame.windowState() | Qt::WindowMaximized);
        } else {
            XLOG_ALWAYS() << "The main window's stored place is damaged (\"" << text
                          << "\") - the default place is used." << std::endl;
            ok = false;
        }
    }
    // Read here to tell a layout that was never stored, which is no error, from one that fails to
    // restore.
    const std::string bars = store.getVal("MainFrameBars", "DockState", true, std::string());
    if (!bars.empty() && !CAppDockingControlBar::restoreState(frame, store)) {
        XLOG_ALWAYS() << "The stored layout of the main window's bars is damaged - the default layout is used."
                      << std::endl;
        ok = false;
    }
    // True needs at least one stored value and no failure. A good place with damaged bars gives
    // false although the place has been applied.
    return ok && !(text.empty() && bars.empty());
}

}  // namespace framePlacement
