#include "misc/smallVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Pair {
    uint32_t first;
    uint32_t last;
    bool operator==(const Pair&) const = default;
};

template <class Small, class T>
void expectSame(const Small& small, const std::vector<T>& model, const std::string& what) {
    ASSERT_EQ(small.size(), model.size()) << what;
    EXPECT_EQ(small.empty(), model.empty()) << what;
    EXPECT_EQ(std::vector<T>(small.begin(), small.end()), model) << what;
}

}  // namespace

// Every change leaves the values a std::vector would hold, across the move
// from the object's own room to the heap and back (a clear), and a copy
// holds the same values on its own.
TEST(SmallVector, HoldsWhatAVectorWouldAcrossTheMoveToTheHeap) {
    struct Step {
        const char* what;
        char op;  // 'p' push_back, 'i' insert at, 'e' erase at, 'c' clear
        size_t at;
        uint32_t value;
    };
    const std::vector<std::vector<Step>> scripts = {
        {{"in place", 'p', 0, 1}, {"full in place", 'p', 0, 2}, {"to the heap", 'p', 0, 3}, {"grows", 'p', 0, 4},
         {"front", 'i', 0, 9}, {"middle", 'i', 2, 8}, {"erase front", 'e', 0, 0}, {"erase last", 'e', 4, 0},
         {"clear", 'c', 0, 0}, {"in place again", 'p', 0, 5}},
        {{"insert into empty", 'i', 0, 7}, {"before", 'i', 0, 6}, {"erase only-but-one", 'e', 1, 0},
         {"erase the last", 'e', 0, 0}, {"again", 'p', 0, 1}},
        {{"1", 'p', 0, 1}, {"2", 'p', 0, 2}, {"3", 'p', 0, 3}, {"4", 'p', 0, 4}, {"5", 'p', 0, 5},
         {"6", 'p', 0, 6}, {"7", 'p', 0, 7}, {"8", 'p', 0, 8}, {"9 at the end", 'i', 8, 9}, {"middle out", 'e', 4, 0}},
    };
    for (const auto& script : scripts) {
        misc::SmallVector<Pair, 2> small;
        std::vector<Pair> model;
        for (const Step& step : script) {
            const Pair value{step.value, step.value * 2};
            switch (step.op) {
                case 'p':
                    small.push_back(value);
                    model.push_back(value);
                    break;
                case 'i':
                    EXPECT_EQ(*small.insert(small.begin() + step.at, value), value) << step.what;
                    model.insert(model.begin() + static_cast<long>(step.at), value);
                    break;
                case 'e':
                    small.erase(small.begin() + step.at);
                    model.erase(model.begin() + static_cast<long>(step.at));
                    break;
                case 'c':
                    small.clear();
                    model.clear();
                    break;
            }
            expectSame(small, model, step.what);
            misc::SmallVector<Pair, 2> copy(small);
            expectSame(copy, model, std::string("copy after ") + step.what);
            copy.push_back({99, 99});  // its own values, not the original's
            expectSame(small, model, std::string("original beside its copy after ") + step.what);
            misc::SmallVector<Pair, 2> assigned;
            for (uint32_t n = 0; n < 5; ++n) assigned.push_back({n, n});
            assigned = small;
            expectSame(assigned, model, std::string("assigned after ") + step.what);
        }
    }
}

// Holding no more than the values in place takes no more room than a
// std::vector's three pointers.
TEST(SmallVector, FourIdsInTheRoomOfAVector) {
    EXPECT_LE(sizeof(misc::SmallVector<uint32_t, 4>), sizeof(std::vector<uint32_t>));
}
