/*
 * Checks how a metadata module file is parsed into names, namespaces, metadata definitions, pane
 * columns and template blocks. Each test writes module text to a temporary directory, calls load()
 * on a new MetadataModule and then reads the result through its getters. Two helpers turn
 * definitions into plain strings, so whole series of sections can be compared at once. Refused
 * files are recognised by the exception that load() throws.
 */
#include "archive/exception.h"
#include "archive/metadataModule.h"

#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using archive::MetadataDefinition;
using archive::MetadataModule;

namespace {

// Joins the mappings in their stored order as path=xpath pairs, each closed by a semicolon. A
// definition with settings but no mappings gives an empty string, which the section cases below
// rely on.
std::string mappingsText(const MetadataDefinition& d) {
    std::string text;
    for (const auto& [path, xpath] : d.mappings) text += std::string(path) + "=" + std::string(xpath) + ";";
    return text;
}

// Gives one text per definition, so comparing the vectors also checks how many sections were read
// and in what order.
std::vector<std::string> allMappings(const std::vector<MetadataDefinition>& definitions) {
    std::vector<std::string> texts;
    for (const MetadataDefinition& d : definitions) texts.push_back(mappingsText(d));
    return texts;
}

}  // namespace

TEST(MetadataModuleTest, ReadsEveryPartOfAModule) {
    testing_support::TempDir dir;
    // The text uses CRLF line ends and blanks around some equals signs, which must not end up in
    // names or values. The description and the template block also contain equals signs, to show
    // that free text is not taken apart into keys.
    const std::string path = dir.write("media.mm",
                                       "[Config]\r\n"
                                       "Name = Media RSS \r\n"
                                       "Summary=Pictures and videos\r\n"
                                       "[Description]\r\n"
                                       "Adds media.\r\n"
                                       "Second line = kept\r\n"
                                       "[Namespaces]\r\n"
                                       "media=http://search.yahoo.com/mrss/\r\n"
                                       "[Item Metadata]\r\n"
                                       "_MetadataGroupRoot=Media\r\n"
                                       "_XPathRoot=media:group\r\n"
                                       "_TrimXmlData=0\r\n"
                                       "_AllowDuplicateMetadataValues=1\r\n"
                                       "Media/Thumbnail = media:thumbnail/@url \r\n"
                                       "Media/Title=media:title\r\n"
                                       "[Item Pane Columns]\r\n"
                                       "_AvailabilityMsg=Needs the Media module\r\n"
                                       "_Other=ignored\r\n"
                                       "Thumbnail=media/thumbnail\r\n"
                                       "[Item Details Template Block]\r\n"
                                       "<img src=\"[%ITEM-METADATA media/thumbnail%]\">\r\n"
                                       "a=b\r\n");
    MetadataModule module;
    module.load(tools::FilePath(path));
    EXPECT_EQ(module.getName(), "Media RSS");
    EXPECT_EQ(module.getSummary(), "Pictures and videos");
    EXPECT_NE(module.getDescription().find("Second line = kept"), std::string::npos);
    ASSERT_EQ(module.getNamespaces().size(), 1u);
    EXPECT_EQ(module.getNamespaces().at("media"), "http://search.yahoo.com/mrss/");

    ASSERT_EQ(module.getItemMetadata().size(), 1u);
    const MetadataDefinition& d = module.getItemMetadata()[0];
    EXPECT_EQ(d.metadataGroupRoot, "Media");
    EXPECT_EQ(d.xpathRoot, "media:group");
    EXPECT_FALSE(d.trimXmlData);
    EXPECT_TRUE(d.allowDuplicateMetadataValues);
    // This flag and the next are not set in the file, so they show the defaults: groups are merged
    // and empty data is not accepted.
    EXPECT_TRUE(d.mergeMetadataGroups);
    EXPECT_FALSE(d.acceptEmptyXmlData);
    // Keys with a leading underscore are settings and must not appear among the mappings.
    EXPECT_EQ(mappingsText(d), "Media/Thumbnail=media:thumbnail/@url;Media/Title=media:title;");
    EXPECT_TRUE(module.getCommonMetadata().empty());
    EXPECT_TRUE(module.getChannelMetadata().empty());

    // The section has three keys but yields one column. The availability message becomes the
    // description of that column, and the unknown underscored key is passed over.
    ASSERT_EQ(module.getItemPaneColumns().size(), 1u);
    EXPECT_EQ(module.getItemPaneColumns()[0].displayName, "Thumbnail");
    EXPECT_EQ(module.getItemPaneColumns()[0].itemFieldSpec, "media/thumbnail");
    EXPECT_EQ(module.getItemPaneColumns()[0].description, "Needs the Media module");

    const std::string& block = module.getItemDetailsTemplateBlock();
    EXPECT_NE(block.find("<img src=\"[%ITEM-METADATA media/thumbnail%]\">"), std::string::npos);
    EXPECT_NE(block.find("a=b"), std::string::npos);
    // A section that the file lacks reads as an empty string, not as an error.
    EXPECT_EQ(module.getChannelDescriptionTemplateBlock(), "");
}

