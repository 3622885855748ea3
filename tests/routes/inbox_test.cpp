// The inbox feed and the reply simulator through the assembled router over a
// temporary store. Invitations are written through the invitation store as
// their senders write them; decisions and replies are stamped by the pinned
// store clock, so every instant of the feed is known.
#include "routes/inbox.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "domain/clock.h"
#include "json/writer.h"
#include "store/join_request.h"
#include "store/mail_reply.h"
#include "store/task_invite.h"
#include "support/task_rows.h"
#include "support/test_sql.h"
#include "support/api_fixture.h"

namespace tamrisk::routes {
namespace {

using testing::ApiFixture;

// The reference instant of the feed tests, in milliseconds. Decisions and replies are placed at
// small offsets from it, and kinds() prints those offsets.
constexpr int64_t kT = 1'780'000'000'000;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // A null `value` removes the variable. Only the pointer to the name is kept, so the name must
  // outlive the object; the callers pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because the pointer from getenv may no longer hold it
    // after setenv.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that was not set before is removed again, not left empty. Objects for the same name
  // must end in reverse order of creation, or an older value comes back too early.
  ~ScopedEnv() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// The first account, the sender, is the owner and creates the task; the guest is the usual
// invitee. The helpers write through the stores, not through the API, so a test can put each
// decision and reply at an exact instant.
class InboxTest : public ::testing::Test {
 protected:
  // The clock starts 100 seconds before kT, so invitations are created before the decisions and
  // replies stamped around kT.
  InboxTest() {
    api.clock.set(kBase);
    sender = api.sign_up("sender@example.com", true);
    guest = api.sign_up("guest@example.com", false, "editor");
    viewer = api.sign_up("viewer@example.com", false, "viewer");
    api.sign_up("guest2@example.com", false, "editor");
    // The task starts one day after kT and lasts one minute (86'460'000 - 86'400'000 = 60'000 ms).
    task_id = testing::put_task(api.db, testing::TaskDraft()
                                            .titled("季度评审")
                                            .at(kT + 86'400'000, kT + 86'460'000)
                                            .made_by(id("sender@example.com")));
  }

  std::string id(const std::string& email) { return api.user_ids[email]; }

  // The store hands out the pending invitation of the same task and invitee
  // again, so a second one needs a decision or another invitee first.
  domain::CreatedTaskInvite invite(const std::string& task,
                                   const std::string& invitee = "guest@example.com",
                                   const std::string& from = "sender@example.com") {
    auto conn = api.db.write();
    return task_invite::create(conn, task, invitee, id(invitee), id(from), api.clock.now_ms()).value();
  }

  // decide() takes no time argument; the instant comes from the store clock, hence the detour
  // through decided_at. A failing ASSERT leaves only the lambda, so the clock is still put back.
  void decide_task(const std::string& invite_id, const std::string& status, int64_t at) {
    auto conn = api.db.write();
    decided_at(at, [&] { ASSERT_TRUE(task_invite::decide(conn, invite_id, status).value()); });
  }

  // The guest is always the one asked; `requester` is the account whose feed will show the answer.
  // The result is the request's id, and join_token() fetches the token that a reply needs.
  std::string join_request(const std::string& requester = "sender@example.com") {
    auto conn = api.db.write();
    return join_request::create(conn, "guest@example.com", id("guest@example.com"), id(requester),
                                api.clock.now_ms())
        .value();
  }

  std::string join_token(const std::string& request_id) {
    auto conn = api.db.read();
    // The first value() unwraps the store's result, the second the token itself, which a request
    // may lack.
    return join_request::token_of(conn, request_id).value().value();
  }

  void decide_join(const std::string& request_id, const std::string& status, int64_t at) {
    auto conn = api.db.write();
    decided_at(at, [&] { ASSERT_TRUE(join_request::decide(conn, request_id, status).value()); });
  }

