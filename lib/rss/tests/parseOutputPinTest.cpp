// Pins what the parser makes of every corpus document and of two generated
// feeds: the item fingerprints (the archive stores them and tells new items
// from known ones by them) and everything else the archive keeps of a feed
// (ids, URLs, the metadata trees in their stored form, contents and
// summaries). Any change to the item model or the parser's hot paths must
// leave both digests of every document as they are. A failure prints the
// line to pin when a change of output is meant.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/feed.h"
#include "archive/item.h"
#include "rss/feedParser.h"
#include "testing/tempDir.h"
#include "tools/md5.h"

namespace {

struct Digests {
    std::string fingerprints;
    std::string archived;
};

void appendField(std::string& out, const std::string& field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

void appendTree(std::string& out, const archive::MetadataGroup& group) {
    const std::vector<uint8_t> bytes = group.serializeTree();
    appendField(out, std::string(bytes.begin(), bytes.end()));
}

Digests digestsOf(const std::string& url, const std::string& doc) {
    rss::FeedParser parser;
    parser.feedUrl = net::Url(url);
    std::unique_ptr<archive::Feed> feed;
    try {
        feed = parser.parse(url, doc);
    } catch (const std::exception& e) {
        return {std::string("error: ") + e.what(), std::string()};
    }
    std::string fingerprints;
    std::string archived;
    appendField(archived, feed->getExternalFeedId());
    appendTree(archived, feed->getMetadata());
    for (const archive::Item* item : feed->getItems().items()) {
        fingerprints += item->getFingerprint();
        fingerprints += '\n';
        appendField(archived, item->getExternalItemId());
        appendField(archived, item->getSecondaryItemId());
        appendField(archived, item->getUrl());
        appendField(archived, item->getFingerprint());
        appendTree(archived, item->getMetadata());
        for (size_t i = 0; i < item->getContentCount(); ++i) {
            const archive::ItemContent& c = item->getContentAt(i);
            appendField(archived, c.mediaType);
            appendField(archived, c.languageTag);
            appendField(archived, c.content);
        }
        for (size_t i = 0; i < item->getSummaryCount(); ++i) {
            const archive::ItemSummary& s = item->getSummaryAt(i);
            appendField(archived, s.mediaType);
            appendField(archived, s.languageTag);
            appendField(archived, s.summary);
        }
    }
    return {tools::md5Hex(fingerprints), tools::md5Hex(archived)};
}

// Items with everything the item model carries: several links, an
// enclosure, categories, an author group, dates, summaries and contents.
std::string generatedRss(int items = 4) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">\n"
        "<channel><title>Generated feed</title><link>http://pin.example/</link>"
        "<description>A feed made for pinning</description><language>en</language>\n";
    for (int i = 0; i < items; ++i) {
        const std::string n = std::to_string(i);
        doc += "<item><title>Item number " + n + " &amp; its title</title>"
               "<link>http://pin.example/items/" + n + ".html</link>"
               "<guid isPermaLink=\"false\">urn:pin:" + n + "</guid>"
               "<pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate>"
               "<dc:creator>Writer " + n + "</dc:creator>"
               "<category domain=\"http://pin.example/cat\">Category " + std::to_string(i % 3) + "</category>"
               "<category>Zeta</category><category>alpha</category>"
               "<enclosure url=\"http://pin.example/media/" + n + ".mp3\" type=\"audio/mpeg\" length=\"12345\"/>"
               "<description>&lt;p&gt;Summary of item " + n + " with &lt;a href=\"more/" + n +
               ".html\"&gt;a relative link&lt;/a&gt;.&lt;/p&gt;</description>"
               "<content:encoded><![CDATA[<p>Full text of item " + n + ". <img src=\"img/" + n +
               ".png\"/> \xC3\xA9t\xC3\xA9.</p>]]></content:encoded></item>\n";
    }
    doc += "</channel></rss>\n";
    return doc;
}

std::string generatedAtom() {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:lang=\"en\">\n"
        "<title>Generated feed</title><subtitle>A feed made for pinning</subtitle>"
        "<link href=\"http://pin.example/\"/><link rel=\"self\" href=\"http://pin.example/atom.xml\"/>"
        "<id>urn:pin:feed</id><updated>2024-05-01T10:00:00Z</updated>"
        "<author><name>Pin Writer</name><email>writer@pin.example</email></author>\n";
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        doc += "<entry><title type=\"html\">Entry number " + n + " &amp;amp; its title</title>"
               "<link href=\"http://pin.example/entries/" + n + ".html\"/>"
               "<link rel=\"enclosure\" type=\"audio/mpeg\" length=\"12345\" href=\"http://pin.example/m/" + n +
               ".mp3\"/><link rel=\"related\" hreflang=\"de\" title=\"Mehr\" href=\"r/" + n + "\"/>"
               "<id>urn:pin:entry:" + n + "</id>"
               "<published>2024-05-01T09:00:00Z</published><updated>2024-05-01T10:00:00+02:00</updated>"
               "<author><name>Writer " + n + "</name><uri>http://pin.example/w/" + n + "</uri></author>"
               "<contributor><name>Helper</name></contributor>"
               "<category term=\"cat" + std::to_string(i % 3) + "\" label=\"Category\"/>"
               "<summary type=\"html\">&lt;p&gt;Summary of entry " + n + " with &lt;a href=\"more/" + n +
               ".html\"&gt;a relative link&lt;/a&gt;.&lt;/p&gt;</summary>"
               "<content type=\"html\"><![CDATA[<p>Full text of entry " + n + ". <img src=\"img/" + n +
               ".png\"/> <a href=\"http://elsewhere.example/x\">Out</a></p>]]></content></entry>\n";
    }
    doc += "</feed>\n";
    return doc;
}

