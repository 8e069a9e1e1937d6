#pragma once
// Where windows were and how they are drawn while many changes are made.
//
// SaveWindowPlacement remembers a window's place and size and puts it back
// the next time; a record never saved opens the window over its parent.
// The window-update locks stop a window from repainting while it changes
// (locks nest, counted per window) and repaint it once the last one goes.
// The main frame's own placement and its bars' state live in our
// configuration store; a place that lies off every screen is brought back
// on the nearest one, and a damaged stored layout leaves the default one.

#include <QByteArray>
#include <QRect>

#include <string>
#include <vector>

class QMainWindow;
class QWidget;

namespace config {
class Store;
}

class SaveWindowPlacement {
public:
    virtual ~SaveWindowPlacement() = default;
    // Remembers the window's place when its parent is the main window, or
    // when force is set; otherwise nothing changes.
    void save(QWidget* window, bool force = false);
    // The remembered place when there is one (and the parent rule holds);
    // else the window goes over its parent.
    void restore(QWidget* window, bool force = false);
    bool saved() const { return saved_; }

private:
    QByteArray geometry_;
    bool saved_ = false;
};

// Counted per window; any thread (the table has its own lock); the
// redraws run on the window's thread.
void lockWindowUpdates(QWidget* window);
void unlockWindowUpdates(QWidget* window);
void releaseAllWindowUpdateLocks();
int windowUpdateLockCount(const QWidget* window);

class WindowUpdateLock {
public:
    explicit WindowUpdateLock(QWidget* window) : window_(window) { lockWindowUpdates(window_); }
    ~WindowUpdateLock() { unlockWindowUpdates(window_); }
    WindowUpdateLock(const WindowUpdateLock&) = delete;
    WindowUpdateLock& operator=(const WindowUpdateLock&) = delete;

private:
    QWidget* window_;
};

// The frame's place, in the store's section "MainFrame"; an empty value
// when the frame has none yet.
namespace framePlacement {

inline constexpr const char* kSection = "MainFrame";
inline constexpr const char* kPlacementKey = "Placement";

// The rectangle moved (and, when larger, shrunk) so that it lies on one of
// the screens: the one it overlaps most, else the nearest. Unchanged when
// it already lies on a screen or there are no screens.
QRect bringOnScreen(const QRect& frame, const std::vector<QRect>& screens);

// Writes the frame's place (normal rectangle and maximised state) and its
// bars' state.
void save(const QMainWindow& frame, config::Store& store);
// Restores what save wrote: false, and the frame keeps its default layout,
// when nothing was stored or the stored value is damaged (logged then).
bool restore(QMainWindow& frame, config::Store& store);

}  // namespace framePlacement
