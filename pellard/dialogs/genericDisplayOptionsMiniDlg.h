/*
 * The caller passes its values to the constructor and reads the same public fields back after OK.
 */
#pragma once
// CGenericDisplayOptionsMiniDlg (dialog 313): a font face and point size
// and, when allowed, a foreground and a background colour.

#include "pellard/dialogs/miniDialog.h"

#include <QColor>

#include <string>

class CAppColorPicker;
class CAppFontComboBox;

class CGenericDisplayOptionsMiniDlg : public CMiniDialog {
public:
    CGenericDisplayOptionsMiniDlg(const std::string& faceName, int pointSize, bool coloursEnabled,
                                  const QColor& foreground, const QColor& background, QWidget* parent);
    bool OnInitDialog() override;
    void OnOK() override;
    CAppFontComboBox* fontBox() const { return fonts_; }
    CAppColorPicker* foregroundPicker() const { return foregroundPicker_; }

    // Filled by the constructor, shown by OnInitDialog and overwritten by OnOK.
    std::string faceName;
    int pointSize;
    bool coloursEnabled;
    QColor foreground, background;

private:
    // Null until OnInitDialog has put the controls in place, so the accessors above can return
    // null before that.
    CAppFontComboBox* fonts_ = nullptr;
    CAppColorPicker* foregroundPicker_ = nullptr;
    CAppColorPicker* backgroundPicker_ = nullptr;
};