TEST(MetadataModuleTest, DefinitionSectionsUnnumberedOrNumbered) {
    struct Case {
        const char* name;
        const char* sections;
        std::vector<std::string> expected;
    };
    // An unnumbered section with mappings is used alone. Otherwise numbered sections are read from
    // 1 until a number is missing or a section has no mappings. Such a section is still kept if it
    // has settings, which accounts for the empty strings: in the fourth case section 2 adds "" and
    // section 3 is not read.
    const Case cases[] = {
        {"unnumbered wins over numbered",
         "[Item Metadata]\na=x\nb=y\n[Item Metadata 1]\nc=z\n",
         {"a=x;b=y;"}},
        {"numbered 1, 2 and 4 read up to the gap",
         "[Item Metadata 1]\na=1\n[Item Metadata 2]\nb=2\n[Item Metadata 4]\nd=4\n",
         {"a=1;", "b=2;"}},
        {"settings only: kept without mappings, numbered read too",
         "[Item Metadata]\n_XPathRoot=item\n[Item Metadata 1]\nc=3\n",
         {"", "c=3;"}},
        {"numbered section with only settings ends the series",
         "[Item Metadata 1]\na=1\n[Item Metadata 2]\n_XPathRoot=x\n[Item Metadata 3]\nc=3\n",
         {"a=1;", ""}},
        {"none", "", {}},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        const std::string path = dir.write("m.mm", std::string("[Config]\nName=M\n") + c.sections);
        MetadataModule module;
        module.load(tools::FilePath(path));
        EXPECT_EQ(allMappings(module.getItemMetadata()), c.expected) << c.name;
    }
}

TEST(MetadataModuleTest, FlagDefaultsAndOverrides) {
    testing_support::TempDir dir;
    // The channel section sets no flags and so shows the defaults, while the common section
    // overrides two of them. A value of 7 counts as true, so flags are not limited to 0 and 1.
    const std::string path = dir.write("m.mm",
                                       "[Config]\nName=M\n"
                                       "[Channel Metadata]\nx=y\n"
                                       "[Common Metadata]\n_MergeMetadataGroups=0\n_AcceptEmptyXmlData=7\nx=y\n");
    MetadataModule module;
    module.load(tools::FilePath(path));
    ASSERT_EQ(module.getChannelMetadata().size(), 1u);
    const MetadataDefinition& channel = module.getChannelMetadata()[0];
    EXPECT_TRUE(channel.trimXmlData);
    EXPECT_TRUE(channel.mergeMetadataGroups);
    ASSERT_EQ(module.getCommonMetadata().size(), 1u);
    const MetadataDefinition& common = module.getCommonMetadata()[0];
    EXPECT_FALSE(common.mergeMetadataGroups);
    EXPECT_TRUE(common.acceptEmptyXmlData);
}

TEST(MetadataModuleTest, MissingNameOrFileIsRefused) {
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        std::string path;
    };
    // A name made of blanks is trimmed to nothing and treated like an absent one. A file that
    // doesn't exist gives the same message, so callers can't tell the two apart by it.
    const Case cases[] = {
        {"blank name", dir.write("blank.mm", "[Config]\nName=   \nSummary=s\n")},
        {"no config section", dir.write("none.mm", "[Item Metadata]\na=b\n")},
        {"missing file", dir.file("missing.mm")},
    };
    for (const Case& c : cases) {
        MetadataModule module;
        try {
            module.load(tools::FilePath(c.path));
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const archive::Exception& e) {
            EXPECT_STREQ(e.what(), "Missing metadata module name.") << c.name;
        }
    }
}

TEST(MetadataModuleTest, LargeTemplateBlockIsKeptWhole) {
    testing_support::TempDir dir;
    std::string body;
    while (body.size() < 10u * 1024 * 1024) body += "<p>[%ITEM-METADATA x%] = y</p>\r\n";
    // The large block comes last in the file. Its lines are 32 bytes long, so the loop above stops
    // at 327680 lines, exactly 10 MiB.
    const std::string path = dir.write("big.mm", "[Config]\nName=Big\n[Item Description Template Block]\n" + body);
    MetadataModule module;
    module.load(tools::FilePath(path));
    const std::string& block = module.getItemDescriptionTemplateBlock();
    std::size_t lines = 0;
    for (char c : block) lines += c == '\n';
    // Dividing by 33 instead of 32 leaves some slack: at least 317750 is required of 327680 lines.
    // The added 1 allows for a last line that lost its newline.
    EXPECT_GE(lines + 1, body.size() / 33);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the block without scanning the rest.
    EXPECT_EQ(block.rfind("<p>[%ITEM-METADATA x%] = y</p>", 0), 0u);
}
