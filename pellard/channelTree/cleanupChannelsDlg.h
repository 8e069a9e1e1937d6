#pragma once
// CCleanupChannelsDlg (dialog 399): walks the user through the channels
// that may need attention: expired ones, ones in error mode, and ones that
// brought nothing new for a while. The selected channel's last feed shows
// as its summary page with the reason it is listed; it can be extended,
// kept for ever, deleted or opened in its property sheet. A worker thread
// renders the other channels' previews meanwhile, so that moving through
// the list shows each at once.

#include "pellard/dialogs/appDialog.h"

#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace channels {
class Channel;
}
class CHtmlCtrl;
class QTreeWidget;

class CCleanupChannelsDlg : public CAppDialog {
public:
    static constexpr int32_t kDialogId = 399;
    static constexpr int32_t kIdIntro = 1398, kIdChannelsLabel = 1622, kIdList = 1131, kIdSelectAll = 1331,
                             kIdSelectNone = 1332, kIdProperties = 1140, kIdShowExpired = 1875,
                             kIdShowErrorMode = 1876, kIdShowNoRecent = 1878, kIdHint = 219, kIdPreview = 1531,
                             kIdExtend = 1408, kIdKeep = 1406, kIdDelete = 1405;
    enum Image { ExtendImage = 0, KeepImage = 1, DeleteImage = 2, ErrorModeImage = 3, NoRecentImage = 4,
                 ExpiredImage = 5 };

    CCleanupChannelsDlg(const std::string& caption, const std::string& intro, QWidget* parent);
    ~CCleanupChannelsDlg() override;

    // Finds the candidates; without any, says so and returns IDCANCEL.
    int DoModal() override;
    bool OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override;
    bool OnCommand(int32_t id) override;

    QTreeWidget* list() const;
    CHtmlCtrl* preview() const { return preview_; }
    const std::set<channels::Channel*>& expired() const { return expired_; }
    // The preview file of a channel, rendered once (tests look at it).
    std::string getChannelPreviewFile(channels::Channel* channel, bool waitCursor);
    // Whether the worker has rendered every queued preview.
    bool previewQueueEmpty();

    // Now, in seconds since 1970; tests fix it.
    static void setClock(int64_t (*now)());

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillChannelItems();
    void addChannelItems(const std::set<channels::Channel*>& channels, Image image);
    std::set<channels::Channel*> getSelectedChannels(const std::set<channels::Channel*>* restrictTo, bool deselect);
    void updateButtons();
    void showSelectedChannel();
    void removeChannelItems(const std::set<channels::Channel*>& channels);
    std::string writeChannelPreviewFile(channels::Channel* channel);
    void previewWorker();
    void stopWorker();
    void extendOrKeep(bool keep);
    void deleteSelected();
    void properties();
    void onShowBox(int32_t id);
    void layoutControls();

    std::string caption_, intro_;
    std::set<channels::Channel*> expired_, errorMode_, noRecent_;
    CHtmlCtrl* preview_ = nullptr;
    QSize initialSize_;
    bool placementSaved_ = false;

    // The worker's share: the rendered previews and what is left to
    // render, under one lock; a channel is rendered at most once.
    std::mutex lock_;
    std::map<channels::Channel*, std::string> previews_;
    std::deque<channels::Channel*> queue_;
    std::thread worker_;
};
