#pragma once
// CAppToolBar: the program's tool bar. The main window's bars (lockable)
// stay put while the user has locked them; an attempt to drag one beeps
// and says why, and the user may unlock them there. createDialogToolBar
// puts a tool bar into a dialog in place of its placeholder control.

#include <QToolBar>

#include <set>

class CAppToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit CAppToolBar(const QString& title, QWidget* parent = nullptr);
    ~CAppToolBar() override;

    void setLockable(bool lockable);
    virtual bool isLockable() const { return lockable_; }
    // Asked when a drag of the bar begins; false: no drag now.
    virtual bool enterDragMode(bool startedWithLeftButton);
    // Every lockable bar follows LockMainFrameToolbars again.
    static void applyLockToAll();
    // The name of the hint shown when a locked bar is dragged.
    static constexpr const char* kLockedHint = "LockedToolbars";

    // A locked bar (not to be confused with a lockable one) keeps the
    // images it was loaded with to itself and is never offered for
    // customisation.
    void setLocked(bool locked) { locked_ = locked; }
    bool isLocked() const { return locked_; }
    // Whether the bar follows the program's large-icon mode (off unless
    // switched on): twice the image size while both are on.
    void enableLargeIcons(bool enable) { largeIconsEnabled_ = enable; }
    bool largeIconsEnabled() const { return largeIconsEnabled_; }
    static void setLargeIcons(bool on);
    static bool largeIcons();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyLock();
    bool lockable_ = false;
    bool mouseDragStarted_ = false;
    bool locked_ = false;
    bool largeIconsEnabled_ = false;
};

// The placeholder's control id in the dialogs that hold a tool bar.
inline constexpr int kDialogToolBarPlaceholderId = 1136;

// Fills the bar for use inside the dialog: fixed, not movable, with
// tooltips, placed at the top-left corner of the placeholder control
// (objectName "1136") with its own size. False without a placeholder.
bool createDialogToolBar(QWidget* dialog, QToolBar* bar);
