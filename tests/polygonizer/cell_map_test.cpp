/*
 * Feeds the same keys to CellMap and std::map in lockstep and compares every result, then checks
 * that a value's address survives insertions up to the reserved count.
 */
#include "polygonizer/cell_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace varnek {
namespace {

template <class Map>
void checkAgainstAnOrderedMap(Map& map) {
  std::map<std::int64_t, int> truth;
  std::mt19937_64 random(7);
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 20000; ++n) {
      // Keys far apart and close together, as lattice keys are.
      const std::int64_t key = n % 2 ? std::int64_t(random() >> 20) : std::int64_t(random() % 512);
      // Each round draws 10000 keys from just 512 small values, so most are repeats: these must
      // report added as false and keep the first n.
      const auto [value, added] = map.tryEmplace(key, n);
      const auto [expected, inserted] = truth.try_emplace(key, n);
      ASSERT_EQ(added, inserted);
      ASSERT_EQ(*value, expected->second);
    }
    EXPECT_EQ(map.size(), truth.size());
    for (const auto& [key, value] : truth) ASSERT_EQ(map.at(key), value);
    // Drawn keys stay below 2^44, so 2^62 is surely absent.
    EXPECT_EQ(map.find(std::int64_t(1) << 62), nullptr);
    map.clear();
    truth.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_FALSE(map.contains(3));
  }
}

TEST(CellMap, AgreesWithAnOrderedMapThroughGrowthAndClears) {
  CellMap<int> map;
  checkAgainstAnOrderedMap(map);
  CellMap<int, true> refilled;
  checkAgainstAnOrderedMap(refilled);
}

TEST(CellMap, ValuesStayPutWithinTheReservedRoom) {
  CellMap<double> map;
  map.reserve(1000);
  double* first = map.tryEmplace(42, 1.5).first;
  // Keys 1000 to 1998 join 42 to make 1000 entries, exactly the reserved count.
  for (std::int64_t key = 0; key < 999; ++key) map.tryEmplace(1000 + key);
  EXPECT_EQ(first, map.find(42));
  EXPECT_EQ(*first, 1.5);
  map[42] = 2.5;
  EXPECT_EQ(map.at(42), 2.5);
}

}  // namespace
}  // namespace varnek
