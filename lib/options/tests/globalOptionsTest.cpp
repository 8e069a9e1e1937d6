// The global options over a configuration store of the test's own: each
// section's keys with their defaults and ranges, the standard content of a
// new profile, the one-time upgrade steps, the write-once load and save
// and a byte-identical round trip of config.ini.

#include "options/globalOptions.h"

#include <gtest/gtest.h>

#include "config/iniFileStore.h"
#include "config/store.h"
#include "optionsTestSupport.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "tools/channelFolderTree.h"

#include <memory>
#include <string>
#include <vector>

namespace options {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// KeyValue and not in the unnamed one below. The set is not printed: two values that differ only
// there look alike in a failure message.
void PrintTo(const KeyValue& value, std::ostream* out) { *out << value.number << " \"" << value.text << "\""; }

namespace {

// A fresh object over a memory store; loads write nothing to disk.
struct Options {
    // The store, directory and file list are declared before the options object built from them,
    // so they exist first and are destroyed after it.
    config::MemoryStore store{"config.ini"};
    testing_support::TempDir dir;
    std::vector<tools::FilePath> channelFiles;
    std::unique_ptr<GlobalOptions> options;

    Options() {
        // As the user's store: saved when the last token goes, at once.
        store.setAutoSave(true);
        store.setDelayedSaveInterval(false, 0);
        reset();
    }
    // Each call describes the same store, directory and file list. That is why reset() acts as a
    // restart: the object is new, but what was stored remains.
    GlobalOptionsEnvironment environment() { return options_test::profileEnvironment(store, dir.path(), channelFiles); }
    // A new object, as at the next start of the program.
    void reset() { options = std::make_unique<GlobalOptions>(environment()); }
    // Lets a test write o->basic() for the options and o.store for the fixture's own members.
    GlobalOptions* operator->() { return options.get(); }
};

// Every key of a table: missing gives the default, a stored value in range
// stays, one outside the range and a garbage number load as the default.
template <class Section>
void checkKeyTable(Options& o, Section& section, const char* storeSection) {
    const KeyTable& table = section.keyTable();
    // With an empty table the loops below would pass without checking anything. The assertion
    // leaves only this helper, so the calling test goes on with its next section.
    ASSERT_GT(table.size(), 0u);
    // Several tables share the section "Global Options", so each run first clears what an earlier
    // one or its own load left there.
    o.store.deleteSection(storeSection);
    section.load();
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table.value(i), table.defaultValue(i)) << storeSection << ": " << table.def(i).name << " missing";
    struct Stored {
        size_t index;
        std::string text;
        bool kept;
    };
    std::vector<Stored> stored;
    for (size_t i = 0; i < table.size(); ++i) {
        const KeyDef& d = table.def(i);
        if (d.type == KeyType::Int && (d.flags & kKeyRange)) {
            // A range of 0..300 would give four cases: -1 and 301 must load as the default, 0 and
            // 300 must stay.
            stored.push_back({i, std::to_string(d.min - 1), false});
            // Widened before the addition, since a maximum of 2147483647 plus 1 would overflow an
            // int32_t; here it gives 2147483648.
            stored.push_back({i, std::to_string(static_cast<int64_t>(d.max) + 1), false});
            stored.push_back({i, std::to_string(d.min), true});
            stored.push_back({i, std::to_string(d.max), true});
        }
        // Texts, paths and sets are left out because "abc" is a valid value for them.
        if (d.type == KeyType::Int || d.type == KeyType::Int64 || d.type == KeyType::Bool)
            stored.push_back({i, "abc", false});
    }
    // One key is stored at a time and removed after its check, so a failure points to that key and
    // no value reaches the next case or the next table on the same section.
    for (const Stored& s : stored) {
        const KeyDef& d = table.def(s.index);
        o.store.setVal(storeSection, d.name, s.text);
        section.load();
        const KeyValue value = table.value(s.index);
        // A kept value is compared as decimal text with what was stored, a rejected one as a whole
        // KeyValue against the default.
        if (s.kept)
            EXPECT_EQ(std::to_string(value.number), s.text) << storeSection << ": " << d.name;
        else
            EXPECT_EQ(value, table.defaultValue(s.index)) << storeSection << ": " << d.name << "=" << s.text;
        o.store.deleteKey(storeSection, d.name);
    }
}

// Each name must be the store section that the object really loads. With a wrong one the stored
// limits would never be seen, and the cases that expect them to stay would fail wherever the limit
// is not also the default.
TEST(GlobalOptionsSections, EveryKeyTableLoadsDefaultsAndRejectsOutOfRange) {
    Options o;
    checkKeyTable(o, o->basic(), "Global Options");
    checkKeyTable(o, o->display(), "Global Options");
    checkKeyTable(o, o->mainFrameState(), "Global Options");
    checkKeyTable(o, o->search(), "Search");
    checkKeyTable(o, o->searchAgents(), "Search Agents");
    checkKeyTable(o, o->userTools(), "User Tools");
    checkKeyTable(o, o->autoDiscovery(), "Auto-discovery");
    checkKeyTable(o, o->sync(), "Sync");
    checkKeyTable(o, o->esync(), "ESync");
    checkKeyTable(o, o->channelCleanup(), "Channel cleanup");
    checkKeyTable(o, o->workpads(), "Workpads");
    checkKeyTable(o, o->sideBar(), "SideBar");
    checkKeyTable(o, o->mouse(), "Mouse");
    checkKeyTable(o, o->itemContentFilters(), "Global Item Content Filters");
}

TEST(GlobalOptionsSections, NamedAccessorsAndTheirEdgeValues) {
    Options o;
    // The getter is a function because the value must be read after the load of its own case, not
    // while the array is built.
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
        std::function<int64_t()> get;
        int64_t expected;
    };
    // Most entries probe a limit: a zoom of 20 falls back to 100, while 400 is accepted. The
    // release check time of 3000000000 exceeds the int32_t maximum of 2147483647 and so shows that
    // the 64-bit path is used.
    const Case cases[] = {
        {"Global Options", "DefaultBrowserZoom", "20", [&] { return o->basic().getDefaultBrowserZoom(); }, 100},
        {"Global Options", "DefaultBrowserZoom", "400", [&] { return o->basic().getDefaultBrowserZoom(); }, 400},
        {"Global Options", "MdiTabsStyle", "2", [&] { return o->basic().getMdiTabsStyle(); }, 4},
        {"Global Options", "NotificationBalloonPosition", "-1",
         [&] { return o->basic().getNotificationBalloonPosition(); }, 3},
        {"Global Options", "NotificationBalloonDisplayTime", "0",
         [&] { return o->basic().getNotificationBalloonDisplayTime(); }, 30},
        {"Global Options", "NotificationBalloonTransparency", "20",
         [&] { return o->basic().getNotificationBalloonTransparency(); }, 250},
        {"Global Options", "LastNewReleaseCheckTime", "3000000000",
         [&] { return o->basic().getLastNewReleaseCheckTime(); }, 3000000000},
        {"Global Options", "CaptionBarFontSize", "7", [&] { return o->display().getCaptionBarFontSize(); }, 12},
        {"Global Options", "CaptionBarFontSize", "50", [&] { return o->display().getCaptionBarFontSize(); }, 50},
        {"Global Options", "ActivityLogBgdCol", "255", [&] { return o->display().getActivityLogBgdCol(); }, 255},
        {"Search", "SearchResultsPageSize", "101", [&] { return o->search().getSearchResultsPageSize(); }, 20},
        {"Auto-discovery", "AutoDiscoveryMode", "3", [&] { return o->autoDiscovery().getAutoDiscoveryMode(); }, 1},
        {"Sync", "AutoSaveSyncDataAtExitTimeout", "-1", [&] { return o->sync().getAutoSaveSyncDataAtExitTimeout(); },
         -1},
        {"Sync", "AutoSaveSyncDataAtExitTimeout", "301", [&] { return o->sync().getAutoSaveSyncDataAtExitTimeout(); },
         10},
        {"Channel cleanup", "NoRecentContentInterval", "366",
         [&] { return o->channelCleanup().getNoRecentContentInterval(); }, 30},
    };
    // Stored values are not removed after their case. The checks after the loop rely on that: the
    // log colour 255 and the transparency 20 are still in effect when the save runs.
    for (const Case& c : cases) {
        o.store.setVal(c.section, c.key, c.stored);
        o->load();
        EXPECT_EQ(c.get(), c.expected) << c.key << "=" << c.stored;
    }
    // The read-only log colour survives a save unchanged; the next save
    // writes the default back over an out-of-range transparency.
    o->save(true);
    EXPECT_EQ(o.store.getString("Global Options", "ActivityLogBgdCol", ""), "255");
    EXPECT_EQ(o.store.getString("Global Options", "NotificationBalloonTransparency", ""), "250");

