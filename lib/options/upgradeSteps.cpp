// One-time conversions of settings that older versions stored elsewhere or
// in another form. Each step clears its key in "AutoUpgrades" before it
// works, so a step that fails is not tried again at every start.
//
// Three steps change every channel file. A file is read at the first step
// that needs it and kept open for the others, and every file they opened
// is written once when the load ends, each with a forced save as a step of
// its own would have written it. They are written before config.ini (the
// load defers its save to its end): a start that dies before then leaves
// the steps' keys unset on disk and the steps run again next time, rather
// than being marked done over channel files that never got their changes.

#include "config/exception.h"
#include "config/iniFileStore.h"
#include "config/store.h"
#include "options/channelFileChanges.h"
#include "options/globalOptions.h"
#include "options/istring.h"
#include "tools/fileTests.h"
#include "tools/folderListing.h"
#include "tools/guid.h"
#include "tools/istring.h"
#include "xlog/messageLog.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace options {

using internal::istring;

namespace {

constexpr const char* kGlobalOptions = "Global Options";

// Moves the value under the new name, replacing one already there; an
// absent old key changes nothing.
void renameKey(config::StoreSection& section, const std::string& oldName, const std::string& newName) {
    std::string value;
    if (!section.getKeyVal(oldName, &value)) return;
    section.deleteKey(oldName);
    section.setVal(newName, value);
}

bool nonEmpty(config::Store& store, const std::string& section, const char* key) {
    const config::StoreSection* s = store.findSection(section);
    return s && !s->getString(key, std::string(), true).empty();
}

constexpr const char* kCommonTemplateFiles[] = {
    "Vediz.template",
    "Vediz-Compact.template",
    "256greys.template",
    "MT-GeorgiaBlue.template",
    "DefaultChannelReport.template",
    "CompactChannelReport.template",
    "ExportOpml.template",
    "MetaChannel.template",
    "MyBlogroll.template",
    "DefaultSearchResults.template",
};

std::string lowerSlashed(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\\') c = '/';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

struct StandardCategory {
    const char* name;
    const char* guid;
};
constexpr StandardCategory kStandardCategories[] = {
    {"My Favorites", "7e281937-9571-45cd-9df3-ca3dc2f25154"},  {"News", "68796f10-e6f8-43b0-a772-5f0f49fdc4d8"},
    {"Technology", "e2881a2d-d985-4b97-9d10-a54b0e9d8f08"},    {"Business", "9bb1b6f9-3058-47b9-bcff-6854bc8a8ec8"},
    {"Entertainment", "9308050d-78cb-408c-a03f-1d4f7d6c5bed"}, {"Sports", "9362fe21-6323-431e-ae7e-5d478c1a3dea"},
    {"Blogs", "11ed3ca2-4089-487d-af35-2aa66453a8cd"},         {"My Blogroll", "9bd00a00-924a-4939-bcdf-7d5fed7f558e"},
};

bool equalsNoCase(const std::string& a, const char* b) {
    const std::string other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The numbered category keys of a section (prefix "ChannelCategory" or
// "ChannelCategory-") become folder keys of the same number.
void convertCategoryKeys(config::StoreSection& section, const std::string& prefix, const std::string& folderPrefix,
                         const std::map<std::string, std::string>& guids) {
    for (int n = 1;; ++n) {
        const std::string key = prefix + std::to_string(n);
        const std::string name = section.getString(key, std::string(), true);
        if (name.empty()) break;
        auto found = guids.find(name);
        if (found != guids.end()) section.setVal(folderPrefix + std::to_string(n), found->second);
        section.deleteKey(key);
    }
}

}  // namespace

// ---- The channel files of the conversions -----------------------------------

config::IniFileStore& GlobalOptions::ChannelFileChanges::open(const tools::FilePath& path) {
    const auto found = files_.find(path.str());
    if (found != files_.end()) return *found->second.store;
    auto file = std::make_unique<config::IniFileStore>();
    file->load(path);
    return *files_.emplace(path.str(), File{std::move(file)}).first->second.store;
}

config::IniFileStore& GlobalOptions::ChannelFileChanges::change(const tools::FilePath& path) {
    config::IniFileStore& store = open(path);
    files_.find(path.str())->second.changed = true;
    return store;
}

std::vector<tools::FilePath> GlobalOptions::ChannelFileChanges::list(const tools::DirPath& folder) {
    std::vector<tools::FilePath> files;
    if (folder.isEmpty()) return files;
    tools::FileListing listing;
    tools::findFiles(folder, "*.channel", listing);
    while (const tools::FilePath* file = listing.nextFile())
        if (!open(*file).getBool("State", "IsDeleted", false)) files.push_back(*file);
    return files;
}

namespace {

// Whether the file on disk holds exactly the text a save of the store would
// write. A file that could not be read, or is gone, does not: its save goes
// ahead and fails or creates it as it always did.
bool holdsItsText(config::IniFileStore& file) {
    if (file.isUnreadable()) return false;
    std::ostringstream text;
    file.writeSection(*file.getRootSection(), text);
    std::ifstream in(file.getFilePath().str(), std::ios::binary);
    if (!in) return false;
    const std::string onDisk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return !in.bad() && onDisk == text.view();
}

}  // namespace

void GlobalOptions::ChannelFileChanges::saveAll() {
    std::exception_ptr first;
    {
        // One flush for all the files rather than two for each: the first
        // start of a version that converts them rewrites every channel file.
        config::IniFileSaveBatch batch;
        for (const auto& [path, file] : files_) {
            if (!file.changed) continue;
            try {
                if (!holdsItsText(*file.store)) file.store->save(true);
            } catch (const std::exception& e) {
                XLOG_ALWAYS() << "Can't save the converted channel file " << file.store->getFilePath().str() << ": "
                              << e.what() << std::endl;
                if (!first) first = std::current_exception();
            }
        }
        for (config::Store* file : batch.commit()) {
            const std::string text = "Can't save the converted channel file " + file->getDescription();
            XLOG_ALWAYS() << text << std::endl;
            if (!first) first = std::make_exception_ptr(config::Exception(text));
        }
    }
    files_.clear();
    if (first) std::rethrow_exception(first);
}

GlobalOptions::ChannelFileScope::ChannelFileScope(GlobalOptions& owner) : owner_(owner) {
    if (owner_.channelFileChanges_) return;
    owned_ = std::make_unique<ChannelFileChanges>();
    owner_.channelFileChanges_ = owned_.get();
}

GlobalOptions::ChannelFileScope::~ChannelFileScope() {
    if (!owned_) return;
    try {
        finish();
    } catch (const std::exception&) {
        // Logged per file; the exception already on its way is the one
        // the caller sees.
    }
}

void GlobalOptions::ChannelFileScope::finish() {
    if (!owned_) return;
    owner_.channelFileChanges_ = nullptr;
    const std::unique_ptr<ChannelFileChanges> changes = std::move(owned_);
    changes->saveAll();
}

void GlobalOptions::changeChannelFiles(const std::function<void(config::Store&)>& change) {
    ChannelFileScope scope(*this);
    for (const tools::FilePath& path : channelFiles()) {
        config::IniFileStore& file = channelFileChanges_->change(path);
        config::ScopedDeferSave token(file, false);
        change(file);
        token.release();
    }
    scope.finish();
}

bool isCommonTemplateFile(const std::string& fileName) {
    for (const char* name : kCommonTemplateFiles)
        if (equalsNoCase(fileName, name)) return true;
    return false;
}

bool relocateCommonTemplateFile(const tools::DirPath& oldFolder, tools::Path& path, const tools::DirPath& newFolder) {
    if (path.isEmpty()) return false;
    if (lowerSlashed(path.dirPath().str()) == lowerSlashed(oldFolder.str())) return false;
    const std::string name = path.fileName();
    if (!isCommonTemplateFile(name)) return false;
    path = tools::Path(tools::FilePath(newFolder, name).str());
    return true;
}

void convertFtpFileLocation(config::Store& store, const std::string& sectionName, const std::string& prefix) {
    config::WriteLockedStoreSection section(store, sectionName);
    if (section->getInt(prefix + "_Type", 0) != 1) return;
    const std::string server = section->getString(prefix + "_ServerName", std::string());
    const std::string url = section->getString(prefix + "_Url", std::string());
    // An empty server name joins as the URL alone: nothing is made up.
    std::string joined;
    if (server.empty())
        joined = url;
    else if (server.back() == '/' || (!url.empty() && url.front() == '/'))
        joined = server + url;
    else
        joined = server + "/" + url;
    section->setVal(prefix + "_Url", joined);
    section->deleteKey(prefix + "_ServerName");
}

bool GlobalOptions::takeAutoUpgrade(UpgradeStep step) {
    // A new profile's first start runs them all: its standard content (the
    // first workpad) comes with them. Any other profile that names a
    // version not older than the conversion's holds its settings in the
    // new form already; converting them again would overwrite the user's
    // values, and the search question would end a start for nothing.
    if (!env_.newUser && !upgradeStepDueFor(step, userStore().getString("System", "Version", std::string())))
        return false;
    return takeAutoUpgrade(upgradeStepKey(step));
}

void GlobalOptions::runStoreUpgradeSteps() {
    config::Store& store = userStore();
    ChannelFileScope pendingChannelFiles(*this);

    if (takeAutoUpgrade(UpgradeStep::ForArchiving)) {
        changeChannelFiles([](config::Store& file) {
            {
                config::WriteLockedStoreSection config(file, "Config");
                renameKey(*config.get(), "PreferredChannelDisplayName", "PreferredDisplayName");
                renameKey(*config.get(), "PreferredChannelDescription", "PreferredDescription");
                renameKey(*config.get(), "PreferredChannelHomeUrl", "PreferredHomeUrl");
            }
            file.deleteSection("Last Feed");
            for (int n = 1;; ++n) {
                const std::string name = "Last Feed (" + std::to_string(n);
                if (!nonEmpty(file, name, "Id")) break;
                file.deleteSection(name);
            }
            file.deleteSection("Cache");
            file.deleteSection("ViewedFeedItems");
            if (config::StoreSection* state = file.findSection("State")) state->deleteNumberedKeys("NewFeedItemId-", 1);
        });
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::MaxNotificationQueueLength)) {
        store.deleteKey(kGlobalOptions, "MaxNotificationQueueLength");
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::EscapeSpecialQueryStringChars)) {
        store.setBool("Last Search Query", "EscapeSpecialChars", false);
        for (int n = 1;; ++n) {
            const std::string name = "Search Agent " + std::to_string(n);
            if (!nonEmpty(store, name, "Name")) break;
            store.setBool(name, "EscapeSpecialChars", false);
        }
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::RasCheck)) {
        store.setBool(kGlobalOptions, "EnableConnectionCheck", store.getBool(kGlobalOptions, "EnableRasCheck", false));
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::MaxChannelUpdateAgents)) {
        store.setInt(kGlobalOptions, "ChannelUpdateAgents", -1);
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::ChannelFolders)) {
        std::map<std::string, std::string> guids;
        for (int n = 1;; ++n) {
            const std::string name = store.getString("Channel categories", std::to_string(n), std::string(), true);
            if (name.empty()) break;
            bool standard = false;
            for (const StandardCategory& category : kStandardCategories)
                if (equalsNoCase(name, category.name)) {
                    guids[category.name] = category.guid;
                    standard = true;
                    break;
                }
            if (!standard) guids[name] = tools::createGuid();
        }
        store.deleteSection("Channel categories");
        {
            config::WriteLockedStoreSection folders(store, "Channel Folders");
            folders->setVal("Node-0", std::string(shared::kRootChannelFolderGuid) + ":" + shared::getRootFolderName());
            int i = 0;
            for (const auto& [name, guid] : guids) folders->setVal("Node-0." + std::to_string(i++), guid + ":" + name);
        }
        auto convertFilter = [&](const std::string& sectionName) {
            config::WriteLockedStoreSection filter(store, sectionName);
            convertCategoryKeys(*filter.get(), "ChannelCategory", "ChannelFolder-", guids);
            renameKey(*filter.get(), "ChannelCategoriesOp", "ChannelFoldersOp");
        };
        for (int c = 1;; ++c) {
            const std::string name = "Channel Filter " + std::to_string(c);
            if (!nonEmpty(store, name, "FilterName")) break;
            convertFilter(name);
        }
        convertFilter("Current Channel Filter");
        changeChannelFiles([&](config::Store& file) {
            config::WriteLockedStoreSection settings(file, "Settings");
            convertCategoryKeys(*settings.get(), "ChannelCategory-", "ChannelFolder-", guids);
        });
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::FeedItemCacheTimeToLive)) {
        store.deleteKey("Archiving", "FeedItemCacheTimeToLive");
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::ForMultipleWorkpads)) {
        const auto moveBool = [&](const char* from, const char* to) {
            store.setBool("Workpads", to, store.getBool(kGlobalOptions, from, false));
            store.deleteKey(kGlobalOptions, from);
        };
        moveBool("AutoShowWorkPad", "AutoShowWorkPad");
        moveBool("AutoHideWorkpad", "AutoHideWorkpad");
        moveBool("AutoRemoveReadmeItems", "AutoRemoveWorkpadItems");
        {
            config::WriteLockedStoreSection global(store, kGlobalOptions);
            renameKey(*global.get(), "ReadMeListFontName", "WorkpadFontName");
            renameKey(*global.get(), "ReadMeListFontSize", "WorkpadFontSize");
            renameKey(*global.get(), "ReadMeListFgdCol", "WorkpadFgdCol");
            renameKey(*global.get(), "ReadMeListBgdCol", "WorkpadBgdCol");
        }
        // A profile that has workpads already keeps its first one: a new
        // GUID in its place would part it from its items in the archive.
        if (!nonEmpty(store, "Workpads", "Guid-1")) {
            const std::string guid = tools::createGuid();
            store.setString("Workpads", "Guid-1", guid);
            store.setString("Workpads", "Name-1", istring(20202));
            for (int n = 1;; ++n) {
                const std::string name = "Channel Report Config " + std::to_string(n);
                if (!nonEmpty(store, name, "ReportName")) break;
                if (store.getIntInRange(name, "DataSource", 0, 0, 2) == 1) store.setString(name, "WorkpadGuid", guid);
            }
        }
        store.deleteKey("IE Context Menu Items", "IeAddToReadMe");
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::ToolbarBcgCtrlIds)) {
        config::WriteLockedStoreSection workpads(store, "Workpads");
        for (int n = 1; workpads->hasKey("Guid-" + std::to_string(n)); ++n) {
            workpads->deleteKey("BcgCtrlId-" + std::to_string(n));
            workpads->deleteKey("ToolbarBcgCtrlId-" + std::to_string(n));
        }
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::FtpFileLocations)) {
        convertFtpFileLocation(store, "Sync", "SyncDataFile");
        for (int n = 1;; ++n) {
            const std::string name = "Channel Report Config " + std::to_string(n);
            if (!nonEmpty(store, name, "ReportName")) break;
            convertFtpFileLocation(store, name, "Ftp");
        }
        setOptionsNeedSave();
    }

    if (takeAutoUpgrade(UpgradeStep::AutoSaveSyncDataAtExit)) {
        config::WriteLockedStoreSection sync(store, "Sync");
        if (sync->getInt("AutoSaveSyncDataOnExit", 0) != 0) sync->setInt("AutoSaveSyncDataMode", 1);
        sync->deleteKey("AutoSaveSyncDataOnExit");
        renameKey(*sync.get(), "AutoSaveSyncDataTimeout", "AutoSaveSyncDataAtExitTimeout");
        renameKey(*sync.get(), "AutoLoadSyncDataTimeout", "AutoLoadSyncDataAtStartupTimeout");
        setOptionsNeedSave();
    }

    // Without anyone to ask (a start without a desktop) the stored choice
    // stays and the start goes on: ending it would hand over to an
    // administration program that nobody asked for.
    if (takeAutoUpgrade(UpgradeStep::SearchImpl) && !env_.newUser && env_.askYesNo) {
        const bool upgrade = env_.askYesNo(istring(20657));
        if (upgrade) {
            store.setInt("Search", "SearchImpl", 0);
            if (store.getInt("Search", "SearchResultsPageSize", -1) == 10)
                store.setInt("Search", "SearchResultsPageSize", 20);
        } else {
            store.setInt("Search", "SearchImpl", 1);
        }
        // The administration program rebuilds the index with the chosen
        // search and then starts this program again. It lies in bin/ of
        // the install folder, as this program does (in the folder itself
        // where the programs are not in a bin/).
        std::string admin = env_.installDir.str() + "bin/admin";
        if (!tools::fileExists(tools::FilePath(admin))) admin = env_.installDir.str() + "admin";
        // A program that did not start cannot start this one again: the
        // start goes on with the rest of the options, and the person hears
        // why the index was not rebuilt.
        bool handedOver = true;
        if (env_.launchProcess) {
            try {
                env_.launchProcess({admin, "/AutoRebuildIndex", "/StartRivnoOnExit"});
            } catch (const std::exception& e) {
                handedOver = false;
                const std::string message = tools::internal::istring(14045).format(e.what());
                XLOG_ALWAYS() << "ERROR: " << message << " (" << admin << ")" << std::endl;
                if (env_.notifyError) env_.notifyError(message, admin);
            }
        }
        if (handedOver) exitAfterOptionsLoad_.store(true);
        setOptionsNeedSave();
    }
    pendingChannelFiles.finish();
}