// head, each piece as item(its number, the number's text, the piece)
// makes it, then tail.
template <size_t N, class Item>
std::string numberedDocument(std::string head, const char* const (&pieces)[N], Item&& item, const char* tail) {
    for (size_t n = 0; n < N; ++n) head += item(static_cast<int>(n), std::to_string(n), pieces[n]);
    return head + tail;
}

// Guids of every shape an item's permanent link depends on: web URLs
// marked or unmarked, written in capitals, with blanks around them or
// credentials in them, ids that are no URLs (short, and long past the
// string's inline room), other schemes, empty ones, and dc:identifier
// beside a guid; an RDF item last.
std::string guidShapesRss() {
    const char* guids[] = {
        "<guid>http://pin.example/g/1</guid>",
        "<guid isPermaLink=\"true\">https://pin.example/g/2</guid>",
        "<guid isPermaLink=\"false\">http://pin.example/g/3</guid>",
        "<guid>  \n HTTPS://PIN.example/g/4 \t</guid>",
        "<guid>HtTp://pin.example/g/5?a=1&amp;b=2#f</guid>",
        "<guid>http://user:secret@pin.example/g/6</guid>",
        "<guid>http://</guid>",
        "<guid>https://</guid>",
        "<guid>http:/one-slash</guid>",
        "<guid>urn:x</guid>",
        "<guid>tag:pin.example,2024:a-long-id-well-past-the-inline-room-of-a-string</guid>",
        "<guid isPermaLink=\"true\">javascript:alert(1)</guid>",
        "<guid isPermaLink=\"true\">ftp://pin.example/g/13</guid>",
        "<guid></guid>",
        "<guid>   </guid>",
        "",
        "<guid>http://pin.example/g/17</guid><dc:identifier>urn:pin:identifier:17</dc:identifier>",
        "<guid isPermaLink=\"TRUE\">http://pin.example/g/18</guid>",
    };
    return numberedDocument(
        "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<channel><title>Guids</title><link>http://pin.example/</link>",
        guids,
        [](int n, const std::string& i, const char* guid) {
            return "<item><title>Guid " + i + "</title>" + (n % 2 ? std::string() : "<link>items/" + i + "</link>") +
                   guid + "<description>Text " + i + "</description></item>";
        },
        "</channel></rss>");
}

