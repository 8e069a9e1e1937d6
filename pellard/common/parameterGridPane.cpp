#include "pellard/common/parameterGridPane.h"

#include "pellard/common/sheetSupport.h"
#include "pellard/widgets/appPropList.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/propertyGrid.h"
#include "uiLib/messageSink.h"

CAppPropList* ParameterGridPane::create(QWidget* host, int32_t placeholderId, int32_t labelId) {
    QWidget* placeholder = getDlgItem(host, placeholderId);
    if (!placeholder || grid_) return grid_;
    host_ = host;
    grid_ = replaceControl(placeholder, new CAppPropList(host));
    grid_->show();
    grid_->setEnabled(true);
    grid_->setFocusPolicy(Qt::StrongFocus);
    if (QWidget* label = getDlgItem(host, labelId)) QWidget::setTabOrder(label, grid_);
    connectGrid();
    return grid_;
}

void ParameterGridPane::connectGrid() {
    QObject::connect(grid_, &QTreeWidget::itemChanged, grid_, [this](QTreeWidgetItem* item, int) {
        if (filling_) return;
        if (auto* property = dynamic_cast<CAppProp*>(item)) onChanged(propertyDefinition(property));
    });
}

void ParameterGridPane::fill(const channels::ParameterDefinitionList& definitions,
                             const channels::ParameterValueMap& values) {
    definitions_ = definitions;
    if (!grid_) return;
    filling_ = true;
    // The rows point at the definitions they were made from, those the grid
    // keeps aside included: a refill starts from a grid of its own.
    if (grid_->propertyCount() > 0) {
        grid_ = replaceControl(grid_, new CAppPropList(host_));
        grid_->show();
        connectGrid();
    }
    fillPropertyGrid(*grid_, definitions_, values);
    updatePropertyGridEnabledStates(*grid_, definitions_);
    filling_ = false;
}

bool ParameterGridPane::askAndReset() {
    if (uiLib::appMessageBox(sheets::text(25483), uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) != uiLib::IDOK)
        return false;
    const channels::ParameterDefinitionList definitions = definitions_;
    fill(definitions, {});
    if (grid_) grid_->setFocus();
    return true;
}

bool ParameterGridPane::read(channels::ParameterValueMap& values, bool validate) {
    if (!grid_) return true;
    grid_->commitInPlaceEdit();
    return readPropertyGrid(*grid_, values, validate);
}

void ParameterGridPane::onChanged(const channels::ParameterDefinition* definition) {
    if (!definition || !grid_) return;
    const bool boolean = definition->getType() == channels::kParamTypeBool;
    const bool choice = definition->getType() == channels::kParamTypeString && !definition->getChoices().empty();
    if (!boolean && !choice) return;
    ++reevaluations_;
    filling_ = true;
    updatePropertyGridEnabledStates(*grid_, definitions_);
    filling_ = false;
}
