#pragma once
// CControlCenterAppPluginsWnd: the Plugins tab of the Control Center, a
// flat list of the loaded application plug-ins by display name. Opening an
// item opens the plug-in's window, its keys open it or its properties
// (through the UI handler, which posts the main window's commands).

#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/appTreeCtrl.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace channels {
class AppPlugin;
}

class CControlCenterAppPluginsWnd : public CAppTreeCtrl, public UiEventHandler {
    Q_OBJECT
public:
    static constexpr int32_t kControlId = 1002, kContextMenu = 262, kCmdOpen = ::kCmdOpen;
    // The loaded plug-ins with their display names, in the manager's order.
    using PluginList = std::function<std::vector<std::pair<channels::AppPlugin*, std::string>>()>;

    // plugins unset: the application plug-in manager's.
    explicit CControlCenterAppPluginsWnd(PluginList plugins = {}, QWidget* parent = nullptr);
    ~CControlCenterAppPluginsWnd() override;

    bool create(const std::string& settingsSection = "Control Center/Plugins") override;
    void applyDisplayOptions();
    void populateTree();
    static channels::AppPlugin* pluginOf(const QTreeWidgetItem* item);

    bool onItemActivated(QTreeWidgetItem* item) override;
    bool onKey(int key, uint32_t modifiers) override;
    void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent& event) override;
    std::string getHandlerName() const override { return "ControlCenter/AppPlugins"; }

private:
    PluginList plugins_;
};
