// The OPML reader and writer.

#include "esync/exception.h"
#include "esync/opml.h"
#include "expat/parser.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <sstream>

namespace {

using esync::ChannelStore;
using esync::FolderNode;

// The store's tree without GUIDs: "[folder]" lines and "name <feed> <home>"
// lines, two spaces deeper per level.
void shapeOf(const ChannelStore& store, const FolderNode* folder, const std::string& indent, std::string& out) {
    // The second half of a folder's data is its name. The first half, the id, is left out because
    // it differs between stores that are otherwise equal.
    out += indent + "[" + folder->getData().second + "]\n";
    // Subfolders are listed before channels whatever the order in the document, so two trees that
    // differ only in how folders and channels are interleaved have the same shape. The order
    // within each kind is kept.
    for (const FolderNode* child : folder->getChildren()) shapeOf(store, child, indent + "  ", out);
    if (const auto* channels = store.getFolderChannels(folder))
        for (const auto& e : *channels)
            out += indent + "  " + e->name + " <" + e->feedUrl.toString() + "> <" + e->homeUrl.toString() + ">\n";
}
std::string shapeOf(const ChannelStore& store) {
    std::string out;
    shapeOf(store, store.getRootFolder(), "", out);
    return out;
}

std::string opml(const std::string& body, const std::string& declaration = "") {
    // The declaration goes in front of everything, since XML allows it only at the very start of a
    // document. The body is inserted as it stands: callers escape it themselves, and can pass
    // broken markup on purpose.
    return declaration + "<opml version=\"2.0\"><head><title>Mine</title></head><body>" + body + "</body></opml>";
}

std::unique_ptr<ChannelStore> read(const std::string& document, std::vector<std::string>* refused = nullptr) {
    esync::OpmlParser parser;
    // The empty root name selects the default, which appears as "[OPML]" in the shapes. If the
    // parse throws, the exception passes straight through and refused keeps its old content.
    auto store = parser.parse(document.data(), document.size(), "");
    // Copied out because the parser, which owns the list, ends with this function.
    if (refused) *refused = parser.refusedAddresses();
    return store;
}

TEST(OpmlReader, ShapesReadersWrite) {
    // The cases fix how a name is chosen. A text attribute wins even when blank, which gives a
    // channel with an empty name; without one the title is used, then the description, then the
    // feed address, and a folder with none of these is called "Folder". An outline without xmlUrl
    // is a folder, even if it has a home page.
    const struct Case {
        const char* what;
        std::string document;
        std::string shape;
    } cases[] = {
        {"flat", opml("<outline text=\"A\" xmlUrl=\"http://a/feed\" htmlUrl=\"http://a/\" type=\"rss\"/>"
                      "<outline title=\"B\" xmlUrl=\"https://b/rss\"/>"),
         "[OPML]\n  A <http://a/feed> <http://a/>\n  B <https://b/rss> <>\n"},
        {"nested three deep",
         opml("<outline text=\"One\"><outline text=\"Two\"><outline text=\"Three\">"
              "<outline text=\"Deep\" xmlUrl=\"http://deep/\"/></outline></outline>"
              "<outline text=\"Top\" xmlUrl=\"http://top/\"/></outline>"),
         "[OPML]\n  [One]\n    [Two]\n      [Three]\n        Deep <http://deep/> <>\n    Top <http://top/> <>\n"},
        {"white space around text and URL", opml("<outline text=\"  Word \" xmlUrl=\"  http://w/x \"/>"),
         "[OPML]\n  Word <http://w/x> <>\n"},
        {"only an xmlUrl", opml("<outline xmlUrl=\"http://only/\"/>"), "[OPML]\n  http://only/ <http://only/> <>\n"},
        {"no attributes", opml("<outline/>"), "[OPML]\n  [Folder]\n"},
        {"blank text: the title is not used", opml("<outline text=\"   \" title=\"T\" xmlUrl=\"http://t/\"/>"),
         "[OPML]\n   <http://t/> <>\n"},
        {"title, then description", opml("<outline title=\"T\" xmlUrl=\"http://t/\"/>"
                                         "<outline description=\"D\" xmlUrl=\"http://d/\"/>"),
         "[OPML]\n  T <http://t/> <>\n  D <http://d/> <>\n"},
        {"missing xmlUrl makes a folder", opml("<outline text=\"Site\" htmlUrl=\"http://site/\" type=\"link\"/>"),
         "[OPML]\n  [Site]\n"},
        {"duplicated feeds are both listed",
         opml("<outline text=\"A\" xmlUrl=\"http://a/\"/><outline text=\"A again\" xmlUrl=\"http://a/\"/>"),
         "[OPML]\n  A <http://a/> <>\n  A again <http://a/> <>\n"},
        {"OPML 2.0 category and other attributes",
         opml("<outline text=\"C\" category=\"/News/Local\" type=\"rss\" version=\"RSS2\" language=\"en\" "
              "xmlUrl=\"http://c/\" created=\"Mon, 01 Jan 2024 00:00:00 GMT\"/>"),
         "[OPML]\n  C <http://c/> <>\n"},
        {"entities", opml("<outline text=\"A &amp; B &lt;x&gt; &#233;&#x20AC;\" xmlUrl=\"http://a/?x=1&amp;y=2\"/>"),
         "[OPML]\n  A & B <x> \xc3\xa9\xe2\x82\xac <http://a/?x=1&y=2> <>\n"},
        {"ISO-8859-1", opml("<outline text=\"Caf\xe9\" xmlUrl=\"http://c/\"/>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
         "[OPML]\n  Caf\xc3\xa9 <http://c/> <>\n"},
        {"windows-1252", opml("<outline text=\"\x80 prices\" xmlUrl=\"http://p/\"/>", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"),
         "[OPML]\n  \xe2\x82\xac prices <http://p/> <>\n"},
        {"names in other letter case", opml("<OUTLINE TEXT=\"U\" XMLURL=\"http://u/\" HTMLURL=\"http://u/h\"/>"),
         "[OPML]\n  U <http://u/> <http://u/h>\n"},
        {"feed: addresses", opml("<outline text=\"F\" xmlUrl=\"feed://f/rss\"/><outline text=\"G\" xmlUrl=\"feed:https://g/rss\"/>"),
         "[OPML]\n  F <http://f/rss> <>\n  G <https://g/rss> <>\n"},
        {"an outline inside a channel goes into the nearest folder",
         opml("<outline text=\"Dir\"><outline text=\"Parent\" xmlUrl=\"http://p/\">"
              "<outline text=\"Child\" xmlUrl=\"http://c/\"/></outline><outline text=\"After\" xmlUrl=\"http://a/\"/></outline>"),
         "[OPML]\n  [Dir]\n    Parent <http://p/> <>\n    Child <http://c/> <>\n    After <http://a/> <>\n"},
        {"a home page that is no web address is dropped",
         opml("<outline text=\"H\" xmlUrl=\"http://h/\" htmlUrl=\"javascript:alert(1)\"/>"), "[OPML]\n  H <http://h/> <>\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ChannelStore> store = read(c.document);
        // Ends the test on a null store, which the next line would otherwise dereference. The
        // label tells which case failed.
        ASSERT_TRUE(store) << c.what;
        EXPECT_EQ(shapeOf(*store), c.shape) << c.what;
    }
}

// Lists written in a local encoding are read whole, folder and channel
// names converted.
TEST(OpmlReader, DocumentsInLocalEncodings) {
    // The same bytes are used for a folder and a channel, so both paths through the reader must
    // convert them. In Shift_JIS the second byte of a character may lie in the ASCII range, as
    // 0x7B and 0x58 do here, so the bytes have to be taken in pairs.
    const struct Case {
        const char* encoding;
        std::string name, utf8;
    } cases[] = {
        {"KOI8-R", "\xEE\xCF\xD7\xCF\xD3\xD4\xC9", "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8"},
        {"Shift_JIS", "\x93\xFA\x96\x7B\x83\x58",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x82\xB9"},
        {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
    };
    for (const Case& c : cases) {
        auto store = read(opml("<outline text=\"" + c.name + "\"><outline text=\"" + c.name + "\" xmlUrl=\"http://a/\"/>"
                               "</outline>",
                               std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>"));
        EXPECT_EQ(shapeOf(*store), "[OPML]\n  [" + c.utf8 + "]\n    " + c.utf8 + " <http://a/> <>\n") << c.encoding;
    }
}

TEST(OpmlReader, AddressesThatAreNotWebFeedsAreLeftOut) {
    std::vector<std::string> refused;
    // None of the first four may become a channel, nor a folder as an outline without any xmlUrl
    // would. "feed:" does not help an ftp address, because the address behind it is checked as
    // well, and an http address needs a host. The scheme is recognised in capitals, and the
    // accepted address is stored as written.
    auto store = read(opml("<outline text=\"J\" xmlUrl=\"javascript:alert(1)\"/>"
                           "<outline text=\"F\" xmlUrl=\"file:///etc/passwd\"/>"
                           "<outline text=\"N\" xmlUrl=\"feed:ftp://x/\"/>"
                           "<outline text=\"E\" xmlUrl=\"http:///nohost\"/>"
                           "<outline text=\"OK\" xmlUrl=\"HTTP://ok/\"/>"),
                      &refused);
    EXPECT_EQ(shapeOf(*store), "[OPML]\n  OK <HTTP://ok/> <>\n");
    // The refused addresses are reported as they stood in the document and in its order.
    EXPECT_EQ(refused,
              (std::vector<std::string>{"javascript:alert(1)", "file:///etc/passwd", "feed:ftp://x/", "http:///nohost"}));
    EXPECT_EQ(esync::checkedFeedAddress(" feed://a/b "), "http://a/b");
    EXPECT_EQ(esync::checkedFeedAddress("http://a/b c"), "");
}

TEST(OpmlReader, BadDocumentsFailWholeAndKeepNothing) {
    std::string nested;
    // 100,000 opening tags of 9 bytes make 900,000 bytes, far below the limits on size and number,
    // so it is the depth limit of 1000 that stops the reader. The tags are never closed, but the
    // depth error comes first because the end of the document is not reached.
    for (int i = 0; i < 100000; ++i) nested += "<outline>";
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE opml [<!ENTITY l0 \"ha\">";
    // Each entity refers ten times to the one before, so l12 stands for 10^12 copies of the two
    // letters in l0, about 2 TB of text from a document of a few hundred bytes. The XML reader has
    // to give up with its own error instead of expanding it.
    for (int i = 1; i <= 12; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int k = 0; k < 10; ++k) refs += "&l" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    laughs += "]>" + opml("<outline text=\"&l12;\" xmlUrl=\"http://x/\"/>");
    // The entity names a local file. The expected outcome is a parse error, so the file's content
    // cannot end up in a channel name.
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE opml [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>" +
                                 opml("<outline text=\"&x;\" xmlUrl=\"http://x/\"/>");
    // Built in place: the document is larger than the reader's limit.
    std::string hugeTitle = "<opml version=\"2.0\"><body><outline text=\"";
    // The room for the markup is reserved along with the text, so that appending the closing part
    // does not move and copy a string of 128 MiB.
    hugeTitle.reserve(esync::kMaxOpmlDocumentBytes + 200);
    // The text alone is as long as the whole document may be; the tags around it take the document
    // past the limit.
    hugeTitle.append(esync::kMaxOpmlDocumentBytes, 'x');
    hugeTitle += "\" xmlUrl=\"http://x/\"/></body></opml>";
    const struct Case {
        const char* what;
        // The large documents are pointed to, not copied into the table. Where the pointer is
        // null, literal holds the document, which for the first case is the empty string.
        const std::string* document;
        std::string literal;
        const char* error;  // the start of the message; null for the XML reader's own
    } cases[] = {
        {"empty", nullptr, "", nullptr},
        {"malformed", nullptr, opml("<outline text=\"A\" xmlUrl=\"http://a/\">"), nullptr},
        {"not closed", nullptr, "<opml><body><outline text=\"A\" xmlUrl=\"http://a/\"/>", nullptr},
        {"billion laughs", &laughs, "", nullptr},
        {"external entity", &external, "", nullptr},
        {"100,000 nested outlines", &nested, "", "The OPML outlines are nested too deeply"},
        {"title past the size limit", &hugeTitle, "", "The OPML document is too large"},
    };
    for (const Case& c : cases) {
        const std::string& document = c.document ? *c.document : c.literal;
        try {
            // The store is dropped at once: every document here has to throw, and a normal return
            // is the failure reported on the next line.
            read(document);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const expat::ParseFailedException& e) {
            // Right only for cases without an expected message. A document that should have met
            // one of the reader's own limits fails here if the XML reader objects first.
            EXPECT_EQ(c.error, nullptr) << c.what << ": " << e.what();
        } catch (const esync::Exception& e) {
            // Ends the test when no message was expected, since the comparison below builds a
            // string search from the pointer and needs it to be non-null.
            ASSERT_NE(c.error, nullptr) << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.what << ": " << e.what();
        }
    }
}

// ---- Writer

std::string exportText(const ChannelStore& store, const FolderNode* start = nullptr,
                       const std::function<void(esync::ESyncOpmlGenerator&)>& setUp = {}) {
    // A new generator for each call, so titles and templates set by one caller do not carry over
    // to the next. The set-up function runs before generate, which uses those settings; an empty
    // one leaves the defaults.
    esync::ESyncOpmlGenerator generator;
    if (setUp) setUp(generator);
    std::ostringstream out;
    generator.generate(store, start, out);
    return out.str();
}

TEST(OpmlWriter, EmptyStoreAndDefaultTemplates) {
    ChannelStore empty("Root");
    // The root folder gets no outline of its own, so an empty store leaves an empty body. Document
    // version and title come from the defaults.
    EXPECT_EQ(exportText(empty),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"1.1\">\n<head>\n"
              "\t<title>Rivno channels</title>\n</head>\n<body>\n</body>\n</opml>\n");

    ChannelStore store("Root");
    FolderNode* folder = store.addFolder(store.getRootFolder(), "Q&A \"x\"");
    store.addChannelEntry(folder, "Tom's <feed>", net::Url("http://t/?a=1&b=2"), net::Url("http://t/"));
    store.addChannelEntry(store.getRootFolder(), "Bare", net::Url("http://bare/"), net::Url());
    // A channel with neither address is still written, and the default template then leaves out
    // the whole xmlUrl and htmlUrl attributes instead of writing empty ones. "Bare" above loses
    // htmlUrl alone.
    store.addChannelEntry(store.getRootFolder(), "Search", net::Url(), net::Url());
    const std::string text = exportText(store, nullptr, [](esync::ESyncOpmlGenerator& g) {
        // The title is element text and the names below are attribute values, so both escaping
        // modes are covered. The two bytes of the accented letter are one character, written as
        // the single reference &#233;.
        g.setTitle("Mine & yours \xc3\xa9");
        g.setVersion("2.0");
    });
    EXPECT_NE(text.find("<opml version=\"2.0\">\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t<title>Mine &amp; yours &#233;</title>\n"), std::string::npos) << text;
    // In attribute values both kinds of quote and ">" are escaped too. The channel is indented by
    // one tab because it lies one folder deep.
    EXPECT_NE(text.find("<body>\n<outline text=\"Q&amp;A &quot;x&quot;\">\n\t<outline text=\"Tom&apos;s &lt;feed&gt;\" "
                        "xmlUrl=\"http://t/?a=1&amp;b=2\" htmlUrl=\"http://t/\" type=\"rss\" />\n</outline>\n"
                        "<outline text=\"Bare\" xmlUrl=\"http://bare/\" type=\"rss\" />\n"
                        "<outline text=\"Search\" type=\"rss\" />\n</body>\n"),
              std::string::npos)
        << text;
}

TEST(OpmlWriter, CustomFolderTemplateAndStartFolders) {
    ChannelStore store("Root");
    FolderNode* a = store.addFolder(store.getRootFolder(), "A");
    FolderNode* b = store.addFolder(a, "B");
    store.addChannelEntry(b, "In B", net::Url("http://b/"), net::Url());
    store.addChannelEntry(store.getRootFolder(), "Top", net::Url("http://top/"), net::Url());
    const std::string grouped = exportText(store, nullptr, [](esync::ESyncOpmlGenerator& g) {
        // The writer derives the closing tag from the template's element name, passing over the
        // blank after "<", so this template is closed with "</group>". Channels keep their own
        // template, and their lines stay outline elements.
        g.setFolderTemplate("< group name=\"{%FOLDER-NAME% encode=attr}\">");
    });
    EXPECT_NE(grouped.find("< group name=\"A\">\n\t< group name=\"B\">\n\t\t<outline text=\"In B\" "
                           "xmlUrl=\"http://b/\" type=\"rss\" />\n\t</group>\n</group>\n"),
              std::string::npos)
        << grouped;
    // A start folder of this store writes its subtree; one of another store
    // is ignored.
    const std::string fromB = exportText(store, b);
    // Starting at B writes what B contains, straight into the body: B itself gets no line, just as
    // the root gets none in a full export.
    EXPECT_EQ(fromB.find("Top"), std::string::npos);
    EXPECT_NE(fromB.find("<body>\n<outline text=\"In B\""), std::string::npos) << fromB;
    ChannelStore other("Other");
    // X belongs to the other store, so it is disregarded and the output equals that of a full
    // export, character for character.
    EXPECT_EQ(exportText(store, other.addFolder(other.getRootFolder(), "X")), exportText(store));
}

// Stores of every shape come back from their export as they were.
TEST(OpmlWriter, ExportThenImportGivesTheSameTree) {
    // Tabs and line breaks inside a name, and characters past U+FFFF, are
    // kept too.
    const std::vector<std::string> names = {"Plain", "Q&A <b> \"quoted\" 'single'", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb0",
                                            "  spaced  ", "&amp; literally", "tab\there", "two\nlines",
                                            "cr\rlf\r\nend", "\xf0\x9f\x99\x82\t\xf0\x9f\xa4\x94"};
    // Fixed seeds give the same five trees on every run, so a failure can be repeated.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        // The root is named "OPML" because read() passes no root name and the parser then uses
        // that default. Another name would make the first line of the two shapes differ.
        ChannelStore store("OPML");
        std::vector<FolderNode*> folders{store.getRootFolder()};
        unsigned state = seed;
        // A small linear congruential generator: the part before the comma advances the state, the
        // part after it returns 15 of its upper bits. From seed 1 the state becomes 1103527590,
        // and shifting by 16 gives 16838. The arithmetic is unsigned, so overflow wraps by
        // definition.
        auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7fff; };
        for (int i = 0; i < 60; ++i) {
            // Any folder made so far can be the parent, so the trees vary in depth. At first the
            // root is the only choice: 16838 % 1 is 0.
            FolderNode* parent = folders[next() % folders.size()];
            std::string name = names[next() % names.size()];
            // The reader trims names.
            while (!name.empty() && name.front() == ' ') name.erase(0, 1);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            if (next() % 3 == 0) {
                // About one step in three adds a folder, which joins the list of possible parents.
                // The step number is appended after trimming, so folder names differ and end in a
                // digit.
                folders.push_back(store.addFolder(parent, name + " " + std::to_string(i)));
            } else {
                // The ampersand and both quotes sit in the address itself, so addresses go through
                // the escaping too and must come back unchanged.
                const std::string url = "http://host" + std::to_string(i) + "/feed?x=" + std::to_string(i) + "&y='\"";
                store.addChannelEntry(parent, name, net::Url(url),
                                      next() % 2 ? net::Url("https://home/" + std::to_string(i)) : net::Url());
            }
        }
        const std::string text = exportText(store);
        std::unique_ptr<ChannelStore> back = read(text);
        // Ids are not compared, since the shape leaves them out. On a failure the exported text is
        // printed, which shows whether the writer or the reader lost something.
        EXPECT_EQ(shapeOf(*back), shapeOf(store)) << text;
    }
}

// Another reader sees the same folders and feeds: Python's xml.etree reads
// the exported file.
TEST(OpmlWriter, AnOutsideParserReadsEveryFeed) {
    ChannelStore store("OPML");
    FolderNode* news = store.addFolder(store.getRootFolder(), "News & \xc3\xa9");
    store.addChannelEntry(news, "A <1>", net::Url("http://a/?x=1&y=2"), net::Url("http://a/"));
    store.addChannelEntry(store.addFolder(news, "Deep"), "B \"2\"", net::Url("https://b/"), net::Url());
    // The tab has to be written as a numeric reference, because an XML parser turns a literal tab
    // in an attribute into a space. The character 0x01 cannot appear in XML 1.0 even as a
    // reference, so the writer leaves it out and the name ends in "line".
    store.addChannelEntry(store.getRootFolder(), "C \xe2\x82\xac\tline\x01", net::Url("http://c/"), net::Url());
    testing_support::TempDir dir;
    const std::string path = dir.write("out.opml", exportText(store));
    // The script takes an outline with a non-empty xmlUrl for a feed and any other for a folder,
    // whose name it adds to the path before going into its children. It prints one line for each
    // feed: path, name, feed address and home page, separated by bars.
    const std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "def walk(e, path):\n"
        "    for o in e.findall('outline'):\n"
        "        if o.get('xmlUrl'):\n"
        "            print(path + '|' + o.get('text') + '|' + o.get('xmlUrl') + '|' + (o.get('htmlUrl') or ''))\n"
        "        else:\n"
        "            walk(o, path + '/' + o.get('text'))\n"
        "walk(ET.parse(sys.argv[1]).getroot().find('body'), '')\n";
    // The dash makes Python read the script from standard input, where the shell feeds it the text
    // up to EOF. The quotes around the first EOF keep the shell from expanding anything in the
    // script, and the file's path arrives as argv[1].
    FILE* pipe = ::popen(("/usr/bin/python3 - '" + path + "' <<'EOF'\n" + script + "EOF\n").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // Called after the output has been read to its end, so the child is not cut off while writing.
    // The result is a wait status, which has to be taken apart with the macros below.
    const int status = ::pclose(pipe);
    // 127 is the shell's exit code for a command it cannot find, so the test is skipped where
    // Python is not installed. Any other failure of the script shows up as output that does not
    // match.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "no python3";
    // Each folder's subfolders come before its channels; the tab in a name
    // stays a tab.
    EXPECT_EQ(output, "/News & \xc3\xa9/Deep|B \"2\"|https://b/|\n"
                      "/News & \xc3\xa9|A <1>|http://a/?x=1&y=2|http://a/\n"
                      "|C \xe2\x82\xac\tline|http://c/|\n");
}

}  // namespace
