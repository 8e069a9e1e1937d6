/*
 * Checks how an ExternalCommand is kept in a config section as six keys that share a prefix chosen
 * by the caller. Commands go through the Sync section helpers or directly through save and load on
 * a section, and the tests compare both the stored text and the object read back. Malformed or
 * missing values must turn into defaults instead of errors. Path macros are global to the process,
 * so the test that registers one clears them before and after.
 */
#include "config/pathMacros.h"
#include "config/store.h"
#include "tools/externalCommand.h"

#include <gtest/gtest.h>

namespace {

using tools::ExternalCommand;

// Joined directly to the key's word, so the timeout is stored under
// "SaveSyncDataExternalCommand_Timeout".
const char* kPrefix = "SaveSyncDataExternalCommand_";

TEST(ExternalCommandStore, SavesSixKeysUnderThePrefix) {
    config::MemoryStore store;
    store.setAutoSave(true);
    ExternalCommand command;
    command.setCommand(R"(/usr/bin/rsync -a "/home/me/my feeds" host:)");
    command.setShowWindow(true);
    // Given without a trailing separator, but stored and read back as "/tmp/work/", because
    // DirPath adds one.
    command.setWorkingDir(tools::DirPath("/tmp/work"));
    command.setReturnCodeCheckType(ExternalCommand::notEqualTo);
    command.setReturnCodes({1, -2, 30});
    command.setTimeout(45);
    // Set only to show that it is left out: the section ends up with six keys, and the loaded
    // command has an empty display name.
    command.setDisplayName("not stored");
    ExternalCommand::saveToSyncSection(store, command, kPrefix);
    EXPECT_EQ(store.saveCount(), 1);

    std::vector<std::string> keys;
    store.findSection("Sync")->getKeyNames(keys);
    EXPECT_EQ(keys.size(), 6u);
    struct Key {
        const char* word;
        const char* text;
    };
    const Key expected[] = {
        {"Command", R"(/usr/bin/rsync -a "/home/me/my feeds" host:)"},
        {"ShowWindow", "1"},
        {"WorkingDir", "/tmp/work/"},
        {"ReturnCodeCheckType", "2"},
        {"ReturnCodes", "1,-2,30"},
        {"Timeout", "45"},
    };
    for (const Key& k : expected)
        EXPECT_EQ(store.getString("Sync", std::string(kPrefix) + k.word, "missing"), k.text) << k.word;

    ExternalCommand loaded;
    ExternalCommand::loadFromSyncSection(store, loaded, kPrefix);
    EXPECT_EQ(loaded.getCommand(), command.getCommand());
    EXPECT_TRUE(loaded.getShowWindow());
    EXPECT_EQ(loaded.getWorkingDir().str(), "/tmp/work/");
    EXPECT_EQ(loaded.getReturnCodeCheckType(), ExternalCommand::notEqualTo);
    EXPECT_EQ(loaded.getReturnCodes(), command.getReturnCodes());
    EXPECT_EQ(loaded.getTimeout(), 45);
    EXPECT_EQ(loaded.getDisplayName(), "");
}

TEST(ExternalCommandStore, MissingSectionReadsAsDefaultsWithoutALimit) {
    config::MemoryStore store;
    ExternalCommand command;
    // The command is filled first, so the checks show that load resets these fields to defaults
    // and does not leave old values in place.
    command.setCommand("left over");
    command.setTimeout(9);
    command.setReturnCodes({4});
    ExternalCommand::loadFromSyncSection(store, command, kPrefix);
    EXPECT_EQ(store.findSection("Sync"), nullptr);
    EXPECT_EQ(command.getCommand(), "");
    EXPECT_FALSE(command.getShowWindow());
    EXPECT_TRUE(command.getWorkingDir().isEmpty());
    EXPECT_EQ(command.getReturnCodeCheckType(), ExternalCommand::noCheck);
    EXPECT_TRUE(command.getReturnCodes().empty());
    EXPECT_EQ(command.getTimeout(), 0);

    ExternalCommand fromNull;
    // A null section is accepted and reads like one without keys.
    fromNull.load(nullptr, kPrefix);
    EXPECT_EQ(fromNull.getTimeout(), 0);
}

TEST(ExternalCommandStore, StoredValuesAreReadForgivingly) {
    struct Case {
        const char* word;
        const char* stored;
        const char* readBack;  // the key's text after load and save
    };
    // A check type outside 0 to 2, or one that is no number, becomes 0. Return codes are read up
    // to the first piece that is no number, so "1,x,3" keeps just 1. For ShowWindow a nonzero
    // number is true and is saved as "1". An empty working folder stays empty and does not become
    // "/".
    const Case cases[] = {
        {"ReturnCodeCheckType", "3", "0"},
        {"ReturnCodeCheckType", "-1", "0"},
        {"ReturnCodeCheckType", "abc", "0"},
        {"ReturnCodeCheckType", "1", "1"},
        {"ReturnCodes", "0, 1,2", "0,1,2"},
        {"ReturnCodes", "1,x,3", "1"},
        {"ReturnCodes", "", ""},
        {"Timeout", "abc", "0"},
        {"Timeout", "30", "30"},
        {"ShowWindow", "5", "1"},
        {"ShowWindow", "no", "0"},
        {"WorkingDir", "/srv/data", "/srv/data/"},
        {"WorkingDir", "/srv/data/", "/srv/data/"},
        {"WorkingDir", "", ""},
    };
    for (const Case& c : cases) {
        config::MemoryStore store;
        config::StoreSection* section = store.getSection("Reports/Daily");
        section->setVal(std::string("PostGenerateExternalCommand_") + c.word, c.stored);
        ExternalCommand command;
        command.load(section, "PostGenerateExternalCommand_");
        // Saving to another section under another prefix makes sure the compared text comes from
        // the object and not from the key that was loaded.
        config::StoreSection* out = store.getSection("Out");
        command.save(out, "X");
        // The default "missing" would show up if save skipped a key, so an empty value has to be
        // written as an empty key.
        EXPECT_EQ(out->getVal(std::string("X") + c.word, false, "missing"), c.readBack) << c.word << "=" << c.stored;
    }
}

TEST(ExternalCommandStore, FoldersAtTheStartAreStoredAsMacros) {
    config::clearPathMacros();
    config::registerPathMacro(tools::DirPath("/home/me/.config/rivno/"), "USER-DATA");
    config::MemoryStore store;
    config::StoreSection* section = store.getSection("Sync");
    ExternalCommand command;
    // The path is quoted because of its blank. The macro has to go in after the opening quote,
    // giving "{:USER-DATA:} as the start of the stored text with the quote kept.
    command.setCommand(R"("/home/me/.config/rivno/my scripts/post.sh" --all)");
    command.setWorkingDir(tools::DirPath("/home/me/.config/rivno/work"));
    command.save(section, kPrefix);
    std::string storedCommand = section->getVal(std::string(kPrefix) + "Command", false, "");
    std::string storedDir = section->getVal(std::string(kPrefix) + "WorkingDir", false, "");
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(storedCommand.rfind("\"{:USER-DATA:}", 0), 0u) << storedCommand;
    EXPECT_EQ(storedDir.rfind("{:USER-DATA:}", 0), 0u) << storedDir;

    ExternalCommand loaded;
    loaded.load(section, kPrefix);
    EXPECT_EQ(loaded.getCommand(), command.getCommand());
    EXPECT_EQ(loaded.getWorkingDir().str(), "/home/me/.config/rivno/work/");
    config::clearPathMacros();
}

}  // namespace
