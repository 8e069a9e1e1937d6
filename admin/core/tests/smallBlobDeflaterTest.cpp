#include "admin/core/smallBlobDeflater.h"
#include "archive/archiveSupport.h"
#include "archive/metadataNode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Inputs of every length the deflater takes, of the kinds that lead zlib
// down its different paths: random bytes (a stored block), a few symbols
// (long matches up to the 258-byte limit, lazy matches, few distance
// codes), runs, repeated phrases far apart, text, and metadata trees as
// merge_metadata makes them.
std::vector<uint8_t> makeInput(int kind, size_t length, std::mt19937& random) {
    std::vector<uint8_t> bytes(length);
    const unsigned alphabet = 1 + random() % 6;
    const std::string phrase =
        "http://127.0.0.1/items/" + std::to_string(random() % 100000) + "?a=1&b=" + std::string(random() % 40, 'x');
    for (size_t i = 0; i < length; ++i) {
        switch (kind) {
            case 0:
                bytes[i] = static_cast<uint8_t>(random());
                break;
            case 1:
                bytes[i] = static_cast<uint8_t>('a' + random() % alphabet);
                break;
            case 2:
                bytes[i] = i % 97 < 60 ? static_cast<uint8_t>('z') : static_cast<uint8_t>(random() % 3);
                break;
            case 3:
                bytes[i] = random() % 8 == 0 ? static_cast<uint8_t>(random())
                                             : static_cast<uint8_t>(phrase[i % phrase.size()]);
                break;
            default:
                bytes[i] = static_cast<uint8_t>(" etaoinshrdlu,.\n"[random() % 16]);
                break;
        }
    }
    return bytes;
}

std::vector<uint8_t> metadataTree(int n, std::mt19937& random) {
    archive::MetadataGroup root(0);
    tools::TextVal title, url, type;
    archive::decodeTextVal("Title of item " + std::to_string(n), title);
    archive::decodeTextVal("http://127.0.0.1/items/" + std::to_string(n), url);
    archive::decodeTextVal(std::string("\xFF\x03text/html", 11), type);
    root.addValue(10, title);
    for (unsigned links = random() % 4; links > 0; --links) {
        archive::MetadataGroup* link = root.addGroup(120);
        link->addValue(30, url);
        if (random() % 2) link->addValue(16, type);
    }
    std::vector<uint8_t> bytes;
    root.serialize(bytes);
    return bytes;
}

TEST(SmallBlobDeflater, EveryBlobIsByteForByteTheArchivesOwn) {
    admin::SmallBlobDeflater deflater;
    std::mt19937 random(20261217);
    std::vector<uint8_t> ours, theirs;
    int compared = 0;
    const auto check = [&](const std::vector<uint8_t>& input, const std::string& what) {
        ASSERT_TRUE(deflater.compress(input.data(), input.size(), ours)) << what;
        archive::compressBlob(input, theirs);
        ASSERT_EQ(theirs, ours) << what << ", " << input.size() << " bytes";
        ++compared;
    };
    for (size_t length = 0; length <= admin::SmallBlobDeflater::kMaxInput; ++length) {
        for (int kind = 0; kind < 5; ++kind) {
            check(makeInput(kind, length, random), "kind " + std::to_string(kind));
            if (HasFatalFailure()) return;
        }
    }
    for (int n = 0; n < 2000; ++n) {
        check(metadataTree(n, random), "tree " + std::to_string(n));
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(5 * 1024 + 2000, compared);
}

TEST(SmallBlobDeflater, LongerInputsAreLeftToZlib) {
    admin::SmallBlobDeflater deflater;
    const std::vector<uint8_t> input(admin::SmallBlobDeflater::kMaxInput + 1, 'a');
    std::vector<uint8_t> blob{1, 2, 3};
    EXPECT_FALSE(deflater.compress(input.data(), input.size(), blob));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), blob);
    // And the deflater is still sound afterwards.
    std::vector<uint8_t> ours, theirs;
    ASSERT_TRUE(deflater.compress(input.data(), 300, ours));
    archive::compressBlob(input.data(), 300, theirs, 0);
    EXPECT_EQ(theirs, ours);
}

}  // namespace
