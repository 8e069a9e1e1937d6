// The global options object: its sections' loads and saves, the standard
// content of a new profile and the hotkey descriptions.

#include "options/globalOptions.h"

#include "channels/channelSettings.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "misc/runtimeError.h"
#include "options/appBrandingConfig.h"
#include "options/channelFileChanges.h"
#include "options/istring.h"
#include "options/registries.h"
#include "options/upgradeKeys.h"
#include "search/searchAgent.h"
#include "search/searchManager.h"
#include "shared/channelDesktopSettings.h"
#include "tools/channelFolderTree.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "users/userProfile.h"
#include "xlog/messageLog.h"

#include <cctype>
#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace options {

using internal::istring;

namespace {

// Section of the one-time steps. A key that is absent reads as true, meaning the step is still
// due, and false marks it as done; see takeAutoUpgrade.
constexpr const char* kAutoUpgrades = kAutoUpgradesSection;
constexpr const char* kGlobalOptions = "Global Options";

// The standard content's keys in "AutoUpgrades" (those of the browser
// context-menu items are in their table below).
constexpr const char* kDefineStandardChannelFolders = "DefineStandardChannelFolders";
constexpr const char* kDefineStandardChannelFilters = "DefineStandardChannelFilters";
constexpr const char* kDefineStandardChannelReports = "DefineStandardChannelReports";
// Unlike the other standard content, this key does not go through takeAutoUpgrade: MouseOptions
// reads it in readKeys and sets it to false itself in afterLoad.
constexpr const char* kDefineStandardMiddleMouseButtonActions = "DefineStandardMiddleMouseButtonActions";

// A folder of the standard tree. The name number is turned into text when the folder is created
// and the text is what gets stored, while the guid is fixed so that other standard content can
// refer to the folder whatever its name.
struct StandardFolder {
    int32_t nameId;
    const char* guid;
};
// In the order they are created; each goes to the front of the root.
constexpr StandardFolder kStandardFolders[] = {
    {20863, "7e281937-9571-45cd-9df3-ca3dc2f25154"}, {20864, "68796f10-e6f8-43b0-a772-5f0f49fdc4d8"},
    {20865, "e2881a2d-d985-4b97-9d10-a54b0e9d8f08"}, {20866, "9bb1b6f9-3058-47b9-bcff-6854bc8a8ec8"},
    {20867, "9308050d-78cb-408c-a03f-1d4f7d6c5bed"}, {20868, "9362fe21-6323-431e-ae7e-5d478c1a3dea"},
    {20869, "11ed3ca2-4089-487d-af35-2aa66453a8cd"}, {20870, "17726616-a2b1-4150-b927-8197d038656c"},
    {20871, "9bd00a00-924a-4939-bcdf-7d5fed7f558e"},
};
// These two guids repeat entries of the table above. The standard filters use them to pick their
// folders, so a guid changed in only one place would leave a filter pointing at a folder that was
// never created.
constexpr const char* kMyFavoritesFolder = "7e281937-9571-45cd-9df3-ca3dc2f25154";
constexpr const char* kMyBlogrollFolder = "9bd00a00-924a-4939-bcdf-7d5fed7f558e";

// Passed to every hotkey table built for the favourites, in the constructor and again when
// removeFavorite builds a replacement. Both places have to use the same number, and the filters
// use a different one.
constexpr int32_t kFavoritesHotkeyMessage = 32818;
constexpr int32_t kFiltersHotkeyMessage = 32819;
constexpr const char* kFavoritesSection = "Channel Favorites";
// The hotkeys have a section of their own because writeKeys clears the favourites' section before
// it numbers the guids anew.
constexpr const char* kFavoriteHotkeysSection = "Channel Favorite Hotkeys";

// A standard item with a one-time key of its own. An item added to the table later is therefore
// still offered once to profiles that took the earlier ones, and an item the user has deleted does
// not come back.
struct StandardMenuItem {
    const char* id;
    int32_t captionId;
    const char* autoUpgradeKey;
};
constexpr StandardMenuItem kStandardMenuItems[] = {
    {"IeSubscribe", 21040, "DefineIeContextMenuItem_IeSubscribe"},
    {"IeAddToWorkpad", 21041, "DefineIeContextMenuItem_IeAddToWorkpad"},
    {"IeOpenInDefaultBrowser", 21042, "DefineIeContextMenuItem_IeOpenInDefaultBrowser"},
    {"IeOpenInRivno", 21043, "DefineIeContextMenuItem_IeOpenInRivno"},
};

// The four middle-button handlers and their standard click actions.
struct StandardHandler {
    // Both the start of the handler's key names in the "Mouse" section and the name the
    // MouseOptions constructor copies into its handler. Changing it would orphan the keys already
    // stored.
    const char* name;
    // Modifier flags to action number, with 0 for a click without modifiers. The pair {2, 3} of
    // "MDI Tabs" is stored as the key "MDI Tabs:Click-2" with the value 3.
    std::map<int32_t, int32_t> clicks;
};
// The position in this table is the index that the getters and setters of MouseOptions pass to get
// and set, so the order must not change without them.
const StandardHandler kStandardHandlers[] = {
    {"MDI Tabs", {{0, 1}, {2, 3}, {4, 2}}},
    {"My Channels", {{0, 2}, {2, 3}}},
    {"Item Pane", {{0, 6}, {2, 7}, {1, 5}}},
    {"Downloaded Files", {{0, 10}, {2, 11}}},
};

// Logged unconditionally, since a caller that passes rethrow as false learns of the failure in no
// other way.
void logSaveFailure(const char* name, const std::exception& e) {
    XLOG_ALWAYS() << "Couldn't save " << name << ": " << e.what() << std::endl;
}

// The group's save with the group's name; rethrown only when asked.
template <class F>
void saveLogged(config::Store& store, bool rethrow, const char* name, F&& doSave) {
    // The release stands inside the try, so an error it raises is logged under the group's name
    // just like one from doSave. When doSave throws, release is skipped and the token is destroyed
    // before the handler runs.
    try {
        config::ScopedDeferSave token(store, false);
        doSave();
        token.release();
    } catch (const std::exception& e) {
        logSaveFailure(name, e);
        if (rethrow) throw;
    }
}

// Splits at runs of white space, so leading, trailing and doubled blanks give no empty words: "
// .MP3  .AVI " gives ".MP3" and ".AVI". An empty or blank text gives an empty list. An entry that
// itself held a blank would come back as two after a save and a load.
std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

// ---- Stand-ins for the user tools and the middle-button handlers -----------

std::string StoredUserTool::name() const {
    // A tool without a "Name" key is still a tool, since read insists only on a proper "Type"; its
    // name is then simply empty.
    auto found = keys.find("Name");
    return found == keys.end() ? std::string() : found->second;
}

// Null means that there is no tool under this section name. UserTools::readKeys relies on that to
// find the end of its numbered list, so a bad section also hides the ones numbered after it.
std::unique_ptr<StoredUserTool> StoredUserTool::read(config::Store& store, const std::string& sectionName) {
    config::ReadLockedStoreSection section(store, sectionName);
    if (!section) return nullptr;
    const std::string type = section->getString("Type", std::string(), true);
    char* end = nullptr;
    // With an empty type strtol is not called and end stays null, which is why the test below has
    // to look at type.empty() before it reads *end. "3" is accepted, "3x" fails because end stops
    // at the "x", and "4" fails the range.
    const long value = type.empty() ? -1 : std::strtol(type.c_str(), &end, 10);
    // Types 0 to 3 are the four kinds; anything else is no tool, and ends
    // the list it was read for.
    if (type.empty() || *end != '\0' || value < 0 || value > 3) return nullptr;
    auto tool = std::make_unique<StoredUserTool>();
    std::vector<std::string> names;
    section->getKeyNames(names);
    // Every key is taken over as text, "Type" included and whether or not this code knows it, so
    // that write can put the tool back with nothing lost.
    for (const std::string& key : names) tool->keys[key] = section->getString(key, std::string());
    return tool;
}

void StoredUserTool::write(config::Store& store, const std::string& sectionName) const {
    config::WriteLockedStoreSection section(store, sectionName);
    // The section may still hold another tool's keys under the same number; without the clearing
    // those that this tool lacks would be mixed into it.
    section->clear();
    for (const auto& [key, value] : keys) section->setVal(key, value);
}

namespace {

// "<name>:Click" holds the action without modifiers, "<name>:Click-<flags>"
// those with; the same for double clicks.
void readActions(const config::StoreSection* section, const std::string& prefix, std::map<int32_t, int32_t>& out) {
    // Emptied before the null test, so that a missing section leaves no actions from an earlier
    // load behind.
    out.clear();
    if (!section) return;
    std::vector<std::string> names;
    section->getKeyNames(names);
    // Hand-edited keys may spell the name in another letter case.
    auto startsWithPrefix = [&prefix](const std::string& key) {
        // The loop below indexes the key by the prefix's positions, so a shorter key has to be
        // turned away first. The casts in it are needed because tolower is defined only for
        // unsigned char values and EOF, and a plain char above 127 may be negative.
        if (key.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
                return false;
        return true;
    };
    for (const std::string& key : names) {
        if (!startsWithPrefix(key)) continue;
        int32_t flags = 0;
        if (key.size() > prefix.size()) {
            // A longer key belongs here only when "-" follows the prefix directly; "MDI
            // Tabs:Clicks" shares the prefix but is skipped.
            if (key[prefix.size()] != '-') continue;
            const std::string digits = key.substr(prefix.size() + 1);
            char* end = nullptr;
            const long value = std::strtol(digits.c_str(), &end, 10);
            // The rest must be a whole decimal number from 0 to 65535: "2" passes, while an empty
            // text, "2x", "-1" and "70000" drop the key. A suffix of "-0" lands on the same entry
            // as the key without a suffix.
            if (digits.empty() || *end != '\0' || value < 0 || value > 0xFFFF) continue;
            flags = static_cast<int32_t>(value);
        }
        const int32_t action = section->getInt(key, -1);
        // A negative action, including the -1 used as the default here, gives no entry, so the
        // click counts as unassigned instead of being mapped to an invalid action.
        if (action >= 0) out[flags] = action;
    }
}

// The reverse of readActions: flags 0 give the bare prefix, flags 4 give the prefix with "-4". It
// only adds or replaces keys, so an action removed from the map disappears from the store only if
// the caller has cleared the section first, as MouseOptions::writeKeys does.
void writeActions(config::StoreSection& section, const std::string& prefix, const std::map<int32_t, int32_t>& actions) {
    for (const auto& [flags, action] : actions)
        section.setInt(flags == 0 ? prefix : prefix + "-" + std::to_string(flags), action);
}

}  // namespace

// A null section is allowed and leaves both maps empty. The name must be set before this is
// called, since the key prefixes are made from it.
void MiddleMouseButtonHandler::load(const config::StoreSection* section) {
    readActions(section, name + ":Click", clickActions);
    readActions(section, name + ":DoubleClick", doubleClickActions);
}

void MiddleMouseButtonHandler::save(config::StoreSection& section) const {
    writeActions(section, name + ":Click", clickActions);
    writeActions(section, name + ":DoubleClick", doubleClickActions);
}

// ---- The section framework ---------------------------------------------------

OptionsSection::OptionsSection(GlobalOptions& owner, const char* name, const char* storeSection)
    : owner_(owner), name_(name), storeSection_(storeSection) {}

OptionsSection::~OptionsSection() = default;

void OptionsSection::load() { loadSection(owner_.userStore()); }

// Reads under two locks, the store section's first and this object's second, the same order as
// saveSection. The block ends before setLoaded and afterLoad run, because an afterLoad may save,
// and a save takes the store's section for writing.
void OptionsSection::loadSection(config::Store& store) {
    {
        config::ReadLockedStoreSection section(store, storeSection_);
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        // The pointer can be null when there is no such section, so every readKeys override has to
        // cope with null and fall back to its defaults.
        readKeys(store, section.get());
    }
    setLoaded();
    afterLoad();
}

// The store is looked up before the logged part begins. With rethrow as false the errors of the
// save itself are only logged, but the RuntimeError of a missing store still reaches the caller.
void OptionsSection::save(bool rethrow) { saveWrapped(owner_.userStore(), rethrow); }

void OptionsSection::saveWrapped(config::Store& store, bool rethrow) {
    saveLogged(store, rethrow, name_, [&] { saveSection(store); });
}

void OptionsSection::saveSection(config::Store& store) {
    config::WriteLockedStoreSection section(store, storeSection_);
    // A shared lock is enough, because writing to the store only reads this object's members;
    // other readers may go on while a setter has to wait until the section is complete.
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    writeKeys(store, *section.get());
}

void OptionsSection::readKeys(config::Store&, const config::StoreSection* section) {
    // A section without a key table reads nothing here and does its work in an override of
    // readKeys and writeKeys.
    if (KeyTable* keys = table()) keys->read(section);
}

void OptionsSection::writeKeys(config::Store&, config::StoreSection& section) {
    if (KeyTable* keys = table()) keys->write(section);
}

// ---- 1. BasicOptions2 ----------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::BasicOptions2, OPTIONS_BASIC2_KEYS)

// The defaults of new channels are real settings objects, not only their
// stored sections: a new channel's settings and desktop settings copy them.
GlobalOptions::BasicOptions2::BasicOptions2(GlobalOptions& owner)
    : shared::BasicOptions(std::make_unique<channels::DefaultChannelSettings>(),
                           std::make_unique<shared::ChannelDesktopSettings>(nullptr)),
      owner_(owner),
      keys_(getLock(), kKeyDefs, kKeyCount) {}

void GlobalOptions::BasicOptions2::load() { load(owner_.userStore()); }

void GlobalOptions::BasicOptions2::save(bool rethrow) { save(owner_.userStore(), rethrow); }

// The order decides which source wins. The shared group comes first, then this class's own keys,
// then the branding's adjustments to them, and last the install folder's store when there is one.
void GlobalOptions::BasicOptions2::load(config::Store& store) {
    shared::BasicOptions::load(store);
    const AppBrandingConfig* branding = owner_.environment().branding;
    {
        config::ReadLockedStoreSection section(store, kSection);
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        keys_.read(section.get());
        // A branded copy does not tell of general releases unless the user
        // asked for it.
        const bool branded = branding && branding->isLoaded();
        // The test is for the key's presence and not its value: a user who stored true keeps the
        // notices even in a branded copy. A section that does not exist counts as one without the
        // key.
        if (!(section && section->hasKey("NotifyOnNewGeneralRelease")) && branded)
            keys_.setBool(kNotifyOnNewGeneralRelease, false);
        // Stronger than the rule above: this switch overrides even a value the user has stored,
        // and it covers beta releases as well.
        if (branding && branding->disableNewVersionCheck) {
            keys_.setBool(kNotifyOnNewGeneralRelease, false);
            keys_.setBool(kNotifyOnNewBetaRelease, false);
        }
    }
    // The install folder's lists replace what the user's store gave.
    if (config::Store* install = owner_.environment().installStore) loadScriptSettings(*install);
    setLoaded();
}

void GlobalOptions::BasicOptions2::doSave(config::Store& store) {
    config::WriteLockedStoreSection section(store, kSection);
    // An enciphered value is written anew with a fresh salt at every save;
    // one that still deciphers to the same secret keeps its stored form, so
    // that saving unchanged options leaves config.ini as it was.
    std::map<std::string, std::string> keptSecrets;
    // Only the stored text is collected here, still enciphered. It has to happen before the shared
    // save below, which overwrites both keys.
    for (const char* key : {"HttpApiToken", "SmtpServer_Password"}) {
        std::string stored;
        if (section->getKeyVal(key, &stored) && !stored.empty()) keptSecrets[key] = stored;
    }
    // The deciphered values from before the save, needed to tell an unchanged secret from a new
    // one, since two encipherings of one secret differ in their stored text.
    const std::string storedToken = section->getSecureString("HttpApiToken", std::string());
    const std::string storedPassword = section->getSecureString("SmtpServer_Password", std::string());
    shared::BasicOptions::doSave(store);
    // The token is compared with the value in memory, the password by deciphering what the shared
    // save has just written. On a match the old text goes back over the new one; a secret that
    // changed, or had no stored text before, keeps what was just written.
    if (keptSecrets.count("HttpApiToken") && storedToken == getHttpApiToken())
        section->setVal("HttpApiToken", keptSecrets["HttpApiToken"]);
    if (keptSecrets.count("SmtpServer_Password") &&
        section->getSecureString("SmtpServer_Password", std::string()) == storedPassword)
        section->setVal("SmtpServer_Password", keptSecrets["SmtpServer_Password"]);
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    keys_.write(*section.get());
}

// Writes this single key and leaves the rest of the section alone, so recording a new selection
// does not go through the secrets as doSave does.
void GlobalOptions::BasicOptions2::saveMyChannelsSel(config::Store& store) {
    config::WriteLockedStoreSection section(store, kSection);
    section->setVal("MyChannelsSel", keys_.getString(kMyChannelsSel));
}

// The caption colour is not an option of its own; it follows from the visual style each time it is
// asked for.
CaptionColour GlobalOptions::BasicOptions2::getVisualStyleCaptionColour() const {
    return DisplayOptions::getDefaultStyle(getVisualStyle());
}

// ---- 2, 3. Display options and the main window's state ---------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::DisplayOptions, OPTIONS_DISPLAY_KEYS)

GlobalOptions::DisplayOptions::DisplayOptions(GlobalOptions& owner)
    : OptionsSection(owner, "DisplayOptions", kGlobalOptions), keys_(lock_, kKeyDefs, kKeyCount) {}

// Styles 1 and 2 give white, 16777215 being 0xFFFFFF. Any other number, unknown ones included,
// gives the value whose first member is false.
CaptionColour GlobalOptions::DisplayOptions::getDefaultStyle(int32_t visualStyle) {
    static const CaptionColour white{true, 16777215};
    static const CaptionColour none{false, 0};
    return visualStyle == 1 || visualStyle == 2 ? white : none;
}

// This state shares the "Global Options" section with DisplayOptions. Neither may clear the
// section when it saves, or it would wipe out the other's keys.
OPTIONS_DEFINE_KEYS(GlobalOptions::MainFrameState, OPTIONS_MAIN_FRAME_STATE_KEYS)

GlobalOptions::MainFrameState::MainFrameState(GlobalOptions& owner)
    : OptionsSection(owner, "MainFrameState", kGlobalOptions), keys_(lock_, kKeyDefs, kKeyCount) {}

// ---- 4. Channel folders ------------------------------------------------------

GlobalOptions::ChannelFolders2::ChannelFolders2(GlobalOptions& owner) : owner_(owner) {}

void GlobalOptions::ChannelFolders2::load() { load(owner_.userStore()); }

void GlobalOptions::ChannelFolders2::save(bool rethrow) { save(owner_.userStore(), rethrow); }

// Loads the tree, gives a profile with an empty tree the standard folders once, and then reads the
// expanded folders, which are kept in the same section. The final save waits until every lock
// taken here has been given up.
void GlobalOptions::ChannelFolders2::load(config::Store& store) {
    shared::ChannelFolders::load(store);
    bool defined = false;
    // The order of the two tests matters: takeAutoUpgrade marks the step as done when it answers
    // true, so it may be asked only once the tree is known to be empty.
    if (getRootFolder()->getChildren().empty() && owner_.takeAutoUpgrade(kDefineStandardChannelFolders)) {
        // Written as the tree's own keys and read back, so that the tree and
        // its index come from one place; each folder goes to the front, so
        // the last one created is listed first.
        {
            config::WriteLockedStoreSection section(store, "Channel Folders");
            section->setVal("Node-0", std::string(shared::kRootChannelFolderGuid) + ":" + shared::getRootFolderName());
            const size_t count = std::size(kStandardFolders);
            for (size_t i = 0; i < count; ++i) {
                // The table is walked backwards to get the order that putting each folder in front
                // would give. With nine entries, i = 0 takes entry 8 (20871) as "Node-0.0", and i
                // = 8 takes entry 0 (20863) as "Node-0.8".
                const StandardFolder& folder = kStandardFolders[count - 1 - i];
                section->setVal("Node-0." + std::to_string(i),
                                std::string(folder.guid) + ":" + std::string(istring(folder.nameId)));
            }
        }
        shared::ChannelFolders::load(store);
        owner_.setOptionsNeedSave();
        defined = true;
    }
    {
        config::ReadLockedStoreSection section(store, "Channel Folders");
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        expandedFolders_.clear();
        if (section) {
            std::vector<std::string> ids;
            // The empty prefix selects the keys whose names are plain numbers, which live beside
            // the "Node-" keys of the tree in this section.
            section->getNumberedVals("", ids);
            expandedFolders_.insert(ids.begin(), ids.end());
        }
    }
    setLoaded();
    if (defined) save(false);
}

void GlobalOptions::ChannelFolders2::doSave(config::Store& store) {
    // The callback is asked before the lock is taken, so it is free to call getters and setters of
    // this object. Without a callback the set from the last load or setExpandedFolders is written.
    if (owner_.environment().expandedFolders) {
        std::set<std::string> expanded = owner_.environment().expandedFolders();
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        expandedFolders_ = std::move(expanded);
    }
    // The shared save goes first, so that nothing it does to the section can remove the expanded
    // folders written after it.
    shared::ChannelFolders::doSave(store);
    config::WriteLockedStoreSection section(store, "Channel Folders");
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    section->setNumberedValSet("", expandedFolders_);
}

// Returned as a copy made under the lock, so the caller can walk it while another thread replaces
// the set. The other getters of sets, lists and maps here work the same way.
std::set<std::string> GlobalOptions::ChannelFolders2::getExpandedFolders() const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    return expandedFolders_;
}

void GlobalOptions::ChannelFolders2::setExpandedFolders(const std::set<std::string>& folders) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    expandedFolders_ = folders;
}

