// The conversions that change channel files, on a profile that needs
// several of them at once: every file gets every conversion but is written
// once, and config.ini never marks a conversion done before the channel
// files it changed are on disk, even when the start dies half-way.

#include "options/globalOptions.h"
#include "options/upgradeKeys.h"

#include <gtest/gtest.h>

#include "config/iniFileStore.h"
#include "config/store.h"
#include "optionsTestSupport.h"
#include "testing/killedChild.h"
#include "testing/tempDir.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace options {
namespace {

using testing_support::readFile;

// Counts the writes of each file of a folder: a save renames a finished
// temporary file over the old one, or rewrites the file in place.
class FileWrites {
public:
    explicit FileWrites(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWrites() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    std::map<std::string, int> counts() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && event->name[0] != '.') ++counts_[event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return counts_;
    }

private:
    int fd_;
    std::map<std::string, int> counts_;
};

// config.ini in memory, with a look at the disk at each of its saves.
class WatchedConfig : public config::MemoryStore {
public:
    WatchedConfig() : MemoryStore("config.ini") { setAutoSave(true); }
    ~WatchedConfig() override { detachFromDelayedSave(); }
    std::function<void(const std::string& text)> onSave;

protected:
    void commitSaveStream(std::ostringstream& stream) override {
        if (onSave) onSave(stream.str());
        MemoryStore::commitSaveStream(stream);
    }
};

// Three channels: one with something for every channel-file conversion
// (archive state, old key names, a category, a common template), one with
// a standard category only, one with nothing to convert.
struct Channels {
    testing_support::TempDir dir;
    std::vector<tools::FilePath> files;
    std::map<std::string, std::string> original;

    Channels() {
        add("a.channel",
            "[Config]\nPreferredChannelDisplayName=A\nRssChannelUrl=http://a.test/feed\n"
            "[Settings]\nChannelCategory-1=Cooking\nChannelCategory-2=News\n"
            "ChannelSummaryTemplateFilename=/elsewhere/Vediz.template\n"
            "[Last Feed]\nId=1\n[Cache]\nSize=3\n[State]\nNewFeedItemId-1=5\nLastUpdate=9\n");
        add("b.channel", "[Config]\nPreferredChannelHomeUrl=http://b.test/\n[Settings]\nChannelCategory-1=News\n");
        add("c.channel", "[Config]\nRssChannelUrl=http://c.test/feed\n");
    }
    void add(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(dir.path() + "/Channels");
        files.emplace_back(dir.write("Channels/" + name, text));
        original[name] = text;
    }
    std::string folder() const { return dir.path() + "/Channels"; }
    std::string text(const std::string& name) const { return readFile(folder() + "/" + name); }

