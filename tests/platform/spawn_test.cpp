#include "platform/spawn.h"

#include <gtest/gtest.h>

namespace tamrisk::platform {
namespace {

TEST(Spawn, OpenerRefusesALinkWithANul) {
  // A NUL would cut the argument short at the process boundary: such a link
  // never reaches a process.
  EXPECT_FALSE(open_link(std::string("https://x\0y", 11)).has_value());
}

}  // namespace
}  // namespace tamrisk::platform
