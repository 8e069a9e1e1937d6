/*
 * Stands in for real channels with plain structs whose addresses serve as the channel pointers
 * that the tree manager passes around. A test creates channels and folders on the source, builds a
 * host over it, and then compares the tree's outline and the recorded strings with what it
 * expects. The source answers from the structs' current fields, but changing a field tells the
 * manager nothing, so the test must trigger the refresh itself. The source has to outlive the
 * host, whose manager is given a pointer to it. Beep counting works apart from both, through the
 * global beep hook.
 */
#pragma once
// What the channel tree tests share: a source of fake channels over a
// folder tree of its own (the real filter tests them), a host that hands
// the manager a tree and records what it is told, and screenshots in
// <screenshots>/channelTree/.

#include "config/store.h"
#include "pellard/common/channelTreeSource.h"
#include "pellard/common/channelsTreeCtrlManager.h"
#include "pellard/tests/guiTestSupport.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "pellard/widgets/frameSettings.h"
#include "shared/channelFilter.h"
#include "shared/channelFolders.h"

#include <QDir>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ctree_test {

// The defaults describe a quiet channel: in no folder, without errors or new content, updating by
// itself. Tests write the fields directly through fake().
struct FakeChannel {
    std::string name;
    std::string guid;
    std::set<std::string> folders;
    bool deleted = false;
    bool error = false;
    bool newContent = false;
    bool userRequested = false;
    bool autoUpdate = true;
    int32_t unviewed = 0;
    int64_t fetchTime = 0;
    int64_t newItemTime = 0;
    std::string feedUrl;
    // A temporary channel is left out of allChannels() and channelCount() and passes any filter,
    // yet isValidChannel() and findChannelByGuid() still find it.
    bool temporary = false;
};

// The handle is only an address in disguise: no real channel lies behind it, so it must not be
// used as one. fake() may be given nothing but pointers that came from handle().
inline channels::Channel* handle(FakeChannel* c) { return reinterpret_cast<channels::Channel*>(c); }
inline FakeChannel* fake(channels::Channel* c) { return reinterpret_cast<FakeChannel*>(c); }

class FakeSource : public IChannelTreeSource {
public:
    shared::ChannelFolders tree;
    // A list, because handles are addresses of its elements: push_back leaves them in place, where
    // a growing vector would move them and leave every handle dangling.
    std::list<FakeChannel> channels;
    // One line per request, in order, such as "save A", "rename A -> B", "count A", "update A" or
    // "destroy A". Folder changes and cleared flags are not logged; look at the channel's fields
    // for those.
    std::vector<std::string> calls;
    bool running = true;
    int folderSaves = 0;

    FakeSource() {
        // The store is needed only for this one load, so it may end with the constructor. The root
        // gets its text afterwards, so that outlines have a fixed name to show.
        config::MemoryStore empty("folders");
        tree.load(empty);
        root()->getData().second = "ROOT";
    }

    tools::ChannelFolderNode* root() { return tree.getRootFolder(); }
    tools::ChannelFolderNode* folder(tools::ChannelFolderNode* parent, const std::string& name) {
        return tree.createFolder(parent, name, nullptr);
    }
    // The first half of a folder's data is its key, the value that a channel's folders set holds.
    // To put a channel with three unviewed items into folder f, write add("A", {key(f)}, 3).
    static std::string key(const tools::ChannelFolderNode* f) { return f->getData().first; }
    channels::Channel* add(const std::string& name, std::set<std::string> folders = {}, int32_t unviewed = 0) {
        FakeChannel c;
        c.name = name;
        // Numbered by the list's size, temporary channels included: the first is guid-1, the
        // second guid-2. The numbers stay unique as long as nothing is erased from the list.
        c.guid = "guid-" + std::to_string(channels.size() + 1);
        c.folders = std::move(folders);
        c.unviewed = unviewed;
        c.feedUrl = "http://127.0.0.1/" + name;
        channels.push_back(c);
        // The handle must point at the list's own element; c is a local that ends with this call.
        return handle(&channels.back());
    }

