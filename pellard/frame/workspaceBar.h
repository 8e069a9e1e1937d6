#pragma once
// CWorkspaceBar: the Control Center, docked on the left of the main window.
// Its tabs hold My Channels (with its tool bar), My Searches and Plugins;
// its caption tells how many of the loaded channels My Channels shows when
// that is fewer; the main window asks it what the user selected in the
// shown tab (it is the frame's IMainFrameWorkspace). One bar per process.

#include "options/globalOptions.h"
#include "pellard/channelTree/controlCenterAppPluginsWnd.h"
#include "pellard/shell/mainFrameServices.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/appDockingControlBar.h"

#include <memory>
#include <string>

class CAppTreeCtrl;
class CControlCenterMySearchesWnd;
class CControlCenterMyChannelsWnd;
class CControlCenterMyChannelsWrapperWnd;
class IChannelTreeSource;
class QTabWidget;
struct MySearchesSource;

namespace channels {
class AppPlugin;
class Channel;
}  // namespace channels
namespace search {
class SearchAgent;
}
namespace tools {
struct ChannelFolderInfo;
template <class T>
class TTreeNode;
}  // namespace tools

class CWorkspaceBar : public CAppDockingControlBar,
                      public UiEventHandler,
                      public IMainFrameWorkspace,
                      public options::IMySearchesView {
    Q_OBJECT
public:
    static constexpr int32_t kBarId = 32803, kTabWindowId = 1, kPluginsId = 1002;
    enum Tab { kMyChannels = 0, kMySearches = 1, kPlugins = 2 };

    // source null: the feed engine's channels; searches unset: the feed
    // engine's search agents.
    // plugins unset: the loaded application plug-ins.
    explicit CWorkspaceBar(QWidget* parent = nullptr, IChannelTreeSource* source = nullptr,
                           const MySearchesSource* searches = nullptr,
                           const CControlCenterAppPluginsWnd::PluginList* plugins = nullptr);
    ~CWorkspaceBar() override;

    static CWorkspaceBar* instance();
    static bool exists() { return instance() != nullptr; }

    void activateTab(int tab);
    void updateCaption();
    int getActiveTab() const;
    QWidget* getActiveTreeCtrl() const;
    bool isTabFocused(int tab) const;
    channels::Channel* getSelectedChannel() const;
    tools::TTreeNode<tools::ChannelFolderInfo>* getSelectedFolder() const;
    search::SearchAgent* getSelectedSearchAgent() const;
    channels::AppPlugin* getSelectedAppPlugin() const;
    void focusMyChannels();
    void focusMySearches();
    void focusPlugins();
    void setMyChannelsTabLabel(const std::string& text);
    std::string tabLabel(int tab) const;

    void refillChannelFilters() override;
    void deleteFolderItem(tools::ChannelFolderNode* folder) override;
    void refillSearchAgents() override;
    void reloadMyChannels() override;
    bool showChannelFilter(const shared::ChannelFilter& filter) override;

    CControlCenterMyChannelsWrapperWnd* getMyChannelsWrapper() const { return wrapper_; }
    CControlCenterMyChannelsWnd* getMyChannelsPane() const;
    uint32_t myChannelsWindow() const override;
    CControlCenterMySearchesWnd* getMySearchesPane() const { return searches_; }
    CControlCenterAppPluginsWnd* getPluginsPane() const { return plugins_; }
    QTabWidget* tabWindow() const { return tabs_; }

    std::string getHandlerName() const override { return "CWorkspaceBar"; }

    // IMainFrameWorkspace: what the frame's commands act on.
    int focusedTab() const override;
    int shownTab() const override { return getActiveTab(); }
    void showTab(int tab, bool focusTree) override;
    FrameSelection selectionOn(int tab) const override;
    bool renameSelected(int maxLength) override;
    bool hasSelectedChannelItem() const override;
    bool newFolder() override;
    size_t channelItemCount() const override;
    bool selectNextChannel() override;
    std::vector<channels::Channel*> selectedFolderChannels(bool withSubFolders) const override;

    // options::IMySearchesView: an agent made or deleted while the program
    // runs shows in My Searches at once.
    void showMySearchesTab() override;
    void refreshMySearchesTree() override;
    void insertSearchAgentItem(search::SearchAgent* agent) override;
    void deleteSearchAgentItem(search::SearchAgent* agent) override;

private:
    void focusTab(int tab);

    std::unique_ptr<IChannelTreeSource> ownSource_;
    QTabWidget* tabs_ = nullptr;
    CControlCenterMyChannelsWrapperWnd* wrapper_ = nullptr;
    CControlCenterMySearchesWnd* searches_ = nullptr;
    CControlCenterAppPluginsWnd* plugins_ = nullptr;
    options::GlobalOptions* viewOf_ = nullptr;
};