    // The files as every conversion leaves them; cooking is the new GUID of
    // the user's own category.
    std::map<std::string, std::string> converted(const std::string& cooking) const {
        const std::string templates = dir.path() + "/profile/Channel Summary Templates/Vediz.template";
        return {
            {"a.channel",
             "[Config]\r\nPreferredDisplayName=A\r\nRssChannelUrl=http://a.test/feed\r\n"
             "[Settings]\r\nChannelFolder-1=" +
                 cooking +
                 "\r\nChannelFolder-2=68796f10-e6f8-43b0-a772-5f0f49fdc4d8\r\n"
                 "ChannelSummaryTemplateFilename=" +
                 templates + "\r\n[State]\r\nLastUpdate=9\r\n"},
            {"b.channel",
             "[Config]\r\nPreferredHomeUrl=http://b.test/\r\n"
             "[Settings]\r\nChannelFolder-1=68796f10-e6f8-43b0-a772-5f0f49fdc4d8\r\n"},
            {"c.channel", "[Config]\r\nRssChannelUrl=http://c.test/feed\r\n[Settings]\r\n"},
        };
    }
};

void setOldCategories(config::Store& store) {
    store.setVal("Channel categories", "1", "Cooking");
    store.setVal("Channel categories", "2", "News");
}

// The GUID the conversion gave the user's own category.
std::string cookingGuid(config::Store& store) {
    const std::string node = store.getString("Channel Folders", "Node-0.0", "");
    return node.substr(0, node.find(':'));
}

bool channelStepsMarkedDone(config::Store& store) {
    for (UpgradeStep step : {UpgradeStep::ForArchiving, UpgradeStep::ChannelFolders, UpgradeStep::CommonTemplateFiles})
        if (!store.getBool(kAutoUpgradesSection, upgradeStepKey(step), true)) return true;
    return false;
}

TEST(UpgradeChannelFiles, EveryConversionReachesEachFileInOneWrite) {
    Channels channels;
    WatchedConfig store;
    setOldCategories(store);
    // What the channel files hold on disk whenever config.ini is written
    // with a channel conversion marked done.
    std::vector<std::map<std::string, std::string>> onDiskAtDone;
    store.onSave = [&](const std::string& text) {
        config::MemoryStore saved;
        std::istringstream in(text);
        saved.load(in);
        if (!channelStepsMarkedDone(saved)) return;
        std::map<std::string, std::string> files;
        for (const auto& [name, unused] : channels.original) files[name] = channels.text(name);
        onDiskAtDone.push_back(files);
    };
    FileWrites writes(channels.folder());
    ASSERT_TRUE(writes.watching());
    const int savesBefore = store.saveCount();

    GlobalOptions(options_test::profileEnvironment(store, channels.dir.path(), channels.files)).load();

    const std::map<std::string, std::string> expected = channels.converted(cookingGuid(store));
    for (const auto& [name, text] : expected) EXPECT_EQ(channels.text(name), text) << name;
    const std::map<std::string, int> counts = writes.counts();
    for (const auto& [name, unused] : expected) {
        auto found = counts.find(name);
        EXPECT_EQ(found == counts.end() ? 0 : found->second, 1) << name << " written once";
    }
    ASSERT_EQ(store.saveCount() - savesBefore, 1) << "config.ini once, at the end of the load";
    ASSERT_EQ(onDiskAtDone.size(), 1u);
    EXPECT_EQ(onDiskAtDone[0], expected) << "the files were converted before their conversions were marked done";
    for (const char* key : kUpgradeStepKeys) EXPECT_EQ(store.getString(kAutoUpgradesSection, key, ""), "0") << key;

    // A later start finds nothing to convert and writes no channel file.
    GlobalOptions(options_test::profileEnvironment(store, channels.dir.path(), channels.files)).load();
    EXPECT_EQ(writes.counts(), counts);
}

// The files of the channels folder itself, listed by the load (no list
// handed in): a file that already holds what the conversions would write is
// left as it is (same inode, same time stamp), any other is written; a
// deleted channel's file is neither converted nor written.
TEST(UpgradeChannelFiles, OnlyFilesWhoseBytesChangeAreWritten) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;  // null: untouched
    };
    const Case cases[] = {
        {"same.channel", "[Config]\r\nRssChannelUrl=http://s.test/feed\r\n[Settings]\r\n", nullptr},
        {"settings.channel", "[Config]\r\nRssChannelUrl=http://n.test/feed\r\n",
         "[Config]\r\nRssChannelUrl=http://n.test/feed\r\n[Settings]\r\n"},
        {"lf.channel", "[Config]\nRssChannelUrl=http://l.test/feed\n[Settings]\n",
         "[Config]\r\nRssChannelUrl=http://l.test/feed\r\n[Settings]\r\n"},
        {"old.channel", "[Config]\r\nPreferredChannelDisplayName=O\r\nRssChannelUrl=http://o.test/feed\r\n[Settings]\r\n",
         "[Config]\r\nPreferredDisplayName=O\r\nRssChannelUrl=http://o.test/feed\r\n[Settings]\r\n"},
        {"gone.channel", "[Config]\r\nPreferredChannelDisplayName=G\r\n[State]\r\nIsDeleted=1\r\n", nullptr},
    };
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/Channels");
    std::map<std::string, struct stat> before;
    for (const Case& c : cases) {
        const std::string path = dir.write(std::string("Channels/") + c.name, c.before);
        // Long ago, so that a rewrite shows in the time stamp however fast.
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        ASSERT_EQ(::stat(path.c_str(), &before[c.name]), 0);
    }
    FileWrites writes(dir.path() + "/Channels");
    ASSERT_TRUE(writes.watching());
    config::MemoryStore store;
    const std::vector<tools::FilePath> unused;
    GlobalOptionsEnvironment env = options_test::profileEnvironment(store, dir.path(), unused);
    env.channelFiles = nullptr;
    env.channelsDir = tools::DirPath(dir.path() + "/Channels/");
    GlobalOptions(env).load();

    const std::map<std::string, int> counts = writes.counts();
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/Channels/" + c.name;
        EXPECT_EQ(readFile(path), c.after ? c.after : c.before) << c.name;
        const auto written = counts.find(c.name);
        EXPECT_EQ(written == counts.end() ? 0 : written->second, c.after ? 1 : 0) << c.name;
        struct stat now {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        const struct stat& was = before[c.name];
        const bool same = now.st_ino == was.st_ino && now.st_mtim.tv_sec == was.st_mtim.tv_sec;
        EXPECT_EQ(same, c.after == nullptr) << c.name << ": left as it was, or written";
    }
    EXPECT_EQ(store.getString(kAutoUpgradesSection, upgradeStepKey(UpgradeStep::ChannelFolders), ""), "0");
}

