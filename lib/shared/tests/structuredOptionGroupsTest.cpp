// The structured option groups: channel folders, channel filters, channel
// report definitions, the workpad definition and template settings.

#include "config/store.h"
#include "shared/channelFilters.h"
#include "shared/channelFolders.h"
#include "shared/channelReportConfigs.h"
#include "shared/optionsNotify.h"
#include "shared/templateSettings.h"
#include "shared/workpadOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tools::ChannelFolderNode;

// A node's data is a pair of GUID and name; this takes the names, in the order of the children.
std::vector<std::string> childNames(const ChannelFolderNode* node) {
    std::vector<std::string> out;
    for (const ChannelFolderNode* n : node->getChildren()) out.push_back(n->getData().second);
    return out;
}

TEST(ChannelFoldersGroup, StoreWithoutTreeGivesTheRootOnly) {
    config::MemoryStore store;
    shared::ChannelFolders folders;
    folders.load(store);
    EXPECT_TRUE(folders.isLoaded());
    ChannelFolderNode* root = folders.getRootFolder();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getData().first, "ROOT");
    EXPECT_EQ(root->getData().second, "My Channels");
    EXPECT_TRUE(root->getChildren().empty());
    // The root has a fixed GUID and is itself in the index, so it can be looked up like a created
    // folder.
    EXPECT_EQ(folders.findFolder("ROOT"), root);
}

// Runs create, move and delete on one tree and checks after them that a lookup by GUID and the
// tree itself agree. The steps build on each other, so a changed step shifts the expected orders
// further down.
TEST(ChannelFoldersGroup, TreeOperationsKeepTheIndexInStep) {
    config::MemoryStore store;
    shared::ChannelFolders folders;
    folders.load(store);
    ChannelFolderNode* root = folders.getRootFolder();
    ChannelFolderNode* news = folders.createFolder(root, "News", nullptr);
    ChannelFolderNode* tech = folders.createFolder(root, "Tech", nullptr);
    // The last argument is the sibling to insert before; nullptr appends. News and Tech were
    // appended, then First goes before News, which gives First, News, Tech.
    ChannelFolderNode* first = folders.createFolder(root, "First", news);
    ChannelFolderNode* linux = folders.createFolder(tech, "Linux", nullptr);
    // The same name as the folder under the root, but in lower case and two levels deeper, so that
    // the search below has to ignore case and go through the whole tree.
    ChannelFolderNode* kernel = folders.createFolder(linux, "news", nullptr);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"First", "News", "Tech"}));
    EXPECT_EQ(folders.findFolder(kernel->getData().first), kernel);
    EXPECT_NE(news->getData().first, tech->getData().first);

    std::vector<ChannelFolderNode*> found;
    folders.findFoldersByName("NEWS", found);
    EXPECT_EQ(found, (std::vector<ChannelFolderNode*>{news, kernel}));

    // Moving keeps the subtree and its GUIDs.
    const std::string linuxGuid = linux->getData().first;
    // Copied as text now, because the node is deleted together with its ancestor later on, while
    // the GUID is still needed for the lookup after that.
    const std::string kernelGuid = kernel->getData().first;
    EXPECT_TRUE(folders.moveFolder(linux, news, nullptr));
    // The lookups compare pointers: a move relinks the existing nodes and does not replace them by
    // copies, so pointers held by callers stay good.
    EXPECT_EQ(linux->getParent(), news);
    EXPECT_EQ(folders.findFolder(linuxGuid), linux);
    EXPECT_EQ(folders.findFolder(kernelGuid), kernel);
    EXPECT_EQ(kernel->getParent(), linux);
    // A move within the same parent only changes the order: First, News, Tech becomes Tech, First,
    // News.
    EXPECT_TRUE(folders.moveFolder(tech, root, first));
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"Tech", "First", "News"}));

    // A folder cannot go below itself, the root cannot move at all.
    EXPECT_FALSE(folders.moveFolder(news, kernel, nullptr));
    // The move before this one would have made a loop, as kernel is below linux and linux by now
    // below news. A refused move returns false and leaves the tree as it was, which the next check
    // confirms.
    EXPECT_FALSE(folders.moveFolder(root, news, nullptr));
    EXPECT_EQ(news->getParent(), root);

    const std::string newsGuid = news->getData().first;
    // Takes the whole subtree along: linux and kernel leave the index with their parent. The
    // pointers to these three nodes must not be used from here on.
    folders.deleteFolder(news);
    EXPECT_EQ(folders.findFolder(newsGuid), nullptr);
    EXPECT_EQ(folders.findFolder(kernelGuid), nullptr);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"Tech", "First"}));
    const std::string techGuid = tech->getData().first;
    // Null is accepted and changes nothing.
    folders.deleteFolder(nullptr);
    // Deleting the root empties it instead: its children go, tree and index, but the node itself
    // stays, at the same address and still found by its GUID.
    folders.deleteFolder(root);
    EXPECT_EQ(folders.getRootFolder(), root);
    EXPECT_TRUE(root->getChildren().empty());
    EXPECT_EQ(folders.findFolder("ROOT"), root);
    EXPECT_EQ(folders.findFolder(techGuid), nullptr);
}

