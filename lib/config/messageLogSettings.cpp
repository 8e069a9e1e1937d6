/*
 * Turns the keys of one store section into logging state: two flags go to the log object, and keys
 * that name a message group switch that group.
 */
#include "config/messageLogSettings.h"

#include "config/store.h"
#include "xlog/messageLog.h"

#include <string>
#include <vector>

namespace xlog {

namespace {
const char* const kSection = "MessageLog";
}

void loadMessageGroupSettings(config::Store& store) {
    // The reset comes before the missing-section return, so a group whose key was removed does not
    // stay on after a reload.
    MessageGroup::setAllEnabled(false);
    config::ReadLockedStoreSection section(store, kSection);
    if (!section) return;
    std::vector<std::string> keys;
    section->getKeyNames(keys);
    for (const std::string& key : keys)
        if (MessageGroup* group = MessageGroup::findByName(key))
            MessageGroup::setEnabled(*group, section->getInt(key, 0) != 0);
}

void loadMessageLogFlags(config::Store& store, CMessageLog& log, std::ostream& target) {
    {
        config::ReadLockedStoreSection section(store, kSection);
        log.attach(target, 0);
        log.setShowTime(true, config::StoreSection::getInt(section.get(), "_HighPrecisionTimestamps", 0) != 0);
        log.setShowThreadId(config::StoreSection::getInt(section.get(), "_EnableThreadIds", 0) != 0);
    }
    // The block above has ended, so its read lock is gone before this call takes its own on the
    // same store.
    loadMessageGroupSettings(store);
}

}  // namespace xlog
