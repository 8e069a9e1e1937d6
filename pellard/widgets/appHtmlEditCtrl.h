#pragma once
// CAppHtmlEditCtrl: the program's code editor for HTML and template texts,
// with the colouring of its definition file (the path the Debug key
// "HtmlEditCtrl_" + the editor kind names; none: the built-in scheme).

#include "pellard/widgets/advancedEditCtrl.h"

#include <string>

class CAppHtmlEditCtrl : public CAdvancedEditCtrl {
public:
    explicit CAppHtmlEditCtrl(QWidget* parent = nullptr) : CAdvancedEditCtrl(parent) {}
    // In place of the placeholder, in the tab order after insertAfter.
    void create(int editorKind, int editorOption, QWidget* placeholder, QWidget* insertAfter);
    // The definition file of an editor kind (empty when none is set).
    static std::string definitionFile(int editorKind);
};
