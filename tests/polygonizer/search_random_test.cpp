#include "polygonizer/search_random.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace varnek {
namespace {

// The start search must draw what the C library's rand() draws after
// srand(1): the lattice origin, and so every mesh, depends on it.
TEST(SearchRandom, DrawsTheCLibrarySequenceAfterSeedOne) {
  std::srand(1);
  SearchRandom random;
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(random.next(), std::rand()) << "draw " << i;
}

TEST(SearchRandom, EachGeneratorStartsTheSequenceAfresh) {
  SearchRandom first;
  for (int i = 0; i < 1000; ++i) first.next();
  SearchRandom second;
  std::srand(1);
  EXPECT_EQ(second.next(), std::rand());
  EXPECT_EQ(second.next(), std::rand());
}

}  // namespace
}  // namespace varnek
