// The e-sync import in the running program: an OPML file through the
// frame's Import command into a target folder (folders made, new channels
// made, known ones filed), read states taken over, a synchronising import
// that offers the channels it dropped for deletion unticked while the
// channel pack service only adds, and bad documents that change nothing.

#include "pellard/syncDialogs/tests/eSyncTestSupport.h"

#include "archive2/archiveDb.h"
#include "archive2/archiveDbCache.h"
#include "esync/channelStore.h"
#include "esync/esyncManager.h"
#include "pellard/common/deleteChannelsDlg.h"
#include "pellard/common/feedPreviewer.h"
#include "pellard/frame/mainFrame.h"
#include "pellard/syncDialogs/eSyncImportDlg1.h"
#include "pellard/syncDialogs/eSyncImportDlg2.h"
#include "pellard/syncDialogs/importChannelsBackgroundTask.h"
#include "pellard/syncDialogs/syncDialogCommands.h"
#include "pellard/syncDialogs/tests/syncDialogsTestSupport.h"
#include "pellard/widgets/appTreeCtrl.h"
#include "pellard/widgets/appUrlLinkButton.h"
#include "pellard/widgets/contextMenus.h"
#include "users/userProfile.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>

#include <algorithm>

namespace {

using esync_test::onModal;
using esync_test::Program;
using esync_test::settle;

std::string outline(const std::string& text, const std::string& url) {
    return "<outline text=\"" + text + "\" type=\"rss\" xmlUrl=\"" + url + "\"/>";
}

std::string opml(const std::string& body) {
    return "<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>t</title></head><body>" + body + "</body></opml>";
}

bool hasText(const gui_test::RecordingSink& sink, const std::string& start) {
    return std::any_of(sink.texts.begin(), sink.texts.end(),
                       [&](const std::string& t) { return t.rfind(start, 0) == 0; });
}

// Runs the frame's Import command on the file: page 1 reads it, page 2
// (when there is one) ticks everything into the folder and imports.
// Returns whether the selection page came up.
bool importThroughFrame(Program& p, const std::string& file, const std::string& baseGuid,
                        const std::string& screenshot = std::string()) {
    bool selectionPage = false;
    const int before = ImportChannelsBackgroundTask::finishedCount();
    QPointer<QTimer> secondPoller;
    QPointer<QTimer> firstPoller = onModal<CESyncImportDlg1>([&](CESyncImportDlg1* page) {
        if (!screenshot.empty()) gui_test::screenshot(page, sync_dialogs_test::screenshotName(screenshot + "-source"));
        sync_dialogs_test::setText(page->GetDlgItem(CESyncImportDlg1::kSource), file);
        secondPoller = onModal<CESyncImportDlg2>([&](CESyncImportDlg2* second) {
            // A store without channels closes the page by itself.
            settle([&] { return second->manager().countChannelInstances() > 0 || !second->isVisible(); }, 10);
            if (!second->isVisible() || second->manager().countChannelInstances() == 0) return;
            selectionPage = true;
            second->options().baseFolderGuid = baseGuid;
            second->manager().updateAllChannelItemImages();
            second->OnCommand(CESyncImportDlg2::kSelectAll);
            if (!screenshot.empty())
                gui_test::screenshot(second, sync_dialogs_test::screenshotName(screenshot + "-channels"));
            second->OnCommand(CESyncImportDlg2::kImport);
        });
        page->OnOK();
        // A page that stays (a refused document) is closed by the test.
        QTimer::singleShot(300, page, [page] {
            if (page->isVisible() && QApplication::activeModalWidget() == page) page->EndDialog(uiLib::IDCANCEL);
        });
    });
    p.real.frame().router().route(33159);
    if (selectionPage) {
        EXPECT_TRUE(settle([&] { return ImportChannelsBackgroundTask::finishedCount() > before; }));
    }
    settle([] { return !ImportChannelsBackgroundTask::isRunning(); }, 5);
    delete firstPoller.data();
    delete secondPoller.data();
    return selectionPage;
}

TEST(ESyncImport, AnOpmlFileGoesIntoTheTargetFolderWithItsFoldersAndFilesTheKnownChannels) {
    Program p;
    ASSERT_TRUE(p.start());
    const std::string imported = p.makeFolder("Imported")->getData().first;
    const std::string other = p.makeFolder("Other")->getData().first;
    channels::Channel* k1 = p.subscribe("k1");
    channels::Channel* k2 = p.subscribe("k2", {other});
    ASSERT_TRUE(k1 && k2);
    const std::string file = p.real.home.write(
        "import.opml",
        opml("<outline text=\"News\">" + outline("Alpha news", p.url("a")) + outline("Known one", p.url("k1")) +
             "</outline><outline text=\"Tech\"><outline text=\"Linux\">" + outline("Beta", p.url("b")) + "</outline>" +
             outline("HTTPS://name.example/", p.url("k2")) + "</outline>" + outline("Gamma", p.url("c"))));

    ASSERT_TRUE(importThroughFrame(p, file, imported, "import"));

    // The store's folders below the target, new channels in them, the
    // known ones filed there too (keeping their other folders).
    tools::ChannelFolderNode* news = p.folder("Imported/News");
    tools::ChannelFolderNode* linux = p.folder("Imported/Tech/Linux");
    ASSERT_TRUE(news && p.folder("Imported/Tech") && linux);
    for (const auto& [name, folder] : std::vector<std::pair<std::string, std::string>>{
             {"a", news->getData().first}, {"b", linux->getData().first}, {"c", imported}}) {
        const auto made = p.channelsOf(name);
        ASSERT_EQ(made.size(), 1u) << name;
        EXPECT_EQ(Program::foldersOf(made[0]), std::set<std::string>{folder}) << name;
    }
    EXPECT_EQ(p.channelsOf("k1").size(), 1u);
    EXPECT_EQ(Program::foldersOf(k1), std::set<std::string>{news->getData().first});
    EXPECT_EQ(Program::foldersOf(k2), (std::set<std::string>{other, p.folder("Imported/Tech")->getData().first}));
    // The imported name replaces the display name, unless it is a URL.
    EXPECT_EQ(channels::getShortChannelName(k1, false), "Known one");
    EXPECT_NE(channels::getShortChannelName(k2, false), "HTTPS://name.example/");
    // Nothing of the target tree went missing: no delete dialog.
    EXPECT_FALSE(hasText(p.real.sink, "Can't"));

    // The same feed twice (two folders) is one channel filed in both.
    const std::string twice = p.real.home.write(
        "twice.opml", opml("<outline text=\"One\">" + outline("D", p.url("d")) + "</outline><outline text=\"Two\">" +
                           outline("D again", p.url("d")) + "</outline>"));
    ASSERT_TRUE(importThroughFrame(p, twice, other));
    ASSERT_EQ(p.channelsOf("d").size(), 1u);
    EXPECT_EQ(Program::foldersOf(p.channelsOf("d")[0]),
              (std::set<std::string>{p.folder("Other/One")->getData().first, p.folder("Other/Two")->getData().first}));
}

TEST(ESyncImport, BadDocumentsChangeNothing) {
    Program p;
    ASSERT_TRUE(p.start());
    const std::string target = p.makeFolder("Target")->getData().first;
    p.subscribe("known");
    const size_t channelsBefore = p.manager().getChannelCount();
    const std::string foldersBefore = [&] {
        std::string out;
        for (tools::ChannelFolderNode* c : p.folders().getRootFolder()->getChildren()) out += c->getData().second + ";";
        return out;
    }();
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        // Outlines without xmlUrl are folders at most: no channel to import.
        {"noXmlUrl", opml("<outline text=\"F\"><outline text=\"x\" htmlUrl=\"http://127.0.0.1/\"/></outline>"),
         "No channels were found for import."},
        {"notXml", "\x01\x02 this is no OPML <<<", "Can't import the channel list."},
        {"truncated", "<?xml version=\"1.0\"?><opml><body><outline text=\"a\" xmlUrl=\"http://127.0.0.1/x.xml\"",
         "Can't import the channel list."},
    };
    for (const Case& c : cases) {
        p.real.sink.texts.clear();
        const std::string file = p.real.home.write(std::string(c.name) + ".opml", c.bytes);
        EXPECT_FALSE(importThroughFrame(p, file, target)) << c.name;
        EXPECT_TRUE(hasText(p.real.sink, c.message)) << c.name << ": " << ::testing::PrintToString(p.real.sink.texts);
        EXPECT_EQ(p.manager().getChannelCount(), channelsBefore) << c.name;
    }
    std::string foldersAfter;
    for (tools::ChannelFolderNode* c : p.folders().getRootFolder()->getChildren())
        foldersAfter += c->getData().second + ";";
    EXPECT_EQ(foldersAfter, foldersBefore);
}

