// Members, stored secrets and agent identity through the real program: an
// owner, an editor, a viewer and agents call it over the socket. Accounts and
// their sessions are written into the data folder before the program starts
// (sign-in has routes of its own), everything else goes through HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "domain/clock.h"
#include "json/reader.h"
#include "json/writer.h"
#include "process_support.h"
#include "program_store.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "store/blob.h"
#include "store/members.h"
#include "store/pool.h"
#include "store/sqlite.h"
#include "store/tasks.h"

using namespace process_test;
namespace tk = tamrisk;

namespace {

constexpr int64_t kHourMs = 3'600'000;

// The body is kept as text and parsed anew on each call to json(), so tests can compare exact
// bytes as well as single fields. A body that is not JSON becomes a default Value.
struct Answer {
  int status = 0;
  std::string body;
  tk::json::Value json() const { return tk::json::parse(body).value_or(tk::json::Value{}); }
  std::string text(std::string_view key) const {
    // Kept in a local because the pointer found below refers into it. A key that is missing or not
    // a string gives an empty text.
    auto value = json();
    auto* found = value.find(key);
    return found && found->is_string() ? found->as_string() : std::string();
  }
};

// One request over a fresh connection; the bearer value is sent when given.
Answer http_call(const std::string& address, const std::string& method, const std::string& target,
                 const std::string& body = {}, const std::string& bearer = {}) {
  auto reply = tk::testing::http_json(address, method, target, body, bearer);
  return Answer{reply.status, std::move(reply.body)};
}

// The session tokens made before the program starts, sent as bearer values to act as one of the
// three roles.
struct Sessions {
  std::string owner, editor, viewer;
};

// Opens the run's database before the program does, with a protector of its
// own (no secret is written here), and hands the store to `fill`.
template <class Fill>
void seed(ProgramRun& run, Fill fill) {
  // The store and its connection live as long as this function, so both are released before the
  // caller starts the program on the same data folder.
  auto store = open_program_store(run, "seed.key");
  ASSERT_TRUE(store) << store.error().full_text();
  auto conn = tk::pool::write_conn(*store);
  ASSERT_TRUE(conn);
  fill(*conn);
}

Sessions seed_accounts(tk::pool::PooledConn& conn) {
  const int64_t now = tk::domain::Clock::system().now_ms();
  auto account = [&](const std::string& email, bool owner, const std::string& role) {
    auto user = tk::auth::create_user(conn, email, email, "password1", owner, now).value();
    if (!owner) {
      EXPECT_TRUE(tk::auth::update_user_role(conn, user.id, role).value());
    }
    // The session lasts thirty days. The LL matters: 30 times 86,400,000 is 2,592,000,000, more
    // than a 32-bit int can hold.
    return tk::auth::create_session(conn, user.id, now, 30 * 86'400'000LL).value();
  };
  Sessions s;
  s.owner = account("owner@x.cn", true, "owner");
  s.editor = account("editor@x.cn", false, "editor");
  s.viewer = account("viewer@x.cn", false, "viewer");
  return s;
}

// The accounts are seeded first and the program started second, so it finds the sessions in its
// database when it opens. Tests then talk to it through call() with a chosen token, or through
// owner_call() with the owner's.
class MembersProgram : public ::testing::Test {
 protected:
  // Separate from SetUp so that a test can stop the program and start it again on the same data.
  // The address is read afresh each time, as a new start may be bound to another port.
  void start() {
    run.start_and_wait();
    address = run.bound_address();
    ASSERT_FALSE(address.empty()) << run.log();
  }
  void SetUp() override {
    seed(run, [&](tk::pool::PooledConn& conn) { sessions = seed_accounts(conn); });
    start();
  }
  Answer call(const std::string& method, const std::string& target, const std::string& body = {},
              const std::string& bearer = {}) {
    return http_call(address, method, target, body, bearer);
  }
  Answer owner_call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return call(method, target, body, sessions.owner);
  }
  std::string new_member(const std::string& name, const std::string& kind) {
    // Name and kind are pasted into the JSON unescaped, so callers must pass text without quotes
    // or backslashes.
    auto r = owner_call("POST", "/api/members", R"({"displayName":")" + name + R"(","kind":")" + kind + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.text("id");
  }

  ProgramRun run;
  std::string address;
  Sessions sessions;
};

const std::string kNotOwner = R"({"error":"只有工作区的主人能做这件事"})";
const std::string kReadOnly = R"({"error":"你是只读成员，不能修改日程"})";
const std::string kSignIn = R"({"error":"请先登录"})";