std::string guidShapesRdf() {
    return "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns='http://purl.org/rss/1.0/' "
           "xmlns:dc='http://purl.org/dc/elements/1.1/'><channel><title>R</title><link>http://pin.example/</link>"
           "</channel><item><title>I</title><link>http://pin.example/i</link>"
           "<dc:identifier>http://pin.example/id</dc:identifier><dc:date>2024-05-01T09:00:00Z</dc:date></item>"
           "<item><title>J</title><dc:date>not a date</dc:date></item></rdf:RDF>";
}

// Atom entries with and without a source (the source group, and what an
// entry without one gets), ids long and short, blank and missing, and
// dates valid, blank, invalid and long; an Atom 0.3 feed last.
std::string sourcesAndDatesAtom() {
    const char* entries[] = {
        "<id>urn:a</id><published>2024-05-01T09:00:00Z</published><updated>2024-05-01T10:00:00+02:00</updated>",
        "<id>  tag:pin.example,2024:an-id-well-past-the-inline-room-of-a-string \n</id>"
        "<source><id>urn:pin:source</id><title>Source feed</title><link href=\"http://pin.example/src\"/>"
        "<updated>2024-04-01T00:00:00Z</updated><icon>i.png</icon><logo>l.png</logo>"
        "<author><name>Source writer</name></author><category term=\"s\"/><rights>Theirs</rights></source>",
        "<id></id><published>   </published><updated>2024-13-45T99:99:99Z</updated>",
        "<published>2024-05-01T09:00:00.123456789012345678901234567890+05:30</published>"
        "<source></source>",
        "<id>urn:b</id><source><subtitle>Only a subtitle</subtitle></source><updated> 2024-05-01T09:00:00Z "
        "</updated>",
        "<id>urn:c</id><updated>2024-05-01</updated>",
    };
    return numberedDocument(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
        "<title>Sources</title><link href=\"http://pin.example/\"/><id>urn:pin:sources</id>",
        entries,
        [](int, const std::string& i, const char* entry) {
            return "<entry><title>Entry " + i + "</title><link href=\"e/" + i + "\"/>" + entry +
                   "<summary>Summary " + i + "</summary></entry>";
        },
        "</feed>");
}

std::string datesAtom03() {
    return "<?xml version=\"1.0\"?><feed version=\"0.3\" xmlns=\"http://purl.org/atom/ns#\">"
           "<title>Old</title><link rel=\"alternate\" type=\"text/html\" href=\"http://pin.example/\"/>"
           "<modified>2024-05-01T10:00:00Z</modified>"
           "<entry><title>A</title><link rel=\"alternate\" type=\"text/html\" href=\"http://pin.example/a\"/>"
           "<id>urn:old:a</id><issued>2024-05-01T09:00:00Z</issued><modified>2024-05-01T10:00:00Z</modified>"
           "<created>   </created></entry>"
           "<entry><title>B</title><id>urn:old:b</id><issued>never</issued></entry></feed>";
}

