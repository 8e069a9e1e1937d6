#include "admin/core/smallBlobDeflater.h"
#include "archive/archiveSupport.h"
#include "archive/metadataNode.h"
#include "testing/zlibStoredBlob.h"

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

TEST(SmallBlobDeflater, EveryBlobIsByteForByteZlibs) {
    admin::SmallBlobDeflater deflater;
    std::mt19937 random(20261217);
    std::vector<uint8_t> ours, theirs;
    int compared = 0;
    const auto check = [&](const std::vector<uint8_t>& input, const std::string& what) {
        ASSERT_TRUE(deflater.compress(input.data(), input.size(), ours)) << what;
        theirs = testing_support::zlibStoredBlob(input);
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

// The block type of a blob: the first block's header, under the running
// exclusive-or (0 stored, 1 fixed, 2 dynamic).
int blockType(const std::vector<uint8_t>& blob) {
    return ((blob.at(6) ^ static_cast<uint8_t>(blob[0] + 2)) >> 1) & 3;
}

// Short inputs whose fixed and dynamic blocks are within a few bytes of
// each other, where the fixed block is chosen without building every tree:
// items' metadata trees as the upgrade makes them (a title and a link, the
// dynamic block some 8 bytes longer), and text of few to many letters (up
// to nearly every byte) at the lengths where zlib's choice moves from
// stored to fixed to dynamic.
TEST(SmallBlobDeflater, BlocksNearTheChoiceOfTheirTypeAreZlibs) {
    admin::SmallBlobDeflater deflater;
    std::mt19937 random(4177);
    std::vector<uint8_t> ours, theirs;
    int types[4] = {};
    const auto check = [&](const std::vector<uint8_t>& input, const std::string& what) {
        ASSERT_TRUE(deflater.compress(input.data(), input.size(), ours)) << what;
        theirs = testing_support::zlibStoredBlob(input);
        ASSERT_EQ(theirs, ours) << what << ", " << input.size() << " bytes";
        ++types[blockType(ours)];
    };
    for (int n = 1; n <= 100000; n += 1 + static_cast<int>(random() % 37)) {
        archive::MetadataGroup root(0);
        tools::TextVal title, url;
        archive::decodeTextVal("Title of item " + std::to_string(n), title);
        archive::decodeTextVal("http://127.0.0.1/items/" + std::to_string(n), url);
        root.addValue(10, title);
        root.addGroup(120)->addValue(30, url);
        std::vector<uint8_t> bytes;
        root.serialize(bytes);
        check(bytes, "item " + std::to_string(n));
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(0, types[0]);
    EXPECT_EQ(0, types[2]);
    for (unsigned letters : {2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u, 89u, 144u, 224u}) {
        for (size_t length = 8; length <= 400; length += 1 + random() % 5) {
            std::vector<uint8_t> input(length);
            for (uint8_t& byte : input) byte = static_cast<uint8_t>(' ' + random() % letters);
            check(input, std::to_string(letters) + " letters");
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(types[0], 0);
    EXPECT_GT(types[1], 0);
    EXPECT_GT(types[2], 0);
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
    theirs = testing_support::zlibStoredBlob(input.data(), 300);
    EXPECT_EQ(theirs, ours);
}

}  // namespace
