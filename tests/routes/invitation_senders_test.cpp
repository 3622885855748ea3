// The task invitation sender and the workspace invitation sender through the
// assembled router, with the mail service played by the fake outside service.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "routes/invitation_senders.h"
#include "store/agent.h"
#include "store/members.h"
#include "store/tasks.h"
// The shared fixture's sign_up has an unbraced EXPECT_TRUE under an if.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-else"
#include "support/api_fixture.h"
#pragma GCC diagnostic pop
#include "support/fake_outside_suite.h"
#include "support/test_sql.h"
#include "store/tasks_fixture.h"

namespace tamrisk::routes {
namespace {

using testing::error_of;

// Runs the API fixture against a fake mail service and is shared by both groups of tests through
// aliases. `fx` holds accounts, tasks and members, while the base suite supplies `env` and
// `fake_`, which decide where mails go and what the service answers.
class Senders : public testing::FakeOutsideSuite<> {
 protected:
  // The key is set after the base has prepared `env`, and not at all if that failed. Some tests
  // call SetUp again between cases to undo changes to the environment and the fake service; `fx`
  // is untouched by that, so accounts and tasks survive.
  void SetUp() override {
    FakeOutsideSuite::SetUp();
    if (!HasFatalFailure()) env->set("TAMRISK_RESEND_KEY", "re_test_key");
  }

  // An account with a display name of its own and a live session.
  std::string account(const std::string& email, const std::string& name, bool owner = false) {
    auto conn = fx.db.write();
    auto user = auth::create_user(conn, email, name, "password1", owner, domain::Clock::system().now_ms()).value();
    // Ids are filed under the display name, not the email. Two accounts of the same name share one
    // entry, and the later one wins.
    ids[name] = user.id;
    // The session lasts one day from the system clock.
    return auth::create_session(conn, user.id, domain::Clock::system().now_ms(), 86'400'000LL).value();
  }
  // Goes straight to the store, so a task can belong to another account or to nobody, whatever the
  // API would allow.
  void task(const std::string& id, domain::Visibility visibility, std::optional<std::string> creator,
            std::string title = "Dinner") {
    // The two instants are 7'200'000 ms apart, a task of two hours.
    domain::Task t = testing::make_task(id, std::move(title), 1'792'301'100'000, 1'792'308'300'000);
    t.visibility = visibility;
    t.created_by = std::move(creator);
    auto conn = fx.db.write();
    ASSERT_TRUE(tasks::insert(conn, t));
  }
  // A member is a row of its own and has no link to an account here; the routes find the account
  // through the name or, for an agent, through its token.
  void member(const std::string& id, const std::string& name, domain::MemberKind kind = domain::MemberKind::Human,
              bool deleted = false) {
    auto conn = fx.db.write();
    ASSERT_TRUE(members::insert(conn, {id, name, kind, "#2383E2", true, false}));
    // Deletion is a time stamp on the row, so a deleted member can still be found by its id.
    if (deleted) testing::exec(conn, "UPDATE member SET deleted_at = 1 WHERE id = '" + id + "'");
  }
  server::Response post(const std::string& path, const std::string& body, const std::string& token,
                        std::optional<std::string> host = "h.test:8787") {
    server::Headers headers;
    // Links in the mails are built from the Host header. Passing nullopt leaves the header out, to
    // reach the fallback.
    if (host) headers.set("Host", *host);
    return fx.call("POST", path, body, token, std::move(headers));
  }
  int64_t count(const std::string& sql) {
    auto conn = fx.db.read();
    return testing::scalar_i64(conn, sql);
  }
  std::string text(const std::string& sql) {
    auto conn = fx.db.read();
    return testing::scalar_text(conn, sql);
  }
  // Used to compare the full set of keys, so an extra field in an answer fails a test just as a
  // missing one does.
  static std::vector<std::string> keys_of(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.as_object()) keys.push_back(k);
    return keys;
  }