// Unlike deleting and moving, creating a folder does not save; the new folder reaches the store
// with the next save of this section.
tools::ChannelFolderNode* GlobalOptions::createChannelFolder(tools::ChannelFolderNode* parent, const std::string& name,
                                                             tools::ChannelFolderNode* before) {
    CThreadSafetyExLock guard(&channelFolders_.getLock(), __FILE__, __LINE__);
    return channelFolders_.createFolder(parent, name, before);
}

void GlobalOptions::deleteChannelFolder(tools::ChannelFolderNode* node) {
    if (!node) return;
    {
        CThreadSafetyExLock guard(&channelFolders_.getLock(), __FILE__, __LINE__);
        channelFolders_.deleteFolder(node);
    }
    // Saved after the lock has been given up. doSave takes the store's section before this lock,
    // so saving while still holding it would take the two in the opposite order and could deadlock
    // with a load on another thread.
    channelFolders_.save(false);
}

void GlobalOptions::moveChannelFolder(tools::ChannelFolderNode* node, tools::ChannelFolderNode* newParent,
                                      tools::ChannelFolderNode* before) {
    {
        CThreadSafetyExLock guard(&channelFolders_.getLock(), __FILE__, __LINE__);
        channelFolders_.moveFolder(node, newParent, before);
    }
    channelFolders_.save(false);
}

