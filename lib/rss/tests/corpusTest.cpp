// Walks the shared corpus of real-world and hand-made feeds: every document
// parses or fails with one of the feed parser's own errors, and for the
// documents that come with expectations (*.serde.json: another reader's
// results, in its own model) the feed title, the item count and each
// item's title and link agree, apart from the differences listed below,
// which this reader makes on purpose.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "misc/stringHelpers.h"
#include "expat/parser.h"
#include "rss/feedParser.h"
#include "rssTestSupport.h"
#include "testing/tempDir.h"

namespace {

// ---- A small JSON reader, enough for the expectation files.

struct Json {
    // Tells which of the members below is filled: items for an array, members for an object, text
    // for everything else.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    // Holds a string's content with its escapes resolved, or the spelling of a number, true, false
    // or null. Numbers are not converted.
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // A missing key, or a node that is no object, gives a shared Null node instead of an error.
    // Lookups can therefore be chained: expected["title"]["content"].text is simply empty when
    // there is no title.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
};

// Recursive descent over one text: value() looks at the first character, calls itself for nested
// values, and all methods move the shared position pos_ forward. A false result ends the whole
// read, and the output may then be partly filled.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : s_(text) {}
    bool read(Json& out) {
        bool ok = value(out);
        skip();
        // Anything but white space after the top-level value makes the read fail.
        return ok && pos_ == s_.size();
    }

private:
    void skip() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    static void appendUtf8(std::string& out, uint32_t cp) {
        misc::appendUtf8(out, static_cast<char32_t>(cp));
    }
    bool hex4(uint32_t& v) {
        // With fewer than four characters left the position stays where it is and the caller gives
        // up.
        if (pos_ + 4 > s_.size()) return false;
        v = static_cast<uint32_t>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
        pos_ += 4;
        return true;
    }
    // Expects pos_ on the opening quote and leaves it just behind the closing one. Characters are
    // appended to out, so it should come in empty.
    bool string(std::string& out) {
        // At the end of the text the index equals the size, where a const std::string yields a NUL
        // character. The comparison then fails without reading outside the string.
        if (s_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
                    pos_ += 2;
                    uint32_t low = 0;
                    if (!hex4(low)) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            // An escaped quote, backslash or slash stands for itself.
            default: out += e;
            }
        }
        // The loop also ends when the text runs out, and a string without its closing quote is an
        // error.
        if (pos_ >= s_.size()) return false;
        ++pos_;
        return true;
    }
    bool value(Json& out) {
        skip();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{') {
            out.kind = Json::Object;
            ++pos_;
            skip();
            // The empty object is handled before the loop, because the loop insists on a key. The
            // comma expression steps over the brace and then returns true.
            if (s_[pos_] == '}') return ++pos_, true;
            for (;;) {
                skip();
                std::string key;
                if (!string(key)) return false;
                skip();
                if (s_[pos_++] != ':') return false;
                // Creates the member first and parses straight into it, which saves copying a
                // nested tree.
                if (!value(out.members[key])) return false;
                skip();
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return s_[pos_++] == '}';
            }
        }
        if (c == '[') {
            out.kind = Json::Array;
            ++pos_;
            skip();
            if (s_[pos_] == ']') return ++pos_, true;
            for (;;) {
                out.items.emplace_back();
                // The reference to the new last element stays valid during the call, since the
                // recursion adds to that element's own lists and not to this one.
                if (!value(out.items.back())) return false;
                skip();
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return s_[pos_++] == ']';
            }
        }
        if (c == '"') {
            out.kind = Json::String;
            return string(out.text);
        }
        // A bare word runs up to the next delimiter or to the end of the text. In "12}" it is
        // "12", and pos_ is left on the brace for the caller to consume.
        size_t end = s_.find_first_of(",]} \n\r\t", pos_);
        out.text = s_.substr(pos_, end - pos_);
        pos_ = end == std::string::npos ? s_.size() : end;
        // Whatever is not null, true or false counts as a Number, with its spelling kept in text.
        out.kind = out.text == "null" ? Json::Null : (out.text == "true" || out.text == "false") ? Json::Bool : Json::Number;
        return true;
    }

    // Only a reference, so the text has to outlive the reader. A temporary passed to the
    // constructor lasts until the end of the full expression, which is enough when read() is
    // called in that same expression.
    const std::string& s_;
    size_t pos_ = 0;
};

// White space collapsed to single blanks, trimmed.
std::string collapsed(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A blank is only noted here and written once another visible character follows.
            // Leading white space is dropped because out is still empty, trailing because nothing
            // follows it: "  a \n b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Errors the feed parser reports for documents it does not read.
bool isFeedParserError(const std::string& message) {
    // Compared as prefixes, because some of these messages go on with a code or other details.
    static const char* const kPrefixes[] = {"Empty feed.", "Can't determine the feed type.", "Not an RSS feed.",
                                            "Not an Atom feed.", "Invalid XML redirection.", "XML parse failed (",
                                            "Can't change the feed encoding: "};
    for (const char* prefix : kPrefixes)
        if (message.rfind(prefix, 0) == 0) return true;
    return false;
}

// Where this reader differs from the expectations on purpose:
// "file" (whole file), "file#title", "file#count", "file:item#title" or
// "file:item#link", each with its reason.
const std::map<std::string, std::string>& knownDifferences() {
    // Items are counted from 0, so ":1#link" is the second item's link. The keys must be spelled
    // exactly as the test builds them, with the path relative to the corpus folder and forward
    // slashes.
    static const std::map<std::string, std::string> differences = {
        {"atom/atom_entry_1.xml", "a bare Atom entry as root is no feed: the type stays unknown"},
        {"atom/atom_example_1.xml", "a feed element in no namespace is no Atom feed: the type stays unknown"},
        {"atom/atom_relative.xml:0#link", "relative links are resolved against the document's URL"},
        {"rss0/rss_0.91_encoding_1.xml:0#link", "URLs keep their text as written; the host is not lower-cased"},
        {"rss1/rss_1.0_example_1.xml:0#link", "relative links are resolved against the site root"},
        {"rss1/rss_1.0_example_1.xml:1#link", "relative links are resolved against the site root"},
    };
    return differences;
}

}  // namespace

