#pragma once
// The option group of the named values that templates read (section
// "Template Settings"): one entry per key, each a typed text stored in its
// text form ("text\n*type").

#include "shared/optionsBase.h"
#include "tools/textVal.h"

#include <string>
#include <vector>

namespace config {
class Store;
}

namespace shared {

struct TemplateSetting {
    std::string name;
    tools::TextVal value;
    bool operator==(const TemplateSetting& other) const { return name == other.name && value == other.value; }
};
using TemplateSettingsList = std::vector<TemplateSetting>;

class TemplateSettings : public OptionsBase {
public:
    static constexpr const char* kSection = "Template Settings";

    TemplateSettings();
    ~TemplateSettings() override;

    virtual void load(config::Store& store);
    virtual void save(config::Store& store, bool rethrow = false);

    SHARED_OPTION_GET_SET(TemplateSettingsList, TemplateSettingsList, settings_)
    CThreadSafetyEx& getLock() const { return lock_; }

protected:
    virtual void doSave(config::Store& store);

private:
    mutable CThreadSafetyEx lock_;
    TemplateSettingsList settings_;
};

}  // namespace shared