  testing::ApiFixture fx;
  std::map<std::string, std::string> ids;
};


using TaskInvites = Senders;

// Covers the answer, the stored row, the log line and the mail of one invitation, then sends it a
// second time.
TEST_F(TaskInvites, MailModeRecordsAndMailsTheInvitation) {
  const std::string ann = account("a@x.test", "Ann", true);
  account("b@x.test", "Bo");
  task("t-12345678-9", domain::Visibility::Shared, ids["Ann"]);
  testing::LogCapture log;

  // The address comes with blanks and in another case than the account's, and the Host ends in two
  // slashes. Both must be cleaned: the blanks go, and the links below have a single slash before
  // "e".
  auto r = post("/api/tasks/t-12345678-9/invites", R"({"email":"  B@X.test "})", ann, "h.test:8787//");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value body = testing::ApiFixture::body_json(r);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"id", "mailed", "note", "status"}));
  EXPECT_EQ(body.find("status")->as_string(), "pending");
  EXPECT_TRUE(body.find("mailed")->as_bool());
  EXPECT_EQ(body.find("note")->as_string(), "邀请信已发出");
  const std::string id = body.find("id")->as_string();
  EXPECT_EQ(text("SELECT email FROM task_invite WHERE id = '" + id + "'"), "B@X.test");
  // The answer does not contain the token, so the test takes it from the table to work out the
  // expected links.
  const std::string token = text("SELECT token FROM task_invite WHERE id = '" + id + "'");
  // The log shortens the task id to its first eight characters: t-12345678-9 becomes t-123456.
  EXPECT_EQ(log.count("已邀请 B@X.test 参加活动 t-123456"), 1u);

  auto sent = fake_->requests_to("/emails");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer re_test_key");
  auto mail = json::parse(sent[0].body).value();
  EXPECT_EQ(mail.find("to")->as_array().at(0).as_string(), "B@X.test");
  EXPECT_EQ(mail.find("subject")->as_string(), "Ann 邀请你参加「Dinner」");
  const std::string page = "http://h.test:8787/e/" + token;
  // The HTML part has a link for each answer, with the choice in the query. The text part has one
  // link to the page without a choice.
  EXPECT_NE(mail.find("html")->as_string().find("href=\"" + page + "?act=accept\""), std::string::npos);
  EXPECT_NE(mail.find("html")->as_string().find("href=\"" + page + "?act=decline\""), std::string::npos);
  EXPECT_NE(mail.find("text")->as_string().find("参加或婉拒：" + page + "\n"), std::string::npos);
  // The receipt line carries the first 12 characters of the token, by which a mailed reply is
  // matched to its invitation.
  EXPECT_NE(mail.find("text")->as_string().find("[tamrisk:" + token.substr(0, 12) + "]"), std::string::npos);

  // Again while pending: the same invitation, mailed again with the same links.
  auto again = post("/api/tasks/t-12345678-9/invites", R"({"email":"b@x.test"})", ann);
  // The address is written differently this time and still leads to the same pending invitation,
  // so there is one row but two mails.
  EXPECT_EQ(testing::ApiFixture::body_json(again).find("id")->as_string(), id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_invite"), 1);
  sent = fake_->requests_to("/emails");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].body.find(page + "?act=accept"), std::string::npos);
}

