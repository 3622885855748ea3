// The sync routes read the relay settings (TAMRISK_RELAY_ALLOWED_HOSTS,
// TAMRISK_DEFAULT_RELAY) through the environment the program hands them, and
// read it again at every request.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "support/api_fixture.h"

namespace tamrisk {
namespace {

using Settings = std::map<std::string, std::string, std::less<>>;

class SyncSettings : public ::testing::Test {
 protected:
  SyncSettings()
      : api([settings = settings](std::string_view name) -> std::optional<std::string> {
          auto found = settings->find(name);
          if (found == settings->end()) return std::nullopt;
          return found->second;
        }),
        owner(api.sign_up("owner@example.com", true)) {}

  server::Response join(const std::string& relay) const {
    return api.call("POST", "/api/sync/join",
                    R"({"code":"TK1.0123456789abcdef.)" + std::string(64, 'a') + "." + relay + R"("})",
                    owner);
  }

  // Declared first: the fixture's environment reads it.
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  testing::ApiFixture api;
  std::string owner;
};

TEST_F(SyncSettings, TheAllowListIsReadAtEveryJoin) {
  (*settings)["TAMRISK_RELAY_ALLOWED_HOSTS"] = "other.example";
  auto refused = join("https://relay.example.com");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            R"({"error":"中继主机 relay.example.com 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里"})");

  (*settings)["TAMRISK_RELAY_ALLOWED_HOSTS"] = "other.example,relay.example.com";
  EXPECT_EQ(join("https://relay.example.com").status, 200);
  settings->erase("TAMRISK_RELAY_ALLOWED_HOSTS");
  EXPECT_EQ(join("https://third.example").status, 200);
}

TEST_F(SyncSettings, AnInviteMakesItsGroupOnTheDefaultRelay) {
  (*settings)["TAMRISK_DEFAULT_RELAY"] = "  https://relay.example.com  ";
  auto invited = api.call("POST", "/api/sync/invite", "", owner);
  ASSERT_EQ(invited.status, 200) << invited.body;
  EXPECT_EQ(testing::ApiFixture::body_json(invited).find("relay")->as_string(),
            "https://relay.example.com");
}

TEST_F(SyncSettings, TheDefaultRelayIsCheckedLikeAnyOther) {
  (*settings)["TAMRISK_DEFAULT_RELAY"] = "https://relay.example.com";
  (*settings)["TAMRISK_RELAY_ALLOWED_HOSTS"] = "other.example";
  auto refused = api.call("POST", "/api/sync/invite", "", owner);
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里"), std::string::npos);
}

}  // namespace
}  // namespace tamrisk