TEST(FeedCorpus, EveryDocumentParsesOrFailsCleanly) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(testing_support::sourceDir()) / ".." / "shared" / "corpus" / "feed-rs";
    // Without the corpus the test is reported as skipped, not as failed.
    if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".xml") files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting makes the printed report the same from run
    // to run.
    std::sort(files.begin(), files.end());
    // A folder that exists but holds no documents would otherwise pass with nothing checked.
    ASSERT_FALSE(files.empty());

    const auto& known = knownDifferences();
    int passed = 0;
    int failed = 0;
    for (const fs::path& file : files) {
        const std::string name = fs::relative(file, root).generic_string();
        const std::string doc = testing_support::readFile(file.string());
        std::vector<std::string> problems;
        std::vector<std::string> accepted;
        // Sorts a mismatch into accepted when its key is listed as a known difference, else into
        // problems. Only problems fail the test; accepted ones are printed with their reason.
        auto check = [&](const std::string& key, bool same, const std::string& detail) {
            if (same) return;
            auto it = known.find(key);
            if (it != known.end()) accepted.push_back(key + " (" + it->second + ")");
            else problems.push_back(key + ": " + detail);
        };

        rss::FeedParser parser;
        // Each document gets an address of its own, which serves as the base when relative links
        // in it are resolved.
        const std::string url = "http://corpus.example/" + name;
        parser.feedUrl = net::Url(url);
        std::unique_ptr<archive::Feed> feed;
        std::string error;
        try {
            feed = parser.parse(url, doc);
        } catch (const rss::XmlRedirectException& e) {
            // A redirect is a proper outcome, although its message is not among the parser's error
            // prefixes. This handler has to come before the general one, which would catch it as
            // well and report it as unexpected.
            error = e.what();
        } catch (const std::exception& e) {
            error = e.what();
            if (!isFeedParserError(error)) problems.push_back(std::string("unexpected error: ") + error);
        }

        Json expected;
        fs::path expectation = file;
        // Replaces the last extension only, so "rss_0.91_encoding_1.xml" leads to
        // "rss_0.91_encoding_1.serde.json".
        expectation.replace_extension(".serde.json");
        // False when there is no expectation file or it cannot be read as JSON. The document then
        // only has to parse or fail with a known error.
        const bool hasExpectation =
            fs::exists(expectation) && JsonReader(testing_support::readFile(expectation.string())).read(expected);
        if (hasExpectation && !feed && known.find(name) == known.end()) {
            // A document with an expectation has to be read, so even one of the parser's regular
            // errors is a problem here, unless the whole file is listed under its bare name.
            problems.push_back("not read: " + error);
        } else if (hasExpectation && !feed) {
            accepted.push_back(name + " (" + known.at(name) + ")");
        } else if (hasExpectation) {
            const std::string title = collapsed(rss_test::value(feed->getMetadata(), {10}));
            const Json& expectedTitle = expected["title"];
            const std::string wantedTitle =
                expectedTitle.kind == Json::Null ? "<none>" : collapsed(expectedTitle["content"].text);
            check(name + "#title", title == wantedTitle, "'" + title + "' != '" + wantedTitle + "'");
            const auto& entries = expected["entries"].items;
            check(name + "#count", feed->getItems().size() == entries.size(),
                  std::to_string(feed->getItems().size()) + " != " + std::to_string(entries.size()));
            // Items are compared by position up to the shorter list. A difference in length has
            // already been recorded by the count check, and this bound keeps it from causing an
            // access past the end.
            for (size_t i = 0; i < entries.size() && i < feed->getItems().size(); ++i) {
                archive::Item& item = *feed->getItems().at(i);
                const std::string prefix = name + ":" + std::to_string(i);
                const Json& entryTitle = entries[i]["title"];
                const std::string wanted =
                    entryTitle.kind == Json::Null ? "<none>" : collapsed(entryTitle["content"].text);
                const std::string got = collapsed(rss_test::value(item.getMetadata(), {10}));
                check(prefix + "#title", got == wanted, "'" + got + "' != '" + wanted + "'");
                const auto& links = entries[i]["links"].items;
                // Only the first expected link is compared, and character for character. Entries
                // for which no link is expected are not checked for one.
                if (!links.empty()) {
                    const std::string href = links[0]["href"].text;
                    check(prefix + "#link", item.getUrl() == href, "'" + item.getUrl() + "' != '" + href + "'");
                }
            }
        }

        const bool ok = problems.empty();
        ok ? ++passed : ++failed;
        std::cout << (ok ? "PASS " : "FAIL ") << name;
        if (feed) std::cout << " (" << feed->getItems().size() << " items)";
        else std::cout << " (" << error << ")";
        std::cout << "\n";
        for (const std::string& a : accepted) std::cout << "     known: " << a << "\n";
        for (const std::string& p : problems) {
            std::cout << "     " << p << "\n";
            // Records the failure without leaving the test, so the remaining problems and
            // documents are still reported.
            ADD_FAILURE() << p;
        }
    }
    std::cout << passed << " passed, " << failed << " failed, of " << files.size() << " documents\n";
}