// Where a request is wrong in more than one way, the expected text shows which check comes first.
// The task is judged before the body, and delivery mode before the address or member.
TEST_F(TaskInvites, RefusalsComeInOrderAndWriteNothing) {
  const std::string ann = account("a@x.test", "Ann", true);
  account("b@x.test", "Bo");
  account("twin1@x.test", "Twin");
  account("twin2@x.test", "Twin");
  // This account has the same name as the agent member below. The agent is refused all the same,
  // so an agent is not matched to an account by name.
  account("namesake@x.test", "Bot");
  task("mine", domain::Visibility::Shared, ids["Ann"]);
  task("mine-private", domain::Visibility::Private, ids["Ann"]);
  // A private task without a creator is visible to Ann and fails on being private, unlike Bo's,
  // which is reported as missing.
  task("nobodys-private", domain::Visibility::Private, std::nullopt);
  task("bos-private", domain::Visibility::Private, ids["Bo"]);
  task("bos-shared", domain::Visibility::Shared, ids["Bo"]);
  member("m-twin", "Twin");
  member("m-lone", "Lonely");
  member("m-bot", "Bot", domain::MemberKind::Agent);
  {
    // The agent's newest live token is bound to an account that is gone.
    auto conn = fx.db.write();
    auto issued = agent::create_token(conn, "m-bot", "bot", {"read"}, domain::Clock::system().now_ms()).value();
    // The token itself is live, but the account id it names does not exist, so the lookup behind
    // the agent ends with nobody.
    testing::exec(conn, "UPDATE agent_token SET user_id = 'gone-user' WHERE id = '" + issued.id + "'");
  }
  struct Case {
    std::string task, body;
    int status;
    std::string error;
  };
  // Bo's private task answers exactly like a task that does not exist, so its existence is not
  // given away; his shared one is visible and gives 403. "Internal", " internal" and an empty
  // `deliver` are not the in-app mode: they fall through to the mail mode and fail on the address.
  // In the in-app mode a missing memberId and an empty one have different messages, and an email
  // does not stand in for either.
  const Case cases[] = {
      {"missing", R"({"email":"b@x.test"})", 404, "任务不存在：missing"},
      {"bos-private", R"({"email":"b@x.test"})", 404, "任务不存在：bos-private"},
      {"bos-shared", R"({"email":"b@x.test"})", 403, "只有创建人能邀请参与者"},
      {"mine-private", R"({"email":"b@x.test"})", 400, "这是私密活动 —— 先把它改成「共享」再邀请别人"},
      {"nobodys-private", R"({"email":"b@x.test"})", 400, "这是私密活动 —— 先把它改成「共享」再邀请别人"},
      {"mine", R"({"deliver":"Internal"})", 400, "邮箱看起来不对："},
      {"mine", R"({"deliver":" internal","email":"a b@x.test"})", 400, "邮箱看起来不对：a b@x.test"},
      {"mine", R"({"deliver":"","email":"a@b"})", 400, "邮箱看起来不对：a@b"},
      {"mine", R"({"email":"c@x.test"})", 400,
       "「c@x.test」还没注册 Tamrisk —— 先在工作区里邀请他加入，再邀请他参加活动"},
      {"mine", R"({"deliver":"internal","email":"b@x.test"})", 400, "internal 邀请要给 memberId"},
      {"mine", R"({"deliver":"internal","memberId":""})", 400, "这个 tamrisker 不存在"},
      {"mine", R"({"deliver":"internal","memberId":"m-twin"})", 400,
       "有 2 个账号都叫「Twin」——先在设置里改个名再邀请"},
      {"mine", R"({"deliver":"internal","memberId":"m-lone"})", 400,
       "「Lonely」还没有 Tamrisk 账号 —— 只能在系统内邀请已有账号的 tamrisker"},
      {"mine", R"({"deliver":"internal","memberId":"m-bot"})", 400,
       "「Bot」还没有 Tamrisk 账号 —— 只能在系统内邀请已有账号的 tamrisker"},
  };
  for (const Case& c : cases) {
    auto r = post("/api/tasks/" + c.task + "/invites", c.body, ann);
    EXPECT_EQ(r.status, c.status) << c.task << " " << c.body;
    EXPECT_EQ(error_of(r), c.error) << c.task << " " << c.body;
  }
  // Neither a row nor a mail may remain, whichever check refused the request.
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_invite"), 0);
  EXPECT_TRUE(fake_->requests().empty());
}

