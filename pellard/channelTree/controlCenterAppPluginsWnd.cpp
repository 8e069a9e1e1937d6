/*
 * Shows plug-ins as a flat tree whose rows come from a list function, either the one passed in or
 * a default built over the plug-in manager. Each row stores its plug-in's address; activation and
 * key handling read it back and pass it to the current UI handler, while menu commands are posted
 * to the main frame. create applies fonts and colours but adds no rows, so populateTree has to be
 * called as well.
 */
#include "pellard/channelTree/controlCenterAppPluginsWnd.h"

#include "channels/appPlugin.h"
#include "channels/appPluginManager.h"
#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterMyChannelsWnd.h"
#include "pellard/shell/commandIds.h"
#include "pellard/shell/uiHandler.h"
#include "pellard/widgets/contextMenus.h"

namespace {

// Initialising this constant is what registers the menu, once, during static initialisation.
const bool kMenuRegistered = [] {
    registerContextMenu(CControlCenterAppPluginsWnd::kContextMenu,
                        {{kCmdOpen, "&Open plugin"}, {0, ""}, {kCmdProperties, "&Properties"}});
    return true;
}();

constexpr int kPluginRole = Qt::UserRole + 7;

}  // namespace

CControlCenterAppPluginsWnd::CControlCenterAppPluginsWnd(PluginList plugins, QWidget* parent)
    : CAppTreeCtrl(nullptr, parent), plugins_(std::move(plugins)) {
    setObjectName(QString::number(kControlId));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setDragEnabled(false);
    setContextMenu(kContextMenu, kCmdOpen);
    (void)kMenuRegistered;
    // The main window carries the menu's commands out for the selected
    // plug-in.
    connect(this, &CAppTreeCtrl::commandChosen, this, [](uint32_t id) { UiHandler::frame().postCommand(id); });
    // Only an unset function is replaced: a caller's function that returns an empty list simply
    // gives an empty tree.
    if (!plugins_)
        plugins_ = [] {
            // An id that finds no plug-in at the look-up is left out, so no row carries a null
            // pointer.
            std::vector<std::pair<channels::AppPlugin*, std::string>> all;
            channels::AppPluginManager& manager = channels::AppPluginManager::instance();
            // findAppPlugin takes the manager's lock for each look-up.
            for (const std::string& id : manager.getAppPluginIds())
                if (channels::AppPlugin* plugin = manager.findAppPlugin(id))
                    all.emplace_back(plugin, plugin->getDisplayName(false));
            return all;
        };
    if (UiHandler* handler = UiHandler::getCurrent()) handler->addEventHandler(this);
}

CControlCenterAppPluginsWnd::~CControlCenterAppPluginsWnd() {
    if (UiHandler* handler = UiHandler::getCurrent()) handler->removeEventHandler(this);
}

bool CControlCenterAppPluginsWnd::create(const std::string& settingsSection) {
    if (!CAppTreeCtrl::create(settingsSection)) return false;
    applyDisplayOptions();
    return true;
}

void CControlCenterAppPluginsWnd::applyDisplayOptions() {
    auto& display = options::GlobalOptions::instance().display();
    setWindowFont(this, display.getControlCenterAppPluginsFontName(), display.getControlCenterAppPluginsFontSize(),
                  treeColourFromColorRef(display.getControlCenterAppPluginsFgdCol()),
                  treeColourFromColorRef(display.getControlCenterAppPluginsBgdCol()));
    setOneClick(options::GlobalOptions::instance().mouse().getOneClickMode());
}

// Asks the list function afresh on every call. The rows own nothing, so the tree has to be filled
// again when the set of plug-ins changes.
void CControlCenterAppPluginsWnd::populateTree() {
    clear();
    for (const auto& [plugin, name] : plugins_()) {
        auto* item = new QTreeWidgetItem(this, {QString::fromStdString(name)});
        item->setData(0, kPluginRole, QVariant::fromValue(reinterpret_cast<quintptr>(plugin)));
    }
}

// Undoes the cast made in populateTree. A null item gives null, and so does a row without the
// role, since its value reads as 0.
channels::AppPlugin* CControlCenterAppPluginsWnd::pluginOf(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<channels::AppPlugin*>(item->data(0, kPluginRole).value<quintptr>()) : nullptr;
}

bool CControlCenterAppPluginsWnd::onItemActivated(QTreeWidgetItem* item) {
    if (UiHandler* handler = UiHandler::getCurrent()) return handler->onAppPluginActivate(pluginOf(item));
    return false;
}

// With no current row the handler receives a null plug-in together with the key.
bool CControlCenterAppPluginsWnd::onKey(int key, uint32_t modifiers) {
    if (UiHandler* handler = UiHandler::getCurrent())
        return handler->onAppPluginTreeKey(pluginOf(currentItem()), key, static_cast<int>(modifiers));
    return false;
}

void CControlCenterAppPluginsWnd::onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent&) { applyDisplayOptions(); }