void GlobalOptions::autoUpgradeCommonTemplateFiles() {
    if (!takeAutoUpgrade(UpgradeStep::CommonTemplateFiles)) return;
    ChannelFileScope pendingChannelFiles(*this);
    const std::string oldUser = env_.installDir.str() + "Users/" + env_.userName + "/";

    const tools::DirPath oldSummaries(oldUser + "Channel Summary Templates/");
    const tools::DirPath& newSummaries = env_.channelSummaryTemplatesDir;
    tools::Path path = basic_.getDefaultChannelSummaryTemplateFilename();
    if (relocateCommonTemplateFile(oldSummaries, path, newSummaries))
        basic_.setDefaultChannelSummaryTemplateFilename(path);
    path = basic_.getChannelSummaryWatermarkFilename();
    if (relocateCommonTemplateFile(oldSummaries, path, newSummaries)) basic_.setChannelSummaryWatermarkFilename(path);
    changeChannelFiles([&](config::Store& channel) {
        for (const char* key : {"ChannelSummaryTemplateFilename", "ChannelSummaryBackgroundFilename"}) {
            tools::Path value(channel.getString("Settings", key, std::string()));
            if (relocateCommonTemplateFile(oldSummaries, value, newSummaries)) channel.setPath("Settings", key, value);
        }
    });

    const tools::DirPath oldReports(oldUser + "Report Templates/");
    {
        CThreadSafetyExLock guard(&channelReportConfigs_.getLock(), __FILE__, __LINE__);
        for (shared::ChannelReportConfig& report : channelReportConfigs_.getReports()) {
            const tools::Path& templateFile = report.getTemplateFilename();
            if (templateFile.isEmpty()) continue;
            if (lowerSlashed(templateFile.dirPath().str()) == lowerSlashed(oldReports.str()))
                report.setTemplateFilename(
                    tools::Path(tools::FilePath(env_.reportTemplatesDir, templateFile.fileName()).str()));
        }
    }
    setOptionsNeedSave();
    pendingChannelFiles.finish();
}