// ---- 5. Favourites -----------------------------------------------------------

GlobalOptions::ChannelFavorites::ChannelFavorites(GlobalOptions& owner)
    : OptionsSection(owner, "ChannelFavorites", kFavoritesSection),
      hotkeys_(std::make_unique<win32tools::HotkeyTable>(&owner, kFavoritesHotkeyMessage)) {}

void GlobalOptions::ChannelFavorites::readKeys(config::Store& store, const config::StoreSection* section) {
    favorites_.clear();
    // The guids are numbered from 1 and the first missing or empty number ends the list: with keys
    // 1, 2 and 4 only two favourites are read. A null section gives an empty list.
    for (size_t n = 1; section && n <= kMaxFavorites; ++n) {
        std::string guid = section->getString(std::to_string(n), std::string(), true);
        if (guid.empty()) break;
        favorites_.push_back(std::move(guid));
    }
    try {
        // Comes after the guids because it needs their count; hotkeys belong to favourites by
        // position. An error here is passed to notifyError, if set, and the favourites already
        // read are kept.
        hotkeys_->load(store, kFavoriteHotkeysSection, favorites_.size());
    } catch (const std::exception& e) {
        if (owner_.environment().notifyError) owner_.environment().notifyError(istring(20200), e.what());
    }
}

void GlobalOptions::ChannelFavorites::writeKeys(config::Store& store, config::StoreSection& section) {
    section.clear();
    const auto& findChannel = owner_.environment().findChannel;
    size_t written = 0;
    for (const std::string& guid : favorites_) {
        // A favourite whose channel can no longer be found is left out of the store but stays in
        // the list in memory. Without the callback nothing can be checked and every guid is
        // written.
        if (findChannel && !findChannel(guid, nullptr)) continue;
        if (written == kMaxFavorites) break;
        // The number is raised only for a guid that is really written, so no gap arises at which
        // readKeys would stop: A, a vanished B and C are stored as 1 = A and 2 = C.
        section.setVal(std::to_string(++written), guid);
    }
    hotkeys_->save(store, kFavoriteHotkeysSection);
}

// An index out of range gives an empty string and not an error. describeHotkey takes that as the
// sign that the position has no favourite.
std::string GlobalOptions::ChannelFavorites::getFavoriteGuid(int32_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    if (index < 0 || static_cast<size_t>(index) >= favorites_.size() || index >= static_cast<int32_t>(kMaxFavorites))
        return std::string();
    return favorites_[static_cast<size_t>(index)];
}

std::vector<std::string> GlobalOptions::ChannelFavorites::getFavorites() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return favorites_;
}

bool GlobalOptions::ChannelFavorites::isFavorite(const std::string& channelGuid) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return std::find(favorites_.begin(), favorites_.end(), channelGuid) != favorites_.end();
}

// A full list ignores the new guid without a word. The empty hotkey appended with the guid keeps
// the table at one entry per favourite, which the lookup by position depends on. Nothing is saved
// here.
void GlobalOptions::ChannelFavorites::addFavorite(const std::string& channelGuid) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    if (favorites_.size() >= kMaxFavorites) return;
    favorites_.push_back(channelGuid);
    hotkeys_->append(win32tools::Hotkey());
}

// Builds a new list and a new hotkey table side by side, so that each remaining favourite keeps
// its own hotkey although its position changes: with A, B, C and hotkeys h1, h2, h3, removing B
// leaves A with h1 and C with h3. Every occurrence of the guid goes. The caller has to save.
void GlobalOptions::ChannelFavorites::removeFavorite(const std::string& channelGuid) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    std::vector<std::string> kept;
    auto table = std::make_unique<win32tools::HotkeyTable>(&owner_, kFavoritesHotkeyMessage);
    for (size_t i = 0; i < favorites_.size(); ++i) {
        if (favorites_[i] == channelGuid) continue;
        kept.push_back(favorites_[i]);
        // The table can be shorter than the list, for instance after its load failed; the missing
        // entries are filled with empty hotkeys so that the new table has one per favourite.
        table->append(i < hotkeys_->size() ? hotkeys_->getEntry(i) : win32tools::Hotkey());
    }
    favorites_ = std::move(kept);
    hotkeys_ = std::move(table);
}

