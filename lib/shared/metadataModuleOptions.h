#pragma once
// The options of section "Metadata Modules": the metadata module files the
// engine loads, as numbered keys "MetadataModule-1", "MetadataModule-2", ...

#include "shared/optionsBase.h"
#include "tools/path.h"

#include <vector>

namespace config {
class Store;
}

namespace shared {

class MetadataModuleOptions : public OptionsBase {
public:
    static constexpr const char* kSection = "Metadata Modules";
    static constexpr const char* kPrefix = "MetadataModule-";

    MetadataModuleOptions();
    ~MetadataModuleOptions() override;

    // A missing section leaves the list as it was.
    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    CThreadSafetyEx& getLock() const { return lock_; }

    SHARED_OPTION_GET_SET(std::vector<tools::Path>, MetadataModules, metadataModules_)

protected:
    // Clears the whole section first.
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    std::vector<tools::Path> metadataModules_;
};

}  // namespace shared
