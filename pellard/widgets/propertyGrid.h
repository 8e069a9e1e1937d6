#pragma once
// The property grid of a set of parameter definitions (scripts, plug-ins,
// channel hooks, plug-in channels, e-sync services): built from the
// definitions and the current values, with properties shown and hidden by
// each definition's show-if condition, and read back into stored values.
// Values travel as UTF-8 text keyed by parameter name.
//
// Every property carries a pointer to its definition, so the definitions
// must outlive the grid and stay unchanged while it exists.

#include "channels/parameterDefinition.h"
#include "pellard/widgets/appPropList.h"

#include <QStringList>

#include <string>

// A property of a defined parameter that is not a secret: a value with an
// optional list of choices (typed freely unless restricted), and for files
// and folders the settings of their chooser.
class CParameterAppProp : public CAppProp {
public:
    enum class Kind { plain, file, folder };

    CParameterAppProp(const std::string& name, const QVariant& value, const std::string& description,
                      Kind kind = Kind::plain);

    Kind kind() const { return kind_; }
    void addOption(const QString& option) { options_.push_back(option); }
    const QStringList& options() const { return options_; }

    // The open-file chooser of a file property.
    struct FileDialogSettings {
        std::string defaultExtension;  // without a leading "."
        std::string filter;            // "desc|pattern|...|", empty for none
        bool noChangeDir = true, pathMustExist = true, fileMustExist = true;
    };
    const FileDialogSettings& fileDialog() const { return fileDialog_; }
    void setFileDialog(FileDialogSettings settings) { fileDialog_ = std::move(settings); }

    QWidget* createInPlaceEdit(QWidget* parent, bool& defaultFormat) override;
    void onUpdateValue(QWidget* editor) override;

private:
    Kind kind_;
    QStringList options_;
    FileDialogSettings fileDialog_;
};

// The definition a property of the grid was made from; null for one that
// was not.
const channels::ParameterDefinition* propertyDefinition(const CAppProp* property);

// Fills an empty grid: one property per definition, in order, holding the
// map's value or else the definition's default, shown through its choices.
void fillPropertyGrid(CAppPropList& grid, const channels::ParameterDefinitionList& definitions,
                      const channels::ParameterValueMap& values);

// Applies every show-if condition once, in definition order.
void updatePropertyGridEnabledStates(CAppPropList& grid, const channels::ParameterDefinitionList& definitions);

// Replaces values with the visible properties' values. With validate, a
// required parameter left empty is reported to the user, selected, and
// the result is false (values stays filled).
bool readPropertyGrid(CAppPropList& grid, channels::ParameterValueMap& values, bool validate);