size_t GlobalOptions::ChannelFavorites::count() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return favorites_.size();
}

// ---- 6. Channel filters --------------------------------------------------------

GlobalOptions::ChannelFilters2::ChannelFilters2(GlobalOptions& owner)
    : owner_(owner), hotkeys_(std::make_unique<win32tools::HotkeyTable>(&owner, kFiltersHotkeyMessage)) {}

void GlobalOptions::ChannelFilters2::load() { load(owner_.userStore()); }

void GlobalOptions::ChannelFilters2::save(bool rethrow) { save(owner_.userStore(), rethrow); }

// Reads the filters, their hotkeys and the current filter, then gives a profile without filters
// the standard ones once. The one-time key is taken between the two locked blocks, so that the
// store is not entered while this object's lock is held.
void GlobalOptions::ChannelFilters2::load(config::Store& store) {
    shared::ChannelFilters::load(store);
    bool empty = false;
    {
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        try {
            hotkeys_->load(store, kHotkeysSection, getFilters().size());
        } catch (const std::exception& e) {
            if (owner_.environment().notifyError) owner_.environment().notifyError(istring(20201), e.what());
        }
        // Reset first, so that a key missing from the section gives the default and not the value
        // of the filter that was current before.
        current_ = shared::ChannelFilter();
        current_.load(store, kCurrentSection);
        empty = getFilters().empty();
    }
    bool defined = false;
    if (empty && owner_.takeAutoUpgrade(kDefineStandardChannelFilters)) {
        // One row per standard filter; a null folder leaves the filter without a folder
        // restriction. The standard reports find their filter by the text of the same name number,
        // so 20853, 20856 and 20857 have to stay in step with the table in
        // ChannelReportConfigs2::load.
        struct Standard {
            int32_t nameId;
            int32_t type;
            int32_t sortOrder;
            const char* folder;
        };
        static constexpr Standard standard[] = {
            {20853, 0, 0, nullptr},           {20854, 1, 4, nullptr},
            {20855, 2, 2, nullptr},           {20856, 0, 0, kMyFavoritesFolder},
            {20857, 0, 0, kMyBlogrollFolder},
        };
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        for (const Standard& s : standard) {
            shared::ChannelFilter filter;
            filter.setFilterName(istring(s.nameId));
            filter.setFilterType(s.type);
            filter.setSortOrder(s.sortOrder);
            if (s.folder) filter.setChannelFolders({s.folder}, 1, false);
            getFilters().push_back(filter);
            // One empty hotkey per filter, since a hotkey and its filter are matched only by
            // having the same position.
            hotkeys_->append(win32tools::Hotkey());
        }
        owner_.setOptionsNeedSave();
        defined = true;
    }
    setLoaded();
    // By now the lock of the block above is gone, which the save needs because doSave enters the
    // store first.
    if (defined) save(false);
}

void GlobalOptions::ChannelFilters2::doSave(config::Store& store) {
    shared::ChannelFilters::doSave(store);
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    hotkeys_->save(store, kHotkeysSection);
    current_.save(store, kCurrentSection);
}

shared::ChannelFilter GlobalOptions::ChannelFilters2::getCurrentChannelFilter() const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    return current_;
}

void GlobalOptions::ChannelFilters2::setCurrentChannelFilter(const shared::ChannelFilter& filter) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    current_ = filter;
}

// Stores only the current filter, not the list or the hotkeys. The filter is copied under the lock
// and written from the copy, so this object's lock is not held while the store is being changed.
void GlobalOptions::ChannelFilters2::saveCurrentChannelFilter() {
    config::Store& store = owner_.userStore();
    config::ScopedDeferSave token(store, false);
    const shared::ChannelFilter filter = getCurrentChannelFilter();
    filter.save(store, kCurrentSection);
}

// The positions are those before the deletion: {0, 2} out of A, B, C, D leaves B and D with their
// own hotkeys. Positions past the end have no effect, and an empty set returns early and saves
// nothing.
void GlobalOptions::ChannelFilters2::deleteChannelFilters(const std::set<size_t>& positions) {
    if (positions.empty()) return;
    {
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        std::vector<shared::ChannelFilter> kept;
        auto table = std::make_unique<win32tools::HotkeyTable>(&owner_, kFiltersHotkeyMessage);
        std::vector<shared::ChannelFilter>& filters = getFilters();
        for (size_t i = 0; i < filters.size(); ++i) {
            if (positions.count(i)) continue;
            kept.push_back(filters[i]);
            table->append(i < hotkeys_->size() ? hotkeys_->getEntry(i) : win32tools::Hotkey());
        }
        // filters is a reference to the shared group's own list, so this assignment replaces the
        // list itself and not a local copy. List and table are exchanged under the same lock, so
        // nobody who takes it sees one without the other.
        filters = std::move(kept);
        hotkeys_ = std::move(table);
    }
    save(false);
}

// ---- 7. Channel reports --------------------------------------------------------

GlobalOptions::ChannelReportConfigs2::ChannelReportConfigs2(GlobalOptions& owner)
    : shared::ChannelReportConfigs(&owner), owner_(owner) {}

void GlobalOptions::ChannelReportConfigs2::load() { load(owner_.userStore()); }

void GlobalOptions::ChannelReportConfigs2::save(bool rethrow) { save(owner_.userStore(), rethrow); }

// The same pattern as the filters' load: read, note under the lock whether the list is empty, take
// the one-time key without the lock, then fill in the standard reports and save once the lock is
// free.
void GlobalOptions::ChannelReportConfigs2::load(config::Store& store) {
    shared::ChannelReportConfigs::load(store);
    bool empty = false;
    {
        CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
        empty = getReports().empty();
    }
    bool defined = false;
    if (empty && owner_.takeAutoUpgrade(kDefineStandardChannelReports)) {
        struct Standard {
            int32_t nameId;
            // The report stores the filter's name and not a position, so this number must be the
            // name number of a standard filter and both must be looked up to the same text.
            int32_t filterId;
            int32_t itemControl;  // -1: the record's default
            int32_t descriptionFormat;
        };
        static constexpr Standard standard[] = {
            {20858, 20853, -1, 1}, {20859, 20853, 1, 1}, {20860, 20853, 2, 1},
            {20861, 20856, -1, 1}, {20862, 20857, 3, 3},
        };
        const GlobalOptionsEnvironment& env = owner_.environment();
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        for (const Standard& s : standard) {
            shared::ChannelReportConfig report;
            report.setName(istring(s.nameId));
            report.setChannelFilterName(istring(s.filterId));
            if (s.itemControl >= 0) report.setFeedItemControl(s.itemControl);
            report.setFeedItemDescriptionFormat(s.descriptionFormat);
            // Only this report comes with a template and an output file; the others keep the
            // record's defaults for both.
            if (s.nameId == 20862) {
                // The installation folder's text is joined to the rest as it stands, so it has to
                // end in a separator.
                report.setTemplateFilename(
                    tools::Path(tools::FilePath(tools::DirPath(env.installDir.str() + "Resources/Report Templates/"),
                                                "MyBlogroll.template")
                                    .str()));
                report.setOutputFilename(tools::Path(tools::FilePath(env.reportsDir, "MyBlogroll.html").str()));
            }
            addReport(report, win32tools::Hotkey(), false, false);
        }
        owner_.setOptionsNeedSave();
        defined = true;
    }
    setLoaded();
    if (defined) save(false);
}

// ---- 8. Search ------------------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::SearchOptions2, OPTIONS_SEARCH2_KEYS)

GlobalOptions::SearchOptions2::SearchOptions2(GlobalOptions& owner)
    : owner_(owner), keys_(getLock(), kKeyDefs, kKeyCount) {}

void GlobalOptions::SearchOptions2::load() { load(owner_.userStore()); }

void GlobalOptions::SearchOptions2::save(bool rethrow) { save(owner_.userStore(), rethrow); }

// Everything read here replaces what was held before: the last query is reset and both collections
// are emptied before their sections are looked up, so a section that is absent gives an empty
// value and not the previous one.
void GlobalOptions::SearchOptions2::load(config::Store& store) {
    shared::SearchOptions::load(store);
    {
        config::ReadLockedStoreSection section(store, kSection);
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        keys_.read(section.get());
        lastQuery_ = search::Query();
        lastQuery_.load(store, "Last Search Query");
        findChannelQuery_.clear();
        if (const config::StoreSection* find = store.findSection("Last FindChannel Query")) {
            std::vector<std::string> names;
            find->getKeyNames(names);
            for (const std::string& key : names) findChannelQuery_[key] = find->getString(key, std::string());
        }
        savedQueryStrings_.clear();
        if (const config::StoreSection* saved = store.findSection("Saved Query Strings"))
            saved->getNumberedVals("", savedQueryStrings_);
    }
    setLoaded();
}

