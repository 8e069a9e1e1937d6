#pragma once
// Command routing: a command id (a menu entry, a tool-bar button, an
// accelerator) is offered to a chain of targets, the first one that
// handles it wins; the same chain answers whether the command is enabled
// and checked, asked when a menu opens and on the idle tick.

#include <cstdint>
#include <string>
#include <vector>

namespace uiLib {

struct CommandState {
    bool enabled = true;
    int checked = 0;  // 0 off, 1 on, 2 indeterminate
    bool hasText = false;
    std::string text;  // UTF-8, when hasText
};

class ICommandTarget {
public:
    virtual ~ICommandTarget() = default;
    // True when the target ran the command.
    virtual bool onCommand(uint32_t id) { return (void)id, false; }
    // True when the target decided the command's state.
    virtual bool onUpdateCommand(uint32_t id, CommandState& state) { return (void)id, (void)state, false; }
};

class CommandRouter {
public:
    // Targets are not owned; the first added is asked first unless
    // atFront puts the new one before the others (the active view).
    void addTarget(ICommandTarget* target, bool atFront = false);
    void removeTarget(ICommandTarget* target);
    // False when no target handled the command.
    bool route(uint32_t id);
    // The state of the first target that decides it; a command nobody
    // handles is disabled.
    CommandState update(uint32_t id);

private:
    std::vector<ICommandTarget*> targets_;
};

}  // namespace uiLib
