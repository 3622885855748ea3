/*
 * Checks that a shelf of byte buffers hands a returned buffer out again, uncleared, for a request
 * of the same size, and that it bounds each size separately.
 */
#include "server/buffer_shelf.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamrisk::server {
namespace {

TEST(BufferShelf, AGivenBackBufferIsHandedOutAgainOnlyForItsOwnSize) {
  BufferShelf shelf(2);
  std::unique_ptr<char[]> big = shelf.take(1 << 20);
  char* const big_at = big.get();
  big[0] = 'x';
  shelf.give_back(std::move(big), 1 << 20);
  std::unique_ptr<char[]> small = shelf.take(64 * 1024);
  EXPECT_NE(small.get(), big_at);
  std::unique_ptr<char[]> again = shelf.take(1 << 20);
  EXPECT_EQ(again.get(), big_at);
  EXPECT_EQ(again[0], 'x');  // kept as it was, not cleared
  EXPECT_EQ(shelf.waiting(), 0u);
}

TEST(BufferShelf, KeepsNoMoreThanItsBoundOfEachSize) {
  BufferShelf shelf(2);
  std::vector<std::unique_ptr<char[]>> taken;
  for (int i = 0; i < 5; ++i) taken.push_back(shelf.take(4096));
  taken.push_back(shelf.take(8192));
  for (int i = 0; i < 5; ++i) shelf.give_back(std::move(taken[i]), 4096);
  shelf.give_back(std::move(taken[5]), 8192);
  // Two of the five 4096-byte buffers stay, and the 8192 one counts against its own bound: 2 + 1 =
  // 3.
  EXPECT_EQ(shelf.waiting(), 3u);
  // A null buffer is not counted, although 8192 still has room for one.
  shelf.give_back(nullptr, 8192);
  EXPECT_EQ(shelf.waiting(), 3u);
}

}  // namespace
}  // namespace tamrisk::server