    EXPECT_EQ(o->basic().getEmailUrlSubjectLine(), "A link from Rivno");
    // The blank-separated text becomes a set and is joined again in sorted order. It comes back
    // unchanged because it was sorted already; "{b} {a}" would be saved as "{a} {b}".
    o.store.setVal("Global Options", "AutoOpenChannelFoldersAtStartup", "{a} {b}");
    o->basic().load();
    EXPECT_EQ(o->basic().getAutoOpenChannelFoldersAtStartup(), (std::set<std::string>{"{a}", "{b}"}));
    o->basic().save(true);
    EXPECT_EQ(o.store.getString("Global Options", "AutoOpenChannelFoldersAtStartup", ""), "{a} {b}");

    // The caption colour follows the style just set, with no load or save between: style 2
    // overrides it with 16777215, which is 0xFFFFFF, and style 3 does not override it.
    o->basic().setVisualStyle(2);
    EXPECT_TRUE(o->basic().getVisualStyleCaptionColour().override);
    EXPECT_EQ(o->basic().getVisualStyleCaptionColour().colour, 16777215u);
    o->basic().setVisualStyle(3);
    EXPECT_FALSE(o->basic().getVisualStyleCaptionColour().override);
}

TEST(GlobalOptionsLoad, ANewProfileGetsItsStandardContentOnceInOneWrite) {
    Options o;
    o->load();
    // The fixture saves at once whenever the last token goes, so a load that released its token
    // between sections would count more than one save.
    EXPECT_EQ(o.store.saveCount(), 1) << "the whole first load writes config.ini once";

    std::vector<std::string> folders;
    for (const auto& child : o->channelFolders().getRootFolder()->getChildren())
        folders.push_back(child->getData().second);
    EXPECT_EQ(folders, (std::vector<std::string>{"My Blogroll", "Podcasts", "Blogs", "Sports", "Entertainment",
                                                 "Business", "Technology", "News", "My Favorites"}));
    EXPECT_NE(o->channelFolders().findFolder("7e281937-9571-45cd-9df3-ca3dc2f25154"), nullptr);

    std::vector<std::string> filters;
    for (const shared::ChannelFilter& f : o->channelFilters().getFilters()) filters.push_back(f.getFilterName());
    EXPECT_EQ(filters, (std::vector<std::string>{"All", "New content", "Unread items", "My Favorites", "My Blogroll"}));
    EXPECT_EQ(o->channelFilters().getFilters()[1].getSortOrder(), 4);
    // The filter refers to its folder by GUID, so the name "My Blogroll" plays no part in the
    // link.
    EXPECT_EQ(o->channelFilters().getFilters()[4].getChannelFolders(),
              (std::set<std::string>{"9bd00a00-924a-4939-bcdf-7d5fed7f558e"}));
    EXPECT_EQ(o->channelFilters().getHotkeyTable().size(), 5u);

    const auto& reports = o->channelReportConfigs().getReports();
    // An assertion rather than an expectation, because the lines below index up to reports[4].
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0].getName(), "Rivno channels");
    EXPECT_EQ(reports[4].getChannelFilterName(), "My Blogroll");
    EXPECT_EQ(reports[4].getFeedItemControl(), 3);
    EXPECT_EQ(reports[4].getTemplateFilename().fileName(), "MyBlogroll.template");
    // No fixed GUID is expected here, only that one is present and that two reports do not share
    // it.
    EXPECT_FALSE(reports[0].getGuid().empty());
    EXPECT_NE(reports[0].getGuid(), reports[1].getGuid());

    EXPECT_EQ(o->ieContextMenuItems().getItems().size(), 4u);
    // The map goes from click flag to action. Flag 1 with action 5 is stored as "Item
    // Pane:Click-1" = "5", and flag 0 uses the plain key "Click" without a number.
    EXPECT_EQ(o->mouse().getItemPaneMiddleMouseButtonHandler().clickActions,
              (std::map<int32_t, int32_t>{{0, 6}, {1, 5}, {2, 7}}));
    EXPECT_EQ(o.store.getString("Mouse", "Item Pane:Click-1", ""), "5");
    // A step that has run leaves "0" under its key. The second start below depends on these marks
    // to leave removed content alone.
    for (const char* key : {"DefineStandardChannelFolders", "DefineStandardChannelFilters",
                            "DefineStandardChannelReports", "DefineStandardMiddleMouseButtonActions",
                            "DefineIeContextMenuItem_IeSubscribe", "AutoUpgradeForArchiving", "AutoUpgradeSearchImpl"})
        EXPECT_EQ(o.store.getString("AutoUpgrades", key, ""), "0") << key;

    // The user removes the standard content; the next start leaves it gone.
    o->channelFilters().deleteChannelFilters({0, 1, 2, 3, 4});
    o->deleteChannelFolder(o->channelFolders().getRootFolder());
    o->ieContextMenuItems().setItems({});
    // setItems changes only the object, and reset() discards that object, so the empty list has to
    // be saved first.
    o->ieContextMenuItems().save(true);
    o.reset();
    o->load();
    EXPECT_TRUE(o->channelFilters().getFilters().empty());
    EXPECT_TRUE(o->channelFolders().getRootFolder()->getChildren().empty());
    EXPECT_TRUE(o->ieContextMenuItems().getItems().empty());
    // The reports were not removed, so they are loaded again; a repeated standard step would show
    // up as more than five.
    EXPECT_EQ(o->channelReportConfigs().getReports().size(), 5u);
}