bool GlobalOptions::importReadMeList(const std::function<void(archive2::WorkpadConfig&)>& saveItems) {
    archive2::WorkpadConfig* workpad = nullptr;
    {
        CThreadSafetyExSharedLock guard(&workpads_.getLock(), __FILE__, __LINE__);
        workpad = workpads_.getFirstWorkpad();
    }
    if (!workpad) return false;
    config::Store& store = userStore();
    size_t read = 0;
    if (const config::StoreSection* list = store.findSection("Read-me List")) {
        for (int i = 0;; ++i) {
            const std::string n = std::to_string(i);
            const std::string url = list->getString("ItemUrl-" + n, std::string(), true);
            if (url.empty()) break;
            archive2::WorkpadItem item(
                url, tools::TextVal(list->getString("ItemTitle-" + n, std::string()), tools::textValUnknown),
                tools::TextVal(list->getString("ItemDescription-" + n, std::string()), tools::textValUnknown),
                tools::TextVal(std::string(), tools::textValText), {},
                list->getString("ChannelGuid-" + n, std::string()), std::string());
            workpad->insertItem(item, -1);
            ++read;
        }
    }
    if (read > 0 && saveItems) {
        try {
            saveItems(*workpad);
        } catch (const std::exception& e) {
            if (env_.notifyError) env_.notifyError(istring(20204).format(e.what()), e.what());
        }
    }
    store.deleteSection("Read-me List");
    return true;
}

}  // namespace options
