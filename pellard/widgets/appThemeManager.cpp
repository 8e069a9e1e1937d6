#include "pellard/widgets/appThemeManager.h"

#include "pellard/widgets/frameSettings.h"

#include <QPushButton>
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
    // Themed buttons light up under the mouse; with the option off they
    // keep the classic face the whole time. Only the window's own push
    // buttons: the style gives the hover state to them when it polishes.
    if (window)
        for (QPushButton* button : window->findChildren<QPushButton*>()) button->setAttribute(Qt::WA_Hover, on);
}