// Runs the selection page over the store for the service, everything
// ticked, into the base folder; whatever delete dialog follows goes to
// onDelete (which must close it).
void importStore(Program& p, esync::ESyncService& service, const esync::ChannelStore& store, const std::string& base,
                 int mode, std::function<void(CDeleteChannelsDlg*)> onDelete = nullptr) {
    auto options = std::make_unique<ESyncImportOptions>();
    options->baseFolderGuid = base;
    options->feedItemsMode = mode;
    const int before = ImportChannelsBackgroundTask::finishedCount();
    CESyncImportDlg2 page(service, store, std::move(options), false, -1, syncDialogContextFromEngine(nullptr),
                          &p.real.frame());
    QTimer::singleShot(0, &page, [&] {
        settle([&] { return page.manager().countChannelInstances() > 0; }, 10);
        page.OnCommand(CESyncImportDlg2::kSelectAll);
        page.OnCommand(CESyncImportDlg2::kImport);
    });
    QPointer<QTimer> poller;
    if (onDelete) poller = onModal<CDeleteChannelsDlg>(onDelete);
    page.DoModal();
    EXPECT_TRUE(settle([&] { return ImportChannelsBackgroundTask::finishedCount() > before; }));
    delete poller.data();
}

struct UpdateEnds : channels::EventListener {
    UpdateEnds() : channels::EventListener("ESyncImportTest") {}
    void onEndChannelUpdate(const channels::EndChannelUpdateEvent&) override { ++ends; }
    std::atomic<int> ends{0};
};

