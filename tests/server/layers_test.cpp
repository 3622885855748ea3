// What the request trace writes for a path: link tokens and invite codes
// cut to their first 12 characters.
#include <gtest/gtest.h>

#include "server/layers.h"

namespace tamrisk::lib {
namespace {

TEST(Layers, TracedPathsKeepOnlyATokensPrefix) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string path, logged;
  } cases[] = {
      {"/e/" + token, "/e/0123456789ab…"},
      {"/e/" + token + "/accept", "/e/0123456789ab…/accept"},
      {"/r/" + token + "/decline", "/r/0123456789ab…/decline"},
      {"/api/invites/" + token + token, "/api/invites/0123456789ab…"},
      {"/e/short", "/e/short"},
      {"/e/", "/e/"},
      {"/api/invites", "/api/invites"},
      {"/api/tasks/" + token, "/api/tasks/" + token},
      {"/x/e/" + token, "/x/e/" + token},
  };
  for (const auto& c : cases) EXPECT_EQ(loggable_path(c.path), c.logged) << c.path;
}

}  // namespace
}  // namespace tamrisk::lib
