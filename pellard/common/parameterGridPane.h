#pragma once
// The property grid that the parameter pages of hooks, plug-ins and
// plug-in channels share: made in place of a placeholder, filled from a
// copy of the owner's definitions and values, reset to the defaults after
// a question, read back with the required rows checked, and its show-if
// conditions looked at again when a boolean or a choice row changes.

#include "channels/parameterDefinition.h"

#include <cstdint>

class CAppPropList;
class QWidget;

class ParameterGridPane {
public:
    // Replaces the placeholder of the host (its rectangle and id) with the
    // grid, placed after the label in tab order.
    CAppPropList* create(QWidget* host, int32_t placeholderId, int32_t labelId);
    void fill(const channels::ParameterDefinitionList& definitions, const channels::ParameterValueMap& values);
    // "Reset all parameters back to their default values?"; on OK the rows
    // show their defaults again. True when reset.
    bool askAndReset();
    // The visible rows' values; with validate a required empty row is
    // reported and false returned.
    bool read(channels::ParameterValueMap& values, bool validate = true);

    CAppPropList* grid() const { return grid_; }
    const channels::ParameterDefinitionList& definitions() const { return definitions_; }
    // How many times the show-if conditions were looked at again.
    int reevaluations() const { return reevaluations_; }

private:
    void onChanged(const channels::ParameterDefinition* definition);
    void connectGrid();
    QWidget* host_ = nullptr;
    CAppPropList* grid_ = nullptr;
    channels::ParameterDefinitionList definitions_;
    bool filling_ = false;
    int reevaluations_ = 0;
};
