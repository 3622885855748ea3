// The sync routes' relay settings: TAMRISK_DEFAULT_RELAY comes through the
// environment the program hands the handlers; TAMRISK_RELAY_ALLOWED_HOSTS is
// read from the process at every request, bytes and all, so a garbled list
// still restricts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support/api_fixture.h"
#include "support/outside_env.h"

namespace tamrisk {
namespace {

using Settings = std::map<std::string, std::string, std::less<>>;

constexpr const char* kAllowList = "TAMRISK_RELAY_ALLOWED_HOSTS";

// Two sources of settings meet here: the map behind the handlers' lookup, and the real process
// environment. Each test changes one or both after construction, then sends a request and checks
// that it sees the change.
class SyncSettings : public ::testing::Test {
 protected:
  // The lambda holds its own shared_ptr to the same map, so an entry a test adds later is found by
  // the next lookup. A missing name gives nullopt, which keeps "not set" apart from an empty
  // value.
  SyncSettings()
      : api([settings = settings](std::string_view name) -> std::optional<std::string> {
          auto found = settings->find(name);
          if (found == settings->end()) return std::nullopt;
          return found->second;
        }),
        owner(api.sign_up("owner@example.com", true)) {
    // Clears any list inherited from the shell that runs the tests, which could otherwise refuse
    // the relays used here.
    process.unset(kAllowList);
  }

  // The relay is the last dot-separated part of the code and goes into the JSON unescaped, so pass
  // only text without quotes or backslashes.
  server::Response join(const std::string& relay) const {
    return api.call("POST", "/api/sync/join",
                    R"({"code":"TK1.0123456789abcdef.)" + std::string(64, 'a') + "." + relay + R"("})",
                    owner);
  }

  testing::ScopedEnv process;
  // Declared before the fixture: its environment reads them.
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  testing::ApiFixture api;
  std::string owner;
};

TEST_F(SyncSettings, TheAllowListIsReadAtEveryJoin) {
  process.set(kAllowList, "other.example");
  auto refused = join("https://relay.example.com");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            R"({"error":"中继主机 relay.example.com 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里"})");

  process.set(kAllowList, "other.example,relay.example.com");
  EXPECT_EQ(join("https://relay.example.com").status, 200);
  process.unset(kAllowList);
  EXPECT_EQ(join("https://third.example").status, 200);
}

TEST_F(SyncSettings, AnAllowListThatIsNotUtf8StillRestricts) {
  // The bytes FF and FE never occur in UTF-8. The readable entry before the comma must still
  // match, and the bad one must not make the whole list count as unset, which would let
  // evil.example through.
  process.set(kAllowList, "relay.example.com,\xFF\xFE");
  EXPECT_EQ(join("https://relay.example.com").status, 200);
  auto refused = join("https://evil.example");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            R"({"error":"中继主机 evil.example 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里"})");
}

TEST_F(SyncSettings, AnInviteMakesItsGroupOnTheDefaultRelay) {
  (*settings)["TAMRISK_DEFAULT_RELAY"] = "  https://relay.example.com  ";
  auto invited = api.call("POST", "/api/sync/invite", "", owner);
  ASSERT_EQ(invited.status, 200) << invited.body;
  // The spaces around the setting are gone from the answer.
  EXPECT_EQ(testing::ApiFixture::body_json(invited).find("relay")->as_string(),
            "https://relay.example.com");
}

TEST_F(SyncSettings, TheDefaultRelayIsCheckedLikeAnyOther) {
  (*settings)["TAMRISK_DEFAULT_RELAY"] = "https://relay.example.com";
  process.set(kAllowList, "other.example");
  auto refused = api.call("POST", "/api/sync/invite", "", owner);
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里"), std::string::npos);
}

}  // namespace
}  // namespace tamrisk
