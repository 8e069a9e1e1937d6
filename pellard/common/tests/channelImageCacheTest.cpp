// The channel image cache on the real engine: the logo a feed announces is
// kept by the engine in the archive, decoded once by the cache and shown
// from there without the network; channels without a usable image get the
// program's logo.

#include "../../channelWindow/tests/channelWindowTestSupport.h"

#include "pellard/common/channelImageCache.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

using chwin_test::ChannelRun;

// Fills the whole image with one opaque colour. PNG is lossless, so a test can compare any decoded
// pixel with QColor(200, 40, 40) exactly.
std::string pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    // The buffer writes straight into bytes through the pointer, so bytes must be declared first
    // and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::vector<uint8_t> asBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A BMP header that announces 100,000 by 100,000 pixels and holds none.
std::string hugeBmpHeader() {
    // 54 bytes are the 14-byte file header plus the 40-byte info header. Every field not set below
    // stays zero.
    std::string h(54, '\0');
    // BMP fields are little-endian, so the lowest byte goes first: 100000 is 0x000186A0 and is
    // stored as A0 86 01 00.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    h[0] = 'B';
    h[1] = 'M';
    // The file size and the offset of the pixel data are both 54: the file ends exactly where the
    // pixels would begin.
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 100000);
    put32(22, 100000);
    // One plane and 24 bits per pixel are 16-bit fields. Both values fit in the low byte, and the
    // high byte is already zero.
    h[26] = 1;
    h[28] = 24;
    return h;
}

struct ImageRun : ChannelRun {
    // Other tests' engines used the same channel ids on other archives.
    explicit ImageRun(const std::map<std::string, std::string>& feeds = {}) : ChannelRun(feeds) {
        // The cache is static and outlives each test, so it is emptied once the base has been set
        // up and before the test body runs.
        ChannelImageCache::clearAll();
    }
    // A derived destructor runs before its base's, so the cache is emptied while the ChannelRun
    // part still exists.
    ~ImageRun() { ChannelImageCache::clearAll(); }
};

TEST(ChannelImageCacheTest, TheFeedsLogoIsDecodedOnceAndShownWithoutTheNetwork) {
    const std::string logo = pngBytes(40, 30);
    // Held by pointer so that the test can shut the server down halfway through.
    auto media = std::make_unique<api_test::Server>([&](const api_test::Server::Request&) {
        return api_test::Server::reply(200, "OK", logo, {{"Content-Type", "image/png"}});
    });
    const std::string feed =
        "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Tech</title><link>http://example.org/</link>"
        "<description>d</description><image><url>" +
        media->url("/logo.png") + "</url><title>Tech</title><link>http://example.org/</link></image>" +
        chwin_test::rssItems(1, 1) + "</channel></rss>";
    ImageRun run({{"/12", feed}});
    ASSERT_TRUE(run.api->updateAndWait(12, 1));
    channels::Channel* tech = run.channel(12);
    // The update may return before the logo is stored, so this polls. Clearing first makes each
    // round look the image up afresh, and 40 by 30 tells the feed's logo from the 98 by 98
    // default. The last round leaves the decoded image in the cache.
    ASSERT_TRUE(engine_test::waitUntil([&] {
        ChannelImageCache::clearChannelImage(tech);
        return getChannelImage(tech).size() == QSize(40, 30);
    }));
    // Once decoded, the same image without the archive.
    const size_t reads = ChannelImageCache::archiveReads();
    // Addresses are compared, not pixels: the same QImage object shows that the second call
    // decoded nothing.
    const QImage* first = &getChannelImage(tech);
    EXPECT_EQ(&getChannelImage(tech), first);
    EXPECT_EQ(ChannelImageCache::archiveReads(), reads);
    EXPECT_EQ(first->pixelColor(5, 5), QColor(200, 40, 40));
    EXPECT_TRUE(ChannelImageCache::isCached(tech));

    // The server is gone; a changed image is read again from the offline
    // copy.
    media.reset();
    clearChannelImage(tech);
    EXPECT_FALSE(ChannelImageCache::isCached(tech));
    EXPECT_EQ(getChannelImage(tech).size(), QSize(40, 30));
    // One read more than before: the clear forces a single new lookup, and with the server gone
    // only the archive can answer it.
    EXPECT_EQ(ChannelImageCache::archiveReads(), reads + 1);

    // Clearing a channel that is not cached changes nothing.
    const size_t cached = ChannelImageCache::size();
    // Channel 1 was never looked up in this run, so it has no entry to remove.
    clearChannelImage(run.channel(1));
    clearChannelImage(nullptr);
    EXPECT_EQ(ChannelImageCache::size(), cached);
}

