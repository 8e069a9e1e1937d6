#pragma once
// AppThemeManager: applies the user's choice of themed dialog backgrounds
// (EnableXpThemes) to dialogs, sheets, pages and sub-dialogs, and to the
// buttons. One instance for the process. Skins and theme libraries are not
// offered; the option keeps its value and meaning for the looks we have.

class QWidget;

class AppThemeManager {
public:
    static AppThemeManager& instance();
    virtual ~AppThemeManager() = default;

    // Whether the dialog-texture look is available (the style supports it).
    void setDialogTextureAvailable(bool available) { textureAvailable_ = available; }
    bool dialogTextureAvailable() const { return textureAvailable_; }

    // A window that exists gets the tab-page background (6) with the option
    // on, the plain one (1) with it off, as its "dialogTexture" property;
    // the button theming follows the option in every case: the window's
    // push buttons light up under the mouse only with it on.
    virtual void applyTheme(QWidget* window);
    static bool buttonTheming();

private:
    bool textureAvailable_ = true;
};