TEST(GlobalOptionsLoad, ExistingContentGetsNoStandardContent) {
    Options o;
    o.store.setVal("Channel Filter 1", "FilterName", "Mine");
    // The key gives the position in the tree, with Node-0 as the root and Node-0.0 as its first
    // child; the value is the GUID and the name, parted by a colon.
    o.store.setVal("Channel Folders", "Node-0", "ROOT:My Channels");
    o.store.setVal("Channel Folders", "Node-0.0", "{x}:Mine");
    o.store.setVal("IE Context Menu Items", "IeSubscribe", "My own caption");
    o->load();
    ASSERT_EQ(o->channelFilters().getFilters().size(), 1u);
    EXPECT_EQ(o->channelFolders().getRootFolder()->getChildren().size(), 1u);
    EXPECT_EQ(o->channelReportConfigs().getReports().size(), 5u) << "filters but no reports: the reports come";
    // The standard step for this item must not replace a caption that is already stored. If the
    // item were missing, at() would throw and fail the test.
    EXPECT_EQ(o->ieContextMenuItems().getItems().at("IeSubscribe"), "My own caption");
}

TEST(GlobalOptionsLoad, FavoritesFiltersAndHotkeys) {
    Options o;
    o.store.setVal("Channel Favorites", "1", "{a}");
    o.store.setVal("Channel Favorites", "2", "{b}");
    o.store.setVal("Channel Favorites", "4", "{d}");
    o->channelFavorites().load();
    EXPECT_EQ(o->channelFavorites().getFavorites(), (std::vector<std::string>{"{a}", "{b}"})) << "reading stops at 3";
    // An index past the list yields an empty GUID instead of an error.
    EXPECT_TRUE(o->channelFavorites().getFavoriteGuid(5).empty());
    // Two favourites were loaded, so {c}, {c} and {e} fill the list to five and {f} finds no room.
    for (const char* guid : {"{c}", "{c}", "{e}", "{f}"}) o->channelFavorites().addFavorite(guid);
    EXPECT_EQ(o->channelFavorites().count(), 5u) << "a sixth does nothing; the same channel twice is two entries";

    // A favourite whose channel is gone is dropped at the save.
    GlobalOptionsEnvironment env = o->environment();
    // The name pointer may be null when only the channel's existence is asked for. Every channel
    // except {b} counts as present.
    env.findChannel = [](const std::string& guid, std::string* name) {
        if (name) *name = "Channel " + guid;
        return guid != "{b}";
    };
    // env is a separate object, so the new callback takes effect only once it is handed back.
    o->setEnvironment(env);
    o->channelFavorites().save(true);
    // The list {a} {b} {c} {c} {e} loses {b} and closes up: {c} moves to key 2, and key 5 is no
    // longer needed.
    EXPECT_EQ(o.store.getString("Channel Favorites", "2", ""), "{c}");
    EXPECT_FALSE(o.store.hasKey("Channel Favorites", "5"));

    std::string kind = "unchanged", name = "unchanged";
    o->describeHotkey(o->channelFavorites().getHotkeyTable(), 0, kind, name);
    EXPECT_EQ(kind + "|" + name, "channel favorite|Channel {a}");
    // Set back so that text left by the call before cannot pass for an answer of the next one.
    kind = name = "unchanged";
    o->describeHotkey(o->channelFavorites().getHotkeyTable(), 5, kind, name);
    EXPECT_EQ(kind + "|" + name, "unchanged|unchanged") << "an index past the list";

    o->channelFilters().load();
    const size_t filters = o->channelFilters().getFilters().size();
    ASSERT_EQ(filters, 5u);
    // The count itself is the first index past the end. Both strings still hold "unchanged" from
    // the call above and must stay so.
    o->describeHotkey(o->channelFilters().getHotkeyTable(), filters, kind, name);
    EXPECT_EQ(kind, "unchanged");
    o->describeHotkey(o->channelFilters().getHotkeyTable(), 1, kind, name);
    EXPECT_EQ(kind + "|" + name, "channel filter|New content");
    // Later filters move down by one, so "Unread items" goes from index 2 to 1, and the hotkey
    // table shrinks with the list from 5 to 4.
    o->channelFilters().deleteChannelFilters({1});
    EXPECT_EQ(o->channelFilters().getFilters()[1].getFilterName(), "Unread items");
    EXPECT_EQ(o->channelFilters().getHotkeyTable().size(), 4u);
}

