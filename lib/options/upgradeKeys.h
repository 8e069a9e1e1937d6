#pragma once
// The keys of section "AutoUpgrades" in the user's config.ini. Each reads
// true (absent) until its one-time work is done and is then written "0":
// one key per conversion of settings that older versions stored in
// another form, and one per piece of standard content that an option
// section defines on a profile's first start.
//
// The conversions and the sections take their keys from here, so a profile
// marked done with these lists is exactly one that has started with this
// version before.

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace config {
class Store;
}
namespace tools {
class FilePath;
}

namespace options {

inline constexpr const char* kAutoUpgradesSection = "AutoUpgrades";

// The conversions, in the order they run; the last one runs after the
// option sections have loaded.
enum class UpgradeStep {
    ForArchiving,
    MaxNotificationQueueLength,
    EscapeSpecialQueryStringChars,
    RasCheck,
    MaxChannelUpdateAgents,
    ChannelFolders,
    FeedItemCacheTimeToLive,
    ForMultipleWorkpads,
    ToolbarBcgCtrlIds,
    FtpFileLocations,
    AutoSaveSyncDataAtExit,
    SearchImpl,
    CommonTemplateFiles,
};

// Indexed by UpgradeStep.
inline constexpr const char* kUpgradeStepKeys[] = {
    "AutoUpgradeForArchiving",
    "AutoUpgradeMaxNotificationQueueLength",
    "AutoUpgradeEscapeSpecialQueryStringChars",
    "AutoUpgradeRasCheck",
    "AutoUpgradeMaxChannelUpdateAgents",
    "AutoUpgradeChannelFolders",
    "AutoUpgradeFeedItemCacheTimeToLive",
    "AutoUpgradeForMultipleWorkpads",
    "AutoUpgradeToolbarBcgCtrlIds",
    "AutoUpgradeFtpFileLocations",
    "AutoUpgradeAutoSaveSyncDataAtExit",
    "AutoUpgradeSearchImpl",
    "AutoUpgradeCommonTemplateFiles",
};
static_assert(std::size(kUpgradeStepKeys) == static_cast<size_t>(UpgradeStep::CommonTemplateFiles) + 1,
              "one key per conversion");

constexpr const char* upgradeStepKey(UpgradeStep step) { return kUpgradeStepKeys[static_cast<size_t>(step)]; }

// Indexed by UpgradeStep: the first version whose profiles hold nothing
// for the conversion to do. These conversions came with the releases up
// to 3.4, whose upgrade by the administration program names 3.4 in
// config.ini and leaves them to the first start of 3.4.1.
inline constexpr const char* kUpgradeStepVersions[] = {
    "3.4.1", "3.4.1", "3.4.1", "3.4.1", "3.4.1", "3.4.1", "3.4.1", "3.4.1", "3.4.1", "3.4.1", "3.4.1", "3.4.1", "3.4.1",
};
static_assert(std::size(kUpgradeStepVersions) == std::size(kUpgradeStepKeys), "one version per conversion");

// Whether a profile whose config.ini names the version given (empty: one
// of a release that wrote none) is older than the conversion's own
// version, so that the conversion has something to do.
bool upgradeStepDueFor(UpgradeStep step, const std::string& profileVersion);

// The keys with which the option sections define their standard content
// once (channel folders, channel filters, channel reports, middle-button
// actions, one per standard browser context-menu item).
const std::vector<std::string>& standardContentKeys();

// Writes every conversion's key as done, and with standardContent every
// standard-content key too, in the store's "AutoUpgrades" (other keys of
// the section stay). The store is not saved here.
void markAutoUpgradesDone(config::Store& userStore, bool standardContent = false);
// The same on a profile's config.ini, which is created when missing and
// written at once.
void markAutoUpgradesDone(const tools::FilePath& configIni, bool standardContent = false);

}  // namespace options
