/*
 * Checks how branding data is found, deciphered, parsed and applied to channel files. The fixture
 * tests put enciphered files into the install folder of a test machine and load them through a
 * user profile; OpenSSL does the enciphering, so the cipher under test is measured against an
 * independent one. The later tests leave out file and cipher and load ini text into the settings
 * object from a store. The default app name, the branding key and the channel file creator are
 * state outside the settings object, so a test that depends on one sets it before loading, and the
 * key and the creator are put back afterwards.
 */
#include "shared/brandingConfig.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "misc/runtimeError.h"
#include "testing/profileTestSupport.h"
#include "tools/textUtils.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

using users_test::TestMachine;

// The branding file as a tool of another make would write it: Blowfish
// CFB-64 with a zero initial vector over the whole text, by OpenSSL.
std::string opensslEncipher(const std::vector<uint8_t>& key, const std::string& text) {
    // OpenSSL 3 keeps Blowfish in its legacy provider, which has to be loaded by hand. Loading a
    // provider explicitly turns off the automatic loading of the default one, hence the second
    // load. As function statics both are loaded once, however many files are enciphered.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* builtin = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)builtin;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-CFB", nullptr);
    EXPECT_NE(cipher, nullptr);
    // EXPECT_NE records the failure but runs on, and ASSERT_NE cannot be used in a function that
    // returns a value, so the way out is written by hand.
    if (!cipher) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[8] = {};
    // CFB works as a stream cipher: the output is as long as the text, without padding. The 16
    // spare bytes are slack that the final resize cuts off.
    std::string out(text.size() + 16, '\0');
    int len = 0;
    int total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Initialised in two steps because Blowfish takes keys of varying length. The first call picks
    // the cipher without a key, then the length is set, then key and vector go in. Given the key
    // at once, OpenSSL would read its default of 16 bytes, beyond the end of the 10-byte key used
    // below.
    EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, 1, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv, 1, nullptr);
    EVP_CipherUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    total = len;
    EVP_CipherFinal_ex(ctx, o + total, &len);
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(static_cast<size_t>(total));
    return out;
}

std::string brandingText(const std::string& appName) { return "[Config]\nBrandedAppName=" + appName + "\n"; }

class BrandingFileTest : public ::testing::Test {
protected:
    // The unbranded cases expect this name, and as it is static it would otherwise depend on which
    // test ran before.
    void SetUp() override { shared::BrandingConfig::setDefaultAppName("Rivno"); }
    // An empty key selects the built-in one again, so a key set by one test does not reach the
    // next.
    void TearDown() override { shared::setBrandingKey({}); }

    // Makes a new profile at each call. Tests call it after writing their files, so a case does
    // not see paths or settings left from an earlier one.
    std::unique_ptr<users::UserProfile> profile() {
        auto p = std::make_unique<users::UserProfile>();
        users::locateUserDataDir("joe", tools::DirPath(machine.install()), *p,
                                 tools::FilePath(machine.install() + "debug.ini"));
        return p;
    }
    // The name is relative to the install folder. Without a key argument the file is enciphered
    // with the built-in key, which a load uses when neither the setting nor the program gives
    // another.
    void writeBranding(const std::string& name, const std::string& text,
                       const std::vector<uint8_t>& key = shared::defaultBrandingKey()) {
        machine.write("install/" + name, opensslEncipher(key, text));
    }

    TestMachine machine;
};