TEST(ChannelFoldersGroup, SavedTreeLoadsBackWithItsGuids) {
    config::MemoryStore store;
    shared::ChannelFolders folders;
    folders.load(store);
    ChannelFolderNode* a = folders.createFolder(folders.getRootFolder(), "A", nullptr);
    // The colon checks that a name may hold punctuation without upsetting the stored form of the
    // tree.
    ChannelFolderNode* b = folders.createFolder(a, "B: with colon", nullptr);
    folders.save(store, true);
    shared::ChannelFolders reloaded;
    reloaded.load(store);
    // The reloaded group has nodes of its own, so the two trees can be matched by GUID but not by
    // pointer.
    ChannelFolderNode* b2 = reloaded.findFolder(b->getData().first);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b2->getData().second, "B: with colon");
    EXPECT_EQ(b2->getParent(), reloaded.findFolder(a->getData().first));
}

// Sections are numbered from 1 while getFilter counts from 0, so section n becomes filter n - 1.
void writeFilter(config::Store& store, int n, const std::string& name) {
    const std::string section = std::string("Channel Filter ") + std::to_string(n);
    store.setVal(section, "FilterName", name);
}

TEST(ChannelFiltersGroup, LoadingStopsAtTheFirstMissingSection) {
    config::MemoryStore store;
    writeFilter(store, 1, "One");
    writeFilter(store, 3, "Three");
    shared::ChannelFilters filters;
    filters.load(store);
    // Section 2 is missing, so the filter in section 3 is never reached and the count is 1.
    EXPECT_EQ(filters.getCount(), 1);
    // Stored as "One" and found as "one": the lookup by name ignores case.
    EXPECT_NE(filters.findFilter("one"), nullptr);
    EXPECT_EQ(filters.findFilter("Three"), nullptr);
    // An index below zero or equal to the count gives null rather than failing.
    EXPECT_EQ(filters.getFilter(-1), nullptr);
    EXPECT_EQ(filters.getFilter(1), nullptr);
}

TEST(ChannelFiltersGroup, ValuesOutsideTheirRangesTakeTheirDefaults) {
    config::MemoryStore store;
    writeFilter(store, 1, "F");
    store.setVal("Channel Filter 1", "FilterType", "5");
    store.setVal("Channel Filter 1", "SortOrder", "7");
    // The default of this key is 1, not 0 as for the two above, so the check shows that the
    // default really is applied.
    store.setVal("Channel Filter 1", "ChannelFoldersOp", "-1");
    store.setVal("Channel Filter 1", "ChannelFolder-1", "G1");
    store.setVal("Channel Filter 1", "ChannelFolder-2", "G2");
    // Number 3 is missing, so the folder list ends after G2 and G4 is not loaded.
    store.setVal("Channel Filter 1", "ChannelFolder-4", "G4");
    shared::ChannelFilters filters;
    filters.load(store);
    const shared::ChannelFilter* f = filters.getFilter(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getFilterType(), 0);
    EXPECT_EQ(f->getSortOrder(), 0);
    EXPECT_EQ(f->getChannelFoldersOp(), 1);
    EXPECT_EQ(f->getChannelFolders(), (shared::ChannelFolderGuidSet{"G1", "G2"}));
}

