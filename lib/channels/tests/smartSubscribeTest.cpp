/*
 * Loads feed-address definitions from INI text, both a store and ".ss" files in a temporary
 * folder, and checks lookup, failure and URL building. The first three tests go through the
 * process-wide table, which each load fills again, so its state has to be reset between them. The
 * last two load a single definition straight from section "W" and look only at the address it
 * builds.
 */
#include "channels/exception.h"
#include "channels/smartSubscribe.h"
#include "channels/tests/channelTestSupport.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

namespace channels {
namespace {

using channels_test::storeFrom;

// A definition's parameters sit in subsections named after it, "[Weather/ParamDef-1]" and on. CITY
// goes into the template itself, while UNITS and LANG reach the address through the UrlParam
// lines.
const char* const kWeather =
    "[Weather]\nID=weather\nDisplayName=Weather\nUrlTemplate=http://w.example/{%CITY%}/rss\n"
    "UrlParam-1=units={%UNITS%}\nUrlParam-2=lang={%LANG%}\n"
    "[Weather/ParamDef-1]\nName=CITY\nType=string\nExtraInfo=SpaceToPlus\n"
    "[Weather/ParamDef-2]\nName=UNITS\nType=string\n"
    "[Weather/ParamDef-3]\nName=LANG\nType=string\n"
    "[NoId]\nDisplayName=Not a definition\n";

class SmartSubscribeTest : public ::testing::Test {
protected:
    // The table is a singleton that outlives the fixture; loading it with no folder and no store
    // empties it, so definitions from one test cannot be found by the next.
    void TearDown() override { SmartSubscribeTable::instance().load(tools::DirPath(), nullptr); }
    testing_support::TempDir dir_;
};

TEST_F(SmartSubscribeTest, DefinitionsComeFromTheStoreThenTheFilesFirstOneWins) {
    dir_.write("a.ss", "[S]\nID=News\nDisplayName=From a\nUrlTemplate=http://a/\n");
    // "NEWS" differs from "News" in case only, so it counts as a duplicate and the earlier "From
    // a" must survive.
    dir_.write("b.ss", "[S]\nID=NEWS\nDisplayName=From b\n[T]\nID=other\n");
    dir_.write("c.txt", "[S]\nID=ignored\n");
    dir_.write("d.ss", std::string("\xff\xfe[\x01garbage\n=\n[[[\n", 14));
    auto downloaded = storeFrom(kWeather);
    SmartSubscribeTable& table = SmartSubscribeTable::instance();
    table.load(tools::DirPath(dir_.path()), downloaded.get());
    EXPECT_TRUE(table.isLoaded());
    EXPECT_EQ(table.getCount(), 4u);
    const SmartSubscribeInfo* news = table.findById("news");
    ASSERT_NE(news, nullptr);
    EXPECT_EQ(news->getDisplayName(), "From a");
    // None of the keys given for this definition names an image list, and -1 stands for having
    // none.
    EXPECT_EQ(news->getImageListId(), -1);
    // Only the ".ss" extension is picked up, so the well-formed definition in c.txt stays out.
    EXPECT_EQ(table.findById("ignored"), nullptr);
    ASSERT_NE(table.findById("WEATHER"), nullptr);
    EXPECT_EQ(table.findById("WEATHER")->getParameterDefinitions().size(), 3u);
}

// Having nothing to read is not a failure: no folder, or one that does not exist, still leaves the
// table loaded, with no exception.
TEST_F(SmartSubscribeTest, EmptyFolderAndNoStoreGiveAnEmptyLoadedTable) {
    SmartSubscribeTable& table = SmartSubscribeTable::instance();
    table.load(tools::DirPath(), nullptr);
    EXPECT_TRUE(table.isLoaded());
    EXPECT_EQ(table.getCount(), 0u);
    table.load(tools::DirPath(dir_.file("missing")), nullptr);
    EXPECT_TRUE(table.isLoaded());
}

// The unknown type "colour" makes the load throw at B. What was read before it stays findable
// although isLoaded() is false, and C, which follows, is never reached; callers must therefore
// check isLoaded() and not just a lookup.
TEST_F(SmartSubscribeTest, ABadParameterDefinitionEndsTheLoadUnloaded) {
    auto store = storeFrom(
        "[A]\nID=first\n[B]\nID=second\n[B/ParamDef-1]\nName=X\nType=colour\n[C]\nID=third\n");
    SmartSubscribeTable& table = SmartSubscribeTable::instance();
    EXPECT_THROW(table.load(tools::DirPath(), store.get()), Exception);
    EXPECT_FALSE(table.isLoaded());
    EXPECT_NE(table.findById("first"), nullptr);
    EXPECT_EQ(table.findById("third"), nullptr);
}

// UrlParam lines are appended after the template is filled in: the first takes "?", or "&" when
// the address already has a "?", and one whose value is missing or empty is dropped whole. In
// "plus", units=metric is added and lang, which has no value, leaves no trace.
TEST_F(SmartSubscribeTest, BuildUrlTurnsParametersIntoTheFeedAddress) {
    struct Case {
        const char* name;
        const char* urlTemplate;
        // Becomes CITY's ExtraInfo, which picks how blanks in its value are written: "+", "," or,
        // when empty, "%20". Its case does not matter, as "spacetocomma" shows.
        const char* cityExtra;
        std::map<std::string, std::string> values;
        const char* expected;
    };
    // In the conditional rows, {%?CITY%} keeps its text up to {%ENDIF%} when CITY has a value,
    // {%!UNITS%} when UNITS has none, and {%@%} writes the tested value: CITY=x without UNITS
    // gives "c/x" and then "/all".
    const Case cases[] = {
        {"plus", "http://w.example/{%CITY%}/rss", "SpaceToPlus", {{"CITY", "New York"}, {"UNITS", "metric"}},
         "http://w.example/New+York/rss?units=metric"},
        {"comma", "http://w.example/{%CITY%}/rss", "spacetocomma", {{"city", "New York"}},
         "http://w.example/New,York/rss"},
        {"escaped blank", "http://w.example/{%CITY%}/rss", "", {{"CITY", "New York"}},
         "http://w.example/New%20York/rss"},
        {"template has ?", "http://w.example/rss?q={%CITY%}", "", {{"CITY", "x"}, {"LANG", "de"}},
         "http://w.example/rss?q=x&lang=de"},
        {"empty value left out", "http://w.example/{%CITY%}", "", {{"CITY", "x"}, {"UNITS", ""}, {"LANG", "fr"}},
         "http://w.example/x?lang=fr"},
        {"unsafe characters", "http://w.example/{%CITY%}", "", {{"CITY", "a<b>\"c\"\xc3\xa9/../."}},
         "http://w.example/a%3Cb%3E%22c%22%C3%A9/../."},
        {"default text", "http://w.example/{%CITY% default=nowhere}", "", {}, "http://w.example/nowhere"},
        {"trimmed", "  http://w.example/{%CITY%}  ", "", {{"CITY", "x"}}, "http://w.example/x"},
        {"missing value writes nothing", "http://w.example/{%CITY%}/rss", "", {}, "http://w.example//rss"},
        {"conditional on a value", "http://w.example/{%?CITY%}c/{%@%}{%ENDIF%}{%!UNITS%}/all{%ENDIF%}", "",
         {{"CITY", "x"}}, "http://w.example/c/x/all"},
        {"conditional without it", "http://w.example/{%?CITY%}c/{%@%}{%ENDIF%}", "", {}, "http://w.example/"},
        {"name in any case", "http://w.example/{%city%}", "", {{"City", "x"}}, "http://w.example/x"},
        {"value is not read as a template", "http://w.example/{%CITY%}", "", {{"CITY", "{%UNITS%}"}},
         "http://w.example/%7B%UNITS%%7D"},
    };
    for (const Case& c : cases) {
        // Both UrlParam lines are present in every case, so each expected address also proves that
        // parameters without a value add nothing.
        std::string ini = std::string("[W]\nID=w\nUrlTemplate=") + c.urlTemplate +
                          "\nUrlParam-1=units={%UNITS%}\nUrlParam-2=lang={%LANG%}\n"
                          "[W/ParamDef-1]\nName=CITY\nType=string\nExtraInfo=" +
                          c.cityExtra +
                          "\n[W/ParamDef-2]\nName=UNITS\nType=string\n[W/ParamDef-3]\nName=LANG\nType=string\n";
        auto store = storeFrom(ini);
        SmartSubscribeInfo info;
        info.load(*store, "W");
        EXPECT_EQ(info.buildUrl(c.values).toString(), c.expected) << c.name;
    }
}

// Definitions are downloaded and their addresses fetched: a template
// cannot put a local file into the address.
TEST_F(SmartSubscribeTest, UrlTemplatesCannotIncludeFiles) {
    // The file really exists and is readable, so an include that was honoured would show its text
    // in the address.
    const std::string secret = dir_.write("secret.txt", "TOPSECRET");
    for (const std::string& urlTemplate :
         {"http://w.example/?k={%INCLUDE " + secret + "%}", "http://w.example/?k={%INCLUDE " + secret + " isOptional%}"}) {
        auto store = storeFrom("[W]\nID=w\nUrlTemplate=" + urlTemplate + "\nUrlParam-1=p={%INCLUDE " + secret +
                               "%}\n");
        SmartSubscribeInfo info;
        info.load(*store, "W");
        const std::string url = info.buildUrl({}).toString();
        EXPECT_EQ(url.find("TOPSECRET"), std::string::npos) << url;
        // The include in UrlParam-1 renders as nothing, so the parameter is dropped like any other
        // empty one, name included.
        EXPECT_EQ(url.find("p="), std::string::npos) << "the parameter renders the same either way: " << url;
    }
}

}  // namespace
}  // namespace channels
