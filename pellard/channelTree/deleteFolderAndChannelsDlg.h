#pragma once
// CDeleteFolderAndChannelsDlg (dialog 654): deletes a channel folder with
// its sub-folders, the channel filters that only refer to those folders,
// and, when the user ticks them, the channels filed there (which start
// unticked). A folder with nothing else to offer is deleted after one
// question, without the dialog.

#include "pellard/dialogs/appDialog.h"
#include "tools/channelFolderTree.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace channels {
class Channel;
}
class QTreeWidget;

class CDeleteFolderAndChannelsDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 654;
    static constexpr int32_t kIdDeleteFolders = 1783, kIdFolders = 1172, kIdFiltersLabel = 1797,
                             kIdFiltersAll = 1892, kIdFiltersNone = 1893, kIdFilters = 1463,
                             kIdChannelsLabel = 1285, kIdChannelsAll = 1331, kIdChannelsNone = 1332,
                             kIdChannels = 1131;

    CDeleteFolderAndChannelsDlg(tools::ChannelFolderNode* folder, QWidget* parent);

    // How the folder goes (the My Channels tree's manager unless a test
    // puts its own; null restores it) and how ticked channels go (the
    // worker dialog, likewise).
    using FolderDeleter = std::function<void(tools::ChannelFolderNode* folder)>;
    static void setFolderDeleter(FolderDeleter deleter);
    using ChannelsDeleter = std::function<void(const std::vector<channels::Channel*>& channels, QWidget* parent)>;
    static void setChannelsDeleter(ChannelsDeleter deleter);

    int DoModal() override;
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    QTreeWidget* filterList() const;
    QTreeWidget* channelList() const;
    const std::vector<size_t>& offeredFilters() const { return filters_; }
    const std::vector<channels::Channel*>& offeredChannels() const { return channels_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void deleteFolder();
    void layoutControls();

    tools::ChannelFolderNode* folder_;
    size_t folderCount_ = 0;
    // Positions in the channel filter list.
    std::vector<size_t> filters_;
    std::vector<channels::Channel*> channels_;
    bool placementSaved_ = false;
};
