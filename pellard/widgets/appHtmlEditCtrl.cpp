/*
 * Creates the editor in the placeholder's place after looking up the definition file for its kind
 * in the debug store; without a store the path is empty.
 */
#include "pellard/widgets/appHtmlEditCtrl.h"

#include "config/store.h"
#include "uiLib/debugSettings.h"

std::string CAppHtmlEditCtrl::definitionFile(int editorKind) {
    config::Store* store = uiLib::debugStore();
    return store ? store->getString("Debug", "HtmlEditCtrl_" + std::to_string(editorKind), std::string(), true)
                 : std::string();
}

void CAppHtmlEditCtrl::create(int editorKind, int editorOption, QWidget* placeholder, QWidget* insertAfter) {
    createInPlace(editorKind, definitionFile(editorKind), editorOption, placeholder, insertAfter);
}
