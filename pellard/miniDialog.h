#pragma once
// CMiniDialog: the base of the small panels that drop down from a button.
// Its owner sets where it appears (popupBelow with a placement, or popupAt
// a screen point), runs it with popup, and on IDOK reads the results back;
// DoModal is refused.

#include "pellard/appDialog.h"
#include "uiLib/resizer.h"

#include <QPoint>
#include <QRect>

// The size a kind of mini dialog last had, kept for the program's run (0:
// the template's).
struct MiniDialogSize {
    int cx = 0;
    int cy = 0;
};

class CMiniDialog : public CAppDialog {
public:
    CMiniDialog(int32_t templateId, QWidget* parent);

    // placement 1: right of the owner, top edges aligned; 2: right, bottom
    // edges aligned; 3: below, right edges aligned; 4: below, left edges
    // aligned; any other value picks 4 for a button whose menu arrow
    // points down and 1 otherwise. The offset is in dialog units.
    int popupBelow(QWidget* owner, int placement, int dx = 0, int dy = 0);
    int popupAt(const QPoint& globalTopLeft);
    // Runs the dialog at the place set, then gives the owner the focus.
    virtual int popup();
    // Refused: a beep and IDCANCEL.
    int DoModal() override;
    bool OnInitDialog() override;

    // Where a dialog of that size goes for the owner's screen rectangle.
    static QPoint placementPoint(const QRect& owner, const QSize& dialog, int placement, const QPoint& offset);
    static int defaultPlacement(const QWidget* owner);

protected:
    // Rules that lay the controls out again on every resize (ended by
    // resizerEnd()), and the record of the last size; neither is owned.
    void setResizeRules(const uiLib::ResizerRow* table, MiniDialogSize* size);
    void resizeEvent(QResizeEvent* event) override;

private:
    const uiLib::ResizerRow* rules_ = nullptr;
    MiniDialogSize* sizeRecord_ = nullptr;
    QWidget* owner_ = nullptr;
    int placement_ = 0;
    QPoint offsetDlu_;
    bool atPoint_ = false;
    QPoint point_;
};