TEST(ChannelImageCacheTest, WithoutAStoredImageTheLogoComesAndTheArchiveIsAskedAgain) {
    ImageRun run;
    const QImage& logo = ChannelImageCache::defaultImage();
    ASSERT_EQ(logo.size(), QSize(98, 98));
    EXPECT_TRUE(gui_test::looksDrawn(logo));
    channels::Channel* sport = run.channel(1);
    const size_t reads = ChannelImageCache::archiveReads();
    EXPECT_EQ(&getChannelImage(sport), &logo);
    EXPECT_EQ(&getChannelImage(sport), &logo);
    // A missing image is not remembered: two lookups cost two reads, so a logo stored later is
    // found without a clear.
    EXPECT_EQ(ChannelImageCache::archiveReads(), reads + 2);
    EXPECT_FALSE(ChannelImageCache::isCached(sport));
    EXPECT_EQ(&getChannelImage(nullptr), &logo);
    EXPECT_EQ(ChannelImageCache::archiveReads(), reads + 2) << "a null channel asks nobody";
}

TEST(ChannelImageCacheTest, BytesThatAreNoImageOrTooLargeOneAreKeptAsNoImage) {
    ImageRun run;
    struct Case {
        uint32_t channel;
        std::string bytes;
    };
    // Plain text, a header without pixels, and a valid PNG that is refused for its size although
    // it has only 10,000 pixels in all.
    const Case cases[] = {{1, "this is not an image"}, {7, hugeBmpHeader()}, {12, pngBytes(5000, 2)}};
    for (const Case& c : cases)
        run.api->archive().saveOfflineChannelImage(c.channel, "http://127.0.0.1/x", "image/png", asBytes(c.bytes));
    for (const Case& c : cases) {
        channels::Channel* channel = run.channel(c.channel);
        // Stored but unusable bytes give a null image, whereas a channel with nothing stored gets
        // the default logo.
        EXPECT_TRUE(getChannelImage(channel).isNull()) << c.channel;
        // Counted after the first lookup, so the second must be answered from the remembered
        // failure.
        const size_t reads = ChannelImageCache::archiveReads();
        EXPECT_TRUE(getChannelImage(channel).isNull()) << c.channel;
        EXPECT_EQ(ChannelImageCache::archiveReads(), reads) << "not decoded again";
    }
}

TEST(ChannelImageCacheTest, ADeletedChannelsImageIsForgotten) {
    ImageRun run;
    run.api->archive().saveOfflineChannelImage(7, "http://127.0.0.1/logo.png", "image/png", asBytes(pngBytes(8, 8)));
    channels::Channel* daily = run.channel(7);
    EXPECT_EQ(getChannelImage(daily).size(), QSize(8, 8));
    ASSERT_TRUE(ChannelImageCache::isCached(daily));
    // The image is cached at this point, so the deletion has to drop it. The channel pointer is
    // used again below and must stay valid after this call.
    run.api->manager().deleteChannel(daily, &run.api->archive(), run.api->p->engine->getSearchIndex());
    const size_t reads = ChannelImageCache::archiveReads();
    EXPECT_EQ(&getChannelImage(daily), &ChannelImageCache::defaultImage());
    EXPECT_FALSE(ChannelImageCache::isCached(daily));
    // A deleted channel gets the logo without any read, unlike a live channel without an image,
    // which costs one read per lookup.
    EXPECT_EQ(ChannelImageCache::archiveReads(), reads);
}

}  // namespace