// name -> {fingerprint digest, archived-form digest}
const std::map<std::string, Digests>& pinned() {
    static const std::map<std::string, Digests> table = {
        {"generated/rss.xml", {"1d810eb5a14681591236af6f55372340", "484f70405f71b7acbb2e25cd8bb1d331"}},
        {"generated/atom.xml", {"1c21c9a36f6886dd24d41d949d1ac198", "d883accbb2e325f6d20bfe2ef988e0d7"}},
        {"generated/guids.xml", {"3dc3f8b54edc2974c124deef80f3b1e2", "acf6de462ff8eede8cee4b4402c32bbd"}},
        {"generated/guids.rdf", {"94d0c9bb983d58b2a204418e61917c60", "0af326f9a7ed13855ad3488800194079"}},
        {"generated/sources.xml", {"a5e865629dd80cd3d6d845bb346f0891", "cfb7d6918f3091f2d58851008a70f205"}},
        {"generated/atom03.xml", {"606edc412f145d15f68ccd8481d3d027", "b3919fadd6aa5d2e7a73c597fceeea59"}},
        {"atom/atom_content_src.xml", {"7a69d85f3ccd84d477349dd02a901feb", "519959eabb624d5be0c1194149997f96"}},
        {"atom/atom_entry_1.xml", {"error: Can't determine the feed type.", ""}},
        {"atom/atom_example_1.xml", {"error: Can't determine the feed type.", ""}},
        {"atom/atom_example_2.xml", {"e9a27b4426e628ba3d549364116c20b0", "8f08041c9a884fa744d665a745028d75"}},
        {"atom/atom_example_3.xml", {"5813c16a0981b75a0d1ae8959ef33fd3", "b60a048b19b1b6c556da89d6a696c31d"}},
        {"atom/atom_example_4.xml", {"d42862884a0259bb028068c757fc05ba", "db945b3e2cb69b51a1e637100f8cd2f3"}},
        {"atom/atom_example_5.xml", {"0011b77fd1409c4ef81ed71220844690", "ff6e91d375015c4a41a281492de29509"}},
        {"atom/atom_example_6.xml", {"db9c406e0a20637a38c7d210cffd44cd", "b4271f187b9aa571c76901e54ea0c810"}},
        {"atom/atom_example_7.xml", {"1907d7588582b373de23c32601a3e5ce", "70b3f0c37a8380c51f1d44ac3c21f423"}},
        {"atom/atom_example_reddit.xml", {"d9573ee7f737576b6595f7818976b8e4", "bc83b4335f43b48b920d9b70925cbf10"}},
        {"atom/atom_mediarss_newscred_1.xml", {"cfb69e3a3e9499f9e2ffafa90e08a4e4", "2a969295e778914f96b2472a741e42c8"}},
        {"atom/atom_mediarss_reddit_1.xml", {"57552076fd8c90702d9428736b24d5be", "15dba26b2f7fc0b02c055ced47e87098"}},
        {"atom/atom_mediarss_youtube_1.xml", {"c8a171bb9e1506522a340a4e06a7e649", "210fc8413ae7bea6cda615cac127015a"}},
        {"atom/atom_pub_spec_1.xml", {"ab87563e0cb37a0d987eeabbb3df818f", "e6c650795f311d2dcfa6fc41d5e74545"}},
        {"atom/atom_relative.xml", {"b16212c846f1b3967ab6ba15dfe0667f", "dbcbaa9b5ff6749c0541b2f9fe59dd75"}},
        {"atom/atom_scattered.xml", {"44dace018b307a0cdf3f6b7491dd9158", "54951f1909e44ee82b907f149f81205b"}},
        {"atom/atom_spec_1.xml", {"91d3e148cf47c9dd512e626ad2989560", "8ede97ac0ba76bf04171c080da27ff25"}},
        {"atom/atom_xml_base.xml", {"b9bd1c4b74679115204cdc05d8353d7a", "966492df3dac1d3f0b6f62bf25fa96bc"}},
        {"rss0/rss_0.91_encoding_1.xml", {"07b504f5d268f1c03a3a4aec9693f4d8", "f22ae7fa1975839cbd89ab1e63bb12db"}},
        {"rss0/rss_0.91_encoding_2.xml", {"1becc8dfe1e371057b164d35f73c1cb2", "c7ba0bcb5c11dcb5c6d92d8af4e65d01"}},
        {"rss0/rss_0.91_missing_id.xml", {"e83eaa134e945b924071379103b0cf74", "49951dbccca5e59e1a697514859fc920"}},
        {"rss0/rss_0.91_spec_1.xml", {"cbaccf6af3ada9b83178ee434ba17b5f", "242995218666b25aaea67cbfee0c03b3"}},
        {"rss0/rss_0.92_spec_1.xml", {"6c743838597852c5ca1c978bcacec0b4", "9de729a0c5375e183a68e76d315aaace"}},
        {"rss1/rss_1.0_biorxiv.xml", {"e983b1c7d56be99257362007e9fe7206", "b8109d00d03556d2b8c74c26f4e909d9"}},
        {"rss1/rss_1.0_debian.xml", {"a0f109353025fd3c0d814b89ebe185a2", "b066a8753daf83853816380c26ad60b1"}},
        // Its last item's date ends in a one-digit offset ("+00:0"): no date.
        {"rss1/rss_1.0_example_1.xml", {"61faf81603c382d56c7ca58f2450de2a", "a5821a024b6c186a56e76c90acb960ab"}},
        {"rss1/rss_1.0_example_2.xml", {"8cbbd42ff6f73f6fc9a479ba33ad66ab", "32d6942d26120a04ae84141f014c3086"}},
        {"rss1/rss_1.0_iso8859.xml", {"5ca091758d94d347b7af1e94bf5bb75e", "68e9a13b64ba505043f03b31428430e5"}},
        {"rss1/rss_1.0_spec_1.xml", {"fd5fc0ba3e697e1bbf6ce62986d6f750", "ad8d01af84b858f0c403d79ceac8a374"}},
        {"rss1/rss_1.0_spec_2.xml", {"ed2a1e43f80c2951c78f701a31205208", "e373cfe8ad07aee0293ca80827dfa66a"}},
        {"rss2/rss_2.0_anchorfm.xml", {"490ae37c8fa937f93301beecb8fb0b96", "55cb8694b255f1051efc5aa2aec91dfc"}},
        {"rss2/rss_2.0_bbc.xml", {"d0fb1cd8c0830a4f12bf24af35633b34", "334cc7c048d2510b42705c18a3cacfc0"}},
        {"rss2/rss_2.0_ch9.xml", {"5ad6cebd07d528ba3b36513d2adc9f88", "477244925188483a6c5d27046c94b2f1"}},
        {"rss2/rss_2.0_cloudflare.xml", {"3905ab7f1d157ccf3f9d5e9556317487", "9ed60ec5b43bfe6cab69ddc98908d5ec"}},
        {"rss2/rss_2.0_dbengines.xml", {"aa8b81315f78a45bebcf8712510cf83c", "d3618b9f0f709d84d5f33e8c062611ea"}},
        {"rss2/rss_2.0_element_io.xml", {"eadfee2fbff121ae48868efc83264f58", "ed89584cbaaae0ff7c6c2ea72ff8f335"}},
        {"rss2/rss_2.0_encoding_1.xml", {"5df3d16fe85899f73249abf6b838690b", "23c4c0c69110224887f8b0949a8a1d12"}},
        {"rss2/rss_2.0_example_1.xml", {"408e74a370af70afb9b30d9d2c5c3f27", "cd2a873c53e75d457659437e82908d9f"}},
        {"rss2/rss_2.0_example_2.xml", {"6698f116c6b7da7d25a88f9084f96145", "4ed4975cc4a11ab01e261af039ec249f"}},
        {"rss2/rss_2.0_example_3.xml", {"fa1f25be6cf995fb22c2adb6b1c472c8", "d0717f6f3a5091bf4774959c13406450"}},
        {"rss2/rss_2.0_example_4.xml", {"7de82433c1c2243ce4c8d7ef8b05e14f", "84e4e5a135747d5ea0f36151e55de096"}},
        {"rss2/rss_2.0_example_5.xml", {"25b1aefacf3b2c3dd6a3f10836ee77b4", "3d182f0981d093f10593ab7f7bd526f6"}},
        {"rss2/rss_2.0_example_6.xml", {"033499a851a13a782ec73576e9ada724", "b544504e6ac24fb9849a3576aa72a7ac"}},
        {"rss2/rss_2.0_ghost_1.xml", {"9c10aa85e28df2a052c0ab97c1bf2cc3", "5184343ed905fe7e9e013dada313be4b"}},
        {"rss2/rss_2.0_ghost_2.xml", {"9ac0f2873c8f390453923728d886f3f4", "b4884fad824b1a73afcb7e3bdcff4636"}},
        {"rss2/rss_2.0_heated.xml", {"86aedeeadc0ab1f528977bdf5057c320", "ebd2f42d39a262b6fc66bf0f34e295b0"}},
        {"rss2/rss_2.0_ilgiornale.xml", {"f533f357aa00dd6bff97fabb2f0932e3", "dd16182bd6e43907376bb700dcf2f42d"}},
        {"rss2/rss_2.0_ilmessaggero.xml", {"eea1c12b8262984b87d82da055479139", "9c8bec72728982cef8c6aa3d723e2e76"}},
        {"rss2/rss_2.0_invalid_1.xml", {"error: XML parse failed (3:L19:C84): no element found", ""}},
        {"rss2/rss_2.0_kdist.xml", {"18df0a5d442f19ed95b52333a476a9fa", "f58c2264b36a3d41d3740e14116f2be3"}},
        {"rss2/rss_2.0_matrix.xml", {"9116adc005b0d2c6e63a83bda64a336b", "8fea503af242730e0e452ebb99499cc4"}},
        {"rss2/rss_2.0_nbcny.xml", {"37dc2d165a90a7a9843d380f31775db0", "3b2e7a7ccc467c0f5ff275bcc5f0531d"}},
        {"rss2/rss_2.0_nightvale.xml", {"d88ef629b0f741f4935bc31d6cd1d133", "f4148966c445b25526f3211bc9e80c6b"}},
        {"rss2/rss_2.0_reddit.xml", {"456f9cac52371b3dc67c83cff361ffd9", "127b3e3d674205e08c71e77f6d4ed5cc"}},
        {"rss2/rss_2.0_relurl_1.xml", {"7ebc9557dc7f17b05778aa53290677bd", "9daa40a6349d836d2096bfb1a3b5504e"}},
        {"rss2/rss_2.0_relurl_2.xml", {"a2c327ad8cc4addb0d8ad5942ae5da40", "7ce064e3e2fc26237f0a6543b0c3188a"}},
        {"rss2/rss_2.0_rps.xml", {"421d2570d0b338761809538789a9a04f", "f6f3c6813c56dca0877997dd5356d8ce"}},
        {"rss2/rss_2.0_spec_1.xml", {"a0a3a2ef88abb3b0b156a5908ef95d14", "66905d2755f9b2cd158e9ed704dfe8d1"}},
        {"rss2/rss_2.0_spiegel.xml", {"dbb3db3f74186aca3ea07b6dd934a2bb", "9467d7e4c1bc625e5430732aba1f9521"}},
        {"rss2/rss_2.0_spreaker.xml", {"a08b1a8a5e81ba3a49c1ff5e0641f9e5", "76376fb0905a252f75ed13cdf2577e77"}},
        {"rss2/rss_2.0_vimeo_media.xml", {"a51f58ee6793dc6b69df5f0d08f53e28", "38e1f8661c85068aa63d01cfd4b3ad87"}},
        {"rss2/rss_2.0_wirecutter.xml", {"41de664909fab443ecc955ed73750753", "eb0656e4edf04f7b166084aed4ade57c"}},
        {"xml/xml_iso8859.xml", {"error: Can't determine the feed type.", ""}},
        {"xml/xml_sample_1.xml", {"error: Can't determine the feed type.", ""}},
        {"xml/xml_sample_2.xml", {"error: Can't determine the feed type.", ""}},
    };
    return table;
}

}  // namespace

