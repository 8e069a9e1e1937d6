// The configuration side of tools::TimeIntervals: its stored form kept
// under one key.

#include "config/store.h"
#include "tools/timeIntervals.h"

namespace tools {

void TimeIntervals::save(config::Store& store, const std::string& section, const std::string& key) const {
    const std::string text = storedText();
    config::WriteLockedStoreSection locked(store, section);
    if (locked.get()) locked->setVal(key, text);
}

void TimeIntervals::load(config::Store& store, const std::string& section, const std::string& key,
                         const std::string& defaultText) {
    std::string text;
    {
        config::ReadLockedStoreSection locked(store, section);
        text = config::getStringValOr(locked.get(), key, defaultText, true);
    }
    // A malformed value keeps the intervals read before the fault; that is
    // all the reader can do with it, so the result is not reported.
    parse(text);
}

}  // namespace tools