TEST(ESyncImport, ASynchronisingImportOffersTheChannelsItDroppedUntickedAndTheChannelPackOnlyAdds) {
    Program p;
    ASSERT_TRUE(p.start());
    const std::string sync = p.makeFolder("Sync")->getData().first;
    const std::string keep = p.makeFolder("Keep")->getData().first;
    channels::Channel* s1 = p.subscribe("s1", {sync});
    channels::Channel* s2 = p.subscribe("s2", {sync});
    channels::Channel* s3 = p.subscribe("s3", {sync, keep});
    ASSERT_TRUE(s1 && s2 && s3);
    UpdateEnds updates;
    p.manager().addHandler(&updates);
    ASSERT_TRUE(p.manager().requestUpdate(s1, channels::kUpdateUserRequested));
    ASSERT_TRUE(settle([&] { return updates.ends.load() > 0; }));
    p.manager().removeHandler(&updates);

    esync::ChannelStore store("Store");
    esync::ChannelEntry* entry =
        store.addChannelEntry(store.getRootFolder(), "S one", net::Url(p.url("s1")), net::Url());
    entry->readItems.push_back({"s1-2", "http://127.0.0.1/s1/item2"});

    // The channel pack service adds: nobody leaves the folder (so nobody
    // is offered for deletion).
    importStore(p, esync::ESyncChannelPackService::instance(), store, sync, 0);
    EXPECT_EQ(Program::foldersOf(s2), std::set<std::string>{sync});
    EXPECT_EQ(Program::foldersOf(s3), (std::set<std::string>{sync, keep}));
    bool offered = false;

    // The OPML service synchronises: s2 and s3 leave the folder; s2, now
    // in no folder, is offered unticked; s3 keeps its other folder. The
    // read state of s1's item comes along.
    esync::ESyncService* opmlService = esync::ESyncManager::instance().findService(esync::getOpmlServiceName());
    ASSERT_NE(opmlService, nullptr);
    std::vector<std::pair<std::string, bool>> rows;
    importStore(p, *opmlService, store, sync, 1, [&](CDeleteChannelsDlg* dialog) {
        offered = true;
        if (QTreeWidget* list = dialog->list())
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                rows.emplace_back(list->topLevelItem(i)->text(0).toStdString(),
                                  list->topLevelItem(i)->checkState(0) == Qt::Checked);
        gui_test::screenshot(dialog, sync_dialogs_test::screenshotName("import-delete-offer"));
        dialog->OnCancel();
    });
    EXPECT_TRUE(offered);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].second) << "offered ticked";
    EXPECT_EQ(rows[0].first, channels::getShortChannelName(s2, false));
    EXPECT_EQ(Program::foldersOf(s1), std::set<std::string>{sync});
    EXPECT_TRUE(Program::foldersOf(s2).empty());
    EXPECT_EQ(Program::foldersOf(s3), std::set<std::string>{keep});
    EXPECT_EQ(p.channelsOf("s2").size(), 1u) << "deleted without the tick";

    archive2::ArchiveDb* archive =
        archive2::getArchiveDb(feedEngine::FeedEngine::instance().getUserProfile()->getArchiveDbPath());
    ASSERT_NE(archive, nullptr);
    std::vector<archive2::ViewedItemInfo> items;
    archive->getViewedItemInfo(s1->getLocalChannelId(), "s1", 0, true, items);
    ASSERT_EQ(items.size(), 3u);
    for (const archive2::ViewedItemInfo& item : items)
        EXPECT_EQ(item.isViewed, item.externalItemId == "s1-2") << item.externalItemId;
}

