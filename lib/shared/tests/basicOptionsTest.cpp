#include "config/secureString.h"
#include "optionsTestSupport.h"
#include "shared/basicOptions.h"
#include "tools/random.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using shared::BasicOptions;
using shared_test::TempProfile;

constexpr const char* kSection = "Global Options";

bool onlyChars(const std::string& text, const std::string& allowed) {
    for (char c : text) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (allowed.find(lower) == std::string::npos) return false;
    }
    return true;
}

class BasicOptionsTest : public TempProfile {
protected:
    void TearDown() override {
        BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path());
        BasicOptions::setBuiltInChannelSummaryWatermarkFilename(tools::Path());
        TempProfile::TearDown();
    }
};

TEST_F(BasicOptionsTest, AStoreWithoutTheSectionGivesTheDefaults) {
    BasicOptions::setBuiltInChannelSummaryTemplateFilename(tools::Path("/opt/rivno/templates/summary.html"));
    BasicOptions::setBuiltInChannelSummaryWatermarkFilename(tools::Path("/opt/rivno/images/watermark.png"));
    BasicOptions options;
    options.load(*store);
    EXPECT_EQ(options.getSQLiteSynchronousMode(), 1);
    EXPECT_EQ(options.getDefaultNewChannelExpiryInterval(), -1);
    EXPECT_TRUE(options.getDefaultNewChannelFolders().empty());
    EXPECT_EQ(options.getBlackoutTimes().storedText(), "10800-14400");
    EXPECT_EQ(options.getChannelUpdateAgents(), -1);
    EXPECT_EQ(options.getChannelUpdateAgentConcurrency(), -1);
    EXPECT_EQ(options.getConnectionCheckModeFlags(), 3u);
    EXPECT_TRUE(options.getEnableAutomaticFeedUrlUpdating());
    EXPECT_EQ(options.getAppServerPortNo(), -1);
    EXPECT_EQ(options.getDefaultChannelSummaryTemplateFilename().str(), "/opt/rivno/templates/summary.html");
    EXPECT_EQ(options.getChannelSummaryWatermarkFilename().str(), "/opt/rivno/images/watermark.png");
    EXPECT_TRUE(options.getDefaultChannelReportTemplateFilename().isEmpty());
    EXPECT_EQ(options.getMaxChannelSummaryFeedItems(), 1000);
    EXPECT_EQ(options.getFeedItemDescriptionExcerptMinWords(), 100);
    EXPECT_EQ(options.getFeedItemDescriptionExcerptMaxWords(), 150);
    EXPECT_TRUE(options.getEnableRiverOfNews());
    EXPECT_TRUE(options.getShowBriefChannelSummaryHeaders());
    EXPECT_FALSE(options.getShowBriefChannelSummaryFeedItems());
    EXPECT_EQ(options.getDefaultScriptTimeout(), 60);
    EXPECT_EQ(options.getStatsUpdateInterval(), 60);
    EXPECT_EQ(options.getStatsDatabaseEntriesTimeToLive(), 30);
    EXPECT_EQ(options.getProxyAuth(), nullptr);
    EXPECT_EQ(options.getSmtpServerConfig().getAddress(), "");
    EXPECT_FALSE(options.getHttpApiToken().empty());
}

