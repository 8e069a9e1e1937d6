/*
 * Checks that metadata trees keep their content through serializing, loading, copying and
 * printing, and that look-ups by id, XML, dumps and the choice of a primary child follow fixed
 * rules. Many tests build a tree in memory, pass it through one form and compare the result by
 * equalTrees or with literal text. The refusal tests instead assemble blobs with appendWord and
 * hand them to the loader. In a blob a node starts with two little-endian words, its id and then a
 * child count or a negative number. A group's children follow directly; a value goes on with a
 * two-byte type and zero-terminated text.
 */
#include "archive/exception.h"
#include "archive/metadataInfoTable.h"
#include "archive/metadataNode.h"

#include "archive/tests/textValSupport.h"
#include "testing/logCapture.h"
#include "xlog/messageLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using archive::MetadataGroup;
using archive::MetadataNode;
using archive::MetadataValue;
using tools::TextVal;

namespace {

using archive_test::text;

// Takes ints so that hex bytes and characters can stand in one list; each entry keeps its low
// eight bits.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// Writes the low byte first whatever the host's byte order. The value is made unsigned before the
// shift, so a negative one is moved as its plain bit pattern: -5 is 0xFFFFFFFB and goes out as FB
// FF FF FF.
void appendWord(std::vector<uint8_t>& bytes, int32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

// A feed item's tree: title, date, an author group and two link groups.
std::unique_ptr<MetadataGroup> sampleTree() {
    // The ids are deliberately out of order, 11 coming after 120 in the root and 31 before 10 in
    // the author, so look-ups can't rely on sorted children. Positions matter too: the copy test
    // takes the author group as at(2).
    auto root = std::make_unique<MetadataGroup>(0);
    root->addValue(10, text("Title"));
    root->addValue(20, TextVal("1700000000", tools::textValUnknown));
    MetadataGroup* author = root->addGroup(100);
    author->addValue(31, text("jane@example.org"));
    author->addValue(10, text("Jane"));
    for (const char* url : {"http://a/", "http://b/"}) {
        MetadataGroup* link = root->addGroup(120);
        link->addValue(30, text(url));
        link->addValue(15, text("alternate"));
    }
    root->addValue(11, TextVal("<p>x &amp; y</p>", tools::textValHtml));
    return root;
}

// Goes through the pointer-and-size form and doesn't ask how many bytes were used, so bytes left
// over after the tree wouldn't show here.
std::unique_ptr<MetadataNode> load(const std::vector<uint8_t>& bytes) {
    return archive::loadMetadataBlob(bytes.data(), bytes.size());
}

// Compares by position, so two trees with the same children in another order are different here,
// though printText gives them the same form.
bool equalTrees(const MetadataNode& a, const MetadataNode& b) {
    // The kinds must agree before either node is cast: the lines below take b as a value or a
    // group on the strength of a's kind alone.
    if (a.getId() != b.getId() || a.isGroup() != b.isGroup()) return false;
    if (!a.isGroup()) return a.asValue()->getValue() == b.asValue()->getValue();
    const MetadataGroup& ga = *a.asGroup();
    const MetadataGroup& gb = *b.asGroup();
    // Equal sizes are needed before the loop, which indexes both groups by a's size.
    if (ga.size() != gb.size()) return false;
    for (std::size_t i = 0; i < ga.size(); ++i)
        if (!equalTrees(*ga.at(i), *gb.at(i))) return false;
    return true;
}

}  // namespace

TEST(MetadataBlobTest, TitleTreeHasTheDocumentedBytesAndReadsBack) {
    MetadataGroup root(0);
    root.addValue(10, text("Hi"));
    const std::vector<uint8_t> bytes = root.serializeTree();
    // Root id 0 and child count 1 take 8 bytes. The child takes 13: id 10, the word -1 that marks
    // a value, type 1 in two bytes, two characters and the terminator.
    EXPECT_EQ(bytes, bytesOf({0, 0, 0, 0, 1, 0, 0, 0, 0x0A, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 'H', 'i', 0}));

    const uint8_t* cursor = bytes.data();
    // This form takes the address of the last byte, not one past it, and moves the cursor. After
    // success the cursor stands just behind the tree, here at the end of the buffer.
    std::unique_ptr<MetadataNode> back = archive::loadMetadataBlob(cursor, bytes.data() + bytes.size() - 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(cursor, bytes.data() + bytes.size());
    EXPECT_TRUE(equalTrees(root, *back));
}

// Id 0 followed by child count 0. A second word of zero is not negative, so the node reads back as
// a group without children and not as a value.
TEST(MetadataBlobTest, EmptyRootIsEightZeroBytes) {
    EXPECT_EQ(MetadataGroup(0).serializeTree(), std::vector<uint8_t>(8, 0));
    auto back = load(std::vector<uint8_t>(8, 0));
    ASSERT_TRUE(back && back->isGroup());
    EXPECT_TRUE(back->asGroup()->empty());
}

TEST(MetadataBlobTest, NestedTreeRoundTripsWithTypesAndIndex) {
    auto tree = sampleTree();
    auto back = load(tree->serializeTree());
    ASSERT_TRUE(back && back->isGroup());
    EXPECT_TRUE(equalTrees(*tree, *back));
    const MetadataGroup& g = *back->asGroup();
    // Both link groups must be found under their shared id in the loaded tree, which equalTrees,
    // going by position, doesn't show. The types are checked one by one below for the same reason:
    // they have to survive as well as the text.
    EXPECT_EQ(g.findNodeRef(120).size(), 2u);
    EXPECT_EQ(g.getValueOrEmpty(11).type(), tools::textValHtml);
    EXPECT_EQ(g.getValueOrEmpty(20).type(), tools::textValUnknown);
}

// A complete tree leaves no room for a shorter reading: a header promises its children and a text
// needs its terminator, so each proper prefix, the empty one included, has to fail.
TEST(MetadataBlobTest, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
    const std::vector<uint8_t> bytes = sampleTree()->serializeTree();
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        // A buffer of exactly that size, so that the sanitizer sees any
        // read past it.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        // The empty prefix is passed as a null pointer with size 0, so the loader has to look at
        // the size before it touches the data.
        const uint8_t* data = cut.empty() ? nullptr : cut.data();
        EXPECT_FALSE(archive::loadMetadataBlob(data, cut.size())) << "length " << length;
        // The cursor form needs a last byte to point at, which an empty buffer doesn't have.
        if (!cut.empty()) {
            const uint8_t* cursor = cut.data();
            EXPECT_FALSE(archive::loadMetadataBlob(cursor, cut.data() + cut.size() - 1));
            // A refused blob must leave the cursor at its start, so a caller can tell where the
            // bad node began.
            EXPECT_EQ(cursor, cut.data()) << "cursor moved on failure";
        }
    }
}

// Each blob breaks one rule and keeps to the others, so a refusal points to that rule. The name
// goes into the failure message.
TEST(MetadataBlobTest, HostileFormsAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b;  // a group claiming two billion children
        appendWord(b, 0);
        // The count promises 2147483647 children, but only one value of 12 bytes follows. The
        // loader has to run out of input and fail, not make room for the number claimed.
        appendWord(b, 0x7FFFFFFF);
        appendWord(b, 10);
        appendWord(b, -1);
        b.insert(b.end(), {1, 0, 'a', 0});
        cases.push_back({"huge child count", b});
    }
    {
        std::vector<uint8_t> b;  // a value whose text has no terminator
        appendWord(b, 0);
        appendWord(b, 1);
        appendWord(b, 10);
        appendWord(b, -1);
        // The text runs to the end of the buffer, so a search for its terminator must stop there.
        b.insert(b.end(), {1, 0, 'a', 'b', 'c'});
        cases.push_back({"unterminated text", b});
    }
    {
        std::vector<uint8_t> b;  // 100,000 nested groups of one child each
        // 800,000 bytes of group headers. A loader that recursed without a limit could exhaust the
        // stack on them.
        for (int i = 0; i < 100000; ++i) {
            appendWord(b, 0);
            appendWord(b, 1);
        }
        appendWord(b, 10);
        appendWord(b, -1);
        // The innermost value is complete, with an empty text, so depth is the one reason to
        // refuse this blob.
        b.insert(b.end(), {1, 0, 0});
        cases.push_back({"deep nesting", b});
    }
    {
        std::vector<uint8_t> b;  // a value cut inside its header
        appendWord(b, 10);
        appendWord(b, -5);
        // One byte of the two-byte type: the id and the negative word are there, but the header is
        // not complete.
        b.push_back(1);
        cases.push_back({"value header cut", b});
    }
    for (const Case& c : cases) EXPECT_FALSE(load(c.bytes)) << c.name;
}

