#pragma once
// CMiniDialog: the base of the small panels that drop down from a button.
// Its owner sets where it appears (popupBelow beside a control, or popupAt
// a point of the parent window), runs it with popup, and on IDOK reads the
// results back; DoModal is refused. The dialog slides into view from
// behind its place (unless animation is off), may be resized with its
// controls laid out again from a layout table, remembers its size in a
// record its owner keeps, and is dragged by any point of its client area.
// Once it stands at its final place it calls OnPostInitDialog, once.

#include "pellard/dialogs/appDialog.h"
#include "uiLib/resizer.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

// The size a kind of mini dialog last had, kept for the program's run (0:
// the template's).
struct MiniDialogSize {
    int cx = 0;
    int cy = 0;
};

class CMiniDialog : public CAppDialog {
public:
    static constexpr int kSlideTimerId = 99;

    CMiniDialog(int32_t templateId, QWidget* parent);
    ~CMiniDialog() override;

    // A layout table (null: not resizable), the caller's record of the
    // last size (null: not kept) and the minimum size (0: the size the
    // dialog has once it is initialised). None of them is owned.
    void setResizable(const uiLib::ResizerRow* table, MiniDialogSize* size, int minWidth = 0, int minHeight = 0);
    bool isResizable() const { return rules_ != nullptr; }
    // Pixels left, top, right and bottom of the client area kept free of
    // the layout (5, 0, 5, 5).
    void setMargins(int left, int top, int right, int bottom);

    // placement 1: right of the owner, top edges aligned; 2: right, bottom
    // edges aligned; 3: below, right edges aligned; 4: below, left edges
    // aligned; any other value lets the dialog choose (4 below a menu
    // button whose arrow points down, 1 otherwise). The offsets are dialog
    // units and may be negative.
    int popupBelow(QWidget* owner, int placement, int dx = 0, int dy = 0);
    // At x, y pixels from the parent window's top-left corner (the
    // screen's without a parent); the placement mode stays as it was.
    int popupAt(int x, int y);
    int popupAt(const QPoint& point) { return popupAt(point.x(), point.y()); }
    // Runs the dialog modally, then gives the owner the focus back.
    virtual int popup();
    // Refused: a beep and IDCANCEL.
    int DoModal() override;
    bool OnInitDialog() override;
    // The dialog stands at its final place (posted once after the slide,
    // or at once without one).
    virtual void OnPostInitDialog() {}

    // The top-left corner for an owner's screen rectangle, the dialog's
    // template size, a mode 1 to 4, the offset in pixels and the saved
    // size (0: none).
    static QPoint placementPoint(const QRect& owner, const QSize& dialog, int placement, const QPoint& offset,
                                 const QSize& saved = QSize());
    // The top-left corner that keeps a dialog of that size whole inside the
    // available area of its screen: placed below its owner (modes 3 and 4)
    // and too low, it opens above the owner instead; placed right of it
    // (modes 1 and 2) and too far right, left of it; otherwise, and when
    // that does not fit either, it is pushed inside the area's edges.
    static QPoint fitOnScreen(QPoint at, const QSize& dialog, const QRect& owner, int placement,
                              const QRect& available);
    // The mode chosen for an owner when none was given.
    static int defaultPlacement(const QWidget* owner);
    // Pixels per slide tick, for every mini dialog (25; 0 or less: no
    // slide). The application sets it from MiniDialogAnimationScrollSpeed.
    static void setAnimationScrollSpeed(int pixels);
    static int animationScrollSpeed();

    // The slide: one tick (the timer's, callable directly), and whether it
    // still runs.
    void slideTick();
    bool isSliding() const { return sliding_; }
    QPoint slideStep() const { return slideStep_; }
    // The place the slide ends at (the dialog's final top-left).
    QPoint finalPosition() const { return slideRect_.topLeft(); }
    bool isInitialised() const { return initialised_; }
    QSize minimumTrackSize() const { return minSize_; }

protected:
    // Kept for the dialogs written before setResizable.
    void setResizeRules(const uiLib::ResizerRow* table, MiniDialogSize* size) { setResizable(table, size, 0, 0); }
    // Lays the controls out for a new size (cx, cy of 0 lays them out
    // without recording the size).
    virtual void onSize(int cx, int cy);
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void endSlide();
    void clipToSlide();
    void finishSlide();
    void setControlsEnabledForSlide(bool enabled);
    void focusFirstTabControl();
    void postInitDialog();

    QWidget* owner_ = nullptr;
    int placement_ = 0;
    QPoint offset_;
    bool initialised_ = false;
    bool sliding_ = false;
    QRect slideRect_;   // the anchor: final place and slide size
    QPoint slidePos_;   // the dialog's place within the anchor
    QPoint slideStep_;  // pixels per tick on each axis
    QTimer slideTimer_;
    // Guarded: a dialog may replace a control while it slides in.
    // The controls the slide turned off, with their control ids: a
    // subclass may replace a control while the slide runs, and its
    // replacement (same id) is turned on again in its place.
    std::vector<std::pair<QPointer<QWidget>, int32_t>> disabledForSlide_;
    const uiLib::ResizerRow* rules_ = nullptr;
    int margins_[4] = {5, 0, 5, 5};
    QSize minSize_;
    MiniDialogSize* sizeRecord_ = nullptr;
    bool dragging_ = false;
    QPoint dragOffset_;
};
