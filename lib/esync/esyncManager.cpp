// The e-sync manager and its services.

#include "esync/esyncManager.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "esync/istring.h"
#include "esync/opml.h"
#include "misc/stringHelpers.h"
#include "net/url.h"
#include "platform/replacementFile.h"
#include "tools/folderListing.h"
#include "xlog/messageLog.h"


#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

namespace esync {

using internal::istring;

namespace {

// Keeps the list of import and export services and runs the OPML ones. The manager builds the
// list: a built-in OPML service first, then a script service per *.esync file, filled from that
// file and then from the configuration store. A caller picks a service, gives it parameter values
// and a data source, and calls import, which parses the source's buffer into a new store, or
// export, which renders a store, checks the result against the reader's limits and replaces the
// target file. The manager's lock covers changes to the list, not the reading of service files.
struct CapabilityName {
    const char* name;
    uint32_t bit;
};
const CapabilityName kCapabilities[] = {
    {"ExportChannels", kExportChannels},
    {"ExportReadItems", kExportReadItems},
    {"ExportUnreadItems", kExportUnreadItems},
    {"ImportChannels", kImportChannels},
    {"ImportReadItems", kImportReadItems},
    {"ImportUnreadItems", kImportUnreadItems},
    {"OneTimeOnlyFeedItems", kOneTimeOnlyFeedItems},
    {"AutoStartImport", kAutoStartImport},
};

// The lengths are compared first, so a key that only begins with a capability name, such as
// "ImportChannelsX", does not match it.
bool sameNoCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && misc::compareNoCase(a, b, -1) == 0;
}

channels::ParameterDefinition stringParameter(const char* name, int descriptionId) {
    bool masked = false;
    const int32_t type = channels::parseParameterType("string", masked);
    return channels::ParameterDefinition(name, type, std::string(), istring(descriptionId), false, masked, false,
                                         std::string(), true, std::string(), {}, false);
}

// The bytes replace the file through a temporary one beside it, so a
// failed export never leaves a half-written list under the real name. A
// replaced file keeps its mode; a new one gets the usual one.
bool replaceFile(const std::string& path, const std::string& bytes) {
    return platform::replaceFileContents(path, bytes, ".saving-", 0644, platform::ReplacementFile::Mode::KeepExisting) == 0;
}

std::unique_ptr<ChannelStore> importOpml(const ESyncService& service, const std::string& rootName) {
    const ESyncDataSource* source = service.getDataSource();
    if (!source) throw Exception(istring(13610));
    OpmlParser parser;
    std::unique_ptr<ChannelStore> store = parser.parse(source->buffer.data(), source->buffer.size(), rootName);
    for (const std::string& address : parser.refusedAddresses())
        XLOG_ALWAYS() << service.getLogPrefix() << ": " << istring(13625).format(address) << std::endl;
    return store;
}

}  // namespace

std::string unescapeNotes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // A backslash is consumed together with the character after it, so in two backslashes followed
    // by n the pair gives one backslash and the n stays a letter.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next;
    }
    return out;
}

std::string getOpmlServiceName() { return istring(13601); }

// ---- Service base

void ESyncServiceConfig::addParameter(const channels::ParameterDefinition& definition, bool forImport,
                                      bool forExport) {
    // allParameters gets the definition once whatever the direction, because loading and saving
    // work from that list. A parameter used both ways therefore has one stored value, not two.
    if (forImport) importParameters.push_back(definition);
    if (forExport) exportParameters.push_back(definition);
    allParameters.push_back(definition);
}

ESyncService::ESyncService(ESyncServiceConfig config) : config_(std::move(config)) {}
ESyncService::~ESyncService() = default;

// The result is also a configuration section name, so config_.name must be set before parameters
// are loaded or saved.
std::string ESyncService::getLogPrefix() const { return "ESyncService: " + config_.name; }

int ESyncService::getItemKinds(bool import) const {
    const uint32_t read = import ? kImportReadItems : kExportReadItems;
    const uint32_t unread = import ? kImportUnreadItems : kExportUnreadItems;
    // For import with only kImportReadItems set this gives 1; with both item bits it gives 1 | 2 =
    // 3, and with neither 0.
    return ((config_.capabilities & read) ? kReadItems : 0) | ((config_.capabilities & unread) ? kUnreadItems : 0);
}

void ESyncService::loadParameters(config::Store& store) {
    channels::loadParameterValues(config_.allParameters, store, getLogPrefix(), values_);
}

void ESyncService::saveParameters(config::Store& store) {
    channels::saveParameterValues(store, getLogPrefix(), config_.allParameters, values_);
}

// A missing parameter and one stored empty look alike here. The OPML export relies on that, since
// the generator's setters take an empty string as the request for their default.
std::string ESyncService::parameterValue(const std::string& name) const {
    auto found = values_.find(name);
    return found == values_.end() ? std::string() : found->second;
}