// A fresh profile's five standard filters and one of the user's: all six
// are saved and come back (a list cut at five lost the user's own).
TEST(ChannelFiltersGroup, EveryFilterIsSavedAndStaleSectionsGo) {
    config::MemoryStore store;
    // Seven old sections, one more than will be saved. If number 7 stayed, it would follow on from
    // the six new ones and the next load would bring back a seventh filter.
    for (int n = 1; n <= 7; ++n) writeFilter(store, n, std::string("Old ") + std::to_string(n));
    shared::ChannelFilters filters;
    for (int i = 0; i < 6; ++i) {
        shared::ChannelFilter f;
        f.setFilterName(std::string("New ") + std::to_string(i + 1));
        // All six get the same folder set, so they differ in name alone. That is what makes the
        // comparison without names match the first one.
        f.setChannelFolders({"X"}, 0, true);
        filters.getFilters().push_back(f);
    }
    filters.save(store, true);
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(store.getVal(std::string("Channel Filter ") + std::to_string(n), "FilterName", false, ""),
                  std::string("New ") + std::to_string(n));
    EXPECT_EQ(store.findSection("Channel Filter 7"), nullptr);

    shared::ChannelFilters reloaded;
    reloaded.load(store);
    ASSERT_EQ(reloaded.getCount(), 6);
    // With true the names count as well, so this also proves that the sixth filter came back in
    // its own place.
    EXPECT_TRUE(reloaded.getFilter(5)->equals(filters.getFilters()[5], true));
    EXPECT_TRUE(reloaded.getFilter(2)->equals(filters.getFilters()[2], true));
    EXPECT_EQ(reloaded.findEqualFilter(filters.getFilters()[4], true), reloaded.getFilter(4));
    // Without names, the first equal one is found.
    EXPECT_EQ(reloaded.findEqualFilter(filters.getFilters()[4], false), reloaded.getFilter(0));
}

void writeReport(config::Store& store, int n, const std::string& name) {
    // Writes the name and nothing else, so such a report has no GUID and no hotkey in the store.
    store.setVal(std::string("Channel Report Config ") + std::to_string(n), "ReportName", name);
}

// Keeps the calls in the order they came, so that a test can check both how many there were and
// what they carried.
struct RecordingNotify : shared::IOptionsNotify {
    std::vector<bool> flags;
    std::vector<std::string> errors;
    void postEngineFlag(bool flag) override { flags.push_back(flag); }
    void showErrorNotification(const std::string& title, const std::string& text) override {
        errors.push_back(title + ": " + text);
    }
};

TEST(ChannelReportConfigsGroup, EveryReportLoadsAndOtherKeysSurvive) {
    config::MemoryStore store;
    for (int n = 1; n <= 6; ++n) writeReport(store, n, std::string("Report ") + std::to_string(n));
    // Out of range on purpose; it has to load as 0.
    store.setVal("Channel Report Config 1", "DataSource", "999");
    store.setVal("Channel Report Config 1", "TemplateFilename", "{:USER-DATA:}/t.tpl");
    // The part after the last newline, "*2", is the type of the text. Loading splits it off,
    // giving the text "<b>d</b>" with type 2.
    store.setVal("Channel Report Config 1", "ReportDescription", "<b>d</b>\n*2");
    // The key is the report's number, so "1" belongs to the report at index 0. The other five have
    // no entry, yet the table must still hold six.
    store.setVal("Channel Report Hotkeys", "1", "Ctrl+F5");
    shared::ChannelReportConfigs reports;
    reports.load(store);
    ASSERT_EQ(reports.getCount(), 6);
    EXPECT_EQ(reports.getHotkeyTable().size(), 6u);
    EXPECT_EQ(reports.getReport(5)->getName(), "Report 6");
    EXPECT_EQ(reports.getHotkeyTable().getEntry(0).toString(true), "Ctrl+F5");
    const shared::ChannelReportConfig* first = reports.getReport(0);
    EXPECT_EQ(first->getDataSource(), 0);
    EXPECT_EQ(first->getDescription(), tools::TextVal("<b>d</b>", 2));
    // A missing GUID is made at load.
    EXPECT_EQ(first->getGuid().size(), 36u);
    EXPECT_EQ(reports.findReportByGuid(first->getGuid()), first);

    reports.save(store, true);
    // The path is written back with its macro; an expanded path would tie the profile to one
    // folder.
    EXPECT_EQ(store.getVal("Channel Report Config 1", "TemplateFilename", false, ""), "{:USER-DATA:}/t.tpl");
    EXPECT_EQ(store.getVal("Channel Report Config 6", "ReportName", false, ""), "Report 6");
    EXPECT_EQ(store.findSection("Channel Report Config 7"), nullptr);
}

