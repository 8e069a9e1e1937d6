/*
 * Reads parameter definitions from numbered store sections and uses them to load, save and print
 * the parameter values. loadParameterDefinitions builds the list, turning type names and choice
 * texts into codes and pairs through the two parse functions. That list then drives
 * loadParameterValues and saveParameterValues, which take the key names, the defaults and the
 * choice between plain and secure storage from it. The definitions must therefore be loaded first,
 * and the same list should serve both directions. No state is kept here between calls; the store
 * is accessed through section lock objects that live for one scope.
 */
#include "channels/parameterDefinition.h"

#include "channels/exception.h"
#include "channels/istring.h"
#include "config/pathMacros.h"
#include "config/store.h"
#include "tools/textUtils.h"

#include <ostream>

namespace channels {

using internal::istring;

ParameterDefinition::ParameterDefinition(std::string name, int32_t type, std::string defaultValue,
                                         std::string description, bool processItemMetadata, bool masked,
                                         bool required, std::string showIf, bool autoTrim, std::string extraInfo,
                                         ParameterChoiceList choices, bool restrictedChoices)
    : name_(std::move(name)),
      type_(type),
      defaultValue_(std::move(defaultValue)),
      description_(std::move(description)),
      processItemMetadata_(processItemMetadata),
      masked_(masked),
      required_(required),
      showIf_(std::move(showIf)),
      autoTrim_(autoTrim),
      extraInfo_(std::move(extraInfo)),
      choices_(std::move(choices)),
      restrictedChoices_(restrictedChoices) {}

// Matches the name or its alias without regard to case and returns the type code, or -1 for an
// unknown name. A leading '*' asks for masking on top of the type: "*integer" gives kParamTypeInt
// with masked true. masked is written on every path, including the -1 one.
int32_t parseParameterType(const std::string& typeName, bool& masked) {
    struct Row {
        int32_t code;
        const char* name;
        const char* alias;
    };
    static constexpr Row rows[] = {
        {kParamTypeInt, "int", "integer"}, {kParamTypeBool, "bool", "boolean"}, {kParamTypeString, "string", nullptr},
        {kParamTypePassword, "password", nullptr}, {kParamTypeDouble, "double", nullptr},
        {kParamTypeFile, "file", nullptr}, {kParamTypeDir, "dir", nullptr},
    };
    std::string_view rest(typeName);
    masked = !rest.empty() && rest.front() == '*';
    if (masked) rest.remove_prefix(1);
    for (const Row& row : rows) {
        if (misc::compareNoCase(rest, row.name, -1) == 0 ||
            (row.alias != nullptr && misc::compareNoCase(rest, row.alias, -1) == 0)) {
            // A password is masked even when the text has no '*'.
            if (row.code == kParamTypePassword) masked = true;
            return row.code;
        }
    }
    return -1;
}

// Splits "value:label" pieces at '|' and appends to choices without clearing it. Only the first
// colon divides a piece, so "1:One|2:Two:b|3" gives ("1", "One"), ("2", "Two:b") and ("3", "").
// Trimming applies to the whole piece, so spaces next to the colon stay.
void parseParameterChoices(const std::string& text, ParameterChoiceList& choices) {
    size_t start = 0;
    // The test is <= so that a text ending in '|' gets one last, empty piece, which is skipped.
    // After the final piece start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        misc::trim(piece);
        if (!piece.empty()) {
            const size_t colon = piece.find(':');
            if (colon == std::string::npos)
                choices.emplace_back(piece, std::string());
            else
                choices.emplace_back(piece.substr(0, colon), piece.substr(colon + 1));
        }
        start = end + 1;
    }
}