TEST(GlobalOptionsLoad, DownloadedFilesMouseAndSearchAgents) {
    Options o;
    const std::string kept = o.dir.write("kept.mp3", "x");
    // Only kept.mp3 is written to disk; this line merely forms a path, so the load finds no such
    // file and drops the entry.
    o.store.setVal("Auto-download", "HiddenFile-1", o.dir.file("deleted.mp3"));
    o.store.setVal("Auto-download", "HiddenFile-2", kept);
    o.store.setVal("Auto-download", "SafeLaunchFileExtensions", "");
    o.store.setVal("Mouse", "Unused", "1");
    o.store.setVal("Search Agent 1", "Name", "kept as stored");
    o->load();
    EXPECT_EQ(o->autoDownload().getHiddenFiles(), (std::set<tools::Path>{tools::Path(kept)}));
    EXPECT_TRUE(o->autoDownload().getSafeLaunchFileExtensions().empty()) << "an empty value is an empty list";
    // The remaining file is renumbered from 2 to 1, and the old second key must go, or the file
    // would be listed twice.
    EXPECT_EQ(o.store.getPath("Auto-download", "HiddenFile-1", tools::Path()).str(), kept);
    EXPECT_FALSE(o.store.hasKey("Auto-download", "HiddenFile-2"));
    EXPECT_FALSE(o.store.hasKey("Mouse", "Unused")) << "the section is written afresh";
    EXPECT_EQ(o.store.getString("Search Agent 1", "Name", ""), "kept as stored")
        << "without the search manager the agents stay as stored";

    // A missing key, unlike the empty one before, brings the standard list of extensions.
    o.store.deleteKey("Auto-download", "SafeLaunchFileExtensions");
    o.store.setVal("Mouse", "MDI Tabs:Click", "9");
    // Hand-edited keys: another letter case loads the same entry; a flag
    // that is no number and a negative action are passed over.
    o.store.setVal("Mouse", "my channels:CLICK-4", "4");
    o.store.setVal("Mouse", "My Channels:Click-x", "4");
    o.store.setVal("Mouse", "My Channels:Click-1", "-1");
    o.reset();
    o->load();
    // Of the three edits only CLICK-4 adds an entry, {4, 4}. There is no flag 1, because its
    // action was negative; flags 0 and 2 were stored by the first start.
    EXPECT_EQ(o->mouse().getMyChannelsMiddleMouseButtonHandler().clickActions,
              (std::map<int32_t, int32_t>{{0, 2}, {2, 3}, {4, 4}}));
    EXPECT_EQ(o->autoDownload().getSafeLaunchFileExtensions(),
              (std::vector<std::string>{".MP3", ".MPG", ".MPEG", ".AVI", ".WMV"}));
    // Action 9 comes from the edit above, while the entries for flags 2 and 4 were written by the
    // first start.
    EXPECT_EQ(o->mouse().getMdiTabsMiddleMouseButtonHandler().clickActions,
              (std::map<int32_t, int32_t>{{0, 9}, {2, 3}, {4, 2}}))
        << "a later start reads the actions and defines nothing";
}

