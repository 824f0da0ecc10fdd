// The stream table's map: finds through its index agree with an ordered map
// through growth, floods that come and go, and keys that share their hashes.
#include "support/endpoint.h"
#include "support/indexed_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace {

// Every key in one run of cells: the probing alone keeps them apart.
struct OneBucket {
    size_t operator()(const Direction&) const { return 7; }
};

template <class Hash>
void agreeWithOrderedMap(const Hash& hash, uint32_t keys, uint32_t steps) {
    IndexedMap<Direction, int, Hash> indexed(hash);
    std::map<Direction, int> plain;
    std::mt19937 random(12345);
    for (uint32_t step = 0; step < steps; ++step) {
        const Direction key{random() % keys, random() % 3};
        // Phases: a flood of inserts, then mostly erases, so the index grows and shrinks.
        const bool flooding = (step / (steps / 4)) % 2 == 0;
        if (random() % 4 < (flooding ? 3u : 1u)) {
            const auto made = indexed.emplace(key, static_cast<int>(step));
            EXPECT_EQ(made.second, plain.emplace(key, static_cast<int>(step)).second);
        } else {
            auto it = indexed.find(key);
            ASSERT_EQ(it != indexed.end(), plain.count(key) == 1);
            if (it != indexed.end()) {
                EXPECT_EQ(it->second, plain[key]);
                indexed.erase(it);
                plain.erase(key);
            }
        }
        ASSERT_EQ(indexed.size(), plain.size());
    }
    for (const auto& entry : plain) {
        auto it = indexed.find(entry.first);
        ASSERT_NE(it, indexed.end());
        EXPECT_EQ(it->second, entry.second);
    }
    auto walk = plain.begin();
    for (const auto& entry : indexed) {
        ASSERT_NE(walk, plain.end());
        EXPECT_FALSE(entry.first < walk->first || walk->first < entry.first);
        ++walk;
    }
    EXPECT_EQ(walk, plain.end());
    indexed.clear();
    EXPECT_EQ(indexed.find(Direction{1, 1}), indexed.end());
    EXPECT_TRUE(indexed.emplace(Direction{1, 1}, 1).second);
}

}  // namespace

TEST(IndexedMap, FindsAsAnOrderedMapDoes) {
    agreeWithOrderedMap(DirectionHash(0x9e3779b97f4a7c15ull), 20000, 200000);
    agreeWithOrderedMap(OneBucket(), 300, 20000);
}