  // Runs `decide` with the clock at `at`, then puts the clock back.
  template <class Decide>
  void decided_at(int64_t at, Decide decide) {
    // Without the reset, later calls to invite() and join_request() would be stamped with the time
    // of the last decision.
    const int64_t before = api.clock.now_ms();
    api.clock.set(at);
    decide();
    api.clock.set(before);
  }

  // Writes only the stored reply and decides nothing: an invitation or request keeps its state
  // unless decide_task or decide_join is called too. Both time arguments get the same instant, so
  // the entry's place in the feed is known whichever of them is used.
  void reply(const std::string& token, const std::string& kind, int64_t at,
             const std::string& action = "accept") {
    auto conn = api.db.write();
    ASSERT_TRUE(mail_reply::insert(conn, token, kind, "guest@example.com", "Re: 邀请", "好的",
                                   "好的\n> 原文", at, action, at));
  }

  // `query` includes its question mark. The check is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  json::Value feed(const std::string& token, const std::string& query = "") {
    auto answer = api.call("GET", "/api/inbox/events" + query, {}, token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return ApiFixture::body_json(answer);
  }

  // "kind:at" of every entry, in order.
  static std::vector<std::string> kinds(const json::Value& answer) {
    std::vector<std::string> out;
    // Times become offsets from kT, so an entry at kT + 5 reads "reply:5" and one at kT - 1 reads
    // "reply:-1".
    for (const auto& e : answer.find("events")->as_array())
      out.push_back(e.find("kind")->as_string() + ":" + std::to_string(*e.find("at")->integer() - kT));
    return out;
  }

  // Posts as the owner, so the guard's role check is no obstacle. A test about roles has to call
  // the API itself.
  server::Response simulate(const std::string& body) {
    return api.call("POST", "/api/mail/simulate", body, sender);
  }

