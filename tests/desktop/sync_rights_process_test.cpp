// Who may manage the sync group, through the real program on 127.0.0.1 and
// a relay on loopback. The group's pack carries every account's private
// tasks, so joining and inviting are the owner's (as export and import
// are); writers keep pushing and pulling the group the owner set up; and
// before the first account exists no group can be made or used.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "process_support.h"
#include "support/error_text.h"
#include "support/http_client.h"
#include "support/relay_faults.h"

namespace {

using tamrisk::json::Value;
using tamrisk::testing::error_of;
using tamrisk::testing::http_json;
using tamrisk::testing::HttpReply;

const std::string kOwnerOnly = "只有工作区的主人能做这件事";

Value parse(const std::string& text) {
  auto value = tamrisk::json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

class SyncRightsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    run.set_env("TAMRISK_DEFAULT_RELAY", relay.url());
    run.start_and_wait();
    address = run.bound_address();
    ASSERT_FALSE(address.empty()) << run.log();
  }

  HttpReply post(const std::string& path, const std::string& body, const std::string& token) {
    return http_json(address, "POST", path, body, token);
  }
  std::string join_body(const std::string& key) const {
    std::string out = "{\"code\":";
    tamrisk::json::write_string(out, "TK1.00112233aabbccdd." + key + "." + relay.url());
    return out + "}";
  }
  std::string bootstrap() {
    auto r = post("/api/auth/bootstrap",
                  R"({"email":"owner@x.cn","displayName":"Owner","password":"password1"})", {});
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r.body)["token"].as_string();
  }
  std::string editor(const std::string& owner) {
    auto invite = parse(post("/api/invites", R"({"email":"ed@x.cn"})", owner).body);
    std::string body = R"({"email":"ed@x.cn","displayName":"Ed","password":"password1","code":)";
    tamrisk::json::write_string(body, invite["code"].as_string());
    auto joined = post("/api/auth/accept", body + "}", {});
    EXPECT_EQ(joined.status, 200) << joined.body;
    return parse(joined.body)["token"].as_string();
  }

  tamrisk::testing::LoopbackRelay relay;
  process_test::ProgramRun run;
  std::string address;
};

TEST_F(SyncRightsProcess, NoGroupRouteWorksBeforeTheFirstAccount) {
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"/api/sync/invite", ""},
      {"/api/sync/join", join_body(std::string(64, 'a'))},
      {"/api/sync/push", ""},
      {"/api/sync/pull", ""},
  };
  for (const auto& [path, body] : calls) {
    auto answer = post(path, body, {});
    EXPECT_EQ(answer.status, 401) << path << ": " << answer.body;
    EXPECT_EQ(error_of(answer), "先登录") << path;
  }
  auto status = parse(http_json(address, "GET", "/api/sync/status", {}).body);
  EXPECT_TRUE(status["groupId"].is_null()) << "no group was made";
  EXPECT_TRUE(relay.requests().empty());

  // Once the owner exists, the owner makes the group.
  const std::string owner = bootstrap();
  auto invite = post("/api/sync/invite", "", owner);
  EXPECT_EQ(invite.status, 200) << invite.body;
}

TEST_F(SyncRightsProcess, OnlyTheOwnerJoinsOrInvitesAndEditorsKeepSyncing) {
  const std::string owner = bootstrap();
  const std::string ed = editor(owner);
  auto secret = post("/api/tasks", R"({"title":"owner's secret","visibility":"private"})", owner);
  ASSERT_EQ(secret.status, 200) << secret.body;

  // An editor can neither bring in a group whose key the editor holds nor
  // take the owner's key away.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/sync/join", join_body(std::string(64, 'e'))}, {"/api/sync/invite", ""}}) {
    auto answer = post(path, body, ed);
    EXPECT_EQ(answer.status, 403) << path << ": " << answer.body;
    EXPECT_EQ(error_of(answer), kOwnerOnly) << path;
  }
  EXPECT_TRUE(parse(http_json(address, "GET", "/api/sync/status", {}, ed).body)["groupId"].is_null());
  EXPECT_TRUE(relay.requests().empty()) << "nothing left the installation";

  // In the owner's group, the editor's periodic sync runs as before.
  auto invite = post("/api/sync/invite", "", owner);
  ASSERT_EQ(invite.status, 200) << invite.body;
  const std::string group = parse(invite.body)["groupId"].as_string();
  auto pushed = post("/api/sync/push", "", ed);
  EXPECT_EQ(pushed.status, 200) << pushed.body;
  auto pulled = post("/api/sync/pull", "", ed);
  EXPECT_EQ(pulled.status, 200) << pulled.body;
  auto status = parse(http_json(address, "GET", "/api/sync/status", {}, ed).body);
  EXPECT_EQ(status["groupId"].as_string(), group);
  const auto log = relay.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method + " " + log[0].target.substr(0, 20), "PUT /g/" + group + "/");
  EXPECT_EQ(log[1].method + " " + log[1].target.substr(0, 35), "GET /g/" + group + "?since=0&except=");
}

}  // namespace
