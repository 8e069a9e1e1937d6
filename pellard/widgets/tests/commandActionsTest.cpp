/*
 * Builds actions for command ids and checks both directions of their link to a router target: a
 * trigger reaches the target, and an attached menu asks it for state before showing.
 */
#include "pellard/widgets/commandActions.h"

#include <QMenu>

#include <gtest/gtest.h>

namespace {

struct Target : uiLib::ICommandTarget {
    bool onCommand(uint32_t id) override { return id == 33190 ? (++runs, true) : false; }
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override {
        if (id != 33190) return false;
        state.enabled = enabled;
        state.checked = 1;
        return true;
    }
    int runs = 0;
    bool enabled = true;
};

TEST(CommandActionsTest, ActionsRouteAndMenusAskForState) {
    uiLib::CommandRouter router;
    Target target;
    router.addTarget(&target);
    QObject owner;
    CommandActions actions(router, &owner);
    QMenu menu;
    menu.addAction(actions.action(33190, "Start-up prompt"));
    menu.addAction(actions.action(33191, "Nobody's"));
    actions.attachMenu(&menu);
    // The action is made once per id, so later calls without a caption return the one already in
    // the menu.
    EXPECT_EQ(actions.action(33190), actions.action(33190));
    actions.action(33190)->trigger();
    EXPECT_EQ(1, target.runs);
    target.enabled = false;
    // Emitting the signal by hand takes the place of opening the menu. The changed flag reaches
    // the action through this refresh.
    emit menu.aboutToShow();
    EXPECT_FALSE(actions.action(33190)->isEnabled());
    EXPECT_TRUE(actions.action(33190)->isChecked());
    EXPECT_FALSE(actions.action(33191)->isEnabled());
}

}  // namespace
