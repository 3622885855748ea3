// What the request trace writes for a path (link, share and invite tokens
// cut to their first 12 characters), and which Host values are answered.
#include <gtest/gtest.h>

#include "server/layers.h"

namespace tamrisk::server {
namespace {

TEST(Layers, TracedPathsKeepOnlyATokensPrefix) {
  // Of these 32 characters the first 12, "0123456789ab", stay. The cut ends at the next slash, so
  // "/accept" survives while ".ics", in the same segment as the token, goes with it. Prefixes
  // count only at the start of the path, which is why "/x/e/" is left whole.
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string path, logged;
  } cases[] = {
      {"/e/" + token, "/e/0123456789ab…"},
      {"/e/" + token + "/accept", "/e/0123456789ab…/accept"},
      {"/r/" + token + "/decline", "/r/0123456789ab…/decline"},
      {"/api/invites/" + token + token, "/api/invites/0123456789ab…"},
      {"/share/" + token, "/share/0123456789ab…"},
      {"/share/ics/" + token + ".ics", "/share/ics/0123456789ab…"},
      {"/e/short", "/e/short"},
      {"/e/", "/e/"},
      {"/api/invites", "/api/invites"},
      {"/api/tasks/" + token, "/api/tasks/" + token},
      {"/x/e/" + token, "/x/e/" + token},
  };
  for (const auto& c : cases) EXPECT_EQ(loggable_path(c.path), c.logged) << c.path;
}

TEST(Layers, HostsAnsweredAreAddressesLocalhostAndKnownNames) {
  // Hosts match these without regard to case, port or one final dot: "Studio.Local" and
  // "calendar.team.lan." both pass, but "studio.evil" does not.
  const std::vector<std::string> names = {"studio", "studio.local", "calendar.team.lan"};
  struct Case {
    // A missing header (nullopt) is answered, while one that is present but empty is refused.
    std::optional<std::string_view> host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8787", true},
      {"192.168.1.20", true},
      {"10.0.0.7:8790", true},
      {"[::1]:8787", true},
      {"[fe80::1]", true},
      {"localhost:8787", true},
      {"LOCALHOST", true},
      {"localhost.", true},
      {"app.localhost:3000", true},
      {"studio:8787", true},
      {"Studio.Local", true},
      {"calendar.team.lan.", true},
      {std::nullopt, true},  // no browser leaves it out
      {"rebound.example", false},
      {"rebound.example:8787", false},
      {"127.0.0.1.rebound.example", false},
      {"localhost.rebound.example", false},
      {"studio.evil", false},
      {"127.1", false},
      {"[not-v6]:80", false},
      {"", false},
      {":8787", false},
  };
  // Addresses must parse in full, so the short form "127.1" fails, as does an address or
  // "localhost" used as the front of a longer name; "localhost" as the last label passes.
  for (const auto& c : cases)
    EXPECT_EQ(host_allowed(c.host, names), c.allowed) << (c.host ? *c.host : "(none)");
}

TEST(Layers, ARefusedHostGets421NamingTheSetting) {
  server::Request request;
  request.headers.add("Host", "rebound.example:8787");
  // With the first argument empty, the address set further down still passes.
  auto refusal = host_refusal({}, "THE_SETTING", request);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 421);
  EXPECT_NE(refusal->body.find("rebound.example:8787"), std::string::npos);
  EXPECT_NE(refusal->body.find("THE_SETTING"), std::string::npos);
  request.headers.set("Host", "127.0.0.1:8787");
  EXPECT_FALSE(host_refusal({}, "THE_SETTING", request));
}

}  // namespace
}  // namespace tamrisk::server