// Reads sections prefix1, prefix2 and so on, and stops at the first without a "Name", so a gap in
// the numbering hides the later sections. A missing type, an unknown type or a repeated name
// throws; list then still holds the definitions read before the bad one.
void loadParameterDefinitions(config::Store& store, ParameterDefinitionList& list, const std::string& sectionPrefix) {
    list.clear();
    for (int n = 1;; ++n) {
        ParameterDefinition definition;
        {
            // The inner scope ends the section lock before the definition is appended and the next
            // section is opened.
            config::ReadLockedStoreSection locked(store, sectionPrefix + std::to_string(n));
            const config::StoreSection* section = locked.get();
            const std::string name = config::getStringOr(section, "Name", true, std::string());
            if (name.empty()) return;
            const std::string typeText = config::getStringOr(section, "Type", true, std::string());
            if (typeText.empty()) throw Exception(istring(11676).format(tools::quoteString(name)));
            bool masked = false;
            const int32_t type = parseParameterType(typeText, masked);
            if (type < 0) throw Exception(istring(11677).format(tools::quoteString(name), typeText));
            // Names are compared without case, so "Url" and "URL" count as duplicates.
            for (const ParameterDefinition& earlier : list)
                if (misc::compareNoCaseStr(earlier.getName(), name) == 0)
                    throw Exception(istring(11678).format(tools::quoteString(name)));

            ParameterChoiceList choices;
            parseParameterChoices(config::getStringOr(section, "RestrictedChoices", true, std::string()), choices);
            const bool restricted = !choices.empty();
            // "Choices" is consulted only when "RestrictedChoices" yields no piece; a text such as
            // " | " counts as none.
            if (!restricted)
                parseParameterChoices(config::getStringOr(section, "Choices", true, std::string()), choices);
            std::string defaultValue = config::getStringOr(section, "DefaultValue", true, std::string());
            std::string expanded;
            if (config::expandMacroPath(defaultValue, expanded)) defaultValue = expanded;
            // Passwords are never trimmed, whatever "AutoTrim" says, since spaces may belong to
            // them.
            const bool autoTrim =
                type == kParamTypePassword ? false : config::getIntOr(section, "AutoTrim", 1) != 0;
            definition = ParameterDefinition(
                name, type, std::move(defaultValue), config::getStringOr(section, "Description", true, std::string()),
                config::getIntOr(section, "ProcessItemMetadata", 0) != 0, masked,
                config::getIntOr(section, "IsRequired", 0) != 0,
                config::getStringOr(section, "ShowIf", true, std::string()), autoTrim,
                config::getStringOr(section, "ExtraInfo", true, std::string()), std::move(choices), restricted);
            if (type == kParamTypeFile)
                definition.setFileDetails(config::getStringOr(section, "DefaultFileExtn", true, std::string()),
                                          config::getStringOr(section, "FileFilters", true, std::string()));
        }
        list.push_back(std::move(definition));
    }
}

namespace {

// "1", "yes", "true" -> "1"; "0", "no", "false" -> "0"; else unchanged.
std::string normaliseBool(const std::string& value) {
    static constexpr const char* truths[] = {"1", "yes", "true"};
    static constexpr const char* falsehoods[] = {"0", "no", "false"};
    for (const char* word : truths)
        if (misc::compareNoCase(value, word, -1) == 0) return "1";
    for (const char* word : falsehoods)
        if (misc::compareNoCase(value, word, -1) == 0) return "0";
    return value;
}

}  // namespace

// Replaces the contents of values with one entry per definition, falling back to the definition's
// default.
void loadParameterValues(const ParameterDefinitionList& definitions, config::Store& store,
                         const std::string& sectionName, ParameterValueMap& values) {
    values.clear();
    config::ReadLockedStoreSection locked(store, sectionName);
    const config::StoreSection* section = locked.get();
    for (const ParameterDefinition& definition : definitions) {
        std::string value;
        if (definition.isMasked())
            value = config::getSecureStringOr(section, definition.getName(), definition.getDefaultValue());
        else
            value = config::getStringValOr(section, definition.getName(), definition.getDefaultValue(),
                                           definition.getAutoTrim());
        // This runs after the default is applied, so a default of "true" is also normalised to
        // "1".
        if (definition.getType() == kParamTypeBool) value = normaliseBool(value);
        if (definition.getType() == kParamTypeFile || definition.getType() == kParamTypeDir) {
            std::string expanded;
            if (config::expandMacroPath(value, expanded)) value = expanded;
        }
        values[definition.getName()] = std::move(value);
    }
}

// Goes by the definitions, not the map: a defined parameter absent from values has its key
// deleted, and a value without a definition is not written.
void saveParameterValues(config::Store& store, const std::string& sectionName,
                         const ParameterDefinitionList& definitions, const ParameterValueMap& values) {
    config::WriteLockedStoreSection locked(store, sectionName);
    config::StoreSection* section = locked.get();
    for (const ParameterDefinition& definition : definitions) {
        auto it = values.find(definition.getName());
        if (it == values.end()) {
            section->deleteKey(definition.getName());
        } else if (definition.isMasked()) {
            section->setSecureString(definition.getName(), it->second);
        } else {
            // Works on a copy because makeUserDataMacroPath rewrites its argument and the caller's
            // map is const.
            std::string value = it->second;
            if (config::isAbsolutePath(value)) config::makeUserDataMacroPath(value);
            section->setVal(definition.getName(), value);
        }
    }
}

// Writes one indented name=value line per map entry. Masked values appear as eight asterisks
// whatever their length, so the output does not reveal it.
void dumpParameterValues(std::ostream& out, const ParameterDefinitionList& definitions,
                         const ParameterValueMap& values, const std::string& indent) {
    for (const auto& [name, value] : values) {
        bool masked = false;
        for (const ParameterDefinition& definition : definitions)
            if (misc::compareNoCaseStr(definition.getName(), name) == 0) masked = definition.isMasked();
        out << indent << name << "=" << (masked ? "********" : value) << "\n";
    }
}

}  // namespace channels
