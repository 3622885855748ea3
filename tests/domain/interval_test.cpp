/*
 * Pins down merging busy spans and finding the free gaps between them, with spans as half-open
 * ranges: one that ends where another starts joins it, and one that ends where the window opens
 * blocks nothing. Tables cover the named edge cases. A randomized test then ties the two functions
 * together, since free_slots on raw input must equal free_slots on what merge_intervals makes of
 * it.
 */
#include "domain/interval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace tamrisk::domain {
namespace {

using Spans = std::vector<Interval>;

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 60 * kMin;
// The two range ends are 2^64 - 1 apart, which int64_t cannot hold, so the cases built on them
// fail if a gap's length is taken by plain signed subtraction.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kLow = std::numeric_limits<int64_t>::min();

// 2026-03-05 00:00 UTC, and h(x) the instant x hours later.
constexpr int64_t kDay = 1'772'668'800'000;
// Takes fractions, so h(9.25) is 09:15.
constexpr int64_t h(double hours) { return kDay + static_cast<int64_t>(hours * kHour); }

TEST(MergeIntervals, UnionOfValidSpans) {
  struct Case {
    const char* name;
    Spans in, out;
  } cases[] = {
      {"empty", {}, {}},
      {"touching spans join", {{1, 5}, {5, 9}}, {{1, 9}}},
      {"one millisecond apart stay apart", {{1, 5}, {6, 9}}, {{1, 5}, {6, 9}}},
      {"empty and inverted are dropped", {{3, 3}, {9, 2}, {4, 6}}, {{4, 6}}},
      {"nested and unsorted", {{20, 30}, {0, 10}, {2, 4}, {25, 26}, {9, 12}}, {{0, 12}, {20, 30}}},
      {"duplicates", {{1, 2}, {1, 2}, {1, 2}}, {{1, 2}}},
      {"equal starts keep the longer end", {{1, 9}, {1, 3}}, {{1, 9}}},
      {"range ends", {{kLow, 0}, {0, kMax}}, {{kLow, kMax}}},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_intervals(c.in), c.out) << c.name;
}

// The minimum length is inclusive: with 30 minutes asked for, the gap from 10:00 to 10:29 is
// dropped and 11:00 to 11:30 is kept. Likewise 0 to kMax just meets a min_len of kMax, while 1 to
// kMax is one short.
TEST(FreeSlots, WholeGapsOfAtLeastMinLen) {
  struct Case {
    const char* name;
    Spans busy;
    int64_t from, to, min_len;
    Spans slots;
  } cases[] = {
      {"no busy spans", {}, h(9), h(18), 30 * kMin, {{h(9), h(18)}}},
      {"window shorter than min_len", {}, h(9), h(9.25), 30 * kMin, {}},
      {"empty window", {{h(1), h(2)}}, h(9), h(9), kMin, {}},
      {"inverted window", {}, h(18), h(9), kMin, {}},
      {"span reaching into the window", {{h(9) - 10 * kMin, h(9) + 5 * kMin}}, h(9), h(18), 30 * kMin,
       {{h(9) + 5 * kMin, h(18)}}},
      {"span ending at from, span starting at to", {{h(8), h(9)}, {h(18), h(19)}}, h(9), h(18), kMin,
       {{h(9), h(18)}}},
      {"touching spans leave no zero gap", {{h(10), h(11)}, {h(11), h(12)}}, h(9), h(18), 30 * kMin,
       {{h(9), h(10)}, {h(12), h(18)}}},
      {"29-minute gap is dropped, 30 kept",
       {{h(9), h(10)}, {h(10) + 29 * kMin, h(11)}, {h(11) + 30 * kMin, h(18)}}, h(9), h(18),
       30 * kMin, {{h(11), h(11) + 30 * kMin}}},
      {"span over the whole window", {{h(8), h(19)}}, h(9), h(18), kMin, {}},
      {"span running past to", {{h(9), h(10)}, {h(16), h(20)}}, h(9), h(18), kMin, {{h(10), h(16)}}},
      {"zero min_len reads as one ms", {{2, 3}}, 0, 4, 0, {{0, 2}, {3, 4}}},
      {"negative min_len never gives an empty slot", {{0, 2}, {2, 4}}, 0, 4, -5, {}},
      {"gap wider than 64 bits", {}, kLow, kMax, kMax, {{kLow, kMax}}},
      {"far-apart span starts", {{kMax - 1, kMax}}, kLow, kMax, kMax, {{kLow, kMax - 1}}},
      {"huge min_len", {}, 0, kMax, kMax, {{0, kMax}}},
      {"huge min_len not met", {}, 1, kMax, kMax, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(free_slots(c.busy, c.from, c.to, c.min_len), c.slots) << c.name;
}

TEST(FreeSlots, MessyInputGivesTheSameSlotsAsItsCleanUnion) {
  std::mt19937_64 random(7);
  // Lengths from -50 mix inverted and empty spans in with the valid ones.
  std::uniform_int_distribution<int64_t> instant(0, 2'000), length(-50, 200);
  for (int round = 0; round < 200; ++round) {
    Spans messy;
    for (int i = 0; i < 30; ++i) {
      const int64_t start = instant(random);
      messy.push_back({start, start + length(random)});
    }
    if (!messy.empty()) messy.push_back(messy.front());  // a duplicate
    const Spans clean = merge_intervals(messy);
    // Strictly less, because touching spans must have been joined.
    for (size_t i = 1; i < clean.size(); ++i) ASSERT_LT(clean[i - 1].end, clean[i].start);

    std::shuffle(messy.begin(), messy.end(), random);
    // The window lies inside the range of starts, so spans can also fall outside it or cross its
    // edges.
    const Spans slots = free_slots(messy, 100, 1'900, 25);
    ASSERT_EQ(slots, free_slots(clean, 100, 1'900, 25));
    for (const Interval& slot : slots) {
      ASSERT_GE(slot.end - slot.start, 25);
      ASSERT_GE(slot.start, 100);
      ASSERT_LE(slot.end, 1'900);
      // A span may touch a slot at either end but not reach into it.
      for (const Interval& span : clean) ASSERT_TRUE(span.end <= slot.start || span.start >= slot.end);
    }
  }
}

}  // namespace
}  // namespace tamrisk::domain