void GlobalOptions::SearchOptions2::doSave(config::Store& store) {
    shared::SearchOptions::doSave(store);
    config::WriteLockedStoreSection section(store, kSection);
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    keys_.write(*section.get());
    lastQuery_.save(store, "Last Search Query");
    if (!findChannelQuery_.empty()) {
        config::StoreSection* find = store.getSection("Last FindChannel Query");
        for (const auto& [key, value] : findChannelQuery_) find->setVal(key, value);
    }
    // The section is left alone only when there is nothing to write and nothing stored. An emptied
    // list must still clear an existing section, and clearing it first also keeps a list that
    // shrank from five strings to three from leaving numbers four and five behind.
    if (!savedQueryStrings_.empty() || store.findSection("Saved Query Strings")) {
        config::StoreSection* saved = store.getSection("Saved Query Strings");
        saved->clear();
        saved->setNumberedVals("", savedQueryStrings_);
    }
}

void GlobalOptions::SearchOptions2::getSavedQuery(search::Query& query) const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    query = lastQuery_;
}

void GlobalOptions::SearchOptions2::setSavedQuery(const search::Query& query) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    lastQuery_ = query;
}

std::vector<std::string> GlobalOptions::SearchOptions2::getSavedQueryStrings() const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    return savedQueryStrings_;
}

void GlobalOptions::SearchOptions2::setSavedQueryStrings(const std::vector<std::string>& strings) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    savedQueryStrings_ = strings;
}

std::map<std::string, std::string> GlobalOptions::SearchOptions2::getFindChannelQuery() const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    return findChannelQuery_;
}

void GlobalOptions::SearchOptions2::setFindChannelQuery(const std::map<std::string, std::string>& keys) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    findChannelQuery_ = keys;
}

// ---- 9. Search agents ------------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::SearchAgents, OPTIONS_SEARCH_AGENTS_KEYS)

GlobalOptions::SearchAgents::SearchAgents(GlobalOptions& owner)
    : OptionsSection(owner, "SearchAgents", "Search Agents"), keys_(lock_, kKeyDefs, kKeyCount) {}

// Counts the manager's agents and not the order list, and gives 0 when there is no manager.
size_t GlobalOptions::SearchAgents::getSearchAgentCount() const {
    search::SearchManager* manager = owner_.environment().searchManager;
    return manager ? manager->getAgentCount() : 0;
}

void GlobalOptions::SearchAgents::readKeys(config::Store& store, const config::StoreSection* section) {
    keys_.read(section);
    search::SearchManager* manager = owner_.environment().searchManager;
    // Without the search manager the agents' sections stay as they are.
    if (!manager) return;
    // The order list holds plain pointers to agents that the manager owns. It is emptied before
    // the manager drops them, so that it does not go on pointing at agents that are gone.
    order_.clear();
    manager->removeAllAgents();
    // A second agent of a stored name is refused by the manager; that
    // error ends the load.
    for (int n = 1;; ++n) {
        // Sections are numbered from 1 without gaps, and the first number that is missing ends the
        // load. The order in which they are added here is the order in which writeKeys will number
        // them again.
        const std::string name = "Search Agent " + std::to_string(n);
        if (!store.findSection(name)) break;
        if (search::SearchAgent* added = manager->addAgent(manager->createAgent(store, name))) order_.push_back(added);
    }
}

// Removes the numbered sections and writes all agents anew from 1. Without a manager it stops
// after the key table, so that stored agents are not lost in a process that never loaded them. The
// deferral keeps the deletions and the new sections together in one save.
void GlobalOptions::SearchAgents::writeKeys(config::Store& store, config::StoreSection& section) {
    keys_.write(section);
    search::SearchManager* manager = owner_.environment().searchManager;
    if (!manager) return;
    config::ScopedDeferSave token(store, false);
    for (int n = 1;; ++n) {
        const std::string name = "Search Agent " + std::to_string(n);
        const config::StoreSection* agent = store.findSection(name);
        // The walk ends at the first section that is missing or has no name. It must come before
        // the writing below, or a shorter list would leave the last old agents in the store, to be
        // loaded again next time.
        if (!agent || agent->getString("Name", std::string(), true).empty()) break;
        store.deleteSection(name);
    }
    // Held from here to the end, because the agents are owned by the manager and are read until
    // the last one has been saved.
    CThreadSafetyExSharedLock managerGuard(&manager->getLock(), __FILE__, __LINE__);
    const std::set<search::SearchAgent*>& active = manager->getAgents();
    std::vector<search::SearchAgent*> agents;
    // The order list decides the sequence and the manager's set decides what exists. A pointer
    // that the manager no longer has is only compared and not followed, and one listed twice is
    // written once.
    for (search::SearchAgent* agent : order_)
        if (active.count(agent) != 0 && std::find(agents.begin(), agents.end(), agent) == agents.end())
            agents.push_back(agent);
    // Agents that reached the manager some other way follow, by name.
    std::vector<search::SearchAgent*> others;
    for (search::SearchAgent* agent : active)
        if (std::find(agents.begin(), agents.end(), agent) == agents.end()) others.push_back(agent);
    // The manager's set is ordered by address, which differs from run to run; sorting by name
    // keeps the numbering in the file steady.
    std::stable_sort(others.begin(), others.end(),
                     [](search::SearchAgent* a, search::SearchAgent* b) { return a->getName() < b->getName(); });
    agents.insert(agents.end(), others.begin(), others.end());
    for (size_t i = 0; i < agents.size(); ++i) agents[i]->save(store, "Search Agent " + std::to_string(i + 1));
}

// Hands the agent to the manager and returns the manager's pointer, which the caller does not own.
// Throws RuntimeError without a manager and returns null when the manager does not take the agent;
// in that case nothing is shown, run or saved.
search::SearchAgent* GlobalOptions::addSearchAgentToMySearches(std::unique_ptr<search::SearchAgent>&& agent, bool show,
                                                               bool save) {
    search::SearchManager* manager = env_.searchManager;
    if (!manager) throw RuntimeError("The search manager is not available.");
    search::SearchAgent* added = manager->addAgent(std::move(agent));
    if (!added) return nullptr;
    {
        CThreadSafetyExLock guard(&searchAgents_.getLock(), __FILE__, __LINE__);
        // Recorded before the save below, so that writeKeys places the new agent last instead of
        // sorting it by name among those it does not know.
        searchAgents_.order_.push_back(added);
    }
    if (show) {
        // The view pointer is read once into a local, so the test and the calls use the same view
        // even if another thread changes the member. The agent is asked to run whether or not
        // there is a view.
        if (IMySearchesView* view = mySearchesView_.load()) {
            view->showMySearchesTab();
            view->refreshMySearchesTree();
            view->insertSearchAgentItem(added);
        }
        manager->requestRunAgent(added);
    }
    if (save) searchAgents_.save(false);
    return added;
}

void GlobalOptions::deleteSearchAgentFromMySearches(search::SearchAgent* agent) {
    search::SearchManager* manager = env_.searchManager;
    if (!manager || !agent) return;
    // From here on this method only compares the pointer and passes it on; it must not read
    // through it, because the manager has already let the agent go.
    manager->removeAgent(agent);
    {
        CThreadSafetyExLock guard(&searchAgents_.getLock(), __FILE__, __LINE__);
        auto& order = searchAgents_.order_;
        order.erase(std::remove(order.begin(), order.end(), agent), order.end());
    }
    if (IMySearchesView* view = mySearchesView_.load()) view->deleteSearchAgentItem(agent);
    manager->requestRunAllAgents();
    searchAgents_.save(false);
}

// ---- 10. Browser context-menu items --------------------------------------------

GlobalOptions::IeContextMenuItems::IeContextMenuItems(GlobalOptions& owner)
    : OptionsSection(owner, "IeContextMenuItems", "IE Context Menu Items") {}

void GlobalOptions::IeContextMenuItems::readKeys(config::Store&, const config::StoreSection* section) {
    items_.clear();
    // Reset for each load, so that afterLoad saves only when this load has added an item.
    added_ = false;
    if (!section) return;
    std::vector<std::string> names;
    section->getKeyNames(names);
    for (const std::string& key : names) items_[key] = section->getString(key, std::string());
}

// Offers each standard item once. An item already stored keeps its caption, since emplace does not
// replace an entry, but its one-time key is used up all the same. The section is saved only if
// something was really added.
void GlobalOptions::IeContextMenuItems::afterLoad() {
    // The AutoUpgrades keys are taken without this section's lock, which
    // comes after the store's.
    for (const StandardMenuItem& item : kStandardMenuItems) {
        if (!owner_.takeAutoUpgrade(item.autoUpgradeKey)) continue;
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        if (items_.emplace(item.id, istring(item.captionId)).second) added_ = true;
    }
    if (added_) save(false);
}

void GlobalOptions::IeContextMenuItems::writeKeys(config::Store&, config::StoreSection& section) {
    // Cleared so that items the user removed disappear from the store. As their one-time keys are
    // already used up, afterLoad does not bring them back.
    section.clear();
    for (const auto& [id, caption] : items_) section.setVal(id, caption);
}

std::map<std::string, std::string> GlobalOptions::IeContextMenuItems::getItems() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return items_;
}

void GlobalOptions::IeContextMenuItems::setItems(const std::map<std::string, std::string>& items) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    items_ = items;
}

// ---- 11. User tools ---------------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::UserTools, OPTIONS_USER_TOOLS_KEYS)