TEST(ParseOutputPin, FingerprintsAndArchivedFormsStayTheSame) {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> docs = {
        {"generated/rss.xml", generatedRss()},
        {"generated/atom.xml", generatedAtom()},
        {"generated/guids.xml", guidShapesRss()},
        {"generated/guids.rdf", guidShapesRdf()},
        {"generated/sources.xml", sourcesAndDatesAtom()},
        {"generated/atom03.xml", datesAtom03()},
    };
    const fs::path root = fs::path(testing_support::sourceDir()) / ".." / "shared" / "corpus" / "feed-rs";
    if (fs::is_directory(root)) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".xml") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            docs.emplace_back(fs::relative(file, root).generic_string(), testing_support::readFile(file.string()));
    }
    const auto& table = pinned();
    for (const auto& [name, doc] : docs) {
        const Digests got = digestsOf("http://corpus.example/" + name, doc);
        const std::string line =
            "        {\"" + name + "\", {\"" + got.fingerprints + "\", \"" + got.archived + "\"}},";
        auto it = table.find(name);
        if (it == table.end()) {
            ADD_FAILURE() << "not pinned:\n" << line;
            continue;
        }
        EXPECT_EQ(it->second.fingerprints, got.fingerprints) << "fingerprints of " << name << "\n" << line;
        EXPECT_EQ(it->second.archived, got.archived) << "archived form of " << name << "\n" << line;
    }
}

