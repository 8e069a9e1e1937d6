#include "net/mimeTypes.h"

#include "config/store.h"
#include "tools/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts the built-in table back for the tests that follow.
struct BuiltInNames {
    ~BuiltInNames() {
        config::MemoryStore empty;
        net::initMimeTypes(empty);
    }
};

}  // namespace

TEST(MimeTypes, DescribesFilesByExtensionThenContentType) {
    BuiltInNames restore;
    config::MemoryStore store;
    net::initMimeTypes(store);
    struct Case {
        const char* path;
        const char* contentType;
        const char* description;
    } cases[] = {
        {"/downloads/Show.MP3", "application/octet-stream", "MP3 audio file"},
        {"http://example.com/a/episode.mp3", "", "MP3 audio file"},
        {"/downloads/clip.mov", "video/quicktime", "QuickTime  video"},
        {"/downloads/file.bin", "application/x-unlisted", "application/x-unlisted"},
        {"/downloads/page", "text/html", "HTML file"},
        {"/downloads/mp3", "audio/x-mpeg", "MPEG2 audio file"},
        // Exact comparison: no letter case folding and no parameter removal.
        {"/d/x", "Text/HTML", "Text/HTML"},
        {"/d/x", "text/html; charset=utf-8", "text/html; charset=utf-8"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(net::getFileTypeDescription(tools::Path(c.path), c.contentType), c.description) << c.path;
    EXPECT_EQ(net::getMimeTypeNames().size(), 81u);
}

TEST(MimeTypes, ConfiguredNamesAddAndOverride) {
    BuiltInNames restore;
    config::MemoryStore store;
    store.setVal(net::kMediaTypeNamesSection, "video/quicktime", "Movie");
    store.setVal(net::kMediaTypeNamesSection, "audio/ogg", "Ogg Vorbis audio");
    net::initMimeTypes(store);
    EXPECT_EQ(net::getMimeTypeName("video/quicktime"), "Movie");
    EXPECT_EQ(net::getMimeTypeName("audio/ogg"), "Ogg Vorbis audio");
    EXPECT_EQ(net::getMimeTypeName("image/png"), "PNG image file");
    EXPECT_EQ(net::getMimeTypeNames().size(), 82u);

    // A store without the section goes back to the built-in names, and the
    // section is not created.
    config::MemoryStore empty;
    net::initMimeTypes(empty);
    EXPECT_EQ(net::getMimeTypeName("video/quicktime"), "QuickTime  video");
    EXPECT_EQ(net::getMimeTypeName("audio/ogg"), "");
    EXPECT_EQ(empty.findSection(net::kMediaTypeNamesSection), nullptr);
}
