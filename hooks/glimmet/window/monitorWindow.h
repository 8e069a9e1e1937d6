#pragma once
// The window of one channel's hook: titled with the channel's display
// name, it says when the channel was last fetched and lists the items of
// its last feed, viewed ones in italics and paler, or not at all when the
// hook hides them. Opening an item, updating the channel and opening its
// properties are asked of the host; the window never changes the archive.
//
// Every window of the process is in one table keyed by its hook cookie:
// it enters the table when it is created and leaves it when it is
// destroyed.

#include "config/iniFileStore.h"
#include "tools/textVal.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QMenu;

namespace archive2 {
class ArchiveDb;
}

namespace glimmet {

class CFeedItemListBox;

// Where a window's requests to the host go: the message and its arguments.
using HostRequestSink = std::function<void(int32_t message, const std::vector<int64_t>& args)>;
void setHostRequestSink(HostRequestSink sink);

class CMonitorWindow : public QDialog {
    Q_OBJECT
public:
    // The commands of the context menu.
    enum Command { kOpenItem = 32771, kClose = 32773, kProperties = 32774, kUpdateNow = 32775 };

    struct FeedItemRecord {
        uint32_t id = 0;
        std::string url;
        tools::TextVal title;
    };

    // Loads the channel's configuration from the request's channel file
    // (RuntimeError 15606 when there is none) and keeps its archive path.
    CMonitorWindow(config::Store& request, int64_t channelCookie, int64_t hookCookie);
    ~CMonitorWindow() override;

    // Builds the window and enters it in the table.
    void create();
    // Takes the hook parameters of a request: hide read items, always on
    // top, and the caption; the list is filled again when hiding changed.
    void applyHookParameters(config::Store& request);
    // Fills the list from the channel's last feed in the archive.
    void loadFeedItems();
    // The ids of the last feed's viewed items, from the given archive.
    void loadViewedFeedItemIds(archive2::ArchiveDb& archive);
    // The channel's configuration, read again from its file.
    void reloadChannelConfig();
    // The caption: the display name of the channel file's store.
    void setCaptionFrom(config::Store& channel);
    // Leaves the table and goes (later, once control is back in the loop).
    void destroyWindow();

    int64_t hookCookie() const { return hookCookie_; }
    int64_t channelCookie() const { return channelCookie_; }
    bool hideReadItems() const { return hideReadItems_; }
    bool alwaysOnTop() const { return alwaysOnTop_; }
    const std::string& archivePath() const { return archivePath_; }
    CFeedItemListBox* itemList() const { return list_; }
    QLabel* lastUpdated() const { return lastUpdated_; }

    // For the list's drawing.
    bool drawingDisabled();
    bool isViewedRecord(int record);

    // The menu the context menu shows, with "Open item" enabled or not;
    // the caller owns it.
    QMenu* buildContextMenu(bool openEnabled);
    // Runs one of the commands.
    void runCommand(int command);

    // The window of a hook cookie, its channel configuration read again;
    // null when there is none.
    static CMonitorWindow* findMonitorWindow(int64_t hookCookie);
    static size_t windowCount();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void onOpenItem();
    void sendToHost(int32_t message, const std::vector<int64_t>& args);
    void fillList();
    void showContextMenu(const QPoint& globalPoint, bool openEnabled);

    CFeedItemListBox* list_ = nullptr;
    QLabel* lastUpdated_ = nullptr;
    int64_t channelCookie_;
    int64_t hookCookie_;
    std::string channelFile_;
    config::IniFileStore channelConfig_;
    std::string archivePath_;
    std::mutex itemListLock_;
    bool hideReadItems_ = false;
    bool alwaysOnTop_ = false;
    std::vector<FeedItemRecord> items_;
    std::set<uint32_t> viewedIds_;
    bool drawingDisabled_ = false;
    bool inTable_ = false;
};

}  // namespace glimmet