// Wraps one value in the given number of groups. With kMaxMetadataDepth groups around it the value
// is still read; one group more is refused, so the limit counts the groups and the value comes on
// top.
TEST(MetadataBlobTest, NestingUpToTheLimitIsRead) {
    auto build = [](int depth) {
        std::vector<uint8_t> b;
        for (int i = 0; i < depth; ++i) {
            appendWord(b, i);
            appendWord(b, 1);
        }
        appendWord(b, 10);
        appendWord(b, -1);
        b.insert(b.end(), {1, 0, 'x', 0});
        return b;
    };
    EXPECT_TRUE(load(build(archive::kMaxMetadataDepth)));
    EXPECT_FALSE(load(build(archive::kMaxMetadataDepth + 1)));
}

// Any negative second word marks a value, not just the -1 that serializing writes. The node takes
// 12 of the 14 bytes, 4 + 4 + 2 for the header and 2 for "u" and its terminator, and the count of
// used bytes lets a caller go on from there.
TEST(MetadataBlobTest, AnyNegativeSecondWordIsAValueAndTrailingBytesStay) {
    std::vector<uint8_t> b;
    appendWord(b, 30);
    appendWord(b, -7);
    b.insert(b.end(), {2, 0, 'u', 0, 0xEE, 0xEE});
    std::size_t used = 0;
    auto node = archive::loadMetadataBlob(b.data(), b.size(), &used);
    ASSERT_TRUE(node && !node->isGroup());
    EXPECT_EQ(node->asValue()->getValue().text(), "u");
    EXPECT_EQ(node->asValue()->getValue().type(), 2);
    EXPECT_EQ(used, b.size() - 2);
}

