#pragma once
// CAppDockingControlBar: the base of the main window's docking panes. It
// repaints the main window behind itself whenever it moves or changes
// state, closes on Shift+Escape (when the user allows it), and stays
// docked while the main window switches to or from full-screen mode.
// The panes' places are kept in our configuration store.

#include <QDockWidget>

#include <set>
#include <string>

class QAbstractScrollArea;
class QMainWindow;
class QKeyEvent;

namespace config {
class Store;
}

class CAppDockingControlBar : public QDockWidget {
    Q_OBJECT
public:
    explicit CAppDockingControlBar(const QString& title, QWidget* parent = nullptr);
    ~CAppDockingControlBar() override;

    // The switch for bars created later, and the main windows of the live
    // bars now (Qt's dock animation).
    static void setAnimationForAll(bool disable);
    static bool animationDisabled();
    static void setFullScreenSwitching(bool on);
    static bool fullScreenSwitching();
    static const std::set<CAppDockingControlBar*>& liveBars();

    // The keyboard close shared with other windows that host panes: true
    // when the key was Shift+Escape, the option allows it, and the bar was
    // hidden with the focus given to the main window.
    static bool handleShiftEscape(const QKeyEvent* event, QDockWidget* bar);

    // Floating, refused (left docked, reported done) while the main window
    // changes its full-screen mode.
    bool floatControlBar();
    void showControlBar(bool show);

    // The width a side pane opens with: its scrolled content's width with
    // the scroll area's frame and vertical bar, at least the given width and
    // at most a third of the screen the area is on, so that a long entry
    // cannot take the main window.
    static int openingWidth(const QAbstractScrollArea& area, int contentWidth, int least);

    // The bars' places and sizes, as one value of the store.
    static void saveState(const QMainWindow& frame, config::Store& store);
    static bool restoreState(QMainWindow& frame, config::Store& store);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void repaintMainWindow();
};

// The modifier bits held now (1 Shift, 2 Ctrl, 4 Alt).
int currentModifierBits();