// ---- OPML

ESyncOpmlService::ESyncOpmlService() {
    config_.name = istring(13601);
    config_.importNotes = istring(13602);
    config_.exportNotes = istring(13603);
    config_.capabilities = kImportChannels | kExportChannels | kBuiltInService;
    // These names are also the lookup keys in exportChannels. A spelling that differed between the
    // two places would raise no error and just yield the default.
    config_.addParameter(stringParameter("OPML title", 13616), false, true);
    config_.addParameter(stringParameter("Folder XML", 13617), false, true);
    config_.addParameter(stringParameter("Channel XML", 13618), false, true);
    config_.addParameter(stringParameter("OPML version", 13619), false, true);
}

std::unique_ptr<ChannelStore> ESyncOpmlService::importChannels() { return importOpml(*this, istring(13604)); }

// Builds the whole document in memory and measures it before the disk is touched, so a limit error
// leaves an existing file as it was. The data source must be set first, with fileName as the
// target.
void ESyncOpmlService::exportChannels(const ChannelStore& store, const FolderNode* startFolder) {
    if (!dataSource_) throw Exception(istring(13611));
    ESyncOpmlGenerator generator;
    generator.setVersion(parameterValue("OPML version"));
    generator.setTitle(parameterValue("OPML title"));
    generator.setFolderTemplate(parameterValue("Folder XML"));
    generator.setChannelTemplate(parameterValue("Channel XML"));
    std::ostringstream out;
    generator.generate(store, startFolder, out);
    // Lines end in CR LF, as other readers' exports do.
    const std::string text = out.str();
    std::string bytes;
    // Room for one added CR per 16 characters: a text of 1600 reserves 1700 bytes. Shorter lines
    // only cost a reallocation.
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    // A list the reader would refuse is not written: the person would only
    // find out when importing it again.
    if (bytes.size() > kMaxOpmlDocumentBytes)
        throw Exception(istring(13627).format(std::to_string(bytes.size()), std::to_string(kMaxOpmlDocumentBytes)));
    // The writer counts a top-level outline as depth 1, as the reader's stack does, so one
    // constant fits both: a depth equal to kMaxOpmlDepth passes and one more is refused.
    if (generator.deepestOutline() > kMaxOpmlDepth)
        throw Exception(istring(13623).format(std::to_string(kMaxOpmlDepth)));
    if (generator.outlinesWritten() > kMaxOpmlOutlines)
        throw Exception(istring(13624).format(std::to_string(kMaxOpmlOutlines)));
    if (!replaceFile(dataSource_->fileName.str(), bytes))
        throw Exception(istring(13626).format(dataSource_->fileName.str()));
}

// ---- Channel pack

ESyncChannelPackService& ESyncChannelPackService::instance() {
    // Built on first use and kept for the process. loadServices does not put this service in the
    // manager's list, so findService does not return it.
    static ESyncChannelPackService service;
    return service;
}

ESyncChannelPackService::ESyncChannelPackService() {
    config_.name = istring(13605);
    config_.capabilities = kImportChannels | kExportChannels | kBuiltInService;
}

std::unique_ptr<ChannelStore> ESyncChannelPackService::importChannels() {
    return importOpml(*this, istring(13606));
}

// ---- Script services

void ESyncScriptService::loadFromFile(config::IniFileStore& file, const tools::FilePath& esyncPath,
                                      config::Store& configStore) {
    // Relative script and help paths are resolved against the folder of the *.esync file, not the
    // working folder.
    const tools::DirPath folder = esyncPath.dirPath();
    const std::string script = file.getString("Config", "ScriptFilename", "", true);
    if (script.empty()) throw Exception(istring(13620).format(esyncPath.str()));
    scriptPath_ = tools::FilePath(tools::Path(script).makeAbsolute(folder));
    scriptTimeout_ = file.getInt("Config", "Script timeout", -1);
    // The second spelling of the key is tried only when the first gives a negative value; with
    // neither present the timeout stays -1.
    if (scriptTimeout_ < 0) scriptTimeout_ = file.getInt("Config", "ScriptTimeout", -1);
    config_.name = file.getString("Config", "ServiceName", "");
    config_.importNotes = unescapeNotes(file.getString("Config", "ImportNotes", ""));
    config_.exportNotes = unescapeNotes(file.getString("Config", "ExportNotes", ""));
    std::string help = file.getString("Config", "HelpFile", "", true);
    if (!help.empty() && !net::hasUrlScheme(help)) help = tools::Path(help).makeAbsolute(folder).str();
    config_.helpFile = help;

    // Bits come only from keys that match a name in kCapabilities and read as true; other keys are
    // ignored. kBuiltInService has no entry there, so a service file cannot claim it.
    config_.capabilities = 0;
    std::vector<std::string> keys;
    file.getKeyNames("Capabilities", keys);
    for (const std::string& key : keys)
        for (const CapabilityName& c : kCapabilities)
            if (sameNoCase(key, c.name) && file.getBool("Capabilities", key, false)) config_.capabilities |= c.bit;
    config_.defaultImportFeedItemsWindow = file.getInt("Config", "DefaultImportFeedItemsWindow", 0);

    const struct {
        const char* prefix;
        bool forImport, forExport;
    } series[] = {
        {"ParameterDefinition-", true, true},
        {"ImportParameterDefinition-", true, false},
        {"ExportParameterDefinition-", false, true},
    };
    for (const auto& s : series) {
        channels::ParameterDefinitionList list;
        channels::loadParameterDefinitions(file, list, s.prefix);
        for (const auto& definition : list) config_.addParameter(definition, s.forImport, s.forExport);
    }
    // This has to come last: the section name needs config_.name, and values are looked up for the
    // definitions added just above.
    loadParameters(configStore);
}