// A print form is the id followed by the text, or for a group by its children's forms in sorted
// order. Both groups therefore give "0", "10a", "30b", whichever child was added first.
TEST(MetadataPrintTest, CanonicalFormIgnoresSiblingOrder) {
    MetadataGroup ab(0), ba(0);
    ab.addValue(30, text("b"));
    ab.addValue(10, text("a"));
    ba.addValue(10, text("a"));
    ba.addValue(30, text("b"));
    EXPECT_EQ(ab.printText(), "010a30b");
    EXPECT_EQ(ba.printText(), "010a30b");
    std::ostringstream out;
    ab.print(out);
    EXPECT_EQ(out.str(), "010a30b");

    // Children are sorted by their whole print form, groups included.
    MetadataGroup nested(0);
    MetadataGroup* g = nested.addGroup(120);
    g->addValue(30, text("z"));
    nested.addValue(112, text("cat"));
    // The group prints as "120" + "30z", and "112cat" sorts before "12030z" although it was added
    // later.
    EXPECT_EQ(nested.printText(), "0112cat12030z");
}

// The short forms don't descend into children. Both go to one stream, which also shows that no
// separator or line end is added.
TEST(MetadataPrintTest, ShortForms) {
    std::ostringstream out;
    MetadataValue(text("x"), 10).printShort(out);
    MetadataGroup(120).printShort(out);
    EXPECT_EQ(out.str(), "10='x'{120}");
}