// With no account in the store the guard lets the request through, so the refusal comes from the
// handler: 400 with its own text, not the guard's 401.
TEST_F(TaskInvites, WithoutAnAccountNobodyIsSignedIn) {
  task("open", domain::Visibility::Shared, std::nullopt);
  auto r = post("/api/tasks/open/invites", R"({"email":"b@x.test"})", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(error_of(r), "先登录");
}

// Shows the two ways from a member to an account: a human by the display name, an agent by the
// account bound to its token.
TEST_F(TaskInvites, InAppModeFindsTheAccountBehindTheMemberAndSendsNothing) {
  const std::string ann = account("a@x.test", "Ann", true);
  account("Bo@X.test", "Bo");
  account("c@x.test", "Cy");
  task("shared-by-nobody", domain::Visibility::Public, std::nullopt);
  // A deleted member still leads to its account.
  member("m-bo", "Bo", domain::MemberKind::Human, /*deleted=*/true);
  // The name "Agent Cy" matches no account, so only the token can lead to Cy.
  member("m-agent", "Agent Cy", domain::MemberKind::Agent);
  {
    auto conn = fx.db.write();
    auto issued = agent::create_token(conn, "m-agent", "cy", {"read"}, domain::Clock::system().now_ms()).value();
    testing::exec(conn, "UPDATE agent_token SET user_id = '" + ids["Cy"] + "' WHERE id = '" + issued.id + "'");
  }
  testing::LogCapture log;
  // The expected address is the account's, in the account's spelling; the `email` sent along is
  // ignored in this mode.
  for (const auto& [member_id, email] : {std::pair{"m-bo", "Bo@X.test"}, std::pair{"m-agent", "c@x.test"}}) {
    auto r = post("/api/tasks/shared-by-nobody/invites",
                  std::string(R"({"deliver":"internal","email":"ignored","memberId":")") + member_id + "\"}", ann);
    ASSERT_EQ(r.status, 200) << r.body;
    json::Value body = testing::ApiFixture::body_json(r);
    EXPECT_FALSE(body.find("mailed")->as_bool());
    EXPECT_EQ(body.find("note")->as_string(), "已在这台机器上发出系统内邀请（没发邮件）");
    EXPECT_EQ(text("SELECT email FROM task_invite WHERE id = '" + body.find("id")->as_string() + "'"), email);
    EXPECT_EQ(log.count(std::string("系统内邀请：") + email + "（不发邮件）"), 1u);
  }
  EXPECT_TRUE(fake_->requests().empty());
}

// The invitation is recorded whether or not the mail gets out. The answer stays 200, and only
// `mailed` and `note` tell what happened.
TEST_F(TaskInvites, FailedMailsStillAnswerTheInvitation) {
  const std::string ann = account("a@x.test", "Ann", true);
  account("b@x.test", "Bo");
  task("mine", domain::Visibility::Shared, ids["Ann"]);
  struct Case {
    // Breaks one thing just before the request: the missing key, a refusing service, or an address
    // where nothing can be reached.
    std::function<void()> arrange;
    std::string note;
  };
  const Case cases[] = {
      {[&] { env->unset("TAMRISK_RESEND_KEY"); }, "没配邮件服务的 key —— 他登录后能在应用里确认"},
      {[&] { fake_->script("POST", "/emails", {.status = 500, .body = "oops", .content_type = "text/plain"}); },
       "邀请信没发出去（邮件服务拒了这封信：500 Internal Server Error oops）"},
      {[&] { env->set("TAMRISK_RESEND_BASE", testing::kNowhere); },
       "邀请信没发出去（连不上邮件服务（网络不通？））"},
  };
  for (const Case& c : cases) {
    // Restores the key, the address and the service's normal answers, so one case's trouble does
    // not leak into the next.
    SetUp();
    c.arrange();
    auto r = post("/api/tasks/mine/invites", R"({"email":"b@x.test"})", ann);
    ASSERT_EQ(r.status, 200) << r.body;
    json::Value body = testing::ApiFixture::body_json(r);
    EXPECT_FALSE(body.find("mailed")->as_bool());
    EXPECT_EQ(body.find("note")->as_string(), c.note);
  }
  // Three requests leave one row, because each finds the invitation of the first still pending.
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_invite WHERE status = 'pending'"), 1);
}

TEST_F(TaskInvites, LinksFallBackToTheLocalAddress) {
  const std::string ann = account("a@x.test", "Ann", true);
  account("b@x.test", "Bo");
  task("mine", domain::Visibility::Shared, ids["Ann"]);
  // One request has no Host at all, the other a Host with non-ASCII bytes. Both must give links to
  // the local address and not a broken one.
  for (std::optional<std::string> host : {std::optional<std::string>(), std::optional<std::string>("h\xc3\xa9")}) {
    // Clears the earlier mail, so that at(0) below is the one from this round.
    fake_->reset();
    ASSERT_EQ(post("/api/tasks/mine/invites", R"({"email":"b@x.test"})", ann, host).status, 200);
    auto mail = json::parse(fake_->requests_to("/emails").at(0).body).value();
    EXPECT_NE(mail.find("text")->as_string().find("：http://127.0.0.1:8787/e/"), std::string::npos);
  }
  server::Headers headers;
  headers.set("Host", "h:1/");
  EXPECT_EQ(invitation_link_base(headers), "http://h:1");
}

using WorkspaceInvites = Senders;

// For an address without an account the route makes a sign-up code instead of a join request;
// `kind` tells the caller which of the two happened.
TEST_F(WorkspaceInvites, AnUnknownAddressGetsASignUpCode) {
  const std::string ann = account("a@x.test", "Ann", true);
  const int64_t before = domain::Clock::system().now_ms();
  auto r = post("/api/members/invite", R"({"email":" NEW@x.test "})", ann, "h.test:1");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value body = testing::ApiFixture::body_json(r);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"code", "expiresAt", "kind", "mailed", "note"}));
  EXPECT_EQ(body.find("kind")->as_string(), "invite");
  const std::string code = body.find("code")->as_string();
  EXPECT_EQ(code.size(), 64u);
  EXPECT_TRUE(body.find("mailed")->as_bool());
  EXPECT_EQ(body.find("note")->as_string(), "邀请信已发到 NEW@x.test");
  // The creation time is read from the row, so the expiry can be checked exactly however long the
  // request takes.
  const int64_t created = count("SELECT created_at FROM invite WHERE code = '" + code + "'");
  EXPECT_GE(created, before);
  // The code is valid for seven days: 7 * 86'400'000 = 604'800'000 ms.
  EXPECT_EQ(body.find("expiresAt")->as_int(), created + 604'800'000);
  EXPECT_EQ(text("SELECT email || '|' || note FROM invite"), "NEW@x.test|由「添加 tamrisker」发出");

  auto mail = json::parse(fake_->requests_to("/emails").at(0).body).value();
  EXPECT_EQ(mail.find("to")->as_array().at(0).as_string(), "NEW@x.test");
  EXPECT_EQ(mail.find("subject")->as_string(), "Ann 邀请你一起用 Tamrisk");
  EXPECT_NE(mail.find("html")->as_string().find("href=\"http://h.test:1/?invite=" + code + "\""), std::string::npos);
  // This letter has an HTML part only; find() gives null for the absent key.
  EXPECT_EQ(mail.find("text"), nullptr);

  // Every call makes a code of its own.
  auto second = post("/api/members/invite", R"({"email":"NEW@x.test"})", ann);
  // Unlike a pending task invitation, a code is not used again for the same address, so two calls
  // leave two rows.
  EXPECT_NE(testing::ApiFixture::body_json(second).find("code")->as_string(), code);
  EXPECT_EQ(count("SELECT COUNT(*) FROM invite"), 2);
}