// An empty token would open the local HTTP interface to every local
// program, and one that no longer deciphers reads as empty: each gets a new
// random token, which the next save writes (enciphered).
TEST_F(BasicOptionsTest, TheHttpApiTokenIsGeneratedUnlessOneIsStored) {
    struct Case {
        const char* name;
        bool present;
        std::string stored;
        const char* expected;  // null: a new token
    };
    const Case cases[] = {
        {"missing", false, "", nullptr},
        {"empty", true, "", nullptr},
        {"undecipherable", true, "0123456789ABCDEF0123456789ABCDEF", nullptr},
        {"not hexadecimal", true, "zz", nullptr},
        {"stored", true, config::encodeSecureString("MyOwnToken"), "MyOwnToken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::MemoryStore memory;
        if (c.present) memory.setVal(kSection, "HttpApiToken", c.stored);
        BasicOptions options;
        options.load(memory);
        const std::string token = options.getHttpApiToken();
        if (c.expected) {
            EXPECT_EQ(token, c.expected);
        } else {
            EXPECT_GE(token.size(), 24u);
            EXPECT_LE(token.size(), 28u);
            EXPECT_TRUE(onlyChars(token, tools::kRandomStringAlphabet)) << token;
            BasicOptions other;
            other.load(memory);
            EXPECT_NE(other.getHttpApiToken(), token);
        }
        options.save(memory, true);
        const std::string written = memory.getVal(kSection, "HttpApiToken", false, "");
        EXPECT_EQ(written.find(token), std::string::npos) << "token stored in the clear";
        EXPECT_EQ(config::decodeSecureString(written), token);
        BasicOptions reloaded;
        reloaded.load(memory);
        EXPECT_EQ(reloaded.getHttpApiToken(), token);
    }
}

TEST_F(BasicOptionsTest, TheInternalApiTokenIsMadeOnceAndNeverStored) {
    BasicOptions options;
    options.load(*store);
    const std::string token = options.getInternalApiToken();
    EXPECT_EQ(options.getInternalApiToken(), token);
    EXPECT_GE(token.size(), 24u);
    EXPECT_LE(token.size(), 32u);
    EXPECT_TRUE(onlyChars(token, std::string(tools::kRandomStringAlphabet) + ".,;:-_!@$")) << token;
    EXPECT_NE(BasicOptions().getInternalApiToken(), token);
    options.save(*store, true);
    EXPECT_EQ(testing_support::readFile(configPath()).find(token), std::string::npos);
}

TEST_F(BasicOptionsTest, ChangedValuesSurviveASaveAndALoadFromTheFile) {
    BasicOptions options;
    options.load(*store);
    options.setSQLiteSynchronousMode(2);
    options.setDefaultNewChannelFolders({"News", "Tech", "Work"});
    tools::SmtpServerConfig smtp;
    smtp.setAddress("smtp.example.org");
    smtp.setUserName("mailer");
    smtp.setPassword("s3cret-pw");
    smtp.setUseTls(true);
    options.setSmtpServerConfig(smtp);
    tools::TimeIntervals blackout(tools::TimeIntervals::Empty{});
    blackout.addInterval(3600, 7200);
    blackout.addInterval(79200, 0);
    options.setBlackoutTimes(blackout);
    options.setEnableConnectionCheck(true);
    options.setAppServerPortNo(8083);
    options.setHttpApiToken("Tok3nOfMine");
    options.setHttpApiRemoteAccessSet({"eth0:8083"});
    options.setDefaultChannelSummaryTemplateFilename(tools::Path(dataPath("templates/summary.html")));
    options.setDisableWatermarks(true);
    options.setHtmlStripperAdjustmentCmds("keep <b>");
    options.setDefaultChannelWindowLayout(-1);
    options.setEnableRiverOfNews(false);
    options.setLastImageBlacklistDownloadTime(int64_t(1) << 40);
    options.setImageBlacklistDownload_HttpETag("\"abc\"");
    options.setDefaultScriptTimeout(120);
    options.save(*store, true);

    const std::string file = testing_support::readFile(configPath());
    EXPECT_EQ(file.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(file.find("Tok3nOfMine"), std::string::npos);
    EXPECT_EQ(file.find("eth0"), std::string::npos) << "remote access is not this group's to store";
    EXPECT_EQ(raw(kSection, "DefaultChannelSummaryTemplateFilename"), "{:USER-DATA:}/templates/summary.html");
    EXPECT_EQ(raw(kSection, "DefaultNewChannelFolders"), "News Tech Work");
    EXPECT_EQ(raw(kSection, "EnableConnectionCheck"), "1");
    EXPECT_EQ(raw(kSection, "EnableRiverOfNews"), "0");

    auto reopened = openStore();
    BasicOptions loaded;
    loaded.load(*reopened);
    EXPECT_EQ(loaded.getSQLiteSynchronousMode(), 2);
    EXPECT_EQ(loaded.getDefaultNewChannelFolders(), (std::set<std::string>{"News", "Tech", "Work"}));
    EXPECT_EQ(loaded.getSmtpServerConfig().getAddress(), "smtp.example.org");
    EXPECT_EQ(loaded.getSmtpServerConfig().getPassword(), "s3cret-pw");
    EXPECT_TRUE(loaded.getSmtpServerConfig().getUseTls());
    EXPECT_EQ(loaded.getBlackoutTimes().storedText(), blackout.storedText());
    EXPECT_TRUE(loaded.getEnableConnectionCheck());
    EXPECT_EQ(loaded.getAppServerPortNo(), 8083);
    EXPECT_EQ(loaded.getHttpApiToken(), "Tok3nOfMine");
    EXPECT_TRUE(loaded.getHttpApiRemoteAccessSet().empty());
    EXPECT_EQ(loaded.getDefaultChannelSummaryTemplateFilename().str(), dataPath("templates/summary.html"));
    EXPECT_TRUE(loaded.getDisableWatermarks());
    EXPECT_EQ(loaded.getHtmlStripperAdjustmentCmds(), "keep <b>");
    EXPECT_EQ(loaded.getDefaultChannelWindowLayout(), -1);
    EXPECT_FALSE(loaded.getEnableRiverOfNews());
    EXPECT_EQ(loaded.getLastImageBlacklistDownloadTime(), int64_t(1) << 40);
    EXPECT_EQ(loaded.getImageBlacklistDownload_HttpETag(), "\"abc\"");
    EXPECT_EQ(loaded.getDefaultScriptTimeout(), 120);
}

TEST_F(BasicOptionsTest, ValuesAreReadTrimmedAndSplit) {
    struct Case {
        const char* key;
        const char* stored;
        std::function<std::string(const BasicOptions&)> read;
        const char* expected;
    };
    auto folders = [](const BasicOptions& o) {
        std::string out;
        for (const std::string& f : o.getDefaultNewChannelFolders()) out += "[" + f + "]";
        return out;
    };
    const Case cases[] = {
        {"DefaultNewChannelFolders", "Work News Tech", folders, "[News][Tech][Work]"},
        {"DefaultNewChannelFolders", "", folders, ""},
        {"HtmlStripperAdjustmentCmds", "  strip <x>  ",
         [](const BasicOptions& o) { return o.getHtmlStripperAdjustmentCmds(); }, "strip <x>"},
        {"ImageBlacklistDownload_HttpLastModified", " Tue, 01 Apr 2025 10:00:00 GMT ",
         [](const BasicOptions& o) { return o.getImageBlacklistDownload_HttpLastModified(); },
         "Tue, 01 Apr 2025 10:00:00 GMT"},
        {"DefaultChannelReportTemplateFilename", "/srv/reports/default.html//",
         [](const BasicOptions& o) { return o.getDefaultChannelReportTemplateFilename().str(); },
         "/srv/reports/default.html"},
        {"ChannelSummaryWatermarkFilename", "{:USER-DATA:}/images/mark.png/",
         [](const BasicOptions& o) { return o.getChannelSummaryWatermarkFilename().str(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        config::MemoryStore memory;
        memory.setVal(kSection, c.key, c.stored);
        BasicOptions options;
        options.load(memory);
        EXPECT_EQ(c.read(options), c.expected ? std::string(c.expected) : dataPath("images/mark.png"));
    }
}

TEST_F(BasicOptionsTest, ScriptFileTypesFollowTheBuiltInOnes) {
    store->setVal("Script File Types", "txt", " Text files ");
    store->setVal("Script File Types", "_hidden", "skipped");
    store->setVal("Script File Types", ".sh", "Shell scripts");
    store->setVal("Script File Types", "py", "Python again");
    shared::ScriptFileTypeList list{{"stale", ".old"}};
    BasicOptions::loadScriptFileTypes(*store, list);
    const shared::ScriptFileTypeList expected = {
        {"Executables", ".exe"},  {"Python scripts", ".py"}, {"Perl scripts", ".pl"}, {"Java scripts", ".jar"},
        {"Shell scripts", ".sh"}, {"Python again", ".py"},   {"Text files", ".txt"},
    };
    EXPECT_EQ(list, expected);

    BasicOptions options;
    options.loadScriptSettings(*store);
    EXPECT_EQ(options.getScriptFileTypes(), expected);
}

TEST_F(BasicOptionsTest, AConfiguredAssociationNeverReplacesOneAlreadyThere) {
    store->setVal("Scripting File Associations", ".jar", "myjava -jar \"%1\"");
    store->setVal("Scripting File Associations", ".py", " python3 \"%1\" %* ");
    store->setVal("Scripting File Associations", "py", "python2 \"%1\"");
    store->setVal("Scripting File Associations", "_x", "skipped");
    store->setVal("Scripting File Associations", "sh", "/bin/sh \"%1\"");
    shared::ScriptingFileAssociationMap map{{".old", "stale"}};
    BasicOptions::loadScriptingFileAssociations(*store, map);
    const shared::ScriptingFileAssociationMap expected = {
        {".jar", "java -jar \"%1\" %*"},
        {".py", "python3 \"%1\" %*"},
        {".sh", "/bin/sh \"%1\""},
    };
    EXPECT_EQ(map, expected);
}

TEST_F(BasicOptionsTest, ClearedProxyCredentialsStayCleared) {
    store->setVal(kSection, "ProxyAuthType", "BASIC");
    store->setVal(kSection, "ProxyAuthUserName", config::encodeSecureString("proxyuser"));
    store->setVal(kSection, "ProxyAuthPassword", config::encodeSecureString("proxypw"));
    BasicOptions options;
    options.load(*store);
    auto auth = options.getProxyAuth();
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->getType(), "BASIC");
    EXPECT_EQ(auth->getUserName(), "proxyuser");
    EXPECT_EQ(auth->getPassword(), "proxypw");

    options.setHttpAuth(shared::HttpAuthKeys::basic("other", "pw2").get());
    options.save(*store, true);
    EXPECT_EQ(testing_support::readFile(configPath()).find("pw2"), std::string::npos);
    BasicOptions changed;
    changed.load(*openStore());
    ASSERT_NE(changed.getProxyAuth(), nullptr);
    EXPECT_EQ(changed.getProxyAuth()->getUserName(), "other");

    options.setHttpAuth(nullptr);
    options.save(*store, true);
    BasicOptions cleared;
    cleared.load(*openStore());
    EXPECT_EQ(cleared.getProxyAuth(), nullptr);
    EXPECT_EQ(raw(kSection, "ProxyAuthPassword"), "(missing)");
}

// The defaults a new channel starts from are kept key for key, whoever
// owns their meaning.
TEST_F(BasicOptionsTest, NewChannelDefaultsAreKeptAsStored) {
    store->setVal("Settings", "AutoUpdateInterval", "3600");
    store->setVal("Channel Hooks", "OnNewItems", "notify");
    store->setVal("Desktop Settings", "ShowInQuickAccess", "1");
    BasicOptions options;
    options.load(*store);
    store->deleteSection("Settings");
    store->deleteSection("Desktop Settings");
    options.save(*store, true);
    EXPECT_EQ(raw("Settings", "AutoUpdateInterval"), "3600");
    EXPECT_EQ(raw("Channel Hooks", "OnNewItems"), "notify");
    EXPECT_EQ(raw("Desktop Settings", "ShowInQuickAccess"), "1");

    config::MemoryStore empty;
    BasicOptions none;
    none.load(empty);
    none.save(empty, true);
    EXPECT_EQ(empty.findSection("Settings"), nullptr);
    EXPECT_EQ(empty.findSection("Desktop Settings"), nullptr);
}

TEST_F(BasicOptionsTest, NewChannelDefaultObjectsCanBeHandedIn) {
    struct Recorder : shared::IStoredSettings {
        int* loads;
        int* saves;
        Recorder(int* l, int* s) : loads(l), saves(s) {}
        void load(config::Store&) override { ++*loads; }
        void save(config::Store&) const override { ++*saves; }
    };
    int loads = 0, saves = 0;
    BasicOptions options(std::make_unique<Recorder>(&loads, &saves), std::make_unique<Recorder>(&loads, &saves));
    options.load(*store);
    options.save(*store, true);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(saves, 2);
}

}  // namespace