TEST(GlobalOptionsSave, AFailingSectionIsLoggedAndTheOthersAreSaved) {
    Options o;
    o->load();
    // A key name the INI format cannot hold makes that one section fail.
    o->ieContextMenuItems().setItems({{"Bad\nId", "x"}});
    // ESync is saved after the context menu items, so its stored value tells whether the save went
    // on past the failure.
    o->esync().setLastExportESyncService("svc");
    {
        testing_support::LogCapture log;
        // With false the failure is logged and the remaining sections follow; with true, further
        // down, it is thrown and they are not reached.
        o->save(false);
        EXPECT_NE(log.text().find("Couldn't save IeContextMenuItems: "), std::string::npos) << log.text();
    }
    EXPECT_EQ(o.store.getString("ESync", "LastExportESyncService", ""), "svc") << "a later section is still saved";
    o->esync().setLastExportESyncService("other");
    // The bad id is still set, so the same section fails again, this time before "other" can reach
    // the store.
    EXPECT_ANY_THROW(o->save(true));
    EXPECT_EQ(o.store.getString("ESync", "LastExportESyncService", ""), "svc") << "rethrow stops at the failure";
}

TEST(GlobalOptionsSave, LoadAndSaveOfAnUnchangedFileIsByteIdentical) {
    testing_support::TempDir dir;
    const tools::FilePath file(dir.file("config.ini"));
    Options o;
    {
        config::IniFileStore ini;
        // The path given here is also where ini.save writes later, as that call names no file.
        ini.load(file);
        GlobalOptionsEnvironment env = o.environment();
        // Only the store is replaced; the directory and channel files still come from the fixture.
        // ini is declared before the options object and therefore outlives it.
        env.userStore = &ini;
        GlobalOptions first(env);
        first.load();
        // A number, a text and two lists are changed so that the round trip covers more than
        // defaults.
        first.basic().setDefaultBrowserZoom(150);
        first.display().setWorkpadFontName("Courier New");
        first.autoDiscovery().setExcludedUrls({"http://a.test/", "http://b.test/"});
        first.search().setSavedQueryStrings({"one", "two"});
        first.save(true);
        // The options must be saved first: that call fills the store, and this one writes the
        // store to the file.
        ini.save(true);
    }
    const std::string before = testing_support::readFile(file.str());
    // If nothing had been written, the comparison at the end could succeed on two empty texts.
    ASSERT_FALSE(before.empty());
    {
        // A new store and a new options object know only what the file holds, as at a real
        // restart.
        config::IniFileStore ini;
        ini.load(file);
        GlobalOptionsEnvironment env = o.environment();
        env.userStore = &ini;
        GlobalOptions second(env);
        second.load();
        // Shows that the second object really took its values from the file, so equal bytes are
        // not merely the result of a load that read nothing.
        EXPECT_EQ(second.basic().getDefaultBrowserZoom(), 150);
        EXPECT_EQ(second.search().getSavedQueryStrings(), (std::vector<std::string>{"one", "two"}));
        second.save(true);
        ini.save(true);
    }
    // Equal bytes need the same keys, order and formatting, which is stricter than equal values
    // after loading.
    EXPECT_EQ(testing_support::readFile(file.str()), before);
}

}  // namespace
}  // namespace options
