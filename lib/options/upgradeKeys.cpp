// Marking a profile's one-time work done, for a profile that should start
// as one that has run this version before.

#include "options/upgradeKeys.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "tools/path.h"

namespace options {

void markAutoUpgradesDone(config::Store& userStore, bool standardContent) {
    config::ScopedDeferSave token(userStore, false);
    for (const char* key : kUpgradeStepKeys) userStore.setBool(kAutoUpgradesSection, key, false);
    if (standardContent)
        for (const std::string& key : standardContentKeys()) userStore.setBool(kAutoUpgradesSection, key, false);
    token.release();
}

void markAutoUpgradesDone(const tools::FilePath& configIni, bool standardContent) {
    config::IniFileStore store;
    store.load(configIni);
    markAutoUpgradesDone(store, standardContent);
    store.save(true);
}

}  // namespace options
