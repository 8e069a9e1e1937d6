// Marking a profile's one-time work done, for a profile that should start
// as one that has run this version before.

#include "options/upgradeKeys.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "tools/path.h"
#include "win32tools/versionInfo.h"

namespace options {

bool upgradeStepDueFor(UpgradeStep step, const std::string& profileVersion) {
    // A version that does not read as one is no later release's.
    if (!win32tools::isValidVersion(profileVersion)) return true;
    return win32tools::compareVersions(profileVersion, kUpgradeStepVersions[static_cast<size_t>(step)]) < 0;
}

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
