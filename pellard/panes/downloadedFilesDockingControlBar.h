#pragma once
// CDownloadedFilesDockingControlBar: the docking pane of the main window
// that lists the files the download manager saved for channels, grouped
// under their channel, newest first. A file opens (after a question unless
// its extension is on the safe list), shows in its folder, drags to other
// programs, or leads to its channel; opened, dragged away or hidden files
// leave the list ("HiddenFile-" keys) until restored. Collapsed channels
// stay collapsed by GUID. Download events reach it on the GUI thread.

#include "download/downloadEvents.h"
#include "download/downloadManager.h"
#include "options/globalOptions.h"
#include "pellard/shell/uiEventHandler.h"
#include "pellard/widgets/appDockingControlBar.h"
#include "pellard/widgets/appTreeCtrl.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDownloadedFilesDockingControlBar;

struct ItemInfo {
    virtual ~ItemInfo() = default;
};
struct ChannelItemInfo : ItemInfo {
    uint32_t channel = 0;  // local channel id
    std::string guid;
};
struct DownloadedFileItemInfo : ItemInfo {
    download::DownloadedFileInfo file;
    uint32_t channel = 0;
};

class CDownloadedFilesAppTreeCtrl : public CAppTreeCtrl, private CAppTreeCtrlParent {
    Q_OBJECT
public:
    explicit CDownloadedFilesAppTreeCtrl(CDownloadedFilesDockingControlBar& pane);
    bool onKey(int key, uint32_t modifiers) override;
    bool onItemActivated(QTreeWidgetItem* item) override;
    bool onMiddleClick(QTreeWidgetItem* item, uint32_t modifiers) override;
    bool onMiddleDoubleClick(QTreeWidgetItem* item, uint32_t modifiers) override;
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;
    // Wide enough for the rows shown, so that the pane opens with no name
    // cut off.
    QSize sizeHint() const override;

protected:
    void startDrag(Qt::DropActions actions) override;

private:
    CDownloadedFilesDockingControlBar& pane_;
};

class CDownloadedFilesDockingControlBar : public CAppDockingControlBar,
                                          public UiEventHandler,
                                          public download::EventListener,
                                          public uiLib::ICommandTarget {
    Q_OBJECT
public:
    static constexpr int32_t kTreeId = 99, kContextMenu = 598;
    static constexpr uint32_t kCmdOpenFile = 33109, kCmdOpenLocation = 33215, kCmdOpenChannel = 33110,
                              kCmdHideFile = 33112, kCmdRestoreHidden = 33113, kCmdRestoreAll = 33114;

    explicit CDownloadedFilesDockingControlBar(QWidget* parent = nullptr,
                                               options::GlobalOptions& options = options::GlobalOptions::instance());
    ~CDownloadedFilesDockingControlBar() override;

    virtual void reload(bool interactive);
    virtual void saveCollapsedChannels();
    virtual void restoreAllHiddenFiles();
    virtual void restoreHiddenFiles(uint32_t channel);
    virtual void openFile(QTreeWidgetItem* item);
    virtual void addChannelFiles(uint32_t channel);
    virtual void removeChannelFiles(uint32_t channel, bool removeEmpty);
    virtual QTreeWidgetItem* insertChannelItem(uint32_t channel);
    virtual QTreeWidgetItem* addFileItem(const download::DownloadedFileInfo& file, uint32_t channel);
    virtual QTreeWidgetItem* findChannelItem(uint32_t channel, bool create);
    virtual QTreeWidgetItem* findFileItem(uint32_t channel, const tools::Path& path);
    virtual void updateChannelItemText(QTreeWidgetItem* item);
    virtual void deleteAllItems();
    virtual void removeChannelItem(QTreeWidgetItem* item);
    virtual void removeFileItem(QTreeWidgetItem* item, bool hide, bool removeEmptyChannel);
    virtual bool getChannelItemInfo(QTreeWidgetItem* item, ChannelItemInfo** info = nullptr) const;
    virtual bool getDownloadedFileItemInfo(QTreeWidgetItem* item, DownloadedFileItemInfo** info = nullptr) const;
    virtual bool isHiddenFile(const tools::Path& path) const;
    void onDownloadEnd(const download::DownloadEndEvent& event);
    void onDownloadCleanup(const download::DownloadCleanupEvent& event);
    void applyDisplayOptions();

    // UiEventHandler
    void onGlobalOptionsChanged(const GlobalOptionsChangedUiEvent& event) override;
    void onChannelDeleted(const ChannelDeletedUiEvent& event) override;
    void onChannelConfigChanged(const ChannelConfigChangedUiEvent& event) override;
    void onUrlOpened(const UrlOpenedUiEvent& event) override;
    std::string getHandlerName() const override { return "CDownloadedFilesDockingControlBar"; }
    // download::EventListener: any thread; the work is posted to the GUI.
    void onEvent(const download::Event& event) override;
    // The pane's commands (its menu and its tree's keys).
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;

    // The main window's pane: shown (made, docked and filled the first
    // time) or hidden again.
    static CDownloadedFilesDockingControlBar* toggleIn(QMainWindow& frame);
    static bool isShownIn(const QMainWindow& frame);
    // The options a pane made by toggleIn uses; unset: the program's.
    static void setOptionsForNewPanes(options::GlobalOptions* options);

    CDownloadedFilesAppTreeCtrl* tree() const { return tree_; }
    std::optional<uint32_t> selectedChannel() const;
    // Handing a file to the desktop after the checks (throws on failure);
    // unset: the desktop's opener. Showing a folder likewise.
    static void setLauncher(std::function<void(const std::string&)> launcher);
    static void setFolderShower(std::function<void(const std::string&)> shower);
    // The download manager; unset: the process's.
    static void setDownloadManager(download::DownloadManager* manager);
    static download::DownloadManager& downloadManager();
    // The pane's data source of drags (one MIME record per drag); the
    // file's path in the last one, for tests.
    std::string lastDraggedPath() const { return lastDragged_; }
    // After a drag ended (moved or file gone: the item is hidden).
    void afterDrag(QTreeWidgetItem* item, Qt::DropAction result);

private:
    void fileItemRemovedAndHidden(QTreeWidgetItem* item);
    void hideSelected();
    options::GlobalOptions& options_;
    CDownloadedFilesAppTreeCtrl* tree_ = nullptr;
    std::string lastDragged_;
};
