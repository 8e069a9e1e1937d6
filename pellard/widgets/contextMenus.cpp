/*
 * Holds menu tables by id, builds a QMenu from one on request and returns the command the user
 * picks. Tables are registered first; showResourceContextMenu() then builds the menu, runs it
 * through runContextMenu() and reads the id from the chosen action. The tables and the hook share
 * one mutex, which is released before a menu is built or run.
 */
#include "pellard/widgets/contextMenus.h"

#include "pellard/widgets/programPictures.h"
#include "xlog/messageLog.h"

#include <QAction>

#include <memory>

#include <map>
#include <mutex>

namespace {
struct MenuTables {
    std::mutex mutex;
    std::map<int32_t, std::vector<ContextMenuEntry>> menus;
    ContextMenuHook hook;
};

// Allocated once and not freed, so the tables can be used during static initialisation and program
// exit.
MenuTables& tables() {
    static MenuTables* t = new MenuTables;
    return *t;
}
}  // namespace

// Registering an id again replaces its table.
void registerContextMenu(int32_t menuId, std::vector<ContextMenuEntry> entries) {
    std::lock_guard lock(tables().mutex);
    tables().menus[menuId] = std::move(entries);
}

QMenu* buildContextMenu(int32_t menuId, int32_t defaultId, bool withDefault, QWidget* parent) {
    std::vector<ContextMenuEntry> entries;
    {
        std::lock_guard lock(tables().mutex);
        auto it = tables().menus.find(menuId);
        if (it == tables().menus.end()) {
            XLOG_ALWAYS() << "No context menu resource " << menuId << std::endl;
            return nullptr;
        }
        // Copied so that the menu is built without the lock.
        entries = it->second;
    }
    auto* menu = new QMenu(parent);
    for (const auto& e : entries) {
        if (e.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromStdString(e.text));
        a->setIcon(ProgramPictures::commandIcon(static_cast<int32_t>(e.id)));
        a->setData(static_cast<uint32_t>(e.id));
        a->setEnabled(e.enabled);
        if (withDefault && defaultId > 0 && static_cast<int32_t>(e.id) == defaultId && e.enabled)
            menu->setDefaultAction(a);
    }
    return menu;
}

void setContextMenuHook(ContextMenuHook hook) {
    std::lock_guard lock(tables().mutex);
    tables().hook = std::move(hook);
}

uint32_t showResourceContextMenu(int32_t menuId, int32_t defaultId, bool withDefault, const QPoint& globalPoint,
                                 QWidget* parent) {
    std::unique_ptr<QMenu> menu(buildContextMenu(menuId, defaultId, withDefault, parent));
    if (!menu) return 0;
    // The chosen action belongs to the menu, so its id is read before the menu is destroyed on
    // return.
    QAction* chosen = runContextMenu(menu.get(), globalPoint);
    return chosen ? chosen->data().toUInt() : 0;
}

QAction* runContextMenu(QMenu* menu, const QPoint& globalPoint) {
    ContextMenuHook hook;
    {
        std::lock_guard lock(tables().mutex);
        // The hook runs on a copy outside the lock, so it may itself call setContextMenuHook()
        // without a deadlock.
        hook = tables().hook;
    }
    if (hook) hook(menu);
    return menu->exec(globalPoint);
}

// Shift and Alt together give 1 | 4 = 5.
uint32_t modifierBits(Qt::KeyboardModifiers modifiers) {
    uint32_t bits = 0;
    if (modifiers & Qt::ShiftModifier) bits |= 1;
    if (modifiers & Qt::ControlModifier) bits |= 2;
    if (modifiers & Qt::AltModifier) bits |= 4;
    return bits;
}