GlobalOptions::UserTools::UserTools(GlobalOptions& owner)
    : OptionsSection(owner, "UserTools", "User Tools"), keys_(lock_, kKeyDefs, kKeyCount) {}

// Reads the tools numbered from 1 until StoredUserTool::read finds none. For a new user the
// branding's tools follow after them, as copies, so later changes do not reach the branding's own
// list.
void GlobalOptions::UserTools::readKeys(config::Store& store, const config::StoreSection* section) {
    keys_.read(section);
    tools_.clear();
    for (int n = 1;; ++n) {
        std::unique_ptr<StoredUserTool> tool = StoredUserTool::read(store, "User Tool " + std::to_string(n));
        if (!tool) break;
        tools_.push_back(std::move(tool));
    }
    appended_ = false;
    const GlobalOptionsEnvironment& env = owner_.environment();
    if (env.newUser && env.branding)
        for (const StoredUserTool& tool : env.branding->autoCreateUserTools) {
            tools_.push_back(std::make_unique<StoredUserTool>(tool));
            // Only noted here, since the locks are still held; afterLoad does the saving once they
            // are free.
            appended_ = true;
        }
    // The send-to tools have no stored form in this section: a load drops them and writeKeys does
    // not write them.
    sendToTools_.clear();
}

void GlobalOptions::UserTools::afterLoad() {
    if (appended_) save(false);
}

void GlobalOptions::UserTools::writeKeys(config::Store& store, config::StoreSection& section) {
    keys_.write(section);
    config::ScopedDeferSave token(store, false);
    for (int n = 1;; ++n) {
        const std::string name = "User Tool " + std::to_string(n);
        const config::StoreSection* tool = store.findSection(name);
        // A section counts as a stored tool as long as it has a non-empty "Type", even one that
        // read would refuse. All of them go before the writing, so that after cutting three tools
        // to two no "User Tool 3" is left to be read again.
        if (!tool || tool->getString("Type", std::string(), true).empty()) break;
        store.deleteSection(name);
    }
    for (size_t i = 0; i < tools_.size(); ++i) tools_[i]->write(store, "User Tool " + std::to_string(i + 1));
}

std::vector<StoredUserTool> GlobalOptions::UserTools::getUserTools() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    std::vector<StoredUserTool> copy;
    // The list holds its tools by unique_ptr, so each one is copied by value; the caller's copy
    // does not change with the list, and setUserTools has to copy in the same way.
    for (const auto& tool : tools_) copy.push_back(*tool);
    return copy;
}

void GlobalOptions::UserTools::setUserTools(const std::vector<StoredUserTool>& tools) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    tools_.clear();
    for (const StoredUserTool& tool : tools) tools_.push_back(std::make_unique<StoredUserTool>(tool));
}

// Changes only memory. The stored sections stay until the next save of this section.
void GlobalOptions::UserTools::deleteUserTools() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    tools_.clear();
}

void GlobalOptions::UserTools::deleteSendToTools() {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    sendToTools_.clear();
}

// ---- 12. Auto-discovery -------------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::AutoDiscoveryOptions, OPTIONS_AUTO_DISCOVERY_KEYS)

GlobalOptions::AutoDiscoveryOptions::AutoDiscoveryOptions(GlobalOptions& owner)
    : OptionsSection(owner, "AutoDiscoveryOptions", "Auto-discovery"), keys_(lock_, kKeyDefs, kKeyCount) {}

void GlobalOptions::AutoDiscoveryOptions::readKeys(config::Store&, const config::StoreSection* section) {
    excluded_.clear();
    if (section) {
        std::vector<std::string> urls;
        section->getNumberedVals("ExcludeUrl-", urls);
        // Held as a set, so a URL stored twice is kept once, and the numbers in the store may
        // change at the next save because the entries are written in sorted order.
        excluded_.insert(urls.begin(), urls.end());
    }
    keys_.read(section);
}

void GlobalOptions::AutoDiscoveryOptions::writeKeys(config::Store&, config::StoreSection& section) {
    section.setNumberedValSet("ExcludeUrl-", excluded_);
    keys_.write(section);
}

std::set<std::string> GlobalOptions::AutoDiscoveryOptions::getExcludedUrls() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return excluded_;
}

void GlobalOptions::AutoDiscoveryOptions::setExcludedUrls(const std::set<std::string>& urls) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    excluded_ = urls;
}

// ---- 13, 14. Sync and e-sync ----------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::SyncOptions2, OPTIONS_SYNC2_KEYS)

GlobalOptions::SyncOptions2::SyncOptions2(GlobalOptions& owner)
    : owner_(owner), keys_(getLock(), kKeyDefs, kKeyCount) {}

void GlobalOptions::SyncOptions2::load() { load(owner_.userStore()); }

void GlobalOptions::SyncOptions2::save(bool rethrow) { save(owner_.userStore(), rethrow); }

void GlobalOptions::SyncOptions2::load(config::Store& store) {
    shared::SyncOptions::load(store);
    {
        config::ReadLockedStoreSection section(store, kSection);
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        keys_.read(section.get());
        // Reset to an empty command first, so that parts missing from the store do not survive
        // from the previous load.
        loadCommand_ = tools::ExternalCommand();
        tools::ExternalCommand::loadFromSyncSection(store, loadCommand_, "LoadSyncDataExternalCommand_");
    }
    setLoaded();
}

void GlobalOptions::SyncOptions2::doSave(config::Store& store) {
    shared::SyncOptions::doSave(store);
    config::WriteLockedStoreSection section(store, kSection);
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    keys_.write(*section.get());
    // The prefix must be the one used in load; it keeps this command's keys apart from others in
    // the sync section.
    tools::ExternalCommand::saveToSyncSection(store, loadCommand_, "LoadSyncDataExternalCommand_");
}

tools::ExternalCommand GlobalOptions::SyncOptions2::getLoadSyncDataExternalCommand() const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    return loadCommand_;
}

void GlobalOptions::SyncOptions2::setLoadSyncDataExternalCommand(const tools::ExternalCommand& command) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    loadCommand_ = command;
}

OPTIONS_DEFINE_KEYS(GlobalOptions::ESyncOptions, OPTIONS_ESYNC_KEYS)

GlobalOptions::ESyncOptions::ESyncOptions(GlobalOptions& owner)
    : OptionsSection(owner, "ESyncOptions", "ESync"), keys_(lock_, kKeyDefs, kKeyCount) {}

// ---- 16. Channel clean-up -------------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::ChannelCleanupOptions, OPTIONS_CHANNEL_CLEANUP_KEYS)

GlobalOptions::ChannelCleanupOptions::ChannelCleanupOptions(GlobalOptions& owner)
    : OptionsSection(owner, "ChannelCleanupOptions", "Channel cleanup"), keys_(lock_, kKeyDefs, kKeyCount) {}

// ---- 17. Auto-download ----------------------------------------------------------------

namespace {
// Used when there is no stored list. It is written in the stored format, dots included, and
// splitWords turns it into five entries.
constexpr const char* kDefaultSafeExtensions = ".MP3 .MPG .MPEG .AVI .WMV";
}

GlobalOptions::AutoDownloadOptions2::AutoDownloadOptions2(GlobalOptions& owner) : owner_(owner) {}

void GlobalOptions::AutoDownloadOptions2::load() { load(owner_.userStore()); }

void GlobalOptions::AutoDownloadOptions2::save(bool rethrow) { save(owner_.userStore(), rethrow); }

void GlobalOptions::AutoDownloadOptions2::load(config::Store& store) {
    shared::AutoDownloadOptions::load(store);
    {
        config::ReadLockedStoreSection section(store, kSection);
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        safeLaunchFileExtensions_ =
            splitWords(config::getStringOr(section.get(), "SafeLaunchFileExtensions", false, kDefaultSafeExtensions));
        showChannelDownloadedFileCounts_ = config::getBoolOr(section.get(), "ShowChannelDownloadedFileCounts", false);
    }
    // These two helpers take the store's section and this object's lock themselves, so they are
    // called after the block above has given both up.
    loadHiddenFiles(store);
    loadCollapsedFolders(store);
    setLoaded();
}

void GlobalOptions::AutoDownloadOptions2::loadHiddenFiles(config::Store& store) {
    config::ReadLockedStoreSection section(store, kSection);
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    hiddenFiles_.clear();
    if (!section) return;
    XLOG(internal::hiddenDownloadedFilesGroup) << "Loading hidden files into GlobalOptions..." << std::endl;
    for (int n = 1;; ++n) {
        const std::string key = "HiddenFile-" + std::to_string(n);
        // The raw text decides where the list ends and getPath then gives the path. A file that
        // has vanished is skipped without ending the list, so of 1, 2 and 3 with 2 missing the
        // first and third are kept, and the next save numbers them 1 and 2.
        if (section->getString(key, std::string(), true).empty()) break;
        tools::Path path = section->getPath(key, tools::Path());
        // Only files that are still there: a folder or a deleted file goes.
        if (tools::fileExists(path)) {
            XLOG(internal::hiddenDownloadedFilesGroup) << "- {" << path.str() << "}" << std::endl;
            hiddenFiles_.insert(path);
        } else
            XLOG(internal::hiddenDownloadedFilesGroup) << "- Missing file: {" << path.str() << "}" << std::endl;
    }
}

