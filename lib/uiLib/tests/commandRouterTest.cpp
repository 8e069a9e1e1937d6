/*
 * Checks that a command travels along a chain of targets and stops at the first one that claims
 * it, both when the command is run and when its enabled state is asked for.
 */
#include "uiLib/commandRouter.h"

#include <gtest/gtest.h>

namespace {

using namespace uiLib;

struct Target : ICommandTarget {
    Target(uint32_t id, bool enabled) : id(id), enabled(enabled) {}
    bool onCommand(uint32_t command) override {
        if (command != id) return false;
        ++runs;
        return true;
    }
    bool onUpdateCommand(uint32_t command, CommandState& state) override {
        if (command != id) return false;
        state.enabled = enabled;
        return true;
    }
    uint32_t id;
    bool enabled;
    int runs = 0;
};

TEST(CommandRouterTest, FirstTargetInTheChainWins) {
    CommandRouter router;
    Target frame(100, true), view(100, false), other(200, true);
    router.addTarget(&frame);
    router.addTarget(&other);
    EXPECT_TRUE(router.route(100));
    EXPECT_EQ(1, frame.runs);
    // Both frame and view now claim 100, so only their position decides; the disabled view also
    // makes the change visible in update.
    router.addTarget(&view, true);  // the active view goes first
    EXPECT_TRUE(router.route(100));
    EXPECT_EQ(1, view.runs);
    EXPECT_FALSE(router.update(100).enabled);
    EXPECT_TRUE(router.update(200).enabled);
    // Nobody handles it: not run, and shown disabled.
    EXPECT_FALSE(router.route(300));
    EXPECT_FALSE(router.update(300).enabled);
    // The frame never left the chain, so 100 falls back to it and shows enabled again.
    router.removeTarget(&view);
    EXPECT_TRUE(router.update(100).enabled);
}

}  // namespace