    shared::ChannelFolders* folders() override { return &tree; }
    bool isRunning() override { return running; }
    bool saveFolders() override {
        ++folderSaves;
        return true;
    }
    std::vector<channels::Channel*> allChannels() override {
        std::vector<channels::Channel*> all;
        for (FakeChannel& c : channels)
            if (!c.temporary) all.push_back(handle(&c));
        return all;
    }
    size_t channelCount() override { return allChannels().size(); }
    // Compares addresses only and never reads through the argument, so even a stale or foreign
    // pointer may be asked about.
    bool isValidChannel(const channels::Channel* channel) override {
        for (FakeChannel& c : channels)
            if (handle(&c) == channel) return true;
        return false;
    }
    channels::Channel* findChannelByGuid(const std::string& guid) override {
        for (FakeChannel& c : channels)
            if (c.guid == guid) return handle(&c);
        return nullptr;
    }
    std::string displayName(channels::Channel* c) override { return fake(c)->name; }
    std::string shortName(channels::Channel* c) override { return fake(c)->name; }
    std::string channelGuid(channels::Channel* c) override { return fake(c)->guid; }
    std::string feedUrl(channels::Channel* c) override { return fake(c)->feedUrl; }
    std::string homeUrl(channels::Channel*) override { return {}; }
    std::set<std::string> folderIds(channels::Channel* c) override { return fake(c)->folders; }
    void visitFolderIds(channels::Channel* c, const std::function<void(const std::string&)>& visit) override {
        // Walks the channel's own set, so the visitor must not change this channel's folders on
        // the way.
        for (const std::string& id : fake(c)->folders) visit(id);
    }
    void setFolderIds(channels::Channel* c, const std::set<std::string>& ids) override { fake(c)->folders = ids; }
    bool saveChannel(channels::Channel* c) override {
        calls.push_back("save " + fake(c)->name);
        return true;
    }
    void renameChannel(channels::Channel* c, const std::string& name) override {
        // Logged before the assignment, while the old name is still there to be recorded.
        calls.push_back("rename " + fake(c)->name + " -> " + name);
        fake(c)->name = name;
    }
    bool isDeleted(channels::Channel* c) override { return fake(c)->deleted; }
    bool isInErrorMode(channels::Channel* c) override { return fake(c)->error; }
    bool hasNewContent(channels::Channel* c) override { return fake(c)->newContent; }
    void clearNewContentFlag(channels::Channel* c) override { fake(c)->newContent = false; }
    bool lastUpdateUserRequested(channels::Channel* c) override { return fake(c)->userRequested; }
    bool isAutoUpdateEnabled(channels::Channel* c) override { return fake(c)->autoUpdate; }
    int32_t unviewedCount(channels::Channel* c) override { return fake(c)->unviewed; }
    // Only notes the request: no count arrives later. A test that wants an answer sets unviewed
    // and informs the manager itself. The same goes for requestUpdate().
    void requestUnviewedCount(channels::Channel* c) override { calls.push_back("count " + fake(c)->name); }
    void requestUpdate(channels::Channel* c) override { calls.push_back("update " + fake(c)->name); }
    int64_t lastFetchTime(channels::Channel* c) override { return fake(c)->fetchTime; }
    int64_t lastNewItemTime(channels::Channel* c) override { return fake(c)->newItemTime; }

    // Shows one fake channel to the real filter. It keeps a reference, not a copy, so it must not
    // outlive the channel; passes() makes one for a single call.
    struct Subject : shared::ChannelFilterSubject {
        explicit Subject(FakeChannel& c) : c_(c) {}
        bool isInErrorMode() const override { return c_.error; }
        bool hasUnviewedNewItems() const override { return c_.newContent; }
        int32_t getUnviewedFeedItemCount() const override { return c_.unviewed; }
        std::vector<std::string> getChannelFolderIds() const override { return {c_.folders.begin(), c_.folders.end()}; }
        std::string getFeedUrl() const override { return c_.feedUrl; }
        std::string getDisplayName() const override { return c_.name; }
        std::string getDescription() const override { return {}; }
        FakeChannel& c_;
    };
    bool passes(channels::Channel* c, const shared::ChannelFilter& filter, bool errorModeChannelsPass) override {
        if (fake(c)->temporary) return true;
        return filter.passes(Subject(*fake(c)), errorModeChannelsPass, &tree);
    }
    channels::Channel* createTemporaryChannel(const std::string& name, const std::string& url, const std::string&,
                                              const std::string& folderKey) override {
        // add() supplies the GUID and a default feed address; the flag and the caller's address
        // then replace what a normal channel would have.
        channels::Channel* c = add(name, {folderKey});
        fake(c)->temporary = true;
        fake(c)->feedUrl = url;
        return c;
    }
    // The element stays in the list, so its handle remains valid and the test can still inspect it
    // after the manager has let go of it.
    void destroyTemporaryChannel(channels::Channel* c) override { calls.push_back("destroy " + fake(c)->name); }
};

