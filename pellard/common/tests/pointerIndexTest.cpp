// The flat pointer index against std::map: after every insertion and
// removal of a long mixed run the two hold the same entries, over keys
// that crowd one part of the table (neighbouring addresses) and keys
// spread wide, through growth, removals that wrap round the table's end,
// emptying and refilling.

#include "pellard/common/pointerIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Thing {
    char pad[24];
};

using Index = PointerIndex<Thing, int>;

// Every entry of the model is found with its value, and nothing else is.
void expectSame(const Index& index, const std::map<Thing*, int>& model, const std::vector<Thing*>& keys,
                const char* where) {
    ASSERT_EQ(index.size(), model.size()) << where;
    for (Thing* key : keys) {
        const int* value = index.find(key);
        const auto it = model.find(key);
        if (it == model.end()) {
            ASSERT_EQ(value, nullptr) << where;
        } else {
            ASSERT_NE(value, nullptr) << where;
            ASSERT_EQ(*value, it->second) << where;
        }
    }
    size_t walked = 0;
    index.forEach([&](Thing* key, int value) {
        ++walked;
        const auto it = model.find(key);
        ASSERT_NE(it, model.end()) << where;
        EXPECT_EQ(it->second, value) << where;
    });
    EXPECT_EQ(walked, model.size()) << where;
}

TEST(PointerIndexTest, HoldsWhatAMapHoldsThroughMixedInsertionsAndRemovals) {
    std::vector<Thing> block(3000);
    std::vector<std::unique_ptr<Thing>> spread;
    for (int i = 0; i < 300; ++i) spread.push_back(std::make_unique<Thing>());
    struct Case {
        const char* name;
        size_t keyCount;
        bool neighbours;
        int steps;
        int eraseOneIn;
    };
    const Case cases[] = {
        {"few neighbours, mostly removals", 40, true, 4000, 2},
        {"many neighbours", 3000, true, 12000, 3},
        {"spread keys", 300, false, 6000, 3},
        {"growth only", 3000, true, 3000, 1000000},
    };
    for (const Case& c : cases) {
        std::vector<Thing*> keys;
        for (size_t i = 0; i < c.keyCount; ++i) keys.push_back(c.neighbours ? &block[i] : spread[i].get());
        Index index;
        std::map<Thing*, int> model;
        std::mt19937 random(42);
        for (int step = 0; step < c.steps; ++step) {
            Thing* key = keys[random() % keys.size()];
            if (static_cast<int>(random() % static_cast<unsigned>(c.eraseOneIn)) == 0) {
                index.erase(key);
                model.erase(key);
            } else {
                index[key] = step;
                model[key] = step;
            }
            if (step % 97 == 0) expectSame(index, model, keys, c.name);
        }
        expectSame(index, model, keys, c.name);
        // Emptied, it finds nothing and fills again as new.
        index.clear();
        model.clear();
        expectSame(index, model, keys, c.name);
        for (size_t i = 0; i < keys.size(); i += 2) index[keys[i]] = model[keys[i]] = static_cast<int>(i);
        expectSame(index, model, keys, c.name);
    }
}

TEST(PointerIndexTest, NullIsNeverAKeyAndAMissingKeyComesWithAPlainValue) {
    Index index;
    EXPECT_EQ(index.find(nullptr), nullptr);
    index.erase(nullptr);
    Thing a, b;
    EXPECT_EQ(index[&a], 0);
    index[&a] = 7;
    index.erase(&b);
    EXPECT_EQ(index.size(), 1u);
    ASSERT_NE(index.find(&a), nullptr);
    EXPECT_EQ(*index.find(&a), 7);
    EXPECT_EQ(index.find(nullptr), nullptr);
}

}  // namespace