  static constexpr int64_t kBase = kT - 100'000;
  ApiFixture api;
  std::string sender, guest, viewer, task_id;
};

// A sign is allowed once, and anything unreadable gives 0, which the feed treats as no cursor. The
// largest int64 is still read; one more does not saturate but falls back to 0, and so does a value
// below the smallest.
TEST(InboxSince, IsASignedNumberOrNothing) {
  struct Case {
    const char* text;
    int64_t since;
  } cases[] = {
      {"", 0},  {"abc", 0}, {"+5", 5},   {"-1", -1}, {"12x", 0},          {"+-5", 0},
      {"-", 0}, {"+", 0},   {" 5", 0},   {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},        {"-9223372036854775809", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_since(c.text), c.since) << c.text;
}

// Three entries share the instant kT, so their order shows the tie rule: task decision, join
// decision, reply. They are written in that same order, but the newer ones at +2 and +5 still come
// out first.
TEST_F(InboxTest, TheCursorIsExclusiveAndTheOrderNewestFirstByKind) {
  const auto accepted = invite(task_id);
  decide_task(accepted.id, "accepted", kT);
  const std::string request = join_request();
  decide_join(request, "declined", kT);
  reply(accepted.token, "task", kT);
  // The first invitation is already decided, so the same task and guest get a new one here.
  const auto withdrawn = invite(task_id);
  decide_task(withdrawn.id, "revoked", kT + 2);
  invite(task_id);  // stays pending: never listed
  reply(join_token(request), "join", kT + 5, "decline");

  auto all = feed(sender);
  // Five entries out of six writes that could matter: the last invitation is still pending and has
  // no decision to show.
  EXPECT_EQ(kinds(all), (std::vector<std::string>{"reply:5", "taskDecided:2", "taskDecided:0",
                                                  "joinDecided:0", "reply:0"}));
  const auto& events = all.find("events")->as_array();
  ASSERT_EQ(events.size(), 5u);
  // The whole text is compared, which fixes the keys as well as the values. Keys stand in
  // alphabetical order.
  EXPECT_EQ(json::to_text(events[1]),
            "{\"at\":" + std::to_string(kT + 2) +
                ",\"email\":\"guest@example.com\",\"kind\":\"taskDecided\",\"status\":\"revoked\","
                "\"taskId\":\"" + task_id + "\",\"title\":\"季度评审\"}");
  // A join decision leaves out taskId and title altogether, whereas the reply to a join request
  // below carries both as null.
  EXPECT_EQ(json::to_text(events[3]), "{\"at\":" + std::to_string(kT) +
                                          ",\"email\":\"guest@example.com\",\"kind\":\"joinDecided\","
                                          "\"status\":\"declined\"}");
  EXPECT_EQ(json::to_text(events[0]),
            "{\"action\":\"decline\",\"at\":" + std::to_string(kT + 5) +
                ",\"body\":\"好的\",\"email\":\"guest@example.com\",\"kind\":\"reply\","
                "\"taskId\":null,\"title\":null}");
  EXPECT_EQ(events[4].find("taskId")->as_string(), task_id);
  EXPECT_EQ(events[4].find("title")->as_string(), "季度评审");

  // The cursor excludes its own instant: since = kT drops the three entries at kT and keeps those
  // at +2 and +5.
  EXPECT_EQ(kinds(feed(sender, "?since=" + std::to_string(kT))),
            (std::vector<std::string>{"reply:5", "taskDecided:2"}));
  EXPECT_EQ(kinds(feed(sender, "?since=" + std::to_string(kT + 1))).size(), 2u);
  EXPECT_EQ(kinds(feed(sender, "?since=" + std::to_string(kT + 5))).size(), 0u);
  // A cursor that cannot be read, is empty or overflows int64 is no error; the whole feed comes
  // back.
  for (const char* lenient : {"?since=abc", "?since=", "?since=99999999999999999999", ""})
    EXPECT_EQ(kinds(feed(sender, lenient)).size(), 5u) << lenient;

  // The answer's now, sent back, brings nothing already seen.
  api.clock.set(kT + 10);
  auto polled = feed(sender);
  // `now` is the server clock at the time of the answer, not the time of the newest entry, which
  // is kT + 5 here.
  EXPECT_EQ(*polled.find("now")->integer(), kT + 10);
  EXPECT_TRUE(feed(sender, "?since=" + std::to_string(kT + 10)).find("events")->as_array().empty());
}

// The guest plays both parts: invited by the sender in `mine`, inviting guest2 in `theirs`. His
// feed must show only what answers `theirs`.
TEST_F(InboxTest, EachEntryReachesOnlyTheSenderItAnswers) {
  const auto mine = invite(task_id);
  const auto theirs = invite(task_id, "guest2@example.com", "guest@example.com");
  const std::string request = join_request();
  reply(mine.token, "task", kT);
  reply(theirs.token, "task", kT + 1);
  reply(join_token(request), "join", kT + 2);
  // A reply without a token belongs to no invitation, so it turns up in none of the three feeds
  // below.
  reply("", "unknown", kT + 3, "none");
  decide_task(theirs.id, "declined", kT + 4);

  // No decision is listed for the sender: the two replies were only stored, and neither his
  // invitation nor his join request was decided.
  EXPECT_EQ(kinds(feed(sender)), (std::vector<std::string>{"reply:2", "reply:0"}));
  EXPECT_EQ(kinds(feed(guest)), (std::vector<std::string>{"taskDecided:4", "reply:1"}));
  EXPECT_TRUE(feed(viewer).find("events")->as_array().empty());
  auto refused = api.call("GET", "/api/inbox/events");
  EXPECT_EQ(refused.status, 401);
}

// There are 61 task decisions and one reply. The newest 50 decisions are the orphan at +1000 and
// the 49 from +59 down to +11, since 59 - 48 = 11. The reply is older than all of them and still
// appears as entry 51, because the limit counts each kind separately. Under one shared limit it
// would be cut off.
TEST_F(InboxTest, AMissingTaskGivesAnEmptyTitleAndEachKindKeepsItsFiftyNewest) {
  const auto orphan = invite("no-such-task");
  decide_task(orphan.id, "accepted", kT + 1000);
  // Each invitation is decided before the next is made; otherwise invite() would hand the same
  // pending one out again.
  for (int i = 0; i < 60; ++i) decide_task(invite(task_id).id, "declined", kT + i);
  reply(orphan.token, "task", kT - 1);

  auto answer = feed(sender);
  const auto& events = answer.find("events")->as_array();
  ASSERT_EQ(events.size(), 51u);
  EXPECT_EQ(events[0].find("title")->as_string(), "");
  EXPECT_EQ(*events[1].find("at")->integer(), kT + 59);
  EXPECT_EQ(*events[49].find("at")->integer(), kT + 11);
  EXPECT_EQ(events[50].find("kind")->as_string(), "reply");
  // The two kinds treat a missing task differently: the decision has an empty title, the reply a
  // null one.
  EXPECT_TRUE(events[50].find("title")->is_null());
}

// Only the exact value "1" switches the simulator on; a trailing blank or "true" does not.
TEST_F(InboxTest, TheSimulatorIsOffUnlessSwitchedOnExactly) {
  // The cast gives the list a single element type, as a bare nullptr next to string literals would
  // not compile here.
  for (const char* value : {static_cast<const char*>(nullptr), "1 ", "true", "0"}) {
    // The router was built before this variable changes, so the switch must be read again for each
    // request.
    ScopedEnv env("TAMRISK_MAIL_SIM", value);
    auto answer = simulate("{}");
    EXPECT_EQ(answer.status, 404) << (value ? value : "unset");
    EXPECT_EQ(ApiFixture::body_json(answer)["error"].as_string(), "没有这个接口");
    // A body that is not JSON is refused before the switch is looked at, so it is 400 and not 404.
    EXPECT_EQ(simulate("not json").status, 400);
  }
  ScopedEnv env("TAMRISK_MAIL_SIM", "1");
  // Even when switched on, the route is a write, and the guard turns a viewer away.
  EXPECT_EQ(api.call("POST", "/api/mail/simulate", "{}", viewer).status, 403);
  auto conn = api.db.read();
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT count(*) FROM mail_reply"), 0);
}

TEST(InboxSimulator, TheEnvironmentHandedToTheServerDecides) {
  // The process's own variable says the opposite of the one handed over.
  for (bool on : {true, false}) {
    ScopedEnv process("TAMRISK_MAIL_SIM", on ? nullptr : "1");
    // The fixture passes this lookup on to the server. Returning nullopt stands for a variable
    // that is not set, so in the second round the server must answer 404 although the process has
    // "1".
    ApiFixture api([on](std::string_view name) -> std::optional<std::string> {
      if (on && name == "TAMRISK_MAIL_SIM") return "1";
      return std::nullopt;
    });
    const std::string owner = api.sign_up("owner@example.com", true);
    auto answer = api.call("POST", "/api/mail/simulate", "{}", owner);
    EXPECT_EQ(answer.status, on ? 200 : 404) << answer.body;
  }
}

// None of these replies finds an invitation, yet each is stored. The answer says so with a null
// replyId and an empty `applied`.
TEST_F(InboxTest, SimulatedRepliesWithoutAnInvitationAreStoredAsUnknown) {
  ScopedEnv env("TAMRISK_MAIL_SIM", "1");
  // Valid JSON that is no object counts as an empty mail, and a `from` that is no string falls
  // back to the default sender. The code abc1234 has seven characters and is not taken as a
  // prefix; abcdef12 has eight and is, although it matches nothing. The action is read from the
  // words in both cases.
  struct Case {
    std::string body;
    std::string answer;
    std::string from;
  } cases[] = {
      {"{}", R"({"action":"none","applied":"","prefix":null,"replyId":null})",
       std::string(kSimulatedSender)},
      {"[1,2]", R"({"action":"none","applied":"","prefix":null,"replyId":null})",
       std::string(kSimulatedSender)},
      {R"({"from":42,"body":"好的 [tamrisk:abc1234]"})",
       R"({"action":"accept","applied":"","prefix":null,"replyId":null})",
       std::string(kSimulatedSender)},
      {R"({"from":"x@y.cn","subject":"Re [tamrisk:abcdef12]","body":"没空"})",
       R"({"action":"decline","applied":"","prefix":"abcdef12","replyId":null})", "x@y.cn"},
  };
  for (const auto& c : cases) {
    auto answer = simulate(c.body);
    EXPECT_EQ(answer.status, 200) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
    auto conn = api.db.read();
    // The highest rowid is the row this round has just written.
    EXPECT_EQ(testing::scalar_text(conn, "SELECT kind || '|' || from_email FROM mail_reply "
                                         "ORDER BY rowid DESC LIMIT 1"),
              "unknown|" + c.from);
  }
}

// Follows one reply from the simulator to the sender's feed, then repeats it, then sends one
// without a clear answer. Two invitations are open at the same time, so the receipt code must pick
// the right one.
TEST_F(InboxTest, ASimulatedReplyDecidesTheInvitationAndReachesTheSendersFeed) {
  ScopedEnv env("TAMRISK_MAIL_SIM", "1");
  const auto accepted = invite(task_id);
  const auto unclear = invite(task_id, "guest2@example.com");
  const std::string receipt = "[tamrisk:" + task_invite::token_short(accepted.token) + "]";
  const std::string mail = "{\"from\":\"guest@example.com\",\"subject\":\"Re: 邀请\","
                           "\"body\":\"好的，我参加\\n\\n> 回执编号 " + receipt + "\"}";
  // The code is quoted below the answer: the body is searched whole for it.
  api.clock.set(kT);
  auto first = simulate(mail);
  ASSERT_EQ(first.status, 200) << first.body;
  auto body = ApiFixture::body_json(first);
  EXPECT_EQ(body["action"].as_string(), "accept");
  EXPECT_EQ(body["prefix"].as_string(), task_invite::token_short(accepted.token));
  EXPECT_FALSE(body["replyId"].is_null());
  EXPECT_FALSE(body["applied"].as_string().empty());
  // `applied` also carries failure notes, which begin with these words, so a text that is merely
  // not empty would prove too little.
  EXPECT_FALSE(body["applied"].as_string().starts_with("动作没生效"));
  {
    auto conn = api.db.read();
    EXPECT_EQ(task_invite::find_by_token(conn, accepted.token).value()->status, "accepted");
  }
  // The decision and the stored reply are both stamped kT, so the tie rule puts the decision
  // first.
  EXPECT_EQ(kinds(feed(sender)), (std::vector<std::string>{"taskDecided:0", "reply:0"}));
  auto events = feed(sender);
  // `events` has to be a named variable, because this reference points into it.
  const auto& reply_entry = events.find("events")->as_array()[1];
  // The quoted lines are cut from the body shown in the feed, even though the code was found in
  // them.
  EXPECT_EQ(reply_entry.find("body")->as_string(), "好的，我参加");
  EXPECT_EQ(reply_entry.find("title")->as_string(), "季度评审");

  // The same mail again is stored as another reply but does not decide twice; `applied` names the
  // state the invitation already has.
  auto second = ApiFixture::body_json(simulate(mail));
  EXPECT_EQ(second["applied"].as_string(), "已经是 accepted 状态，未重复处理");
  EXPECT_FALSE(second["replyId"].is_null());

  // The code ties this mail to its invitation, so replyId is set, but the words say neither yes
  // nor no and the invitation stays pending. No `from` is given, and the match still works.
  auto vague = ApiFixture::body_json(simulate(
      "{\"body\":\"收件 [tamrisk:" + task_invite::token_short(unclear.token) + "] 我再想想\"}"));
  EXPECT_EQ(vague["action"].as_string(), "none");
  EXPECT_EQ(vague["applied"].as_string(), "");
  EXPECT_FALSE(vague["replyId"].is_null());
  auto conn = api.db.read();
  EXPECT_EQ(task_invite::find_by_token(conn, unclear.token).value()->status, "pending");
  // One row for each of the three mails: the accepting one, its repeat and the vague one.
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT count(*) FROM mail_reply"), 3);
}

}  // namespace
}  // namespace tamrisk::routes
