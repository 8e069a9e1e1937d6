#include "shared/optionsNotify.h"

#include <atomic>

namespace shared {

namespace {
std::atomic<IOptionsNotify*> optionsNotify{nullptr};
}  // namespace

void setOptionsNotify(IOptionsNotify* notify) { optionsNotify = notify; }
IOptionsNotify* getOptionsNotify() { return optionsNotify.load(); }

}  // namespace shared
