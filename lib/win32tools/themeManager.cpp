/*
 * Does no work: loadThemeLibrary ignores its path, and destruction releases nothing.
 */
#include "win32tools/themeManager.h"

namespace win32tools {

ThemeManager::~ThemeManager() = default;

void ThemeManager::loadThemeLibrary(const tools::Path&) {}

}  // namespace win32tools
