#pragma once
// CRestoreChangedFeedUrlsDlg (dialog 455): the channels whose feed URL was
// changed this run because their feed answered with a permanent redirect,
// with check boxes, so that the user can put the original URLs back. The
// main window collects the changed channels and opens it once there are
// as many as ChangedChannelFeedUrlsThreshold (Debug, default 3); while it
// is open, later changes are appended to it.

#include "pellard/dialogs/appDialog.h"

#include <cstdint>
#include <set>

namespace channels {
class Channel;
class ChannelFeedUrlChangedEvent;
class ChannelManager;
}
class QTreeWidget;
class QTreeWidgetItem;

class CRestoreChangedFeedUrlsDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 455;
    static constexpr int32_t kIdIcon = 646, kIdIntro = 1499, kIdChoose = 1879, kIdTree = 1131, kIdProperties = 1140,
                             kIdSelectAll = 1331, kIdSelectNone = 1332, kIdPreviousLabel = 1496,
                             kIdPrevious = 1494, kIdCurrentLabel = 1495, kIdCurrent = 1493, kIdIgnore = 1498,
                             kIdMoreInfo = 1199;

    // pending: the main window's set of changed channels (copied).
    CRestoreChangedFeedUrlsDlg(const std::set<channels::Channel*>& pending, QWidget* parent);
    ~CRestoreChangedFeedUrlsDlg() override;

    static CRestoreChangedFeedUrlsDlg* getOpenDialog();
    void addChannel(channels::Channel* channel);

    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;

    QTreeWidget* tree() const;
    const std::set<channels::Channel*>& chosen() const { return chosen_; }

    // The main window's part, for each changed feed URL it is told of:
    // collects the channel in changed and opens (or adds to) the dialog
    // as the rules say. parent is the main window.
    static void onChannelFeedUrlChanged(const channels::ChannelFeedUrlChangedEvent& event,
                                        std::set<channels::Channel*>& changed, channels::ChannelManager* manager,
                                        QWidget* parent);
    // The time this run of the program started (channels created later
    // are never listed); tests set it.
    static void setProgramStartTime(int64_t seconds);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void onSelectionChanged();
    void updateButtons();
    void layoutControls();

    std::set<channels::Channel*> pending_;
    std::set<channels::Channel*> chosen_;
    bool initialised_ = false;
    bool placementSaved_ = false;
    bool checkingAll_ = false;  // Select all or none, which moves no selection
};