namespace {

// The address the pinned digests of the generated feeds were made with.
const std::string kUrl = "http://corpus.example/generated/atom.xml";

// Each document's digests as a thread that parses nothing else makes them.
std::vector<Digests> digestsOnFreshThreads(const std::vector<std::string>& docs) {
    std::vector<Digests> out(docs.size());
    for (size_t i = 0; i < docs.size(); ++i) std::thread([&] { out[i] = digestsOf(kUrl, docs[i]); }).join();
    return out;
}

}  // namespace

// The parser keeps buffers of its thread from feed to feed (spare expat
// parsers, the link rewriting's lists): whatever a large feed, a failed
// document or a redirect leaves in them must not reach the next feed.
TEST(ParseOutputPin, ParsesInTurnOnOneThreadMakeWhatFreshThreadsMake) {
    const std::vector<std::string> docs = {
        generatedRss(200),
        generatedAtom(),
        "<rss><channel><title>cut</title><item><title>x</item></channel></rss>",
        generatedRss(1),
        "<redirect><newLocation>http://x/n.xml</newLocation></redirect>",
        "",
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns='http://purl.org/rss/1.0/'>"
        "<channel><title>R</title><link>http://e/</link></channel><item><title>I</title><link>http://e/i</link>"
        "</item></rdf:RDF>",
        "<html><body/></html>",
        generatedAtom(),
        generatedRss(200),
    };
    const std::vector<Digests> fresh = digestsOnFreshThreads(docs);
    EXPECT_EQ(fresh[1].archived, "d883accbb2e325f6d20bfe2ef988e0d7");  // as pinned above
    EXPECT_EQ(fresh[2].fingerprints, "error: XML parse failed (7:L1:C48): mismatched tag");
    EXPECT_EQ(fresh[4].fingerprints, "error: XmlRedirectException: <http://x/n.xml>");

    // In turn on this thread, and on four threads at once.
    std::vector<std::vector<Digests>> inTurn(5);
    for (const std::string& doc : docs) inTurn[0].push_back(digestsOf(kUrl, doc));
    {
        std::vector<std::thread> threads;
        for (size_t t = 1; t < inTurn.size(); ++t)
            threads.emplace_back([&, t] {
                for (const std::string& doc : docs) inTurn[t].push_back(digestsOf(kUrl, doc));
            });
        for (std::thread& thread : threads) thread.join();
    }
    for (size_t t = 0; t < inTurn.size(); ++t)
        for (size_t i = 0; i < docs.size(); ++i) {
            EXPECT_EQ(inTurn[t][i].fingerprints, fresh[i].fingerprints) << "thread " << t << ", document " << i;
            EXPECT_EQ(inTurn[t][i].archived, fresh[i].archived) << "thread " << t << ", document " << i;
        }
}