// A host that gives the manager a tree of its own.
class FakeHost : public IChannelTreeCtrl {
public:
    explicit FakeHost(FakeSource& source) : tree(new CAppTreeCtrl), manager(this, &source) {
        tree->setHeaderHidden(true);
        tree->resize(300, 400);
        // Shown, so that the view lays out its viewport at every resize.
        tree->show();
        // Runs in the constructor's body, when the logs and the uncheckable set exist too, so
        // callbacks made during the set-up find them ready.
        manager.initTreeCtrl();
    }
    ~FakeHost() override = default;
    CAppTreeCtrl* getTreeCtrl() override { return tree.get(); }
    bool canCheckChannelItem(QTreeWidgetItem* item, bool interactive) override {
        const auto* info = manager.getChannelItemInfo(item);
        return !(info && uncheckable.count(info->channel)) && (interactive || true);
    }
    void onChannelItemRemoved(channels::Channel* c) override { removed.push_back(fake(c)->name); }
    void onChannelItemChecked(channels::Channel* c, bool checked) override {
        checks.push_back(fake(c)->name + (checked ? " on" : " off"));
    }

    // The texts of the tree, depth first, one line per item, two blanks per
    // level.
    std::string outline() {
        std::string out;
        std::vector<std::pair<QTreeWidgetItem*, int>> stack;
        // Pushed last to first, so that the stack gives the first item back first. A root with
        // folder A holding channel B comes out as "ROOT", "  A", "    B", each with a line break.
        for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) stack.push_back({tree->topLevelItem(i), 0});
        while (!stack.empty()) {
            auto [item, depth] = stack.back();
            stack.pop_back();
            out += std::string(static_cast<size_t>(depth) * 2, ' ') + item->text(0).toStdString() + "\n";
            for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back({item->child(i), depth + 1});
        }
        return out;
    }
    QTreeWidgetItem* item(channels::Channel* c) {
        const auto items = manager.channelItems(c);
        // A channel may have several items, for instance one per folder; this returns whichever
        // the container puts first, or null when there is none.
        return items.empty() ? nullptr : *items.begin();
    }

    // Declared before the manager, so the widget exists when the manager is built and is destroyed
    // after it.
    std::unique_ptr<CAppTreeCtrl> tree;
    ChannelsTreeCtrlManager manager;
    // Filled by the test: the host refuses to let items of these channels be checked.
    std::set<channels::Channel*> uncheckable;
    std::vector<std::string> removed, checks;
};

// Plain filters for the tables.
inline shared::ChannelFilter filter(int sortOrder = 0) {
    shared::ChannelFilter f;
    f.setFilterName("test");
    f.setSortOrder(sortOrder);
    return f;
}

// The name is given without folder or extension: "sorted" ends up as channelTree/sorted.png under
// the screenshots' folder.
inline QImage screenshot(QWidget* widget, const std::string& name) {
    const char* dir = std::getenv("RIVNO_SCREENSHOT_DIR");
    const std::string folder = std::string(dir && *dir ? dir : "screenshots") + "/channelTree";
    QDir().mkpath(QString::fromStdString(folder));
    return gui_test::screenshot(widget, "channelTree/" + name);
}

// Counts the beeps of refused actions while it lives.
struct BeepCounter {
    // One number shared by all counters, since the hook captures nothing. Use one counter at a
    // time: a second resets the count, and whichever ends first removes the hook for both.
    static int& count() {
        static int n = 0;
        return n;
    }
    BeepCounter() {
        count() = 0;
        frameSettings::setBeepHook([] { ++count(); });
    }
    ~BeepCounter() { frameSettings::setBeepHook(nullptr); }
};

}  // namespace ctree_test
