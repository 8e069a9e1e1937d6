/*
 * Exercises istringBase on bundle chains: loading by id or by id and index, alerts for missing
 * ids, guards that check ids in advance, and translation of the lower modules' texts. Alerts go
 * through a message box hook into a string list and log output goes into LogCapture, so tests can
 * compare both exactly. The alert switch and the lower modules' chains outlive a single test,
 * which is why tests start with a Profile that resets the settings.
 */
#include "i18n/resourceBundleChain.h"
#include "i18nTestSupport.h"
#include "misc/istring.h"
#include "platform/messageBox.h"
#include "xlog/messageGroup.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

std::vector<std::string>& boxes() {
    static std::vector<std::string> shown;
    return shown;
}

void recordBox(const std::string& caption, const std::string& text, platform::MessageBoxIcon) {
    boxes().push_back(caption + ": " + text);
}

// Message boxes are recorded instead of shown.
struct BoxCapture {
    // The list outlives the capture object, so boxes left by an earlier test are dropped first.
    BoxCapture() {
        boxes().clear();
        platform::setMessageBoxHook(&recordBox);
    }
    ~BoxCapture() { platform::setMessageBoxHook(nullptr); }
};

// Built on first use, so the guards below find a ready chain during static initialisation. It is
// not deleted and so stays valid while static objects are destroyed at exit.
i18n::ResourceBundleChain& testChain() {
    static auto* chain = new i18n::ResourceBundleChain("guarded");
    return *chain;
}

// In the guard test, 424242 gives a load that fails, 20001 one that succeeds, and 0 an id that is
// skipped.
const i18n::IstringGuard guardMissing(testChain(), 424242);
const i18n::IstringGuard guardPresent(testChain(), 20001);
const i18n::IstringGuard guardIgnored(testChain(), 0);

}  // namespace

TEST(Istring, BuiltFromAChainAndAnIndex) {
    i18n_test::Profile profile;
    i18n::ResourceBundleChain chain("tools");
    const i18n::istringBase plain(20001, chain);
    EXPECT_EQ(plain, "Own text");
    EXPECT_FALSE(plain.isIndexed());
    i18n::istringBase indexed(12905, chain, 1);
    EXPECT_TRUE(indexed.isIndexed());
    EXPECT_EQ(indexed.stringId(), 12905);
    EXPECT_EQ(indexed.format("today"), "Last updated: today - 1 error");
    const std::string copy = indexed;  // used as an ordinary string
    EXPECT_EQ(copy, "Last updated: today - 1 error");
}

TEST(Istring, AMissingIdGivesAnEmptyTextAndAnAlertOnlyWhenSwitchedOn) {
    struct Case {
        const char* what;
        std::function<void(i18n_test::Profile&)> setUp;
        bool shown;
    };
    const Case cases[] = {
        {"no registry", [](auto&) {}, false},
        {"DWORD 1", [](auto& p) { p.registry().setDword(i18n::kLanguageKey, "ShowIstringAlerts", 1); }, true},
        {"DWORD 0", [](auto& p) { p.registry().setDword(i18n::kLanguageKey, "ShowIstringAlerts", 0); }, false},
        {"text \"1\"", [](auto& p) { p.registry().setString(i18n::kLanguageKey, "ShowIstringAlerts", "1"); }, false},
        {"4 bytes of binary",
         [](auto& p) {
             // These are the bytes of a little-endian DWORD 1, so the case shows that the type of
             // the value counts and not just its content.
             p.registry().setValue(i18n::kLanguageKey, "ShowIstringAlerts", platform::kRegBinary, "\1\0\0\0", 4);
         },
         false},
    };
    for (const Case& c : cases) {
        // The new Profile forgets the alert switch; otherwise the answer read in the first case
        // would hold for the later ones.
        i18n_test::Profile profile;
        c.setUp(profile);
        BoxCapture box;
        i18n_test::LogCapture log;
        i18n::ResourceBundleChain chain("tools");
        const i18n::istringBase missing(424242, chain);
        EXPECT_EQ(missing, "") << c.what;
        const i18n::istringBase indexed(424242, chain, 3);
        EXPECT_EQ(indexed, "") << c.what;
        EXPECT_EQ(log.text(), "") << "nothing is logged: " << c.what;
        const std::vector<std::string> expected =
            c.shown ? std::vector<std::string>{"Rivno istring error: Can't load string resource: id=424242",
                                               "Rivno istring error: Can't load indexed string resource: "
                                               "id=424242 ; indexVal=3"}
                    : std::vector<std::string>{};
        EXPECT_EQ(boxes(), expected) << c.what;
    }
}