// A look-up by id has three outcomes: a value is handed out, a missing id gives false or an empty
// text value, and an id that belongs to a group throws.
TEST(MetadataLookupTest, ValuesChildrenAndErrors) {
    auto tree = sampleTree();
    TextVal value;
    EXPECT_TRUE(tree->getValue(10, value));
    EXPECT_EQ(value.text(), "Title");
    EXPECT_FALSE(tree->getValue(99, value));
    EXPECT_EQ(value.text(), "Title") << "a missing id leaves the output alone";
    EXPECT_EQ(tree->getValueOrEmpty(99).text(), "");
    EXPECT_EQ(tree->getValueOrEmpty(99).type(), tools::textValText);

    EXPECT_TRUE(tree->getChildValue(100, 10, value));
    EXPECT_EQ(value.text(), "Jane");
    // The outer id has to name a group. When it names a value the look-up counts as not found and
    // doesn't throw.
    EXPECT_FALSE(tree->getChildValue(10, 10, value)) << "10 is a value, not a group";
    EXPECT_EQ(tree->getChildValueOrEmpty(100, 31).text(), "jane@example.org");
    ASSERT_TRUE(tree->findChildNode(120, 30));
    // Two groups have id 120; the first one added supplies the child.
    EXPECT_EQ(tree->findChildNode(120, 30)->asValue()->getValue().text(), "http://a/");
    EXPECT_FALSE(tree->findChildNode(10, 30));

    try {
        // Id 100 exists but is the author group, so this is reported as an error and not as a
        // missing id.
        tree->getValue(100, value);
        FAIL() << "no exception";
    } catch (const archive::Exception& e) {
        EXPECT_STREQ(e.what(), "Metadata child node is not a value: 100");
    }
    EXPECT_THROW(tree->getValueOrEmpty(120), archive::Exception);
}

// Lookups by id give each id's children in insertion order, whatever order
// the ids arrive in, in groups held inside the group, just past that, and
// past the size that is scanned; the print form sorts any number of
// children.
TEST(MetadataLookupTest, NodesOfAnIdComeInInsertionOrderAnyArrivalOrder) {
    // Even the smallest count gives each of the three ids a child, so front() below has an element
    // to return.
    for (const int count : {3, 4, 5, 9, 40}) {
        MetadataGroup group(0);
        // ids 10, 30, 20, 10, 30, ... with the insertion number as text
        std::vector<std::vector<std::string>> wanted(4);
        for (int i = 0; i < count; ++i) {
            // i % 3 of 0, 1, 2 gives 3, 2, 1, then 0, 2, 1 after the second modulo, so the ids are
            // 10, 30, 20. Dividing by 10 gives the slot in wanted, whose slot 0 stays empty.
            const int id = (3 - i % 3) % 3 * 10 + 10;
            group.addValue(id, TextVal(std::to_string(i), tools::textValText));
            wanted[id / 10].push_back(std::to_string(i));
        }
        for (const int id : {10, 20, 30}) {
            std::vector<std::string> got;
            for (const MetadataNode* node : group.findNodeRef(id)) {
                EXPECT_EQ(node->getId(), id);
                got.push_back(node->asValue()->getValue().text());
            }
            EXPECT_EQ(got, wanted[id / 10]) << count << " children, id " << id;
            ASSERT_TRUE(group.findNode(id));
            EXPECT_EQ(group.findNode(id)->asValue()->getValue().text(), wanted[id / 10].front());
        }
        // Three kinds of missing id: between the stored ones, above them and below them.
        EXPECT_TRUE(group.findNodeRef(15).empty());
        EXPECT_FALSE(group.findNode(40));
        EXPECT_FALSE(group.findNode(5));

        // Rebuilds the expected print form from the children's own forms. The sort is by
        // characters, not numbers: for id 10 the child "12" gives "1012", which comes before "103"
        // from child "3".
        std::vector<std::string> forms;
        for (const MetadataNode* node : group.children()) forms.push_back(node->printText());
        std::sort(forms.begin(), forms.end());
        std::string expected = "0";
        for (const std::string& form : forms) expected += form;
        EXPECT_EQ(group.printText(), expected);
        // The group has been searched by now, so the copy is taken from one in use, and must
        // answer look-ups and print by itself.
        MetadataGroup copy(group);
        EXPECT_EQ(copy.findNodeRef(30).size(), wanted[3].size());
        EXPECT_EQ(copy.printText(), expected);

        // A child added after a look-up shows in the next one.
        group.addValue(10, text("late"));
        wanted[1].push_back("late");
        std::vector<std::string> got;
        for (const MetadataNode* node : group.findNodeRef(10)) got.push_back(node->asValue()->getValue().text());
        EXPECT_EQ(got, wanted[1]) << count << " children";
        // The late child must not disturb what is found for another id.
        EXPECT_EQ(group.findNodeRef(20).size(), wanted[2].size());
    }
}