// Each route is tried by the editor, the viewer and an anonymous caller before the owner. Most ids
// are just "x" and match nothing, which shows that rights are checked before the record is looked
// up: the others get 403 or 401 rather than a 404, while the owner gets past that check, whatever
// the route then answers.
TEST_F(MembersProgram, OwnerOnlyRoutesRefuseEveryoneElse) {
  struct Route {
    std::string method, target, body;
  } routes[] = {
      {"POST", "/api/members", R"({"displayName":"x"})"},
      {"PATCH", "/api/members/x", R"({"color":"#000000"})"},
      {"DELETE", "/api/members/x", ""},
      {"GET", "/api/secrets", ""},
      {"PUT", "/api/secrets/resend.key", R"({"value":"v"})"},
      {"DELETE", "/api/secrets/resend.key", ""},
      {"GET", "/api/agents/tokens", ""},
      {"POST", "/api/agents/tokens", R"({"memberId":"x","label":"x"})"},
      {"PATCH", "/api/agents/tokens/x", R"({"scopes":["read"]})"},
      {"DELETE", "/api/agents/tokens/x", ""},
      {"POST", "/api/agents/tokens/x/restore", ""},
      {"POST", "/api/agents/invite-code", R"({"label":"x"})"},
      {"GET", "/api/agents/invite-codes", ""},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.method + " " + r.target);
    auto by_editor = call(r.method, r.target, r.body, sessions.editor);
    EXPECT_EQ(by_editor.status, 403);
    EXPECT_EQ(by_editor.body, kNotOwner);
    auto by_viewer = call(r.method, r.target, r.body, sessions.viewer);
    EXPECT_EQ(by_viewer.status, 403);
    // For a viewer the read-only rule comes first. PATCH on a member answers that viewers cannot
    // change anything, while GET on the secrets passes that rule and is stopped by the owner rule.
    // An editor meets the owner rule in both cases.
    EXPECT_EQ(by_viewer.body, r.method == "GET" ? kNotOwner : kReadOnly);
    auto anonymous = call(r.method, r.target, r.body);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, kSignIn);
    auto by_owner = call(r.method, r.target, r.body, sessions.owner);
    EXPECT_NE(by_owner.status, 401);
    EXPECT_NE(by_owner.status, 403);
  }
  // The counterpart of the table above: listing members and asking about the impact of a removal
  // are open to every signed-in role.
  for (const std::string& token : {sessions.editor, sessions.viewer}) {
    EXPECT_EQ(call("GET", "/api/members", "", token).status, 200);
    EXPECT_EQ(call("GET", "/api/members/x/impact", "", token).status, 200);
  }
}

TEST_F(MembersProgram, MemberCreateUpdateImpactDelete) {
  // The spaces around the name are cut before it is stored, so the plain "Ann" sent next collides
  // with it. Kind and visibility are left out and come back as human and visible.
  auto created = owner_call("POST", "/api/members", R"({"displayName":" Ann ","color":"#123456"})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string ann = created.text("id");
  EXPECT_EQ(created.body, R"({"id":")" + ann +
                              R"(","displayName":"Ann","kind":"human","color":"#123456","visible":true,"deleted":false})");
  EXPECT_EQ(owner_call("POST", "/api/members", R"({"displayName":"Ann"})").body,
            R"({"error":"已经有一个叫「Ann」的了"})");
  // Only the fields sent are changed: the colour is missing from the request and stays as it was.
  auto patched = owner_call("PATCH", "/api/members/" + ann, R"({"displayName":"Anna","visible":false})");
  EXPECT_EQ(patched.body, R"({"id":")" + ann +
                              R"(","displayName":"Anna","kind":"human","color":"#123456","visible":false,"deleted":false})");
  EXPECT_EQ(call("GET", "/api/members/" + ann + "/impact", "", sessions.viewer).body,
            R"({"assignedTasks":0,"attendingTasks":0})");
  auto deleted = owner_call("DELETE", "/api/members/" + ann);
  EXPECT_EQ(deleted.body, R"({"keptTasks":0,"ok":true})");
  auto list = call("GET", "/api/members", "", sessions.editor).json();
  ASSERT_TRUE(list.is_array());
  // Deleting keeps the record. The member is still listed, here at the end and marked deleted, yet
  // a second delete answers 404 as for an unknown id.
  const auto& last = list.as_array().back();
  EXPECT_EQ(last.find("id")->as_string(), ann);
  EXPECT_TRUE(last.find("deleted")->as_bool());
  EXPECT_EQ(owner_call("DELETE", "/api/members/" + ann).status, 404);
}