TEST(Istring, TheAlertSwitchIsReadOnceOrSet) {
    i18n_test::Profile profile;
    profile.registry().setDword(i18n::kLanguageKey, "ShowIstringAlerts", 1);
    BoxCapture box;
    i18n::reportIstringError("first");
    // The first report has already stored the switch as on, so the second box still appears.
    profile.registry().setDword(i18n::kLanguageKey, "ShowIstringAlerts", 0);
    i18n::reportIstringError("second");
    EXPECT_EQ(boxes().size(), 2u) << "the registry is read on the first report only";
    i18n::setShowIstringAlerts(false);
    i18n::reportIstringError("third");
    EXPECT_EQ(boxes().size(), 2u);
    // The registry still holds 0 here, so the fourth box would not appear if the report read it.
    i18n::internal::forgetShowIstringAlerts();
    i18n::setShowIstringAlerts(true);
    i18n::reportIstringError("fourth");
    EXPECT_EQ(boxes().back(), "Rivno istring error: fourth") << "set: the registry is not consulted";
}

TEST(Istring, GuardsLoadEveryRegisteredIdOnce) {
    i18n_test::Profile profile;
    // This must follow the Profile, whose constructor forgets the switch. With alerts off, the
    // failed load of 424242 would leave no box to compare.
    i18n::setShowIstringAlerts(true);
    BoxCapture box;
    i18n_test::LogCapture log({"IstringGuards"});
    i18n::checkIstringGuards();
    // One line per registered guard, whether its text loads or not. The comparison is exact, so a
    // further guard in this test program would break it.
    const std::vector<std::string> lines = {"Checking istring guard: moduleId=guarded...",
                                            "Checking istring guard: moduleId=guarded..."};
    EXPECT_EQ(log.lines(), lines) << "id 0 is not registered";
    EXPECT_EQ(boxes(), std::vector<std::string>{"Rivno istring error: Can't load string resource: id=424242"});
}

TEST(Istring, TextsOfTheLowerModulesCanBeTranslated) {
    i18n_test::Profile profile;
    profile.setLanguage("tst");
    const std::string program = i18n::getModuleFilePath(nullptr);
    // The LANG file is named after the running program: for a program called app it is
    // app.tst.lang.
    const std::string name = program.substr(program.rfind('/') + 1);
    profile.dir().write("extra/" + name + ".tst.lang",
                        "[Config]\nType=Rivno LANG file\n[Strings]\n10103=AUSNAHME\n10001=an\n");
    i18n::addBundleFolder(profile.dir().path() + "/extra");
    for (int id : {10000, 10100}) i18n::lowerModuleChain(id)->removeAllBundles();  // fill again now
    // The ids checked here lie at the block limits: 10099 still belongs to log, 10199 still to
    // misc, and 10200 has no chain.
    EXPECT_EQ(i18n::lowerModuleChain(10099)->getName(), "log");
    EXPECT_EQ(i18n::lowerModuleChain(10199)->getName(), "misc");
    EXPECT_EQ(i18n::lowerModuleChain(10200), nullptr);

    EXPECT_EQ(misc::internal::istring(10103), "AUSNAHME");
    EXPECT_EQ(misc::internal::istring(10104), "LOCKED") << "untranslated: the module's own text";
    EXPECT_EQ(xlog::internal::istring(10001), "an");
    EXPECT_EQ(xlog::internal::istring(10002), "off");
    // The chains outlive this test, so the translated bundles are dropped to keep them out of
    // later tests.
    for (int id : {10000, 10100}) i18n::lowerModuleChain(id)->removeAllBundles();
}
