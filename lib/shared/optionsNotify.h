#pragma once
// How the option groups reach the feed engine's user-interface
// notifications: the engine, which sits above this module, implements the
// interface and sets it at start-up. Unset, nobody is told.

#include <string>

namespace shared {

class IOptionsNotify {
public:
    virtual void postEngineFlag(bool flag) = 0;
    virtual void showErrorNotification(const std::string& title, const std::string& text) = 0;

protected:
    ~IOptionsNotify() = default;
};

void setOptionsNotify(IOptionsNotify* notify);
IOptionsNotify* getOptionsNotify();

}  // namespace shared