TEST(ChannelReportConfigsGroup, AddReportCopiesAndNotifies) {
    RecordingNotify notify;
    // The registered object is a local of this test, so the pointer has to be reset before the
    // test ends; otherwise a later notification would go to a dead object.
    shared::setOptionsNotify(&notify);
    shared::ChannelReportConfigs reports;
    shared::ChannelReportConfig report;
    report.setName("Mine");
    // The same object is added six times, and only the last call, with i = 5, passes true as the
    // third argument. That is why a single flag is expected below.
    for (int i = 0; i < 6; ++i) reports.addReport(report, win32tools::Hotkey(), i == 5, true);
    shared::setOptionsNotify(nullptr);
    // The GUID is given to the stored copy, not to the caller's object, which is why adding it
    // again yields different GUIDs.
    EXPECT_TRUE(report.getGuid().empty());
    EXPECT_EQ(reports.getCount(), 6);
    EXPECT_EQ(reports.getReport(6), nullptr);
    ASSERT_NE(reports.getReport(5), nullptr);
    ASSERT_NE(reports.getReport(4), nullptr);
    EXPECT_EQ(reports.getReport(4)->getGuid().size(), 36u);
    EXPECT_NE(reports.getReport(0)->getGuid(), reports.getReport(1)->getGuid());
    EXPECT_EQ(notify.flags, std::vector<bool>{true});
    EXPECT_EQ(reports.findReportByGuid("no such guid"), nullptr);
    // The hotkeys stay in step with the reports.
    EXPECT_EQ(reports.getHotkeyTable().size(), 6u);
}

TEST(ChannelReportConfigsGroup, SectionWithoutNameEndsTheList) {
    config::MemoryStore store;
    writeReport(store, 1, "One");
    // A name of blanks counts as no name. The section exists, but it ends the list, so the third
    // report is not loaded either.
    writeReport(store, 2, "   ");
    writeReport(store, 3, "Three");
    shared::ChannelReportConfigs reports;
    reports.load(store);
    EXPECT_EQ(reports.getCount(), 1);
}

