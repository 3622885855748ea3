// The memory kept for large answers: which bodies are kept, which one a
// taker gets, and that the keeping stays within its bounds.
#include "server/answer_buffers.h"

#include <gtest/gtest.h>

#include <string>

namespace tamrisk::server {
namespace {

// reserve() sets the capacity, and the short text assigned afterwards does not shrink it. The text
// is there so that a test can see whether a taker gets the string emptied.
std::string body_with_room(size_t room) {
  std::string body;
  body.reserve(room);
  body.assign("stale bytes of an earlier answer");
  return body;
}

class AnswerBuffers : public ::testing::Test {
 protected:
  // The kept buffers are reached through free functions and outlive a test, so they are dropped
  // both before and after each one.
  AnswerBuffers() { drop_answer_buffers(); }
  ~AnswerBuffers() override { drop_answer_buffers(); }
};

TEST_F(AnswerBuffers, OnlyBodiesWithinTheBoundsAreKept) {
  const struct {
    size_t room;
    bool kept;
  } cases[] = {
      {1024, false},
      {kSmallestKept - 1, false},
      {kSmallestKept, true},
      {kLargestKept, true},
      {kLargestKept + 1, false},
  };
  for (const auto& c : cases) {
    drop_answer_buffers();
    keep_answer_buffer(body_with_room(c.room));
    EXPECT_EQ(kept_answer_buffers(), c.kept ? 1u : 0u) << c.room;
  }
}

TEST_F(AnswerBuffers, ATakerGetsTheLargestRoomEmptiedAndNoneWhenNoneIsKept) {
  // With nothing kept, a taker gets a plain new string, recognised by its default capacity.
  EXPECT_EQ(take_answer_buffer().capacity(), std::string().capacity());
  keep_answer_buffer(body_with_room(kSmallestKept));
  keep_answer_buffer(body_with_room(4 * kSmallestKept));
  // Kept last but only second in size, so the result cannot come from taking the newest or the
  // oldest.
  keep_answer_buffer(body_with_room(2 * kSmallestKept));
  const std::string taken = take_answer_buffer();
  EXPECT_TRUE(taken.empty());
  EXPECT_GE(taken.capacity(), 4 * kSmallestKept);
  EXPECT_EQ(kept_answer_buffers(), 2u);
  EXPECT_GE(take_answer_buffer().capacity(), 2 * kSmallestKept);
}

TEST_F(AnswerBuffers, AFullKeepHoldsTheLargestBodiesAndIsEmptiedOnDemand) {
  // Fills every place with sizes of 1, 2, 3 and so on times the smallest.
  for (size_t i = 1; i <= kKeptBuffers; ++i) keep_answer_buffer(body_with_room(i * kSmallestKept));
  // Smaller than every kept body: freed.
  keep_answer_buffer(body_with_room(kSmallestKept));
  // Larger than the smallest kept: takes its place.
  keep_answer_buffer(body_with_room((kKeptBuffers + 1) * kSmallestKept));
  EXPECT_EQ(kept_answer_buffers(), kKeptBuffers);
  size_t smallest = kLargestKept;
  // Taking them all empties the keep. The body of size 1 was replaced, so the smallest left has
  // twice the smallest size.
  for (size_t i = 0; i < kKeptBuffers; ++i) smallest = std::min(smallest, take_answer_buffer().capacity());
  EXPECT_GE(smallest, 2 * kSmallestKept);

  keep_answer_buffer(body_with_room(kSmallestKept));
  drop_answer_buffers();
  EXPECT_EQ(kept_answer_buffers(), 0u);
}

TEST_F(AnswerBuffers, TheKeptRoomStaysWithinItsBytes) {
  // How many bodies of the largest size fit into the byte limit.
  constexpr size_t kFill = kKeptBytes / kLargestKept;
  for (size_t i = 0; i < kFill; ++i) keep_answer_buffer(body_with_room(kLargestKept));
  // Neither this nor the small one below is kept: the bytes are used up, and neither is larger
  // than a body already there.
  keep_answer_buffer(body_with_room(kLargestKept));
  keep_answer_buffer(body_with_room(kSmallestKept));
  EXPECT_EQ(kept_answer_buffers(), kFill);

  // Two smaller bodies give way to a larger one.
  drop_answer_buffers();
  // One short of full; the two halves below then use up the remaining bytes.
  for (size_t i = 0; i + 1 < kFill; ++i) keep_answer_buffer(body_with_room(kLargestKept));
  keep_answer_buffer(body_with_room(kLargestKept / 2));
  keep_answer_buffer(body_with_room(kLargestKept / 2));
  keep_answer_buffer(body_with_room(kLargestKept));
  EXPECT_EQ(kept_answer_buffers(), kFill);
  // Each has the full size, so both halves were given up and not just one of them.
  for (size_t i = 0; i < kFill; ++i) EXPECT_EQ(take_answer_buffer().capacity(), kLargestKept);
}

}  // namespace
}  // namespace tamrisk::server
