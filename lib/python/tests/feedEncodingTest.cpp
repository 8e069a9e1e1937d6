/*
 * Checks how changeFeedEncoding converts a feed to UTF-8 from the encoding its XML declaration
 * names, which feeds it leaves alone, and that a failure throws without touching the output.
 */
#include "python/exception.h"
#include "python/feedEncoding.h"

#include <gtest/gtest.h>

using python::changeFeedEncoding;

TEST(FeedEncoding, DeclarationsAndConversions) {
    // The bytes and the declared name change together: ISO-8859-5 B0 D0 becomes D0 90 D0 B0. The
    // last case needs explicit lengths because of its NUL; 45 and 43 differ by 2, as "utf-8" is
    // two characters shorter than "latin-1".
    struct Case {
        std::string feed;
        std::string expected;  // empty: left unchanged
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?>\n<rss>\xB0\xD0</rss>",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss>\xD0\x90\xD0\xB0</rss>"},
        {"<?XML version='1.0' ENCODING=\"koi8-r'?><a>\xE1</a>", "<?XML version='1.0' ENCODING=\"utf-8'?><a>\xD0\x90</a>"},
        {"<?xml version='1.0' encoding=' latin-1 '?><a>\xE9</a>", "<?xml version='1.0' encoding='utf-8'?><a>\xC3\xA9</a>"},
        {"<?xml version='1.0'\n encoding='latin-1'?><a>\xE9</a>", ""},
        {"<?xml version='1.0' encoding='  '?><a/>", ""},
        {"<rss>\xE9</rss>", ""},
        {std::string("<?xml version='1.0' encoding='latin-1'?><a>\0</a>", 45),
         std::string("<?xml version='1.0' encoding='utf-8'?><a>\0</a>", 43)},
    };
    for (const Case& c : cases) {
        std::string out;
        changeFeedEncoding(out, c.feed.data(), c.feed.size());
        EXPECT_EQ(c.expected, out) << c.feed;
    }
}

TEST(FeedEncoding, UnknownEncodingsAndBadBytesAreErrors) {
    for (const std::string feed : {"<?xml version='1.0' encoding='no-such-thing'?><a/>",
                                   "<?xml version='1.0' encoding='utf-16le'?><a>\x00\xD8</a>",
                                   "<?xml version='1.0' encoding='shift_jis'?><a>\x81</a>"}) {
        // A value set beforehand shows that out isn't cleared or half written before the throw.
        std::string out = "kept";
        EXPECT_THROW(changeFeedEncoding(out, feed.data(), feed.size()), python::PythonException) << feed;
        EXPECT_EQ("kept", out);
    }
}
