#pragma once
// Smart subscription: feed services described by a URL template and the
// parameters the user fills in. One process-wide table holds every
// definition, from a store of downloaded definitions and the "*.ss" files
// of a folder.

#include "channels/parameterDefinition.h"
#include "misc/threadSafety.h"
#include "net/url.h"
#include "tools/path.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace config {
class Store;
}

namespace channels {

class SmartSubscribeInfo {
public:
    SmartSubscribeInfo() = default;
    virtual ~SmartSubscribeInfo() = default;

    // Reads the definition in the store's section; throws what the
    // parameter-definition reader throws.
    void load(config::Store& store, const std::string& sectionName);

    const std::string& getId() const { return id_; }
    const std::string& getDisplayId() const { return displayId_; }
    const std::string& getDisplayName() const { return displayName_; }
    const std::string& getCaption() const { return caption_; }
    const std::string& getMoreInfo() const { return moreInfo_; }
    int32_t getImageListId() const { return imageListId_; }
    const std::string& getUrlTemplate() const { return urlTemplate_; }
    const std::vector<std::string>& getUrlParams() const { return urlParams_; }
    const ParameterDefinitionList& getParameterDefinitions() const { return parameterDefinitions_; }

    // The feed URL for the parameter values (names without regard to case),
    // rendered by the template language; parameters without a value stay
    // unset and write nothing (or their default= text). Templates may not
    // include files.
    net::Url buildUrl(const std::map<std::string, std::string>& parameters) const;

private:
    std::string id_;
    std::string displayId_;
    std::string displayName_;
    std::string caption_;
    std::string moreInfo_;
    int32_t imageListId_ = -1;
    std::string urlTemplate_;
    std::vector<std::string> urlParams_;
    ParameterDefinitionList parameterDefinitions_;
};

// Percent-escapes blanks, control characters, bytes above 0x7E and the
// characters unsafe in a URL (" < > \ ^ ` { | }); keeps everything else,
// "." and ".." path segments included.
std::string canonicalizeUrlNoMeta(const std::string& text);

class SmartSubscribeTable {
public:
    using InfoList = std::vector<std::unique_ptr<SmartSubscribeInfo>>;

    static SmartSubscribeTable& instance();

    // Replaces every definition: first those of the store (may be null),
    // then those of each "*.ss" file of the folder (may be empty), in name
    // order. A bad parameter definition ends the load with its exception;
    // the table then stays not loaded.
    void load(const tools::DirPath& folder, config::Store* downloadedDefinitions);

    // The first definition whose id equals the text without regard to
    // case; valid until the next load.
    const SmartSubscribeInfo* findById(const std::string& id) const;
    size_t getCount() const;
    bool isLoaded() const;
    // Read under getLock() shared.
    const InfoList& getList() const { return list_; }
    CThreadSafetyEx& getLock() const { return lock_; }

private:
    SmartSubscribeTable() = default;
    void loadFromStore(config::Store& store);

    mutable CThreadSafetyEx lock_;
    InfoList list_;
    bool loaded_ = false;
};

}  // namespace channels