// An address that has an account leads to a request its holder must accept. No code is made, and
// the answer has two notes: one on the request, one on the letter.
TEST_F(WorkspaceInvites, AnAccountGetsAJoinRequestAndAConfirmationLetter) {
  const std::string ann = account("a@x.test", "Ann", true);
  account("bo@x.test", "Bo");
  member("m-old", "Bo", domain::MemberKind::Human, /*deleted=*/true);  // a deleted namesake is no obstacle
  // This member differs from the account's name only in case and does not count as the same
  // person, so the request goes out.
  member("m-case", "bo");
  testing::LogCapture log;
  auto r = post("/api/members/invite", R"({"email":"BO@x.test"})", ann);
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value body = testing::ApiFixture::body_json(r);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"kind", "mailNote", "mailed", "note", "requestId"}));
  EXPECT_EQ(body.find("kind")->as_string(), "pending");
  EXPECT_EQ(body.find("note")->as_string(),
            "「Bo」注册过 Tamrisk —— 已经发出加入请求，等他在自己那边点「同意」之后才会成为 tamrisker");
  EXPECT_TRUE(body.find("mailed")->as_bool());
  EXPECT_EQ(body.find("mailNote")->as_string(), "已把确认信发到他的邮箱");
  const std::string id = body.find("requestId")->as_string();
  EXPECT_EQ(log.count("已向「Bo」发出加入工作区的请求（" + id + "，由 Ann 发起），等他确认"), 1u);
  const std::string token = text("SELECT token FROM join_request WHERE id = '" + id + "'");

  auto mail = json::parse(fake_->requests_to("/emails").at(0).body).value();
  EXPECT_EQ(mail.find("to")->as_array().at(0).as_string(), "BO@x.test");
  EXPECT_EQ(mail.find("subject")->as_string(), "Ann 邀请你加入「Tamrisk」（Tamrisk）");
  const std::string page = "http://h.test:8787/r/" + token;
  EXPECT_NE(mail.find("html")->as_string().find("href=\"" + page + "?act=accept\""), std::string::npos);
  EXPECT_NE(mail.find("text")->as_string().find("同意或婉拒：" + page + "\n"), std::string::npos);

  auto again = post("/api/members/invite", R"({"email":"bo@x.test"})", ann);
  // While the request is pending, a repeated call returns it again, and the second letter carries
  // the same link.
  EXPECT_EQ(testing::ApiFixture::body_json(again).find("requestId")->as_string(), id);
  EXPECT_NE(fake_->requests_to("/emails").at(1).body.find(page), std::string::npos);
}