// Readers share a feed's trees: look-ups from several threads at once on a
// group out of id order all see the same children of each id.
TEST(MetadataLookupTest, ConcurrentLookUpsAgree) {
    // A new group each round, so the threads' look-ups are the first ones made on it and meet
    // whatever a first look-up has to prepare.
    for (int round = 0; round < 20; ++round) {
        MetadataGroup group(0);
        // The ids run 100, 90, ... 40 and start over. 60 children are eight full rounds of seven
        // and four more, so the first four ids get 9 children and the others 8.
        for (int i = 0; i < 60; ++i) group.addValue(100 - i % 7 * 10, text(std::to_string(i).c_str()));
        // One slot for each thread and id, made before the threads start. No two threads write the
        // same element, so the counts need no lock.
        std::vector<std::size_t> counts(4 * 7);
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&group, &counts, t] {
                for (int k = 0; k < 7; ++k) {
                    std::size_t matching = 0;
                    // Only nodes that really have the id are counted, so a look-up that strayed
                    // into other ids would come out short.
                    for (const MetadataNode* node : group.findNodeRef(100 - k * 10)) matching += node->getId() == 100 - k * 10;
                    counts[static_cast<std::size_t>(t * 7 + k)] = matching;
                }
            });
        // The counts may be read only after the joins, which also make the threads' writes visible
        // here.
        for (std::thread& reader : readers) reader.join();
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k < 7; ++k) EXPECT_EQ(counts[static_cast<std::size_t>(t * 7 + k)], k < 4 ? 9u : 8u);
    }
}

TEST(MetadataLookupTest, CopiesAreDeepAndAssignmentReplaces) {
    auto tree = sampleTree();
    MetadataGroup copy(*tree);
    EXPECT_TRUE(equalTrees(*tree, copy));
    // Equal content at different addresses: the author group was copied and is not shared.
    EXPECT_NE(copy.at(2), tree->at(2));
    EXPECT_EQ(copy.findNodeRef(120).size(), 2u);

    MetadataGroup other(5);
    other.addValue(1, text("old"));
    other = copy;
    // Assignment takes over the id as well, 5 becoming 0, and drops the old child.
    EXPECT_EQ(other.getId(), 0);
    EXPECT_TRUE(equalTrees(other, *tree));
    // Self-assignment must not free the children before they are copied.
    other = other;
    EXPECT_TRUE(equalTrees(other, *tree));

    tree.reset();  // the copies own their own nodes
    EXPECT_EQ(copy.getValueOrEmpty(10).text(), "Title");
}