void GlobalOptions::AutoDownloadOptions2::loadCollapsedFolders(config::Store& store) {
    config::ReadLockedStoreSection section(store, kSection);
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    collapsedFolders_.clear();
    if (!section) return;
    std::vector<std::string> folders;
    section->getNumberedVals("CollapsedFolder-", folders);
    collapsedFolders_.insert(folders.begin(), folders.end());
}

// Rewrites only the hidden-file keys, so that clearHiddenFiles and removeHiddenFile can store
// their change without saving the whole group.
void GlobalOptions::AutoDownloadOptions2::saveHiddenFiles(config::Store& store) {
    config::WriteLockedStoreSection section(store, kSection);
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    XLOG(internal::hiddenDownloadedFilesGroup) << "Saving hidden files from GlobalOptions..." << std::endl;
    // The old numbers go first, from 1 upwards; otherwise a shorter list would leave old entries
    // after its end and loadHiddenFiles would read them as hidden again.
    section->deleteNumberedKeys("HiddenFile-", 1);
    int n = 1;
    for (const tools::Path& path : hiddenFiles_) {
        XLOG(internal::hiddenDownloadedFilesGroup) << "- {" << path.str() << "}" << std::endl;
        // Written with setPath and a macro, which is why loadHiddenFiles fetches the value with
        // getPath and not as plain text.
        section->setPath(config::kUserLocalDataMacro, "HiddenFile-" + std::to_string(n++), path);
    }
}

void GlobalOptions::AutoDownloadOptions2::saveCollapsedFolders(config::Store& store) {
    config::WriteLockedStoreSection section(store, kSection);
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    section->setNumberedValSet("CollapsedFolder-", collapsedFolders_);
}

void GlobalOptions::AutoDownloadOptions2::doSave(config::Store& store) {
    shared::AutoDownloadOptions::doSave(store);
    {
        config::WriteLockedStoreSection section(store, kSection);
        CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
        std::string joined;
        // Joined with single blanks, the form splitWords takes apart again: ".MP3" and ".AVI"
        // become ".MP3 .AVI".
        for (const std::string& extension : safeLaunchFileExtensions_) {
            if (!joined.empty()) joined += ' ';
            joined += extension;
        }
        section->setVal("SafeLaunchFileExtensions", joined);
        section->setBool("ShowChannelDownloadedFileCounts", showChannelDownloadedFileCounts_);
    }
    saveHiddenFiles(store);
    saveCollapsedFolders(store);
}

std::vector<std::string> GlobalOptions::AutoDownloadOptions2::getSafeLaunchFileExtensions() const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    return safeLaunchFileExtensions_;
}

void GlobalOptions::AutoDownloadOptions2::setSafeLaunchFileExtensions(const std::vector<std::string>& extensions) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    safeLaunchFileExtensions_ = extensions;
}

bool GlobalOptions::AutoDownloadOptions2::getShowChannelDownloadedFileCounts() const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    return showChannelDownloadedFileCounts_;
}

void GlobalOptions::AutoDownloadOptions2::setShowChannelDownloadedFileCounts(bool on) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    showChannelDownloadedFileCounts_ = on;
}

std::set<tools::Path> GlobalOptions::AutoDownloadOptions2::getHiddenFiles() const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    return hiddenFiles_;
}

void GlobalOptions::AutoDownloadOptions2::setHiddenFiles(const std::set<tools::Path>& files) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    hiddenFiles_ = files;
}

std::set<std::string> GlobalOptions::AutoDownloadOptions2::getCollapsedFolders() const {
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    return collapsedFolders_;
}

void GlobalOptions::AutoDownloadOptions2::setCollapsedFolders(const std::set<std::string>& folders) {
    CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
    collapsedFolders_ = folders;
}

// Takes effect in the store at once. The inner block gives up the lock before saveHiddenFiles,
// which enters the store's section first. This does not go through save, so an error in writing
// reaches the caller.
void GlobalOptions::AutoDownloadOptions2::clearHiddenFiles() {
    {
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        hiddenFiles_.clear();
    }
    saveHiddenFiles(owner_.userStore());
}

// With saveAfter as false only memory changes, which lets a caller remove several files and store
// the result once. A path that is not in the set changes nothing.
void GlobalOptions::AutoDownloadOptions2::removeHiddenFile(const tools::Path& path, bool saveAfter) {
    {
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        hiddenFiles_.erase(path);
    }
    if (saveAfter) saveHiddenFiles(owner_.userStore());
}

// ---- 18. Workpads ------------------------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::WorkpadOptions2, OPTIONS_WORKPAD2_KEYS)

GlobalOptions::WorkpadOptions2::WorkpadOptions2(GlobalOptions& owner)
    : shared::WorkpadOptions(&owner), owner_(owner), keys_(getLock(), kKeyDefs, kKeyCount) {}

void GlobalOptions::WorkpadOptions2::load() { load(owner_.userStore()); }

void GlobalOptions::WorkpadOptions2::save(bool rethrow) { save(owner_.userStore(), rethrow); }

void GlobalOptions::WorkpadOptions2::load(config::Store& store) {
    shared::WorkpadOptions::load(store);
    {
        config::ReadLockedStoreSection section(store, "Workpads");
        CThreadSafetyExLock guard(&getLock(), __FILE__, __LINE__);
        keys_.read(section.get());
    }
    setLoaded();
}

void GlobalOptions::WorkpadOptions2::doSave(config::Store& store) {
    // After the group's save, which writes "Workpads" afresh.
    shared::WorkpadOptions::doSave(store);
    config::WriteLockedStoreSection section(store, "Workpads");
    CThreadSafetyExSharedLock guard(&getLock(), __FILE__, __LINE__);
    keys_.write(*section.get());
}

// ---- 19, 20. Side bar and mouse ----------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::SideBarWindowOptions, OPTIONS_SIDE_BAR_KEYS)

GlobalOptions::SideBarWindowOptions::SideBarWindowOptions(GlobalOptions& owner)
    : OptionsSection(owner, "SideBarWindowOptions", "SideBar"), keys_(lock_, kKeyDefs, kKeyCount) {}

OPTIONS_DEFINE_KEYS(GlobalOptions::MouseOptions, OPTIONS_MOUSE_KEYS)

GlobalOptions::MouseOptions::MouseOptions(GlobalOptions& owner)
    : OptionsSection(owner, "MouseOptions", "Mouse"), keys_(lock_, kKeyDefs, kKeyCount) {
    // The names have to be in place before the first load or save, because the handlers make their
    // key names from them. They are not read from the store.
    for (size_t i = 0; i < 4; ++i) handlers_[i].name = kStandardHandlers[i].name;
}

void GlobalOptions::MouseOptions::readKeys(config::Store&, const config::StoreSection* section) {
    keys_.read(section);
    definedStandard_ = false;
    // Whether the standard actions are due is read here without writing:
    // the key is written false only after the section has been saved.
    definedStandard_ = owner_.userStore().getBool(kAutoUpgrades, kDefineStandardMiddleMouseButtonActions, true);
    for (size_t i = 0; i < 4; ++i) {
        // While the standard actions are still due, the stored ones are ignored and any
        // double-click actions are dropped. Afterwards each handler takes exactly what the section
        // holds, so an action the user has removed stays removed.
        if (definedStandard_) {
            handlers_[i].clickActions = kStandardHandlers[i].clicks;
            handlers_[i].doubleClickActions.clear();
        } else {
            handlers_[i].load(section);
        }
    }
}

void GlobalOptions::MouseOptions::afterLoad() {
    if (!definedStandard_) return;
    save(false);
    owner_.userStore().setBool(kAutoUpgrades, kDefineStandardMiddleMouseButtonActions, false);
    // Makes GlobalOptions::load save all sections at its end.
    owner_.setOptionsNeedSave();
}

void GlobalOptions::MouseOptions::writeKeys(config::Store&, config::StoreSection& section) {
    // Needed because the handlers only write the actions they have; a removed one would otherwise
    // stay in the store. The key table has to be written after the clearing, since its keys are in
    // the same section.
    section.clear();
    keys_.write(section);
    for (const MiddleMouseButtonHandler& handler : handlers_) handler.save(section);
}

// The index is not checked. The named getters and setters below pass 0 to 3, the positions of the
// handlers in kStandardHandlers.
MiddleMouseButtonHandler GlobalOptions::MouseOptions::get(size_t index) const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return handlers_[index];
}

void GlobalOptions::MouseOptions::set(size_t index, const MiddleMouseButtonHandler& handler) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    handlers_[index] = handler;
}

