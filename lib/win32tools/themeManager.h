#pragma once
// The theme library of the dialogs. The user interface's toolkit draws its
// dialogs in the desktop's theme by itself, so there is no library to load:
// the manager keeps its shape for the code that asks it, and never has an
// entry point.

#include "tools/path.h"

namespace win32tools {

class ThemeManager {
public:
    ThemeManager() = default;
    virtual ~ThemeManager();
    ThemeManager(const ThemeManager&) = delete;
    ThemeManager& operator=(const ThemeManager&) = delete;

    // Loads nothing; the entry point stays null. Never raises.
    void loadThemeLibrary(const tools::Path& path);
    bool isLoaded() const { return false; }
    // The dialog-texture function: always null here.
    void* enableThemeDialogTexture() const { return nullptr; }
};

}  // namespace win32tools
