#pragma once
// E-sync services: the ways a channel list moves between this program and
// other feed readers. The built-in OPML service imports from and exports to
// OPML files, the channel pack service imports channel packs (OPML
// documents), and script services are described by *.esync files in the
// install folder's "esync" folder. The process-wide manager loads and lists
// them; the import and export dialogs pick one, set its parameters and its
// data source, and run it.

#include "channels/parameterDefinition.h"
#include "esync/channelStore.h"
#include "esync/exception.h"
#include "tools/path.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace config {
class Store;
class IniFileStore;
}  // namespace config

namespace esync {

// Capability bits.
inline constexpr uint32_t kExportChannels = 0x1;
inline constexpr uint32_t kExportReadItems = 0x2;
inline constexpr uint32_t kExportUnreadItems = 0x4;
inline constexpr uint32_t kImportChannels = 0x100;
inline constexpr uint32_t kImportReadItems = 0x200;
inline constexpr uint32_t kImportUnreadItems = 0x400;
inline constexpr uint32_t kOneTimeOnlyFeedItems = 0x800;
inline constexpr uint32_t kAutoStartImport = 0x4000;
inline constexpr uint32_t kBuiltInService = 0x8000;

// Item kinds of a direction.
inline constexpr int kReadItems = 1;
inline constexpr int kUnreadItems = 2;

struct ESyncServiceConfig {
    std::string name;
    std::string importNotes;
    std::string exportNotes;
    std::string helpFile;  // a URL or an absolute path; empty for built-ins
    uint32_t capabilities = 0;
    int32_t defaultImportFeedItemsWindow = 0;
    channels::ParameterDefinitionList importParameters;
    channels::ParameterDefinitionList exportParameters;
    channels::ParameterDefinitionList allParameters;

    void addParameter(const channels::ParameterDefinition& definition, bool forImport, bool forExport);
};

// What the dialogs hand a service: for an import the document's bytes, for
// an export the file to write.
struct ESyncDataSource {
    std::string buffer;
    tools::FilePath fileName;
};

class ESyncService {
public:
    explicit ESyncService(ESyncServiceConfig config = {});
    virtual ~ESyncService();
    ESyncService(const ESyncService&) = delete;
    ESyncService& operator=(const ESyncService&) = delete;

    // From / into the configuration section named by getLogPrefix.
    virtual void loadParameters(config::Store& store);
    virtual void saveParameters(config::Store& store);
    // A new store owned by the caller, or null.
    virtual std::unique_ptr<ChannelStore> importChannels() = 0;
    virtual void cancelImport() {}
    virtual void exportChannels(const ChannelStore& store, const FolderNode* startFolder) = 0;
    virtual void cancelExport() {}
    virtual void setParameterValues(const channels::ParameterValueMap& values) { values_ = values; }
    // Not owned; null clears it.
    virtual void setDataSource(const ESyncDataSource* source) { dataSource_ = source; }

    // "ESyncService: " + the name; also the name of its configuration section.
    std::string getLogPrefix() const;
    // kReadItems and kUnreadItems of the direction's capability bits.
    int getItemKinds(bool import) const;
    const ESyncServiceConfig& getConfig() const { return config_; }
    const channels::ParameterValueMap& getParameterValues() const { return values_; }
    const ESyncDataSource* getDataSource() const { return dataSource_; }

protected:
    ESyncServiceConfig config_;
    channels::ParameterValueMap values_;
    const ESyncDataSource* dataSource_ = nullptr;
    // A parameter value, empty when it has none.
    std::string parameterValue(const std::string& name) const;
};

class ESyncOpmlService : public ESyncService {
public:
    ESyncOpmlService();
    std::unique_ptr<ChannelStore> importChannels() override;
    // Written through a temporary file renamed into place; a file that
    // cannot be written throws 13626 and leaves any old one as it was.
    void exportChannels(const ChannelStore& store, const FolderNode* startFolder) override;
};

class ESyncChannelPackService : public ESyncService {
public:
    static ESyncChannelPackService& instance();
    ESyncChannelPackService();
    std::unique_ptr<ChannelStore> importChannels() override;
    // Throws 13628: a pack is only ever read.
    void exportChannels(const ChannelStore&, const FolderNode*) override;
};

class ESyncScriptService : public ESyncService {
public:
    // Reads the service from its *.esync file; throws 13620 without a script.
    virtual void loadFromFile(config::IniFileStore& esyncFile, const tools::FilePath& esyncPath,
                              config::Store& configStore);
    // Running a script is not offered: import yields no store, and export
    // throws 13628 rather than report a file it never wrote.
    std::unique_ptr<ChannelStore> importChannels() override { return nullptr; }
    void exportChannels(const ChannelStore&, const FolderNode*) override;
    // Set "IsCancelling" in the run's progress file (13621 without one).
    void cancelImport() override;
    void cancelExport() override;

    const tools::FilePath& getScriptPath() const { return scriptPath_; }
    int32_t getScriptTimeout() const { return scriptTimeout_; }
    const tools::FilePath& getProgressFile() const { return progressFile_; }
    void setProgressFile(const tools::FilePath& path) { progressFile_ = path; }

private:
    void requestCancel();

    tools::FilePath scriptPath_;
    int32_t scriptTimeout_ = -1;
    tools::FilePath progressFile_;
};

class ESyncManager {
public:
    static ESyncManager& instance();
    ESyncManager();
    virtual ~ESyncManager();
    ESyncManager(const ESyncManager&) = delete;
    ESyncManager& operator=(const ESyncManager&) = delete;

    // The stores must outlive the loaded services' use of them, and
    // release comes before their owner ends.
    virtual void init(const tools::DirPath& servicesFolder, config::Store* configStore, config::Store* secondStore);
    virtual void unloadServices();
    virtual void loadServices();
    // The services unloaded and the folder and stores init gave forgotten:
    // the manager lives for the process, the profile they belong to goes
    // with the application. A load before the next init lists the OPML
    // service alone, with its defaults.
    virtual void release();
    config::Store* configStore() const { return configStore_; }
    config::Store* secondStore() const { return secondStore_; }

    // First loaded service of that name (any case), or null.
    ESyncService* findService(const std::string& name) const;
    // Hold lock() shared while using the list.
    const std::vector<std::unique_ptr<ESyncService>>& services() const { return services_; }
    std::shared_mutex& lock() const { return lock_; }

private:
    mutable std::shared_mutex lock_;
    tools::DirPath servicesFolder_;
    config::Store* configStore_ = nullptr;
    config::Store* secondStore_ = nullptr;
    std::vector<std::unique_ptr<ESyncService>> services_;
};

// The OPML service's name (13601).
std::string getOpmlServiceName();
// Notes as a service file writes them: backslash-n a line break, a
// backslash before any other character that character, one at the end kept.
std::string unescapeNotes(const std::string& text);

}  // namespace esync