// The first page's links; the selection page's tree menu as the row under
// it allows, its commands on the folder, and Preview: the feed's own title names the channel, a
// feed that cannot be fetched is reported and changes nothing.
TEST(ESyncImport, TheSelectionPagesMenuFollowsTheRowAndPreviewNamesTheChannelFromItsFeed) {
    Program p;
    ASSERT_TRUE(p.start());
    // The first page's links: Get plugins opens its page; the OPML service
    // has no help file, so More info is hidden.
    std::vector<std::string> links;
    AppUrlLinkButton::setLinkOpener([&](const std::string& url) { links.push_back(url); });
    {
        CESyncImportDlg1 first(syncDialogContextFromEngine(nullptr), &p.real.frame());
        bool moreInfoHidden = false;
        QTimer::singleShot(0, &first, [&] {
            auto* plugins = dynamic_cast<AppUrlLinkButton*>(first.GetDlgItem(CESyncImportDlg1::kGetPlugins));
            auto* moreInfo = dynamic_cast<AppUrlLinkButton*>(first.GetDlgItem(CESyncImportDlg1::kMoreInfo));
            ASSERT_TRUE(plugins && moreInfo);
            moreInfoHidden = moreInfo->isHidden() && !moreInfo->isEnabled();
            plugins->click();
            first.EndDialog(uiLib::IDCANCEL);
        });
        first.DoModal();
        EXPECT_TRUE(moreInfoHidden);
    }
    AppUrlLinkButton::setLinkOpener(nullptr);
    EXPECT_EQ(links, std::vector<std::string>{esyncPluginsUrl()});

    std::vector<std::string> opened;
    FeedPreviewer::Services services;
    services.openPage = [&](const std::string& url) { opened.push_back(url); };
    FeedPreviewer::setServices(&services);
    esync::ChannelStore store("Store");
    esync::FolderNode* news = store.addFolder(store.getRootFolder(), "News");
    store.addChannelEntry(news, "First", net::Url(p.url("first")), net::Url());
    store.addChannelEntry(news, "Second", net::Url(p.url("second")), net::Url());
    esync::FolderNode* tech = store.addFolder(store.getRootFolder(), "Tech");
    store.addChannelEntry(tech, "Gone", net::Url("http://127.0.0.1:1/gone.xml"), net::Url());
    esync::ESyncService* service = esync::ESyncManager::instance().findService(esync::getOpmlServiceName());
    ASSERT_NE(service, nullptr);

    std::map<std::string, std::map<uint32_t, bool>> menus;  // row -> command -> enabled
    std::vector<std::string> counts;
    std::string previewedRow, goneRow;
    auto options = std::make_unique<ESyncImportOptions>();
    CESyncImportDlg2 page(*service, store, std::move(options), false, -1, syncDialogContextFromEngine(nullptr),
                          &p.real.frame());
    const auto group = [&] { return page.GetDlgItem(CESyncImportDlg2::kGroup)->property("title").toString(); };
    QTimer::singleShot(0, &page, [&] {
        settle([&] { return page.manager().countChannelInstances() == 3; }, 10);
        auto* tree = qobject_cast<CAppTreeCtrl*>(page.GetDlgItem(CESyncImportDlg2::kTree));
        ASSERT_NE(tree, nullptr);
        const auto row = [&](const char* text) {
            return tree->findItems(text, Qt::MatchStartsWith | Qt::MatchRecursive).value(0);
        };
        setContextMenuHook([&](QMenu* menu) {
            auto& states = menus[tree->currentItem()->text(0).toStdString()];
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) states[a->data().toUInt()] = a->isEnabled();
            QTimer::singleShot(0, menu, [menu] { menu->close(); });
        });
        for (const char* text : {"News", "First"}) {
            tree->setCurrentItem(row(text));
            tree->showContextMenuAt(-1, -1);
        }
        setContextMenuHook(nullptr);

        // The folder's channels ticked and unticked from its menu.
        page.OnCommand(CESyncImportDlg2::kSelectNone);
        tree->setCurrentItem(row("News"));
        EXPECT_TRUE(tree->onCommand(CESyncImportDlg2::kCmdSelectFolder));
        counts.push_back(group().toStdString());
        EXPECT_TRUE(tree->onCommand(CESyncImportDlg2::kCmdCloseOtherFolders));
        EXPECT_TRUE(row("News")->isExpanded());
        EXPECT_FALSE(row("Tech")->isExpanded());
        EXPECT_TRUE(tree->onCommand(CESyncImportDlg2::kCmdUnselectFolder));
        counts.push_back(group().toStdString());

        // Preview on a folder only beeps; on a channel the feed's title
        // becomes its name; a feed that is not there is reported.
        const size_t messages = p.real.sink.texts.size();
        EXPECT_TRUE(tree->onCommand(CESyncImportDlg2::kCmdPreviewChannel));
        EXPECT_EQ(p.real.sink.texts.size(), messages);
        tree->setCurrentItem(row("First"));
        EXPECT_TRUE(page.OnCommand(CESyncImportDlg2::kPreview));
        previewedRow = tree->currentItem()->text(0).toStdString();
        tree->setCurrentItem(row("Gone"));
        EXPECT_TRUE(tree->onCommand(CESyncImportDlg2::kCmdPreviewChannel));
        goneRow = tree->currentItem()->text(0).toStdString();
        EXPECT_GT(p.real.sink.texts.size(), messages);
        page.EndDialog(uiLib::IDCANCEL);
    });
    page.DoModal();
    FeedPreviewer::setServices(nullptr);

    using D = CESyncImportDlg2;
    const std::map<uint32_t, bool> onFolder = {{D::kCmdOpenAllFolders, true},    {D::kCmdCloseAllFolders, true},
                                               {D::kCmdCloseOtherFolders, true}, {D::kCmdSelectFolder, true},
                                               {D::kCmdUnselectFolder, true},    {D::kCmdPreviewChannel, false}};
    std::map<uint32_t, bool> onChannel = onFolder;
    onChannel[D::kCmdCloseOtherFolders] = false;
    onChannel[D::kCmdPreviewChannel] = true;
    EXPECT_EQ(menus["News"], onFolder);
    EXPECT_EQ(menus["First"], onChannel);
    EXPECT_EQ(counts, (std::vector<std::string>{"&Channels (2/3)", "&Channels (0/3)"}));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(previewedRow.rfind("first", 0), 0u) << previewedRow;
    EXPECT_EQ(goneRow.rfind("Gone", 0), 0u) << goneRow;
}
}  // namespace