MiddleMouseButtonHandler GlobalOptions::MouseOptions::getMdiTabsMiddleMouseButtonHandler() const { return get(0); }
MiddleMouseButtonHandler GlobalOptions::MouseOptions::getMyChannelsMiddleMouseButtonHandler() const { return get(1); }
MiddleMouseButtonHandler GlobalOptions::MouseOptions::getItemPaneMiddleMouseButtonHandler() const { return get(2); }
MiddleMouseButtonHandler GlobalOptions::MouseOptions::getDownloadedFilesMiddleMouseButtonHandler() const {
    return get(3);
}
void GlobalOptions::MouseOptions::setMdiTabsMiddleMouseButtonHandler(const MiddleMouseButtonHandler& h) { set(0, h); }
void GlobalOptions::MouseOptions::setMyChannelsMiddleMouseButtonHandler(const MiddleMouseButtonHandler& h) {
    set(1, h);
}
void GlobalOptions::MouseOptions::setItemPaneMiddleMouseButtonHandler(const MiddleMouseButtonHandler& h) { set(2, h); }
void GlobalOptions::MouseOptions::setDownloadedFilesMiddleMouseButtonHandler(const MiddleMouseButtonHandler& h) {
    set(3, h);
}

// ---- 23. Item content filters ----------------------------------------------------------------

OPTIONS_DEFINE_KEYS(GlobalOptions::ItemContentFilters, OPTIONS_ITEM_CONTENT_FILTERS_KEYS)

GlobalOptions::ItemContentFilters::ItemContentFilters(GlobalOptions& owner)
    : OptionsSection(owner, "ItemContentFilters", "Global Item Content Filters"), keys_(lock_, kKeyDefs, kKeyCount) {}

rss::ItemContentFilters GlobalOptions::ItemContentFilters::getItemContentFiltersList() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return filters_;
}

void GlobalOptions::ItemContentFilters::setItemContentFiltersList(const rss::ItemContentFilters& filters) {
    CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
    filters_ = filters;
}

// ---- The object ------------------------------------------------------------------------------------

GlobalOptions& GlobalOptions::instance() {
    // Created at the first call; C++ guarantees that calls from several threads at once still make
    // only one object.
    static GlobalOptions options;
    return options;
}

GlobalOptions::GlobalOptions(GlobalOptionsEnvironment environment)
    : env_(std::move(environment)),
      basic_(*this),
      display_(*this),
      mainFrameState_(*this),
      channelFolders_(*this),
      channelFavorites_(*this),
      channelFilters_(*this),
      channelReportConfigs_(*this),
      search_(*this),
      searchAgents_(*this),
      ieContextMenuItems_(*this),
      userTools_(*this),
      autoDiscovery_(*this),
      sync_(*this),
      esync_(*this),
      archiving_(*this),
      channelCleanup_(*this),
      autoDownload_(*this),
      workpads_(*this),
      sideBar_(*this),
      mouse_(*this),
      metadataModules_(*this),
      templateSettings_(*this),
      itemContentFilters_(*this) {}

GlobalOptions::~GlobalOptions() = default;

// The sections ask for the environment whenever they need it, so a new one counts from their next
// load or save. No lock guards the exchange, so it must not happen while another thread is using
// the options.
void GlobalOptions::setEnvironment(GlobalOptionsEnvironment environment) { env_ = std::move(environment); }

// A store given by the environment wins over the current profile's. With neither there is nothing
// to load from or save to, so this throws, and callers may use the reference without a test.
config::Store& GlobalOptions::userStore() const {
    if (env_.userStore) return *env_.userStore;
    users::UserProfile* profile = users::currentProfile();
    if (!profile || !profile->getUserConfigStore()) throw RuntimeError("No user configuration store.");
    return *profile->getUserConfigStore();
}

// The one list of sections that load and save walk; a section missing here would be neither loaded
// nor saved. The order counts too: folders come before the filters that refer to them, and filters
// before the reports that name them. It is a template because the sections do not all share one
// base class.
template <class F>
void GlobalOptions::forEachSection(F&& f) {
    f(basic_);
    f(display_);
    f(mainFrameState_);
    f(channelFolders_);
    f(channelFavorites_);
    f(channelFilters_);
    f(channelReportConfigs_);
    f(search_);
    f(searchAgents_);
    f(ieContextMenuItems_);
    f(userTools_);
    f(autoDiscovery_);
    f(sync_);
    f(esync_);
    f(archiving_);
    f(channelCleanup_);
    f(autoDownload_);
    f(workpads_);
    f(sideBar_);
    f(mouse_);
    f(metadataModules_);
    f(templateSettings_);
    f(itemContentFilters_);
}

void GlobalOptions::load() {
    // A hand-over is this load's: the options of the process serve the next
    // application too, whose start must not end for an earlier one's step.
    exitAfterOptionsLoad_.store(false);
    config::ScopedDeferSave token(userStore(), false);
    // Declared after the token, so that on every path the converted channel
    // files are written before config.ini marks their conversions done.
    ChannelFileScope convertedChannelFiles(*this);
    // Runs before any section is read, so that the sections find the stored keys already in their
    // converted form.
    runStoreUpgradeSteps();
    forEachSection([](auto& section) { section.load(); });
    autoUpgradeCommonTemplateFiles();
    // Called explicitly and not left to the scope's destructor, so that a channel file that could
    // not be written is reported to the caller as an error.
    convertedChannelFiles.finish();
    // Set by sections that created standard content in this load. The save still falls under the
    // token above, as do the sections' own saves before it, so they are deferred together.
    if (optionsNeedSave()) save(false);
    token.release();
}

void GlobalOptions::save(bool rethrow) {
    config::ScopedDeferSave token(userStore(), false);
    // With rethrow as true the first section that fails ends the walk and those after it are not
    // saved; with false each failure of a section derived from OptionsSection is logged and the
    // walk goes on.
    forEachSection([rethrow](auto& section) { section.save(rethrow); });
    token.release();
}

// Answers whether a one-time step is due and marks it as done in the same call, so a second call
// gives false. A caller that gets true must carry the step out, and one that is not ready to do so
// must not ask.
bool GlobalOptions::takeAutoUpgrade(const char* key) {
    config::Store& store = userStore();
    if (!store.getBool(kAutoUpgrades, key, true)) return false;
    store.setBool(kAutoUpgrades, key, false);
    return true;
}

// The four keys at the top and one for each of the four menu items, eight in all. The list is
// built once and lives as long as the process, so the reference stays valid. A new menu item joins
// it through its table.
const std::vector<std::string>& standardContentKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> list = {kDefineStandardChannelFolders, kDefineStandardChannelFilters,
                                         kDefineStandardChannelReports, kDefineStandardMiddleMouseButtonActions};
        for (const StandardMenuItem& item : kStandardMenuItems) list.push_back(item.autoUpgradeKey);
        return list;
    }();
    return keys;
}

void GlobalOptions::describeHotkey(const win32tools::HotkeyTable& table, size_t index, std::string& kind,
                                   std::string& name) {
    // The table is recognised by its address, not its content. For an unknown table, or an index
    // without an entry, kind and name are left as they were, so the caller should set them
    // beforehand to what it wants in that case.
    if (&table == &channelFavorites_.getHotkeyTable()) {
        // The guid is fetched as a copy under the favourites' own lock, which is free again when
        // findChannel is called; the callback may therefore use the favourites itself.
        const std::string guid = channelFavorites_.getFavoriteGuid(static_cast<int32_t>(index));
        std::string display;
        if (guid.empty() || !env_.findChannel || !env_.findChannel(guid, &display)) return;
        kind = istring(20849);
        name = display;
    } else if (&table == &channelFilters_.getHotkeyTable()) {
        // Held over both the size test and the read, so the list cannot shrink in between. The
        // branches for reports and workpads do the same.
        CThreadSafetyExSharedLock guard(&channelFilters_.getLock(), __FILE__, __LINE__);
        if (index >= channelFilters_.getFilters().size()) return;
        kind = istring(20850);
        name = channelFilters_.getFilters()[index].getFilterName();
    } else if (&table == &channelReportConfigs_.getHotkeyTable()) {
        CThreadSafetyExSharedLock guard(&channelReportConfigs_.getLock(), __FILE__, __LINE__);
        if (index >= channelReportConfigs_.getReports().size()) return;
        kind = istring(20851);
        name = channelReportConfigs_.getReports()[index].getName();
    } else if (workpads_.getHotkeyTable() && &table == workpads_.getHotkeyTable()) {
        CThreadSafetyExSharedLock guard(&workpads_.getLock(), __FILE__, __LINE__);
        if (index >= workpads_.getWorkpads().size()) return;
        kind = istring(20852);
        name = workpads_.getWorkpads()[index].getName(0, false, 0);
    }
}

// The environment's callback comes first, then its channels folder, then the current profile's
// folder. Without a profile the folder stays empty and is passed to the listing like that.
std::vector<tools::FilePath> GlobalOptions::channelFiles() const {
    if (env_.channelFiles) return env_.channelFiles();
    tools::DirPath folder = env_.channelsDir;
    if (folder.isEmpty())
        if (users::UserProfile* profile = users::currentProfile()) folder = profile->getChannelsDir();
    // Within a load's conversions the listing reads each file into the
    // store they change, so each conversion's walk after the first costs no
    // file reads.
    if (channelFileChanges_) return channelFileChanges_->list(folder);
    // Outside a load the files are read into a temporary collection that ends with this call. Only
    // the paths are returned, and as saveAll is not called, nothing is written.
    ChannelFileChanges once;
    return once.list(folder);
}

}  // namespace options