TEST_F(MembersProgram, SecretsAreListedByNameOnlyAndSurviveARestart) {
  const std::string value = "sk-very-secret-value";
  // The value is sent with spaces around it, but the searches below look for the bare text, so
  // they would find a leak whether or not the padding was kept.
  EXPECT_EQ(owner_call("PUT", "/api/secrets/resend.key", R"({"value":"  )" + value + R"(  "})").body,
            R"({"name":"resend.key","ok":true})");
  EXPECT_EQ(owner_call("PUT", "/api/secrets/imap.user", R"({"value":"me"})").status, 200);
  EXPECT_EQ(owner_call("PUT", "/api/secrets/nope", R"({"value":"x"})").body,
            R"({"error":"不认识的密钥名：nope"})");
  auto listed = owner_call("GET", "/api/secrets");
  EXPECT_EQ(listed.json().find("set")->as_array(),
            (tk::json::Array{tk::json::Value("resend.key"), tk::json::Value("imap.user")}));
  // The allowed list names what may be set, not what has been set; a name outside it, such as nope
  // above, is refused.
  EXPECT_EQ(listed.json().find("allowed")->as_array().size(), 11u);
  EXPECT_EQ(listed.body.find(value), std::string::npos);
  EXPECT_EQ(owner_call("DELETE", "/api/secrets/imap.user").body, R"({"ok":true})");

  // Stopping first makes the program finish its log, and the exit status 0 shows an orderly end.
  // The next start has to read the remaining secret from disk.
  ASSERT_EQ(run.stop(), 0);
  EXPECT_EQ(run.log().find(value), std::string::npos);
  start();
  auto after = owner_call("GET", "/api/secrets");
  EXPECT_EQ(after.json().find("set")->as_array(), tk::json::Array{tk::json::Value("resend.key")});
  // Deleting a secret that is already gone is not an error; the answer just says that nothing was
  // removed. It also confirms that the deletion made before the restart was stored.
  EXPECT_EQ(owner_call("DELETE", "/api/secrets/imap.user").body, R"({"ok":false})");
  EXPECT_EQ(run.log().find(value), std::string::npos);
}

TEST_F(MembersProgram, TokenLifecycleAndTheAgentAuthentication) {
  const std::string bot = new_member("bot", "agent");
  const std::string person = new_member("Ann", "human");
  // Tokens belong to agents: asking for one on behalf of a human member is refused.
  EXPECT_EQ(owner_call("POST", "/api/agents/tokens", R"({"memberId":")" + person + R"(","label":"x"})").status, 400);
  auto issued = owner_call("POST", "/api/agents/tokens",
                           R"({"memberId":")" + bot + R"(","label":"laptop","scopes":["read"]})");
  ASSERT_EQ(issued.status, 200) << issued.body;
  const std::string id = issued.text("id");
  const std::string token = issued.text("token");
  ASSERT_EQ(token.size(), 64u);

  auto list = owner_call("GET", "/api/agents/tokens");
  // The plain token appears in the answer that issues it and not in the list, so whoever creates
  // it has to keep it then.
  EXPECT_EQ(list.body.find(token), std::string::npos);
  auto tokens = list.json().find("tokens")->as_array();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].find("label")->as_string(), "laptop");
  bool bot_listed = false;
  // Named so that the parsed value outlives the loop below; iterating straight over the result of
  // list.json() could leave the loop on a destroyed temporary.
  const auto listed = list.json();
  for (const auto& agent : listed.find("agents")->as_array())
    bot_listed = bot_listed || agent.find("id")->as_string() == bot;
  EXPECT_TRUE(bot_listed);
  EXPECT_EQ(list.body.find(R"("id":")" + person), std::string::npos);

  const int64_t now = tk::domain::Clock::system().now_ms();
  const std::string query = "/api/agent/availability?from=" + std::to_string(now) +
                            "&to=" + std::to_string(now + kHourMs);
  EXPECT_EQ(call("GET", query, "", token).status, 200);
  // The scopes sent replace the old set instead of adding to it, so read is lost. The next call
  // with the same token is refused for that reason, which shows that changes reach tokens already
  // in use.
  auto patched = owner_call("PATCH", "/api/agents/tokens/" + id, R"({"scopes":["me:write","tasks:write"]})");
  EXPECT_EQ(patched.body, R"({"id":")" + id + R"(","scopes":["me:write","tasks:write"]})");
  EXPECT_EQ(call("GET", query, "", token).body, R"({"error":"这个 token 没有 read"})");
  // Read is given back here so that the refusal after the revocation can have no other cause.
  EXPECT_EQ(owner_call("PATCH", "/api/agents/tokens/" + id, R"({"scopes":["read"]})").status, 200);

  EXPECT_EQ(owner_call("DELETE", "/api/agents/tokens/" + id).body, R"({"revoked":true})");
  auto refused = call("GET", query, "", token);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"这个 agent token 已被撤销"})");
  EXPECT_EQ(owner_call("PATCH", "/api/agents/tokens/" + id, R"({"scopes":["read"]})").status, 404);
  // Restoring brings back the same token value: the agent goes on with the one it holds, and the
  // read scope granted before the revocation still applies.
  EXPECT_EQ(owner_call("POST", "/api/agents/tokens/" + id + "/restore").body, R"({"restored":true})");
  EXPECT_EQ(call("GET", query, "", token).status, 200);
  EXPECT_EQ(run.log().find(token), std::string::npos);
}