namespace {

// What the channel packs dialog's Open runs: the import page in channel
// pack mode offers only the channel pack service, reads the pack by
// itself and leads to the selection page.
TEST(ESyncImport, AChannelPackOpensTheImportInChannelPackMode) {
    Program p;
    ASSERT_TRUE(p.start());
    const std::string pack = p.real.home.write(
        "pack.opml", opml("<outline text=\"Pack\">" + outline("Packed", p.url("packed")) + "</outline>"));
    std::vector<std::string> services;
    bool selectionPage = false;
    const int before = ImportChannelsBackgroundTask::finishedCount();
    QPointer<QTimer> poller = onModal<CESyncImportDlg2>([&](CESyncImportDlg2* page) {
        // The first page read the pack by itself and waits behind this one.
        for (CESyncImportDlg1* first : p.real.frame().findChildren<CESyncImportDlg1*>())
            if (auto* combo = qobject_cast<QComboBox*>(first->GetDlgItem(CESyncImportDlg1::kServices)))
                for (int i = 0; i < combo->count(); ++i) services.push_back(combo->itemText(i).toStdString());
        settle([&] { return page->manager().countChannelInstances() > 0; }, 10);
        selectionPage = true;
        page->OnCommand(CESyncImportDlg2::kSelectAll);
        page->OnCommand(CESyncImportDlg2::kImport);
    });
    showESyncImportDlg(&p.real.frame(), pack, true, syncDialogContextFromEngine(nullptr));
    EXPECT_TRUE(selectionPage);
    EXPECT_TRUE(settle([&] { return ImportChannelsBackgroundTask::finishedCount() > before; }));
    delete poller.data();
    EXPECT_EQ(services, std::vector<std::string>{esync::ESyncChannelPackService::instance().getConfig().name});
    ASSERT_EQ(p.channelsOf("packed").size(), 1u);
    EXPECT_NE(p.folder("Pack"), nullptr);
}

}  // namespace
