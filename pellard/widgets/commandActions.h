#pragma once
// One QAction per command id, run through the command router; a menu asks
// the router for the state of its actions when it opens, and the idle tick
// refreshes every action.

#include "uiLib/commandRouter.h"

#include <QAction>
#include <QMenu>

#include <cstdint>
#include <map>
#include <string>

class CommandActions {
public:
    explicit CommandActions(uiLib::CommandRouter& router, QObject* owner);
    // The action of the id, made on first use.
    QAction* action(uint32_t id, const std::string& text = {});
    void attachMenu(QMenu* menu);
    void updateAction(uint32_t id);
    void updateAll();

private:
    uiLib::CommandRouter& router_;
    QObject* owner_;
    std::map<uint32_t, QAction*> actions_;
};
