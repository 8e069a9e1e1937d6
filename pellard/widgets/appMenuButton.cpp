/*
 * Opens a button's menu from three triggers, a click, an arrow key or focus gained with Alt held,
 * which all end in showMenu. There a handler takes precedence and the button's own menu is only
 * the fallback. setUp should come before the button is first focused, because it restarts the
 * focus count that tells a dialog's opening from a mnemonic.
 */
#include "pellard/widgets/appMenuButton.h"

#include "pellard/widgets/frameSettings.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

CAppMenuButton::CAppMenuButton(QWidget* parent) : QPushButton(parent) {
    connect(this, &QPushButton::clicked, this, &CAppMenuButton::showMenu);
}

void CAppMenuButton::setUp(CAppMenuButtonClickHandler* handler, bool rightArrow) {
    handler_ = handler;
    rightArrow_ = rightArrow;
    focusCount_ = 0;
}

void CAppMenuButton::showMenu() {
    if (handler_) {
        handler_->onMenuButtonClick(this);
        return;
    }
    if (!menu_) return;
    // The menu's top left corner goes to the button's top right corner, or to its bottom left one.
    QPoint at = rightArrow_ ? mapToGlobal(QPoint(width(), 0)) : mapToGlobal(QPoint(0, height()));
    menu_->popup(at);
}

void CAppMenuButton::focusInEvent(QFocusEvent* event) {
    ++focusCount_;
    // The first focus comes with the dialog's opening, perhaps while Alt is
    // still down from elsewhere; later ones with Alt are the mnemonic.
    if (focusCount_ > 1 && (QApplication::keyboardModifiers() & Qt::AltModifier)) {
        QPushButton::focusInEvent(event);
        showMenu();
        return;
    }
    QPushButton::focusInEvent(event);
}

void CAppMenuButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down) {
        // The arrow is accepted even when the menu opens the other way, as the base class would
        // use it to move the focus to a neighbouring button.
        if (!rightArrow_) showMenu();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Right) {
        if (rightArrow_) showMenu();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void initMenuButton(const QIcon* icon, CAppMenuButton* button, CAppMenuButtonClickHandler* handler, bool rightArrow,
                    bool sizeToContent) {
    if (!button) return;
    if (icon) button->setIcon(*icon);
    button->setUp(handler, rightArrow);
    if (sizeToContent) button->adjustSize();
}

void setMenuButtonHandler(CAppMenuButton* button, bool rightArrow, CAppMenuButtonClickHandler* handler,
                          bool sizeToContent) {
    initMenuButton(nullptr, button, handler, rightArrow, sizeToContent);
}

bool CAppMenuBar::enterDragMode() { return !frameSettings::lockMainFrameToolbars(); }