// A group made in one allocation with its values is the same tree as one
// built child by child, in every form, and its copies, assignments, later
// children and destruction treat its values as they treat any others (the
// sanitizer build sees a value freed on its own or left behind).
TEST(MetadataLookupTest, GroupMadeWithItsValuesIsAnOrdinaryGroup) {
    // Covers an empty group, a single value, and sizes up to and beyond four. Id 1 is last in the
    // list, so only the run with six values can look it up.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{6}}) {
        const std::vector<std::pair<int32_t, TextVal>> wanted = {{30, text("http://a/long/enough/for/its/own/buffer")},
                                                                 {15, text("enclosure")},
                                                                 {10, TextVal("<b>Name</b>", tools::textValHtml)},
                                                                 {16, text("audio/mpeg")},
                                                                 {14, TextVal("en", tools::textValUnknown)},
                                                                 {1, text("12345")}};
        std::vector<std::pair<int32_t, TextVal>> values(wanted.begin(), wanted.begin() + count);
        auto made = MetadataGroup::withValues(120, values);
        MetadataGroup built(120);
        for (std::size_t i = 0; i < count; ++i) built.addValue(wanted[i].first, wanted[i].second);
        ASSERT_EQ(made->size(), count);
        EXPECT_TRUE(equalTrees(*made, built));
        EXPECT_EQ(made->printText(), built.printText());
        EXPECT_EQ(made->serializeTree(), built.serializeTree());
        if (count > 4) {
            EXPECT_EQ(made->findNode(1)->asValue()->getValue().text(), "12345");
        }

        // Copies and clones are nodes of their own; the original may go.
        MetadataGroup copy(*made);
        auto clone = made->clone();
        auto root = std::make_unique<MetadataGroup>(0);
        // Ownership of made passes to the root here, so its copy and clone are taken before this
        // line.
        root->addNode(std::move(made));
        root->addValue(10, text("title"));
        auto rootCopy = root->cloneGroup();
        // Destroys the original group along with the root. The comparisons after it read freed
        // memory if a copy still leaned on the original's values.
        root.reset();
        EXPECT_TRUE(equalTrees(copy, built));
        EXPECT_TRUE(equalTrees(*clone, built));
        EXPECT_TRUE(equalTrees(*rootCopy->at(0), built));

        // Children added later, and an assignment that replaces the values.
        auto grown = MetadataGroup::withValues(120, values);
        // Id 92 isn't among the values made with the group, so exactly the five added here are
        // found under it.
        for (int i = 0; i < 5; ++i) grown->addValue(92, text("later"));
        EXPECT_EQ(grown->size(), count + 5);
        EXPECT_EQ(grown->findNodeRef(92).size(), 5u);
        *grown = built;
        EXPECT_TRUE(equalTrees(*grown, built));
    }
}

// Ids with a known name get a name attribute; 4242 has none and is written with its number alone.
// In the document form the given element takes the root's place, while toXml writes the root as a
// group element of its own.
TEST(MetadataXmlTest, ValuesGroupsAndDocument) {
    MetadataGroup root(0);
    root.addValue(10, text("a < b & c"));
    MetadataGroup* link = root.addGroup(120);
    link->addValue(30, text("http://x/?a=1&b=2"));
    root.addValue(4242, text("n"));
    std::string xml;
    root.toXmlDocument(xml, "item-metadata");
    EXPECT_EQ(xml,
              "<item-metadata>"
              "<value typeId='10' name='Name'>a &lt; b &amp; c</value>"
              "<group typeId='120' name='Link'><value typeId='30' name='URL'>http://x/?a=1&amp;b=2</value></group>"
              "<value typeId='4242'>n</value>"
              "</item-metadata>");
    std::string group;
    root.toXml(group, false);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the tag. The 8 below is the length of the closing tag.
    EXPECT_EQ(group.rfind("<group typeId='0'>", 0), 0u);
    EXPECT_EQ(group.substr(group.size() - 8), "</group>");
}

