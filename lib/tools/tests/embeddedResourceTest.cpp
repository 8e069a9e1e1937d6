/*
 * Checks the lookup of resources built into the program and the rebuilding of icon files from
 * them. A null module means the program's own table, whose contents are compared with the source
 * files; the last two tests fill a ResourceModule by hand to reach icon layouts that the real
 * resources don't have. Failures arrive as RuntimeError, and errorOf turns them into text that can
 * be compared.
 */
#include "tools/embeddedResource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "misc/runtimeError.h"
#include "testing/tempDir.h"

// The test program carries the resources of tests/resources (see the
// module's CMakeLists.txt): a script 7001, XML 7002, an empty XML 7003 and
// the icon group 690 made from twoImages.ico.

namespace {

using tools::EmbeddedResourceEntry;
using tools::ResourceModule;
using tools::ResourceType;

// Reads from the source tree at run time, so the comparison is with the file itself and not with
// another built-in copy.
std::string fixture(const std::string& name) {
    return testing_support::readFile(testing_support::sourceDir() + "/lib/tools/tests/resources/" + name);
}

// Returns a fixed text if nothing is thrown, so a missing error shows up as a readable mismatch.
// Other exception types pass through and fail the test.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "(no error)";
}

// Low byte first, as icon data requires: 1000 is written as E8 03, and by putU32 as E8 03 00 00.
void putU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

TEST(EmbeddedResource, GeneratedTableHoldsTheFilesBytes) {
    std::string script, xml, empty;
    tools::loadPythonScriptResource(7001, nullptr, script, nullptr);
    tools::loadXmlResource(xml, 7002);
    // An empty resource is a valid one: loading it succeeds and gives an empty string, unlike an
    // id that doesn't exist.
    tools::loadXmlResource(empty, 7003);
    EXPECT_EQ(script, fixture("script.py"));
    EXPECT_EQ(xml, fixture("colours.xml"));
    EXPECT_EQ(empty, "");

    // Type names compare ignoring case, as resource types do.
    const uint8_t* data = nullptr;
    size_t size = 0;
    tools::loadEmbeddedResource(data, size, nullptr, 7002, ResourceType("rivno_xml"), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), xml);
}

TEST(EmbeddedResource, OverrideNameIsIgnoredWhileNoOverrideStoreIsSet) {
    std::string script;
    tools::loadPythonScriptResource(7001, nullptr, script, "Tandrel");
    EXPECT_EQ(script, fixture("script.py"));
}

// The message tells an unknown type from an unknown id within a known type. Types given by name
// appear as they are, numeric ones with a hash sign, as in #14.
TEST(EmbeddedResource, MissingResourcesNameTypeAndId) {
    struct Case {
        ResourceType type;
        int32_t id;
        const char* expected;
    };
    const Case cases[] = {
        {ResourceType(tools::kXmlResourceType), 4711,
         "Can't find embedded resource \"RIVNO_XML/4711\": no resource of that id"},
        {ResourceType("RIVNO_NOTHING"), 7002,
         "Can't find embedded resource \"RIVNO_NOTHING/7002\": no resource of that type"},
        {ResourceType(tools::kResourceTypeGroupIcon), 1,
         "Can't find embedded resource \"#14/1\": no resource of that id"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] {
                      const uint8_t* data = nullptr;
                      size_t size = 0;
                      tools::loadEmbeddedResource(data, size, nullptr, c.id, c.type, nullptr);
                  }),
                  c.expected);
    }
}

TEST(EmbeddedResource, IconFileIsRebuiltFromTheGroupAndItsImages) {
    // The generator split the file into a group and images; rebuilding must
    // give the original file back byte for byte.
    const std::string original = fixture("twoImages.ico");
    const std::vector<uint8_t> icon = tools::loadIconFileResource();
    EXPECT_EQ(std::string(icon.begin(), icon.end()), original);
}

// A group entry has 14 bytes: 12 that the icon file shares, then a two-byte image id. In the file
// the id gives way to a four-byte offset, so an entry has 16. With one image the offset is 6 for
// the header plus 16, hence 22, and the image follows directly.
TEST(EmbeddedResource, IconGroupWithOneImageGetsOffset22) {
    std::vector<uint8_t> image(1000);
    // The pattern repeats only after 256 bytes, so an image copied from a slightly wrong position
    // would not compare equal.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> group;
    putU16(group, 0);
    putU16(group, 1);
    putU16(group, 1);
    group.insert(group.end(), {32, 32, 0, 0});
    putU16(group, 1);
    putU16(group, 32);
    putU32(group, 1000);
    // The id that leads to the image; it must match the 5 in the icon entry below.
    putU16(group, 5);
    // The entries carry raw pointers and sizes of the vectors, so both vectors must be complete
    // before this line; a later push_back could move their data.
    const EmbeddedResourceEntry entries[] = {
        {nullptr, tools::kResourceTypeGroupIcon, 100, group.data(), group.size()},
        {nullptr, tools::kResourceTypeIcon, 5, image.data(), image.size()},
    };
    ResourceModule module;
    module.add(entries, 2);

    const std::vector<uint8_t> ico = tools::buildIconFile(&module, 100);
    // Fatal, because the iterator ranges below would run past the end of a shorter result.
    ASSERT_EQ(ico.size(), 6u + 16u + 1000u);
    EXPECT_EQ(std::vector<uint8_t>(ico.begin(), ico.begin() + 6),
              std::vector<uint8_t>(group.begin(), group.begin() + 6));
    EXPECT_EQ(std::vector<uint8_t>(ico.begin() + 6, ico.begin() + 18),
              std::vector<uint8_t>(group.begin() + 6, group.begin() + 18));
    // Puts the four offset bytes together by hand, low byte first, so the check doesn't depend on
    // the machine's byte order.
    EXPECT_EQ(ico[18] | (ico[19] << 8) | (ico[20] << 16) | (ico[21] << 24), 22);
    EXPECT_EQ(std::vector<uint8_t>(ico.begin() + 22, ico.end()), image);
}

TEST(EmbeddedResource, MalformedIconGroupsAreRefusedWithoutReadingPastThem) {
    // A group that claims more entries than it holds, one too short for its
    // header, and one whose image is missing.
    const std::vector<uint8_t> claimsThree = {0, 0, 1, 0, 3, 0, 16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 1, 0};
    const std::vector<uint8_t> tooShort = {0, 0, 1};
    // Well formed in itself, with one complete entry. It fails only when its image is looked up,
    // so the error names the image, #3/9, and not the group; the module holds no icon images at
    // all, hence "no resource of that type".
    const std::vector<uint8_t> missingImage = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 9, 0};
    const EmbeddedResourceEntry entries[] = {
        {nullptr, tools::kResourceTypeGroupIcon, 1, claimsThree.data(), claimsThree.size()},
        {nullptr, tools::kResourceTypeGroupIcon, 2, tooShort.data(), tooShort.size()},
        {nullptr, tools::kResourceTypeGroupIcon, 3, missingImage.data(), missingImage.size()},
    };
    ResourceModule module;
    module.add(entries, 3);
    struct Case {
        int32_t group;
        const char* expected;
    };
    const Case cases[] = {
        {1, "Can't load embedded resource \"#14/1\": the icon group is too short"},
        {2, "Can't load embedded resource \"#14/2\": the icon group is too short"},
        {3, "Can't find embedded resource \"#3/9\": no resource of that type"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { tools::buildIconFile(&module, c.group); }), c.expected) << c.group;
}
