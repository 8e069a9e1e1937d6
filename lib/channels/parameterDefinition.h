#pragma once
// Parameters that plug-in channels, application plug-ins and scripts ask
// the user for: the definition record, the parser of type names, and the
// readers and writers of definition sections and of parameter values.

#include "misc/stringHelpers.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace config {
class Store;
class IniFileStore;
}  // namespace config

namespace channels {

// Type codes.
inline constexpr int32_t kParamTypeInt = 1;
inline constexpr int32_t kParamTypeBool = 2;
inline constexpr int32_t kParamTypeString = 3;
inline constexpr int32_t kParamTypePassword = 4;
inline constexpr int32_t kParamTypeDouble = 5;
inline constexpr int32_t kParamTypeFile = 6;
inline constexpr int32_t kParamTypeDir = 7;

// (value, alias); an empty alias means the value stands for itself.
using ParameterChoice = std::pair<std::string, std::string>;
using ParameterChoiceList = std::vector<ParameterChoice>;

class ParameterDefinition {
public:
    ParameterDefinition() = default;
    ParameterDefinition(std::string name, int32_t type, std::string defaultValue, std::string description,
                        bool processItemMetadata, bool masked, bool required, std::string showIf, bool autoTrim,
                        std::string extraInfo, ParameterChoiceList choices, bool restrictedChoices);

    const std::string& getName() const { return name_; }
    int32_t getType() const { return type_; }
    const std::string& getDefaultValue() const { return defaultValue_; }
    const std::string& getDescription() const { return description_; }
    bool getProcessItemMetadata() const { return processItemMetadata_; }
    // Its values are secrets: stored enciphered and never logged.
    bool isMasked() const { return masked_; }
    void setMasked(bool masked) { masked_ = masked; }
    bool isRequired() const { return required_; }
    const std::string& getShowIf() const { return showIf_; }
    bool getAutoTrim() const { return autoTrim_; }
    const std::string& getExtraInfo() const { return extraInfo_; }
    const ParameterChoiceList& getChoices() const { return choices_; }
    bool hasRestrictedChoices() const { return restrictedChoices_; }
    const std::string& getDefaultFileExtn() const { return defaultFileExtn_; }
    const std::string& getFileFilters() const { return fileFilters_; }
    void setFileDetails(std::string defaultFileExtn, std::string fileFilters) {
        defaultFileExtn_ = std::move(defaultFileExtn);
        fileFilters_ = std::move(fileFilters);
    }

private:
    std::string name_;
    int32_t type_ = -1;
    std::string defaultValue_;
    std::string description_;
    bool processItemMetadata_ = false;
    bool masked_ = false;
    bool required_ = false;
    std::string showIf_;
    bool autoTrim_ = true;
    std::string extraInfo_;
    ParameterChoiceList choices_;
    bool restrictedChoices_ = false;
    std::string defaultFileExtn_;
    std::string fileFilters_;
};

using ParameterDefinitionList = std::vector<ParameterDefinition>;
// Parameter name -> value; names compare without regard to case.
using ParameterValueMap = std::map<std::string, std::string, misc::LessNoCase>;

// The type code of a type name ("int", "integer", "bool", "boolean",
// "string", "password", "double", "file", "dir"; any case; a leading "*"
// masks), or -1. masked is true for a leading "*" and for password.
int32_t parseParameterType(const std::string& typeName, bool& masked);

// Appends the pieces of a "|"-separated list, each "name" or "name:alias".
void parseParameterChoices(const std::string& text, ParameterChoiceList& choices);

// Empties the list, then reads sections prefix1, prefix2, ... up to the
// first without a Name. Throws Exception 11676, 11677 or 11678; the list
// then holds the definitions read before the bad section.
void loadParameterDefinitions(config::Store& store, ParameterDefinitionList& list, const std::string& sectionPrefix);

// Each defined parameter's value (its default where the key is missing);
// masked parameters are read enciphered.
void loadParameterValues(const ParameterDefinitionList& definitions, config::Store& store,
                         const std::string& sectionName, ParameterValueMap& values);
// Writes the values of the defined parameters (masked ones enciphered,
// absolute paths with a folder macro); a defined parameter without a value
// loses its key. Values of undefined names are not written.
void saveParameterValues(config::Store& store, const std::string& sectionName,
                         const ParameterDefinitionList& definitions, const ParameterValueMap& values);

// "name=value" lines for logs and dumps, masked values as "********".
void dumpParameterValues(std::ostream& out, const ParameterDefinitionList& definitions,
                         const ParameterValueMap& values, const std::string& indent);

}  // namespace channels
