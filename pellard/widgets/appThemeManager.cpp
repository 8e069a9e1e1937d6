#include "pellard/widgets/appThemeManager.h"

#include "pellard/widgets/frameSettings.h"

#include <QWidget>

#include <atomic>

namespace {
std::atomic<bool> gButtonTheming{true};
constexpr int kEnableTab = 6;
constexpr int kDisable = 1;
}  // namespace

AppThemeManager& AppThemeManager::instance() {
    static AppThemeManager* manager = new AppThemeManager;
    return *manager;
}

bool AppThemeManager::buttonTheming() { return gButtonTheming.load(); }

void AppThemeManager::applyTheme(QWidget* window) {
    const bool on = frameSettings::enableXpThemes();
    if (window && window->testAttribute(Qt::WA_WState_Created) && textureAvailable_) {
        window->setProperty("dialogTexture", on ? kEnableTab : kDisable);
        window->setAutoFillBackground(true);
        window->setBackgroundRole(on ? QPalette::Base : QPalette::Window);
    }
    gButtonTheming.store(on);
}
