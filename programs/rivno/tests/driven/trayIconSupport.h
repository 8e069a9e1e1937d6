#pragma once
// The notification area a desktop gives its tray icons, as far as a program
// looks for one: the owner of the X selection "_NET_SYSTEM_TRAY_S<screen>".
// Xvfb has no such owner, so without this the program runs without its tray
// icon and the tray menu cannot be reached. The icon's window stays where
// the program put it (nothing docks it), which is all a click on it needs.

#include "programs/rivno/tests/driven/person.h"

#include <QApplication>
#include <QMenu>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace driven {

class NotificationArea {
public:
    NotificationArea() {
        int screenNo = 0;
        connection_ = xcb_connect(nullptr, &screenNo);
        if (!connection_ || xcb_connection_has_error(connection_)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
        const xcb_screen_t* screen = it.data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNo);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (!atom) return;
        xcb_set_selection_owner(connection_, window_, atom->atom, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr);
        owned_ = owner && owner->owner == window_;
        std::free(owner);
        std::free(atom);
    }
    ~NotificationArea() {
        if (!connection_) return;
        if (window_) xcb_destroy_window(connection_, window_);
        xcb_disconnect(connection_);
    }
    NotificationArea(const NotificationArea&) = delete;
    NotificationArea& operator=(const NotificationArea&) = delete;

    bool isOpen() const { return owned_; }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    bool owned_ = false;
};

// The window of the program's tray icon, or null.
inline QWidget* trayIconWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QLatin1String(w->metaObject()->className()) == QLatin1String("QSystemTrayIconSys")) return w;
    return nullptr;
}

// The tray menu as the right click on the icon opened it, or null.
inline QMenu* openTrayMenu() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->isVisible() ? menu : nullptr;
}

// Right-clicks the tray icon and waits for its menu.
inline Person& opensTrayMenu(Person& person) {
    return person.clicksWidget("the tray icon, with the right button", trayIconWindow, Qt::RightButton)
        .waitsFor("the tray menu is open", [] { return openTrayMenu() != nullptr; });
}

}  // namespace driven
