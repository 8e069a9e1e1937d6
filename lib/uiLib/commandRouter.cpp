/*
 * Keeps an ordered chain of borrowed target pointers and passes a command id, or a question about
 * its state, along the chain until one target returns true.
 */
#include "uiLib/commandRouter.h"

#include <algorithm>

namespace uiLib {

void CommandRouter::addTarget(ICommandTarget* target, bool atFront) {
    if (!target) return;
    // Adding a target that is already listed moves it, so the chain never holds a duplicate.
    removeTarget(target);
    if (atFront)
        targets_.insert(targets_.begin(), target);
    else
        targets_.push_back(target);
}

void CommandRouter::removeTarget(ICommandTarget* target) {
    targets_.erase(std::remove(targets_.begin(), targets_.end(), target), targets_.end());
}

bool CommandRouter::route(uint32_t id) {
    // A copy: a command may close the window that handled it.
    std::vector<ICommandTarget*> chain = targets_;
    for (ICommandTarget* target : chain)
        if (target->onCommand(id)) return true;
    return false;
}

CommandState CommandRouter::update(uint32_t id) {
    CommandState state;
    for (ICommandTarget* target : targets_)
        if (target->onUpdateCommand(id, state)) return state;
    // CommandState starts out enabled, so it is cleared here.
    state.enabled = false;
    return state;
}

}  // namespace uiLib
