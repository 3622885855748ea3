// The stored-secret routes: owner only, known names only, trimmed values, and
// never a value in an answer.
#include <gtest/gtest.h>

#include "store/keys.h"
#include "support/api_fixture.h"

namespace tamrisk::routes {
namespace {

using testing::ApiFixture;

// Drives the stored-secret routes over HTTP-style calls and then looks behind them, through
// keys::get and the app_secret table, to see what was really kept. The fixture signs up one user
// of each role, and their tokens decide who is calling. This constant is the "allowed" array as
// JSON text, in the order the list route gives it, and it is spliced into whole expected bodies,
// so a new secret name has to be added here in its place.
const std::string kAllNames =
    R"(["amap.web_key","amap.js_key","amap.js_secret","feishu.app_id","feishu.app_secret",)"
    R"("feishu.owner_id","resend.key","imap.user","imap.pass","qweather.key","qweather.host"])";

// GoogleTest builds a new object for each test, so every test starts with its own fixture and
// three fresh sign-ups.
class SecretsApi : public ::testing::Test {
 protected:
  SecretsApi() {
    owner = api.sign_up("owner@x.cn", true);
    editor = api.sign_up("editor@x.cn", false, "editor");
    viewer = api.sign_up("viewer@x.cn", false, "viewer");
  }
  ApiFixture api;
  std::string owner, editor, viewer;
};

TEST_F(SecretsApi, SetListAndDeleteByName) {
  EXPECT_EQ(api.call("GET", "/api/secrets", "", owner).body, R"({"allowed":)" + kAllNames + R"(,"set":[]})");
  // The escapes sit in a raw literal, so they reach the server as JSON. Decoded, the value is a
  // space, U+3000, "k-123" and a newline, and only "k-123" is kept.
  auto put = api.call("PUT", "/api/secrets/qweather.key", R"({"value":" \u3000k-123\n"})", owner);
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.body, R"({"name":"qweather.key","ok":true})");
  EXPECT_EQ(keys::get("qweather.key", *api.db.secrets), "k-123");
  ASSERT_EQ(api.call("PUT", "/api/secrets/amap.web_key", R"({"value":"a"})", owner).status, 200);
  // A second PUT on the same name replaces the value.
  ASSERT_EQ(api.call("PUT", "/api/secrets/qweather.key", R"({"value":"k-456"})", owner).status, 200);
  EXPECT_EQ(keys::get("qweather.key", *api.db.secrets), "k-456");
  auto listed = api.call("GET", "/api/secrets", "", owner);
  // "amap.web_key" was set after "qweather.key" but is listed first, so the list does not follow
  // the order of setting.
  EXPECT_EQ(listed.body, R"({"allowed":)" + kAllNames + R"(,"set":["amap.web_key","qweather.key"]})");
  EXPECT_EQ(listed.body.find("k-456"), std::string::npos);

  EXPECT_EQ(api.call("DELETE", "/api/secrets/qweather.key", "", owner).body, R"({"ok":true})");
  // Deleting what is not there is no error; "ok" only tells whether something was removed. An
  // unknown name gets the same answer, whereas PUT refuses it.
  EXPECT_EQ(api.call("DELETE", "/api/secrets/qweather.key", "", owner).body, R"({"ok":false})");
  EXPECT_EQ(api.call("DELETE", "/api/secrets/not.a.name", "", owner).body, R"({"ok":false})");
  EXPECT_FALSE(keys::get("qweather.key", *api.db.secrets));
  // The stored form is protected, never the clear value.
  auto conn = api.db.read();
  // No WHERE is needed: with "qweather.key" deleted, the row of "amap.web_key" is the one left.
  auto stmt = sqlite::Statement::prepare(conn.conn(), "SELECT value FROM app_secret").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_TRUE(stmt.get_text(0).value().starts_with("dpapi:"));
}

TEST_F(SecretsApi, RefusesUnknownNamesAndBlankValuesKeepingTheOldValue) {
  ASSERT_EQ(api.call("PUT", "/api/secrets/resend.key", R"({"value":"old"})", owner).status, 200);
  struct Case {
    std::string path, body, answer;
  } cases[] = {
      {"/api/secrets/Resend.key", R"({"value":"x"})", R"({"error":"不认识的密钥名：Resend.key"})"},
      {"/api/secrets/resend.key", R"({"value":" \u3000 "})", R"({"error":"值不能为空"})"},
  };
  for (const auto& c : cases) {
    auto r = api.call("PUT", c.path, c.body, owner);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.answer);
  }
  // Neither refused PUT, one for another spelling and one blank, touched the value stored at the
  // start.
  EXPECT_EQ(keys::get("resend.key", *api.db.secrets), "old");
}

TEST_F(SecretsApi, OwnerOnly) {
  struct Case {
    std::string method, path, body;
  } routes[] = {{"GET", "/api/secrets", ""},
                {"PUT", "/api/secrets/imap.pass", R"({"value":"x"})"},
                {"DELETE", "/api/secrets/imap.pass", ""}};
  for (const auto& c : routes) {
    auto r = api.call(c.method, c.path, c.body, editor);
    EXPECT_EQ(r.status, 403) << c.method;
    EXPECT_EQ(r.body, R"({"error":"只有工作区的主人能做这件事"})");
    EXPECT_EQ(api.call(c.method, c.path, c.body, viewer).status, 403);
    // Without a token the answer is 401, before any question of role; a signed-in editor or viewer
    // gets 403.
    EXPECT_EQ(api.call(c.method, c.path, c.body).status, 401);
  }
  // The status alone would not show it, so the store is asked too: none of the refused PUTs left a
  // secret behind.
  EXPECT_TRUE(api.db.secrets->configured_names().empty());
}

}  // namespace
}  // namespace tamrisk::routes