// rivno.dat is preferred to branding.dat, and a folder or a FIFO of that name is passed over.
// Without a usable file the load is no error: the object stays unloaded and answers with the
// default app name.
TEST_F(BrandingFileTest, WhichFileIsRead) {
    struct Case {
        const char* what;
        bool rivnoDat;
        bool rivnoDatIsFolder;
        bool rivnoDatIsFifo;
        bool brandingDat;
        bool loaded;
        const char* appName;
    };
    const Case cases[] = {
        {"both: only rivno.dat", true, false, false, true, true, "From rivno.dat"},
        {"branding.dat alone", false, false, false, true, true, "From branding.dat"},
        {"a folder named rivno.dat does not count", false, true, false, true, true, "From branding.dat"},
        {"nor does a FIFO, which is never read", false, false, true, false, false, "Rivno"},
        {"neither: unbranded", false, false, false, false, false, "Rivno"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one machine, so what the last one left has to go. remove_all takes a
        // file, a FIFO or a folder alike and does not mind a missing path; the mkdir is for the
        // first pass, when nothing has been written yet.
        TestMachine::mkdir(machine.install());
        std::filesystem::remove_all(machine.install() + "rivno.dat");
        std::filesystem::remove_all(machine.install() + "branding.dat");
        if (c.rivnoDat) writeBranding("rivno.dat", brandingText("From rivno.dat"));
        if (c.rivnoDatIsFolder) TestMachine::mkdir(machine.install() + "rivno.dat");
        if (c.rivnoDatIsFifo) {
            // Asserted because without the FIFO this case would pass for the same reason as the
            // one with no file. If the load did open it, the test would hang, not fail: opening a
            // FIFO for reading blocks until a writer comes.
            ASSERT_EQ(::mkfifo((machine.install() + "rivno.dat").c_str(), 0600), 0);
        }
        if (c.brandingDat) writeBranding("branding.dat", brandingText("From branding.dat"));
        shared::BrandingConfig branding;
        branding.loadBrandingFile(*profile());
        EXPECT_EQ(branding.isLoaded(), c.loaded);
        EXPECT_EQ(branding.getAppName(), c.appName);
    }
}

// An empty file is not treated like a missing one: the load throws, and the object still counts as
// not loaded.
TEST_F(BrandingFileTest, EmptyFileIsAnError) {
    machine.write("install/rivno.dat", "");
    shared::BrandingConfig branding;
    try {
        branding.loadBrandingFile(*profile());
        // ADD_FAILURE lets the test go on, so the check after the try block runs in either case.
        // An exception of another type is not caught here and fails the test by itself.
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Empty configuration file.");
    }
    EXPECT_FALSE(branding.isLoaded());
}

// Enciphers the same text with differing keys and checks which key the load picks. The setting is
// hex, two digits a byte: 0102030405060708090A gives the ten bytes of clientKey. A setting that is
// not hex, such as zz, is passed over in favour of the program's key, here the built-in one.
TEST_F(BrandingFileTest, KeyFromTheSettingOrTheProgram) {
    const std::vector<uint8_t> clientKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case {
        const char* what;
        const char* globalIni;
        std::vector<uint8_t> fileKey;
        std::vector<uint8_t> programKey;  // empty: the built-in one
        bool readable;
    };
    const Case cases[] = {
        {"built-in key", "", shared::defaultBrandingKey(), {}, true},
        {"key from global.ini", "[Branding]\nBrandingKey=0102030405060708090A\n", clientKey, {}, true},
        {"key set by the program", "", clientKey, clientKey, true},
        {"bad hex in the setting: the program's key",
         "[Branding]\nBrandingKey=zz\n",
         shared::defaultBrandingKey(),
         {},
         true},
        {"another key: loads as whatever it reads as", "", clientKey, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written for every case, if only as an empty file, so that the key setting of the case
        // before is gone. The program's key is likewise set anew below.
        machine.write("install/global.ini", c.globalIni);
        shared::setBrandingKey(c.programKey);
        // The blanks around ACME show that values are trimmed: the getter is expected to give ACME
        // without them.
        writeBranding("rivno.dat",
                      "[Config]\nBrandedAppName=Client Reader\nClientName= ACME \n"
                      "[AutoCreateFeedUrls]\n1=http://acme.example/feed\n",
                      c.fileKey);
        shared::BrandingConfig branding;
        branding.loadBrandingFile(*profile());
        EXPECT_TRUE(branding.isLoaded());
        if (c.readable) {
            EXPECT_EQ(branding.getAppName(), "Client Reader");
            EXPECT_EQ(branding.getClientName(), "ACME");
            EXPECT_EQ(branding.getAutoCreateFeedUrls(), std::vector<std::string>{"http://acme.example/feed"});
        } else {
            // CFB carries no check of its own, so a wrong key yields noise and not an error. The
            // object counts as loaded, but the noise holds no app name and the default stands in.
            EXPECT_EQ(branding.getAppName(), "Rivno");
        }
    }
    // Our own enciphering is the same as the other make's.
    EXPECT_EQ(shared::encipherBrandingData("[Config]\nX=1\n", clientKey), [&] {
        const std::string bytes = opensslEncipher(clientKey, "[Config]\nX=1\n");
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }());
    EXPECT_EQ(shared::decipherBrandingData(shared::encipherBrandingData("text", clientKey), clientKey), "text");
}

TEST_F(BrandingFileTest, BytesThatAreNoIniTextLoadWithoutHarm) {
    std::string noise;
    // A fixed pattern, so a failure can be repeated. The bytes start 13, 252, 235; as 7919 is odd,
    // 256 steps pass through every byte value before the pattern repeats. It is written as it
    // stands, so the load deciphers noise into other noise.
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
    machine.write("install/rivno.dat", noise);
    shared::BrandingConfig branding;
    branding.loadBrandingFile(*profile());
    EXPECT_TRUE(branding.isLoaded());
}

// Both calls are made without a profile and are expected to return quietly, leaving the object
// unloaded.
TEST_F(BrandingFileTest, WithoutAProfileNothingHappens) {
    shared::BrandingConfig branding;
    branding.loadBrandingFile();
    branding.applyChannelConfigSettings();
    EXPECT_FALSE(branding.isLoaded());
}

void fill(config::IniFileStore& store, const std::string& text) {
    std::istringstream in(text);
    store.load(in);
}

// The text is uneven on purpose: blanks around names and values, option lines that lack a part,
// and a gap in a numbered list. The checks below say what becomes of them.
TEST(BrandingSettings, ReadFromTheStore) {
    config::IniFileStore store;
    std::istringstream in(
        "[Config]\nBrandedAppName=  Acme Reader  \nClientName=ACME\nClientHomeUrl= http://acme.example/ \n"
        "CreationDateTime=2024-01-02\nHttpUserAgent=AcmeReader/1.0\nNotes=n\nServiceName=svc\n"
        "ServiceDisplayName=Svc\nServiceDescription=desc\n"
        "[New User Config Settings]\nGlobal Options:ShowTips=0\n"
        "[Branding Channel Config Settings]\nSettings:=x\n:Key=y\nNoColon=z\n Settings : AutoUpdateInterval = 15 \n"
        "Settings:Other=a:b\n"
        "[AutoCreateFeedUrls]\n1= http://one/ \n2=http://two/\n4=http://four/\n"
        "[PermanentFeedUrls]\n1=http://always/\n");
    store.load(in);
    shared::BrandingConfig branding;
    branding.load(store);
    EXPECT_EQ(branding.getBrandedAppName(), "Acme Reader");
    EXPECT_EQ(branding.getClientHomeUrl(), "http://acme.example/");
    EXPECT_EQ(branding.getCreationDateTime(), "2024-01-02");
    EXPECT_EQ(branding.getHttpUserAgent(), "AcmeReader/1.0");
    EXPECT_EQ(branding.getNotes(), "n");
    EXPECT_EQ(branding.getServiceName(), "svc");
    EXPECT_EQ(branding.getServiceDisplayName(), "Svc");
    EXPECT_EQ(branding.getServiceDescription(), "desc");
    // Options are written as section, colon, key, and become a map keyed by that pair. The extra
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(branding.getNewUserConfigSettings(), (shared::SettingsMap{{{"Global Options", "ShowTips"}, "0"}}));
    // Three of the five lines are dropped: one has no key, one no section, one no colon. The other
    // two show that blanks around both parts are trimmed and that a colon in the value, as in a:b,
    // is left alone.
    EXPECT_EQ(branding.getChannelConfigSettings(),
              (shared::SettingsMap{{{"Settings", "AutoUpdateInterval"}, "15"}, {{"Settings", "Other"}, "a:b"}}));
    // The list is read from 1 upwards and ends at the first missing number: 3 is absent, so the
    // URL under 4 is not taken.
    EXPECT_EQ(branding.getAutoCreateFeedUrls(), (std::vector<std::string>{"http://one/", "http://two/"}));
    EXPECT_EQ(branding.getPermanentFeedUrls(), (std::vector<std::string>{"http://always/"}));
    // A second load appends to the lists.
    branding.load(store);
    // The one URL now stands there twice, since load neither empties the list nor drops
    // duplicates.
    EXPECT_EQ(branding.getPermanentFeedUrls().size(), 2u);
}

TEST(BrandingSettings, AppNameFallsBackToTheDefault) {
    shared::BrandingConfig::setDefaultAppName("Rivno");
    // No section, no key and a name of blanks come to the same: after trimming there is no name to
    // show.
    for (const char* text : {"", "[Config]\n", "[Config]\nBrandedAppName=   \n"}) {
        SCOPED_TRACE(text);
        config::IniFileStore store;
        fill(store, text);
        shared::BrandingConfig branding;
        branding.load(store);
        EXPECT_EQ(branding.getAppName(), "Rivno");
    }
    shared::BrandingConfig branding;
    EXPECT_EQ(branding.getAppName(), "Rivno");
    EXPECT_TRUE(branding.getAutoCreateFeedUrls().empty());
    EXPECT_TRUE(branding.getChannelConfigSettings().empty());
}

// A pair found in the section overwrites the value in the map, pairs it does not mention stay, and
// a missing section changes nothing. Options can thus be laid over a map that is already filled.
TEST(BrandingSettings, ReadOptionsSectionReplacesAndKeeps) {
    config::IniFileStore store;
    fill(store, "[S]\na:b=new\n");
    shared::SettingsMap map{{{"a", "b"}, "old"}, {{"k", "v"}, "kept"}};
    shared::readOptionsSection(store, "S", map);
    shared::readOptionsSection(store, "Missing", map);
    EXPECT_EQ(map, (shared::SettingsMap{{{"a", "b"}, "new"}, {{"k", "v"}, "kept"}}));
}

// Kept outside the test because the creator is a plain function and cannot capture a local.
std::vector<std::string> createdBy = {};
// Notes the URLs it is asked for, then hands them on to the real creator, so the test sees both
// the requests and the files they lead to.
void recordingCreator(std::vector<tools::FilePath>& created, const tools::DirPath& folder,
                      const std::vector<std::string>& urls) {
    for (const std::string& url : urls) createdBy.push_back(url);
    shared::createChannelFilesForUrls(created, folder, urls);
}

// Applies branding to a folder where one URL already has a channel file and another stands in both
// lists. The creator is handed all four entries, permanent URLs before auto-create ones, yet two
// files are made: the known URL and the repeat add none.
TEST(BrandingSettings, ChannelFilesForTheFeedUrls) {
    TestMachine machine;
    const std::string channels = machine.dir("channels");
    // The interval of 99 differs from the 15 in the branding, so writing the settings into this
    // file would show.
    machine.write("channels/old.channel", "[Config]\nRssChannelUrl=http://have/\n[Settings]\nAutoUpdateInterval=99\n");
    config::IniFileStore store;
    fill(store,
         "[Branding Channel Config Settings]\nSettings:AutoUpdateInterval=15\nChannel Hooks:Hook=on\n"
         "[PermanentFeedUrls]\n1=http://have/\n2=http://new.example/a?b=c\n"
         "[AutoCreateFeedUrls]\n1=http://new.example/a?b=c\n2=https://other/../feed\n");
    shared::BrandingConfig branding;
    branding.load(store);
    shared::setChannelFileCreator(&recordingCreator);
    createdBy.clear();
    branding.applyChannelConfigSettingsTo(tools::DirPath(channels));
    // Null ends the recording; the second apply further down runs without it.
    shared::setChannelFileCreator(nullptr);
    EXPECT_EQ(createdBy, (std::vector<std::string>{"http://have/", "http://new.example/a?b=c",
                                                   "http://new.example/a?b=c", "https://other/../feed"}));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(channels)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // The file name is the URL without its scheme, with slash, question mark and equals sign
    // turned into underscores: new.example/a?b=c becomes new.example_a_b_c. The dots in
    // other/../feed stay, but without slashes they no longer lead to a parent folder. Names are
    // sorted first because a directory is listed in no set order.
    EXPECT_EQ(names, (std::vector<std::string>{"new.example_a_b_c.channel", "old.channel", "other_.._feed.channel"}));
    config::IniFileStore made;
    made.load(tools::FilePath(channels + "new.example_a_b_c.channel"));
    EXPECT_EQ(made.getVal("Config", "RssChannelUrl", false, ""), "http://new.example/a?b=c");
    EXPECT_EQ(made.getVal("Settings", "AutoUpdateInterval", false, ""), "15");
    EXPECT_EQ(made.getVal("Channel Hooks", "Hook", false, ""), "on");
    // The file that was there is not touched.
    EXPECT_EQ(testing_support::readFile(channels + "old.channel"),
              "[Config]\nRssChannelUrl=http://have/\n[Settings]\nAutoUpdateInterval=99\n");

    // Every URL has its file now: nothing is made or changed.
    std::map<std::string, std::string> before;
    // Maps path to content, so comparing the two maps shows a file that was added, removed or
    // changed.
    for (const auto& entry : std::filesystem::directory_iterator(channels))
        before[entry.path()] = testing_support::readFile(entry.path());
    branding.applyChannelConfigSettingsTo(tools::DirPath(channels));
    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(channels))
        after[entry.path()] = testing_support::readFile(entry.path());
    EXPECT_EQ(after, before);
}

}  // namespace