TEST(WorkpadOptionsGroup, EveryNumberedWorkpadLoadsAndSavesInOrder) {
    config::MemoryStore store;
    // Numbers 1, 2 and 4: the list ends at the first number missing.
    for (int n : {1, 2, 4}) {
        store.setVal("Workpads", std::string("Guid-") + std::to_string(n), std::string("GUID-") + std::to_string(n));
        store.setVal("Workpads", std::string("Name-") + std::to_string(n), std::string("Pad ") + std::to_string(n));
        // The control numbers carry the workpad's number, so after the renumbering below they show
        // which workpad a value belongs to.
        store.setVal("Workpads", std::string("BcgCtrlId-") + std::to_string(n), std::to_string(300000 + n));
        store.setVal("Workpads", std::string("ToolbarBcgCtrlId-") + std::to_string(n), std::to_string(300010 + n));
    }
    store.setVal("Workpad Hotkeys", "1", "Ctrl+Shift+W");
    shared::WorkpadOptions options(nullptr);
    options.load(store);
    ASSERT_EQ(options.getWorkpadCount(), 2);
    // One hotkey is stored for two workpads, but the table is as long as the list.
    EXPECT_EQ(options.getHotkeyTable()->size(), 2u);
    EXPECT_EQ(options.findWorkpadByGuid("GUID-1"), options.getFirstWorkpad());
    // GUIDs are compared with case, whereas names, as the next check shows, are compared without.
    EXPECT_EQ(options.findWorkpadByGuid("guid-1"), nullptr);
    EXPECT_EQ(options.findWorkpadByName("PAD 2"), options.getWorkpad(1));
    EXPECT_EQ(options.findWorkpadByGuid("GUID-4"), nullptr);
    EXPECT_EQ(options.getWorkpad(0), options.getFirstWorkpad());
    EXPECT_EQ(options.getWorkpad(2), nullptr);
    EXPECT_EQ(options.getWorkpad(-1), nullptr);

    // A workpad made in this run reaches the store; one deleted goes.
    options.getWorkpads().erase(options.getWorkpads().begin());
    options.getWorkpads().emplace_back();
    // Reads the keys numbered 4, which the group's own load did not reach. This has to happen
    // before the save, which removes them.
    options.getWorkpads().back().load(4, store);
    // Saving numbers the workpads by their place in the list: GUID-2 moves to number 1 and GUID-4
    // to number 2, with their other keys, and leftovers under higher numbers are removed.
    options.save(store, true);
    EXPECT_EQ(store.getVal("Workpads", "Guid-1", false, ""), "GUID-2");
    EXPECT_EQ(store.getVal("Workpads", "BcgCtrlId-1", false, ""), "300002");
    EXPECT_EQ(store.getVal("Workpads", "Guid-2", false, ""), "GUID-4");
    EXPECT_FALSE(store.hasKey("Workpads", "Guid-3"));
    EXPECT_FALSE(store.hasKey("Workpads", "Name-4"));
    shared::WorkpadOptions again(nullptr);
    again.load(store);
    ASSERT_EQ(again.getWorkpadCount(), 2);
    EXPECT_EQ(again.getWorkpad(1)->getGuid(), "GUID-4");
}

TEST(WorkpadOptionsGroup, NoWorkpadAndNoHotkeyTable) {
    config::MemoryStore store;
    shared::WorkpadOptions options;
    options.load(store);
    EXPECT_TRUE(options.isLoaded());
    EXPECT_EQ(options.getWorkpadCount(), 0);
    EXPECT_EQ(options.getFirstWorkpad(), nullptr);
    // With an empty list there is nothing to number, so the save must not leave even a first entry
    // behind.
    options.save(store, true);
    EXPECT_FALSE(store.hasKey("Workpads", "Guid-1"));
}

TEST(TemplateSettingsGroup, EntriesRoundTripWithTheirTypesAndStaleKeysGo) {
    config::MemoryStore store;
    store.setVal("Template Settings", "stale", "x\n*1");
    store.setVal("Template Settings", "Footer", "<p>f</p>\n*2");
    store.setVal("Template Settings", "Plain", "no suffix");
    shared::TemplateSettings settings;
    settings.load(store);
    shared::TemplateSettingsList list = settings.getTemplateSettingsList();
    ASSERT_EQ(list.size(), 3u);
    // The list is in order of name, not in the order the keys were set: Footer, Plain, stale.
    EXPECT_EQ(list[0].name, "Footer");
    EXPECT_EQ(list[0].value, tools::TextVal("<p>f</p>", 2));
    // Text without a type suffix is kept whole and gets type 0.
    EXPECT_EQ(list[1].value, tools::TextVal("no suffix", 0));

    // Index 2 is "stale", by the order checked above.
    list.erase(list.begin() + 2);
    list.push_back({"Header", tools::TextVal("h", 1)});
    // The list is a copy, so the changes reach the group only through this call.
    settings.setTemplateSettingsList(list);
    settings.save(store, true);
    EXPECT_FALSE(store.hasKey("Template Settings", "stale"));
    // The type goes back into the text as a suffix on its own line: "h" with type 1 becomes
    // "h\n*1".
    EXPECT_EQ(store.getVal("Template Settings", "Header", false, ""), "h\n*1");
    shared::TemplateSettings reloaded;
    reloaded.load(store);
    // Footer, Plain and Header; had the stale key survived the save, there would be four.
    EXPECT_EQ(reloaded.getTemplateSettingsList().size(), 3u);
}

}  // namespace
