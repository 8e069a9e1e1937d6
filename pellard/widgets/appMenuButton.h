#pragma once
// CAppMenuButton: the dialogs' menu button. It either drops down its menu
// or hands the click to its owner, and opens by keyboard as the program's
// buttons do (Down, or Right for a menu that opens to the right, and the
// mnemonic with Alt). CAppMenuBar: the main menu bar, which stays put
// while the tool bars are locked.

#include <QMenuBar>
#include <QPushButton>

class CAppMenuButton;

class CAppMenuButtonClickHandler {
public:
    virtual ~CAppMenuButtonClickHandler() = default;
    virtual void onMenuButtonClick(CAppMenuButton* button) = 0;
};

class CAppMenuButton : public QPushButton {
    Q_OBJECT
public:
    explicit CAppMenuButton(QWidget* parent = nullptr);
    // The set-up: the handler (may be null) takes every click instead of
    // the menu; the focus count starts again.
    void setUp(CAppMenuButtonClickHandler* handler, bool rightArrow);
    void setButtonMenu(QMenu* menu) { menu_ = menu; }
    QMenu* buttonMenu() const { return menu_; }
    bool rightArrow() const { return rightArrow_; }
    int focusCount() const { return focusCount_; }
    // A click: the handler's, else the menu drops down (below, or to the
    // right).
    virtual void showMenu();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CAppMenuButtonClickHandler* handler_ = nullptr;
    QMenu* menu_ = nullptr;
    bool rightArrow_ = false;
    int focusCount_ = 0;
};

// The set-up forms; an icon, when given, becomes the button's image.
void initMenuButton(const QIcon* icon, CAppMenuButton* button, CAppMenuButtonClickHandler* handler, bool rightArrow,
                    bool sizeToContent);
void setMenuButtonHandler(CAppMenuButton* button, bool rightArrow, CAppMenuButtonClickHandler* handler,
                          bool sizeToContent);

class CAppMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit CAppMenuBar(QWidget* parent = nullptr) : QMenuBar(parent) {}
    // False (no drag) while LockMainFrameToolbars is on.
    virtual bool enterDragMode();
};