TEST(UpgradeChannelFiles, StartThatDiesBetweenConversionsLosesNothing) {
    // Where the start dies: the channel-folder conversion asking for the
    // channel files, the search-implementation question (after both early
    // channel conversions), the template conversion after the sections
    // have loaded.
    struct Case {
        const char* where;
        int channelListCall;  // 0: not there
        bool atQuestion;
    };
    const Case cases[] = {
        {"at the channel folders", 2, false},
        {"at the search question", 0, true},
        {"at the common templates", 3, false},
    };
    for (const Case& c : cases) {
        Channels channels;
        const std::string configIni = channels.dir.path() + "/config.ini";
        {
            config::IniFileStore store;
            store.load(tools::FilePath(configIni));
            setOldCategories(store);
            store.save(true);
        }
        const std::string before = readFile(configIni);
        const testing_support::ChildOutcome outcome = testing_support::runInChildKilledAfter(
            [&] {
                config::IniFileStore store;
                store.setAutoSave(true);
                store.load(tools::FilePath(configIni));
                GlobalOptionsEnvironment env =
                    options_test::profileEnvironment(store, channels.dir.path(), channels.files);
                int calls = 0;
                env.channelFiles = [&] {
                    if (++calls == c.channelListCall) ::raise(SIGKILL);
                    return channels.files;
                };
                env.askYesNo = [&](const std::string&) {
                    if (c.atQuestion) ::raise(SIGKILL);
                    return false;
                };
                GlobalOptions(env).load();
                return 0;
            },
            std::chrono::microseconds(-1));
        ASSERT_FALSE(outcome.exitedZero) << c.where << ": the start should have died";
        EXPECT_EQ(readFile(configIni), before) << c.where << ": no conversion marked done";
        for (const auto& [name, text] : channels.original)
            EXPECT_EQ(channels.text(name), text) << c.where << ": " << name;

        // The next start does every conversion.
        config::IniFileStore store;
        store.setAutoSave(true);
        store.load(tools::FilePath(configIni));
        GlobalOptions(options_test::profileEnvironment(store, channels.dir.path(), channels.files)).load();
        for (const auto& [name, text] : channels.converted(cookingGuid(store)))
            EXPECT_EQ(channels.text(name), text) << c.where << ", next start: " << name;
    }
}

// A step that fails after others changed channel files: its own key and
// theirs reach config.ini as the load unwinds, so their files are written
// first.
TEST(UpgradeChannelFiles, FailedStepStillWritesTheFilesOfTheStepsBeforeIt) {
    Channels channels;
    WatchedConfig store;
    setOldCategories(store);
    std::map<std::string, std::string> onDiskAtSave;
    store.onSave = [&](const std::string&) {
        for (const auto& [name, unused] : channels.original) onDiskAtSave[name] = channels.text(name);
    };
    GlobalOptionsEnvironment env = options_test::profileEnvironment(store, channels.dir.path(), channels.files);
    env.askYesNo = [](const std::string&) -> bool { throw std::runtime_error("no desktop to ask"); };
    EXPECT_THROW(GlobalOptions(env).load(), std::runtime_error);

    EXPECT_EQ(store.getString(kAutoUpgradesSection, upgradeStepKey(UpgradeStep::SearchImpl), ""), "0");
    EXPECT_EQ(store.getString(kAutoUpgradesSection, upgradeStepKey(UpgradeStep::CommonTemplateFiles), ""), "")
        << "not reached";
    config::IniFileStore a;
    a.load(channels.files[0]);
    EXPECT_EQ(a.getString("Config", "PreferredDisplayName", ""), "A");
    EXPECT_EQ(a.getString("Settings", "ChannelFolder-1", ""), cookingGuid(store));
    EXPECT_EQ(a.getString("Settings", "ChannelSummaryTemplateFilename", ""), "/elsewhere/Vediz.template");
    EXPECT_EQ(onDiskAtSave["a.channel"], channels.text("a.channel")) << "written before config.ini";
}

TEST(UpgradeKeys, MarkedProfileStartsWithNothingToDo) {
    // Marked through the file helper, as a test or benchmark profile is.
    Channels channels;
    const std::string configIni = channels.dir.path() + "/config.ini";
    channels.dir.write("config.ini", "[AutoUpgrades]\nSomethingElse=1\n");
    markAutoUpgradesDone(tools::FilePath(configIni), true);
    config::IniFileStore store;
    store.setAutoSave(true);
    store.load(tools::FilePath(configIni));
    EXPECT_EQ(store.getString(kAutoUpgradesSection, "SomethingElse", ""), "1");
    setOldCategories(store);
    FileWrites writes(channels.folder());
    GlobalOptions options(options_test::profileEnvironment(store, channels.dir.path(), channels.files));
    options.load();
    EXPECT_TRUE(writes.counts().empty()) << "no channel file written";
    EXPECT_FALSE(options.optionsNeedSave()) << "no step and no standard content had work";
    EXPECT_TRUE(options.channelFolders().getRootFolder()->getChildren().empty());
    EXPECT_TRUE(options.channelFilters().getFilters().empty());
    EXPECT_EQ(store.getString("Channel categories", "1", ""), "Cooking");

    // Every key a fresh profile's first load takes is in the lists.
    config::MemoryStore fresh;
    const std::vector<tools::FilePath> none;
    GlobalOptions(options_test::profileEnvironment(fresh, channels.dir.path(), none)).load();
    std::vector<std::string> taken;
    fresh.getKeyNames(kAutoUpgradesSection, taken);
    std::vector<std::string> listed(std::begin(kUpgradeStepKeys), std::end(kUpgradeStepKeys));
    listed.insert(listed.end(), standardContentKeys().begin(), standardContentKeys().end());
    std::sort(taken.begin(), taken.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(taken, listed);
}

}  // namespace
}  // namespace options