TEST_F(MembersProgram, InviteCodeIsRedeemedOnceForAWorkingToken) {
  auto code = owner_call("POST", "/api/agents/invite-code", R"({"label":"claude","scopes":["read","nope"]})");
  ASSERT_EQ(code.status, 200) << code.body;
  // An unknown scope is dropped silently, and the code is made with the ones that remain.
  EXPECT_EQ(code.json().find("scopes")->as_array(), tk::json::Array{tk::json::Value("read")});
  const std::string plain = code.text("code");
  // Sent with a leading space and a trailing line break, as a pasted code might be. The \n sits in
  // a raw string, so it reaches the program as a JSON escape and becomes a line break there.
  auto redeemed = call("POST", "/api/agent/redeem", R"({"code":" )" + plain + R"(\n"})");
  ASSERT_EQ(redeemed.status, 200) << redeemed.body;
  const std::string token = redeemed.text("token");
  EXPECT_EQ(call("GET", "/api/agent/invites", "", token).body, R"({"invites":[]})");
  EXPECT_EQ(call("POST", "/api/agent/redeem", R"({"code":")" + plain + "\"}").body,
            R"({"error":"这个码不能用（过期、已用过、或不是这个服务器发的）"})");
  auto codes = owner_call("GET", "/api/agents/invite-codes").json().find("codes")->as_array();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_FALSE(codes[0].find("alive")->as_bool());
  auto members = call("GET", "/api/members", "", sessions.viewer).body;
  // Redeeming also creates the member behind the token: an agent named after the code's label,
  // visible to other accounts in the member list.
  EXPECT_NE(members.find(R"("id":")" + redeemed.text("memberId") + R"(","displayName":"claude","kind":"agent")"),
            std::string::npos);
  const std::string log = run.log();
  EXPECT_EQ(log.find(plain), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
}

// Replaces the base SetUp instead of calling it, because all rows have to be written before the
// one start of the program. It adds two people with busy hours and an expired invite code to the
// usual accounts.
class MembersProgramSeeded : public MembersProgram {
 protected:
  void SetUp() override {
    seed(run, [&](tk::pool::PooledConn& conn) {
      sessions = seed_accounts(conn);
      const int64_t now = tk::domain::Clock::system().now_ms();
      // Rounds down to a full hour and moves one day ahead, so the window lies in the future and
      // its edges are whole hours: at 10:25 it becomes 10:00 the next day.
      window_from = now - now % kHourMs + 24 * kHourMs;
      for (const auto& [name, id] : {std::pair{"Ann", "m-ann"}, {"Bo", "m-bo"}}) {
        tk::domain::Member member{id, name, tk::domain::MemberKind::Human, "#2383E2", true, false};
        ASSERT_TRUE(tk::members::insert(conn, member));
      }
      // Hours counted from window_from. The first two spans belong to Ann and touch at hour 2,
      // while Bo's stands alone, which leaves gaps of different origin for the merging test.
      struct Busy {
        const char* id;
        const char* assignee;
        int64_t from_h, to_h;
      } busy[] = {{"t1", "m-ann", 1, 2}, {"t2", "m-ann", 2, 3}, {"t3", "m-bo", 4, 5}};
      for (const auto& b : busy) {
        tk::domain::Task task;
        task.id = b.id;
        task.title = b.id;
        task.assignee_id = b.assignee;
        task.start_at = window_from + b.from_h * kHourMs;
        task.end_at = window_from + b.to_h * kHourMs;
        task.visibility = tk::domain::Visibility::Shared;
        ASSERT_TRUE(tk::tasks::insert(conn, task));
      }
      // An unused code whose week is over.
      auto stmt = tk::sqlite::Statement::prepare(
          conn.conn(),
          "INSERT INTO agent_invite (id, code_hash, label, scopes, created_by, created_at, expires_at) "
          "VALUES ('old', ?1, 'old', 'read', 'owner', 1, ?2)");
      // The table holds the hash of a code, so storing the hash of 64 letters a lets a test send
      // those letters as the code. The expiry lies one millisecond before the present.
      ASSERT_TRUE(stmt && stmt->bind_all(tk::files::sha256_hex(std::string(64, 'a')), now - 1));
      ASSERT_TRUE(stmt->run());
    });
    start();
  }
  // Goes through the public way in, an owner's code redeemed by the agent, so each call yields a
  // new token with the scopes a code gets when none are named.
  std::string agent_token() {
    auto code = owner_call("POST", "/api/agents/invite-code", R"({"label":"claude"})").text("code");
    return call("POST", "/api/agent/redeem", R"({"code":")" + code + "\"}").text("token");
  }
  // Names one person by display name and the other by id on purpose: the route has to accept both
  // forms in one list.
  std::string window_query(int64_t to_h) {
    return "/api/agent/availability?members=Ann,m-bo&from=" + std::to_string(window_from) +
           "&to=" + std::to_string(window_from + to_h * kHourMs);
  }
  int64_t window_from = 0;
};

