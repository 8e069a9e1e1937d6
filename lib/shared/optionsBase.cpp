// The base of the option groups and their common save.

#include "shared/optionsBase.h"

#include "config/store.h"
#include "xlog/messageLog.h"

#include <exception>

namespace shared {

OptionsBase::~OptionsBase() = default;

void OptionsBase::saveGroup(config::Store& store, bool rethrow, const char* className,
                            const std::function<void()>& doSave) {
    try {
        config::ScopedDeferSave token(store, false);
        doSave();
        // Released here rather than by the destructor so that a failing
        // write of the file reaches the handler below.
        token.release();
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "Couldn't save " << className << ": " << e.what() << std::endl;
        if (rethrow) throw;
    }
}

}  // namespace shared