// The caller is checked first, then the address, then membership. Refused addresses include ones
// with an angle bracket, a comma that would name a second recipient, and a NUL character.
TEST_F(WorkspaceInvites, Refusals) {
  const std::string ann = account("a@x.test", "Ann", true);
  const std::string bo = account("bo@x.test", "Bo");
  account("cy@x.test", "Cy");
  member("m-cy", "Cy");
  struct Case {
    std::string token, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"", R"({"email":"x@y.test"})", 401, "请先登录"},
      {bo, R"({"email":"x@y.test"})", 403, "只有工作区的主人能做这件事"},
      {ann, R"({"email":" a@b "})", 400, "邮箱看起来不对：a@b"},
      {ann, R"({"email":"cy@x.test"})", 400, "「Cy」已经在这个工作区里了"},
      {ann, R"({"email":"x<y@z.test"})", 400, "邮箱看起来不对：x<y@z.test"},
      {ann, R"({"email":"x@z.test,evil@z.test"})", 400, "邮箱看起来不对：x@z.test,evil@z.test"},
      {ann, R"({"email":"x@z.test\u0000"})", 400, "邮箱看起来不对：x@z.test\u0000"},
  };
  for (const Case& c : cases) {
    auto r = post("/api/members/invite", c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.body;
    // The body holds the escape as six plain characters, which is what is searched for here. The
    // expected text of that case is built from a C string and ends at the NUL, so only its status
    // is compared.
    if (c.body.find("\\u0000") == std::string::npos) {
      EXPECT_EQ(error_of(r), c.error) << c.body;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM invite") + count("SELECT COUNT(*) FROM join_request"), 0);
  EXPECT_TRUE(fake_->requests().empty());
}

// Each failure is tried on both roads, for an address without an account and for one with an
// account. Both still answer, with a note that names the way on without the mail.
TEST_F(WorkspaceInvites, FailedMailsOnBothRoads) {
  const std::string ann = account("a@x.test", "Ann", true);
  account("bo@x.test", "Bo");
  struct Case {
    std::function<void()> arrange;
    std::string signup_note, account_note;
  };
  // The same refusal by the service is worded differently on the two roads, so each case lists
  // both texts.
  const Case cases[] = {
      {[&] { env->unset("TAMRISK_RESEND_KEY"); }, "没配邮件服务的 key —— 邀请码给你，你自己发给他",
       "没配邮件服务的 key —— 他可以登录后在应用里同意"},
      {[&] { fake_->script("POST", "/emails", {.status = 422, .body = "bad", .content_type = "text/plain"}); },
       "邀请信没发出去（邮件服务返回 422 Unprocessable Entity：bad）—— 邀请码给你，你自己发给他",
       "确认信没发出去（邮件服务拒了这封信：422 Unprocessable Entity bad）—— 他可以登录后在应用里同意"},
      {[&] { env->set("TAMRISK_RESEND_BASE", testing::kNowhere); },
       "邀请信没发出去（连不上邮件服务（网络不通？））—— 邀请码给你，你自己发给他",
       "确认信没发出去（连不上邮件服务（网络不通？））—— 他可以登录后在应用里同意"},
  };
  for (const Case& c : cases) {
    // Needed before each case, as the previous one has changed the environment or scripted the
    // service.
    SetUp();
    c.arrange();
    json::Value signup = testing::ApiFixture::body_json(post("/api/members/invite", R"({"email":"n@x.test"})", ann));
    EXPECT_FALSE(signup.find("mailed")->as_bool());
    EXPECT_EQ(signup.find("note")->as_string(), c.signup_note);
    // The code is returned even though no mail went out, so the owner can pass it on by hand.
    EXPECT_EQ(signup.find("code")->as_string().size(), 64u);
    json::Value join = testing::ApiFixture::body_json(post("/api/members/invite", R"({"email":"bo@x.test"})", ann));
    EXPECT_FALSE(join.find("mailed")->as_bool());
    EXPECT_EQ(join.find("mailNote")->as_string(), c.account_note);
  }
}

// The first call creates the request and the update then takes its token away. The second call
// finds the same pending request, does not make a new token, and has no link to mail.
TEST_F(WorkspaceInvites, ARequestWithoutTokenIsNotMailed) {
  const std::string ann = account("a@x.test", "Ann", true);
  account("bo@x.test", "Bo");
  ASSERT_EQ(post("/api/members/invite", R"({"email":"bo@x.test"})", ann).status, 200);
  {
    auto conn = fx.db.write();
    testing::exec(conn, "UPDATE join_request SET token = NULL");
  }
  // Forgets the letter of the first call, so the empty list at the end speaks for the second call
  // only.
  fake_->reset();
  json::Value body = testing::ApiFixture::body_json(post("/api/members/invite", R"({"email":"bo@x.test"})", ann));
  EXPECT_FALSE(body.find("mailed")->as_bool());
  EXPECT_EQ(body.find("mailNote")->as_string(), "没有生成确认 token —— 他可以登录后在应用里同意");
  EXPECT_TRUE(fake_->requests().empty());
}

// The button is a form that posts, not a link, so merely fetching an address does not give an
// answer. The last argument picks the colours: blue for false, grey for true.
TEST(InviteButton, FormsPostTheAnswerAndEscapeTheirValues) {
  EXPECT_EQ(invite_button_style("tok", "accept", "参加", false),
            "<form id=\"f-accept\" method=\"post\" action=\"/e/tok/accept\" "
            "style=\"display:inline-block;margin-right:8px\"><button type=\"submit\" "
            "style=\"background:#2383E2;color:#fff;border:0;padding:11px 20px;border-radius:8px;font-size:15px;"
            "cursor:pointer\">参加</button></form>");
  // Token and label contain markup on purpose. The quote and the angle brackets must come out as
  // entities, or the token could end the action attribute and the label could open a tag.
  const std::string muted = invite_button_style("t\"><x>", "decline", "<b>", true);
  EXPECT_NE(muted.find("background:#F1F1EF;color:#5F5E5B;border:0"), std::string::npos);
  EXPECT_NE(muted.find("action=\"/e/t&quot;&gt;&lt;x&gt;/decline\""), std::string::npos);
  EXPECT_NE(muted.find(">&lt;b&gt;</button>"), std::string::npos);
}

}  // namespace
}  // namespace tamrisk::routes
