// The registry's word on when a burst of body memory is over: only once no
// connection holds any, counting those shed to make room, which keep theirs
// until they are gone.
#include <gtest/gtest.h>

#include <memory>

#include "server/connection_registry.h"

namespace tamrisk::server {
namespace {

struct Connection final : TrackedConnection {
  void shed() override { ++sheds; }
  int sheds = 0;
};

// Two connections of one peer under a 16 MB body budget: `old` holds 10 MB
// and waits on its client, `fresh` is busy with a request.
class ConnectionRegistryBurst : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry.admit(old, "127.0.0.1"));
    ASSERT_TRUE(registry.admit(fresh, "127.0.0.1"));
    ASSERT_TRUE(registry.hold(*old, 10ull << 20));
    fresh->waiting(false);
  }

  ConnectionRegistry registry{{.connections = 8, .connections_per_peer = 8, .body_bytes = 16ull << 20}};
  std::shared_ptr<Connection> old = std::make_shared<Connection>();
  std::shared_ptr<Connection> fresh = std::make_shared<Connection>();
};

TEST_F(ConnectionRegistryBurst, ABurstEndsOnlyOnceTheShedConnectionsHaveLeft) {
  // No room for both: the waiting one is shed, the newcomer holds its body.
  ASSERT_TRUE(registry.hold(*fresh, 10ull << 20));
  EXPECT_EQ(old->sheds, 1);
  // The shed one still has its 10 MB until it leaves.
  EXPECT_FALSE(registry.release(*fresh));
  EXPECT_TRUE(registry.leave(*old));
  EXPECT_FALSE(registry.leave(*fresh));
}

TEST_F(ConnectionRegistryBurst, AShedConnectionThatWentOnHoldsAndReleasesAsAnyOther) {
  ASSERT_TRUE(registry.hold(*fresh, 10ull << 20));
  // Chosen, but its request went to a handler before it could be closed: it
  // lets go of its body then, and may take the next one.
  old->waiting(false);
  EXPECT_FALSE(registry.release(*old));
  EXPECT_TRUE(registry.release(*fresh));
  ASSERT_TRUE(registry.hold(*old, 12ull << 20));
  EXPECT_TRUE(registry.release(*old));
}

}  // namespace
}  // namespace tamrisk::server