// With true the dump lists the children only, with false it starts at the node itself. The prefix
// comes before the indentation, which grows by two spaces a level. A control byte is shown as hex
// in angle brackets, the unknown type gets no bracketed name, and a group id without a name is
// shown by number.
TEST(MetadataDumpTest, NamesTypesAndIndentation) {
    MetadataGroup root(0);
    root.addValue(10, text("T\x01"));
    root.addValue(20, TextVal("17", tools::textValUnknown));
    MetadataGroup* link = root.addGroup(120);
    link->addValue(30, TextVal("u", tools::textValHtml));
    root.addGroup(7777);
    std::ostringstream asList;
    root.dump(asList, true, "> ");
    EXPECT_EQ(asList.str(),
              "> Name = 'T<01>' [text]\n"
              "> Published = '17'\n"
              "> Link:\n"
              ">   URL = 'u' [html]\n"
              "> MetadataGroup 7777:\n");
    std::ostringstream asNode;
    link->dump(asNode, false, "");
    EXPECT_EQ(asNode.str(), "Link:\n  URL = 'u' [html]\n");
}

// For group 100 the order of preference is 10, 31, 30, wherever those children stand. A known
// group with no such child falls back to its first one, while an unknown group id gives null even
// when it has children.
TEST(MetadataPrimaryTest, PrimaryIdsInOrderThenFirstChild) {
    struct Case {
        const char* name;
        int32_t groupId;
        std::vector<std::pair<int32_t, const char*>> children;
        const char* expected;  // null for none
    };
    const Case cases[] = {
        {"author name wins", 100, {{30, "url"}, {31, "mail"}, {10, "name"}}, "name"},
        {"author mail before url", 100, {{30, "url"}, {31, "mail"}}, "mail"},
        {"category with only a url", 112, {{30, "http://c/"}}, "http://c/"},
        {"no listed id: first child", 100, {{14, "en"}, {15, "rel"}}, "en"},
        {"group without primary ids", 11, {{15, "first"}, {10, "second"}}, "first"},
        {"unknown group id", 4321, {{10, "x"}}, nullptr},
        {"no children", 100, {}, nullptr},
    };
    for (const Case& c : cases) {
        MetadataGroup group(c.groupId);
        for (const auto& [id, t] : c.children) group.addValue(id, text(t));
        const MetadataValue* value = archive::getPrimaryValue(group);
        if (!c.expected) {
            EXPECT_FALSE(value) << c.name;
        } else {
            ASSERT_TRUE(value) << c.name;
            EXPECT_EQ(value->getValue().text(), c.expected) << c.name;
        }
    }
}

// getPrimaryNode stops at the first level and may return a group. getPrimaryValue goes on into
// that group until it reaches a value, here from 13 through 10 to the child with id 1.
TEST(MetadataPrimaryTest, SearchDescendsThroughGroups) {
    MetadataGroup source(13);  // Source: primary 10
    MetadataGroup* name = source.addGroup(10);
    name->addValue(1, text("deep"));
    ASSERT_TRUE(archive::getPrimaryNode(source));
    EXPECT_TRUE(archive::getPrimaryNode(source)->isGroup());
    ASSERT_TRUE(archive::getPrimaryValue(source));
    EXPECT_EQ(archive::getPrimaryValue(source)->getValue().text(), "deep");
}

// The capture has to exist before the dump is written. The checks look for fragments, with the
// root's children already indented by the given prefix and the author's children two spaces
// further in.
TEST(MetadataDumpTest, LogDumpWritesTheChildrenIntoTheLog) {
    testing_support::LogCapture log;
    auto tree = sampleTree();
    tree->logDump(logStreamNoSource(), "  ");
    const std::string text = log.text();
    EXPECT_NE(text.find("  Name = 'Title' [text]\n"), std::string::npos);
    EXPECT_NE(text.find("  Author:\n    Email = 'jane@example.org' [text]\n"), std::string::npos);
}