// Both cancel calls end here, as the request is the same for either direction. The progress file
// is loaded before the flag is set so that saving keeps its other entries. setProgressFile has to
// come first.
void ESyncScriptService::requestCancel() {
    if (progressFile_.isEmpty()) throw Exception(istring(13621));
    config::IniFileStore progress;
    progress.load(progressFile_);
    progress.setVal("System", "IsCancelling", "1");
    progress.save(true);
}

namespace {
[[noreturn]] void refuseExport(const ESyncService& service) {
    throw Exception(istring(13628).format(service.getConfig().name));
}
}  // namespace

void ESyncChannelPackService::exportChannels(const ChannelStore&, const FolderNode*) { refuseExport(*this); }
void ESyncScriptService::exportChannels(const ChannelStore&, const FolderNode*) { refuseExport(*this); }

void ESyncScriptService::cancelImport() { requestCancel(); }
void ESyncScriptService::cancelExport() { requestCancel(); }

// ---- Manager

ESyncManager& ESyncManager::instance() {
    static ESyncManager manager;
    return manager;
}

ESyncManager::ESyncManager() = default;
ESyncManager::~ESyncManager() = default;

void ESyncManager::init(const tools::DirPath& servicesFolder, config::Store* configStore,
                        config::Store* secondStore) {
    // The folder and the first store must be in place before loadServices, which reads both.
    servicesFolder_ = servicesFolder;
    configStore_ = configStore;
    secondStore_ = secondStore;
    loadServices();
}

void ESyncManager::unloadServices() {
    std::unique_lock guard(lock_);
    services_.clear();
}

void ESyncManager::release() {
    unloadServices();
    servicesFolder_ = tools::DirPath();
    configStore_ = nullptr;
    secondStore_ = nullptr;
}

void ESyncManager::loadServices() {
    // unloadServices takes lock_ itself, so this method must not hold it here: a shared_mutex
    // cannot be locked twice by one thread. From here until the final move readers find an empty
    // list.
    unloadServices();
    std::vector<std::unique_ptr<ESyncService>> loaded;
    auto opml = std::make_unique<ESyncOpmlService>();
    if (configStore_) opml->loadParameters(*configStore_);
    loaded.push_back(std::move(opml));
    tools::FileListing listing;
    // No folder is none, not the working folder a listing reads then.
    if (!servicesFolder_.isEmpty()) tools::findFiles(servicesFolder_, "*.esync", listing);
    for (const tools::FilePath& path : listing.files()) {
        // Each file gets its own object and try block, so one that fails to load is logged and
        // dropped, half filled or not, and the others still load.
        auto service = std::make_unique<ESyncScriptService>();
        try {
            config::IniFileStore file;
            file.load(path);
            // Used when init gave no store, so that loadFromFile still has one to read parameter
            // values from.
            config::MemoryStore none("none");
            service->loadFromFile(file, path, configStore_ ? *configStore_ : none);
        } catch (const std::exception& e) {
            XLOG_ALWAYS() << "Can't load esync service: " << path.str() << std::endl << "- " << e.what() << std::endl;
            continue;
        }
        loaded.push_back(std::move(service));
    }
    std::unique_lock guard(lock_);
    services_ = std::move(loaded);
}

// Takes no lock: the caller holds lock() shared for the search and for as long as it uses the
// pointer, which dies with the next load or unload. The OPML service is first in the list, so it
// wins over a script service of the same name.
ESyncService* ESyncManager::findService(const std::string& name) const {
    for (const auto& service : services_)
        if (service->getConfig().name.size() == name.size() &&
            misc::compareNoCase(service->getConfig().name, name.c_str(), -1) == 0)
            return service.get();
    return nullptr;
}

}  // namespace esync