TEST_F(MembersProgramSeeded, AnExpiredCodeIsRefused) {
  EXPECT_EQ(call("POST", "/api/agent/redeem", R"({"code":")" + std::string(64, 'a') + "\"}").status, 400);
}

TEST_F(MembersProgramSeeded, AvailabilityMergesBusySpans) {
  const std::string token = agent_token();
  ASSERT_EQ(token.size(), 64u);
  // Busy hours 1 to 3 and 4 to 5 in a window of 0 to 6 leave 0 to 1, 3 to 4 and 5 to 6 free. No
  // empty gap may appear at hour 2, where Ann's tasks touch, though her own list still shows them
  // as two spans.
  auto r = call("GET", window_query(6), "", token);
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = r.json();
  EXPECT_EQ(answer.find("people")->as_int(), 2);
  EXPECT_EQ(answer.find("busyByPerson")->find("Ann")->as_array().size(), 2u);
  auto at = [&](int64_t h) { return std::to_string(window_from + h * kHourMs); };
  // Writes end before start, because the answer is compared as text and its keys come in that
  // order.
  auto span = [&](int64_t s, int64_t e) { return R"({"end":)" + at(e) + R"(,"start":)" + at(s) + "}"; };
  EXPECT_EQ(tk::json::to_text(*answer.find("free")),
            "[" + span(0, 1) + "," + span(3, 4) + "," + span(5, 6) + "]");
}

// Waits, when needed, for a fresh minute so 121 queries fit in one window of
// the limiter; the answers are then checked, never the time they took.
TEST_F(MembersProgramSeeded, The121stReadOfAMinuteIsRefused) {
  using namespace std::chrono;
  auto minute_of = [] { return duration_cast<minutes>(system_clock::now().time_since_epoch()).count(); };
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string token = agent_token();
    auto into_minute = duration_cast<seconds>(system_clock::now().time_since_epoch()) % 60;
    // Past second 40 there may be too little of the minute left. At second 45 this sleeps 16
    // seconds and wakes one second into the next minute, clear of the boundary.
    if (into_minute > seconds(40)) std::this_thread::sleep_for(seconds(61) - into_minute);
    const auto minute = minute_of();
    std::vector<int> statuses;
    // The statuses are collected first and judged later: if the minute changes on the way, the
    // limiter has begun a new count and they prove nothing.
    for (int i = 0; i < 121; ++i) statuses.push_back(call("GET", window_query(6), "", token).status);
    if (minute_of() != minute) continue;  // the window turned over: try again
    for (int i = 0; i < 120; ++i) ASSERT_EQ(statuses[static_cast<size_t>(i)], 200) << i;
    // One more request, made for its text, since the loop kept only status codes. The 121st status
    // itself is the one at index 120.
    auto refused = call("GET", window_query(6), "", token);
    EXPECT_EQ(statuses[120], 429);
    EXPECT_EQ(refused.body, R"({"error":"读得太快了"})");
    return;
  }
  // Reached after three attempts that each ran across a minute boundary, which means a machine too
  // slow for this test rather than a limiter that let too much through.
  FAIL() << "no minute held 121 queries";
}

}  // namespace
