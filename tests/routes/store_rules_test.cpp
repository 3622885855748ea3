// The server rules that read the store: agent authentication in its order,
// the last-use touch, audit and owner; visibility of one task; share-link
// selection; and the invitation answer pages.
#include <gtest/gtest.h>

#include "domain/clock.h"
#include "domain/ids.h"
#include "server/agent_auth.h"
#include "routes/invite_pages.h"
#include "server/pages.h"
#include "routes/visibility.h"
#include "store/agent.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "store/join_request.h"
#include "store/members.h"
#include "store/share.h"
#include "store/task_invite.h"
#include "store/tasks.h"
#include "support/test_store.h"

namespace tamrisk {
namespace {

using tamrisk::testing::TempStore;

// Sets up rows through the store's own functions, calls one server rule with the shared `state_`,
// and checks the answer or the rows it left behind. Setup that writes directly sits in an inner
// block, so its write connection is gone before the rule under test opens its own. Time comes from
// a manual clock that starts at `kNow`; a test about limits or expiry moves it by hand. The answer
// pages and the error messages are compared with their exact user-facing text, so rewording one
// means changing it here too.
constexpr int64_t kNow = 1'750'000'000'000;
constexpr int64_t kDayMs = 86'400'000;

class StoreRules : public ::testing::Test {
 protected:
  // The second and third members are null, so a rule that dereferences either of them cannot be
  // tested through this fixture.
  StoreRules() : state_{db.store, nullptr, nullptr} {}

  // Takes its own write connection and gives it up on return; the tests call it before opening one
  // themselves. A failed insert is recorded as a test failure, but the id is still returned.
  std::string add_member(const std::string& name, domain::MemberKind kind = domain::MemberKind::Agent) {
    domain::Member m;
    m.id = domain::new_id();
    m.display_name = name;
    m.kind = kind;
    m.color = "#000000";
    auto conn = db.write();
    EXPECT_TRUE(members::insert(conn, m));
    return m.id;
  }

  // The token goes in untouched, so a blank one or a person's session token can be sent the same
  // way as an agent's.
  server::Headers bearer(const std::string& token) {
    server::Headers h;
    h.set("authorization", "Bearer " + token);
    return h;
  }

  static server::Request request_with(server::Headers headers) {
    server::Request request;
    request.headers = std::move(headers);
    return request;
  }

  // Both stamps are `kNow`, whatever start and end are given. What comes back is the task as built
  // here, not a row read again from the store.
  domain::Task add_task(const std::string& title, domain::Visibility v, std::optional<std::string> creator,
                        std::optional<int64_t> start, std::optional<int64_t> end = std::nullopt) {
    domain::Task t;
    t.id = domain::new_id();
    t.title = title;
    t.visibility = v;
    t.created_by = std::move(creator);
    t.start_at = start;
    t.end_at = end;
    t.created_at = t.updated_at = kNow;
    auto conn = db.write();
    EXPECT_TRUE(tasks::insert(conn, t));
    return t;
  }

  // Members are built in the order they are declared: the store needs the clock, and `state_`
  // needs the store. Moving one above what it depends on would hand it an object not yet
  // constructed.
  domain::ManualClock clock_{kNow};
  TempStore db{clock_};
  server::AppState state_;
};

TEST_F(StoreRules, AgentAuthenticationOrder) {
  using agent_api::authenticate_agent;
  // Reads `error()` without looking at the result first, so it is for calls that must fail.
  auto message = [&](const server::Headers& h) { return authenticate_agent(state_, h).error().message; };
  // No header at all and a header with a blank token are told apart: the first is asked for the
  // header, the second is an unknown token.
  EXPECT_EQ(message({}), "缺少 Authorization: Bearer <agent token>");
  EXPECT_EQ(message(bearer("   ")), "这个 agent token 不认识");
  std::string member = add_member("bot");
  std::string other = add_member("bot2");
  // `live` belongs to a member who stays. The other two belong to the member deleted below:
  // `revoked` fails on two counts and so shows which check runs first, while `orphan` fails on the
  // deleted member alone.
  domain::IssuedAgentToken live, revoked, orphan;
  std::string session;
  {
    auto conn = db.write();
    live = agent::create_token(conn, member, "l", {"read", "docs:write"}, kNow).value();
    revoked = agent::create_token(conn, other, "r", {"read"}, kNow).value();
    orphan = agent::create_token(conn, other, "o", {"read"}, kNow).value();
    ASSERT_TRUE(agent::revoke_token(conn, revoked.id).value());
    ASSERT_TRUE(members::soft_delete(conn, other, kNow).value());
    auto user = auth::create_user(conn, "u@x.cn", "u", "password1", true, kNow).value();
    session = auth::create_session(conn, user.id, kNow, kDayMs).value();
  }
  // A session that is valid for a person is still an unknown token to the agent check.
  EXPECT_EQ(message(bearer(session)), "这个 agent token 不认识");
  EXPECT_EQ(message(bearer(revoked.token)), "这个 agent token 已被撤销");  // before the deleted member
  EXPECT_EQ(message(bearer(orphan.token)), "token 对应的 agent 已删除");
  auto ok = authenticate_agent(state_, bearer(live.token));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->member.display_name, "bot");
  EXPECT_EQ(ok->token.scopes, (std::vector<std::string>{"read", "docs:write"}));
}

// The first use at `kNow` is written. At 30 s the stored time is less than a minute old and stays.
// At 91 s it is written again; that is also 61 s after the skipped use, so both gaps exceed a
// minute.
TEST_F(StoreRules, LastUseIsWrittenAtMostOnceAMinute) {
  std::string member = add_member("bot");
  domain::IssuedAgentToken token;
  {
    auto conn = db.write();
    token = agent::create_token(conn, member, "l", {"read"}, kNow).value();
  }
  // Opens a new read connection for each look, so the value is read after the authentication
  // before it has finished writing.
  auto last_used = [&] {
    auto conn = db.read();
    return agent::token_by_hash(conn, token.token).value()->last_used_at;
  };
  ASSERT_TRUE(agent_api::authenticate_agent(state_, bearer(token.token)));
  EXPECT_EQ(last_used(), kNow);
  {
    clock_.set(kNow + 30'000);
    ASSERT_TRUE(agent_api::authenticate_agent(state_, bearer(token.token)));
    EXPECT_EQ(last_used(), kNow);
  }
  clock_.set(kNow + 91'000);
  ASSERT_TRUE(agent_api::authenticate_agent(state_, bearer(token.token)));
  EXPECT_EQ(last_used(), kNow + 91'000);
}

// Follows the owner from the token's `user_id` to the invitation rows holding the same account,
// then checks that an audit row names the acting member.
TEST_F(StoreRules, AuditAndOwner) {
  std::string first_owner, last_owner;
  std::string bot_member = add_member("bot");
  std::string plain_member = add_member("plain");
  domain::IssuedAgentToken bot, plain;
  {
    auto conn = db.write();
    first_owner = auth::create_user(conn, "o1@x.cn", "o1", "password1", true, kNow).value().id;
    last_owner = auth::create_user(conn, "o2@x.cn", "o2", "password1", false, kNow).value().id;
    bot = agent::create_token(conn, bot_member, "b", {"read"}, kNow).value();
    plain = agent::create_token(conn, plain_member, "p", {"read"}, kNow).value();
    // The bot's account redeemed two codes, of two people; the later one counts.
    ASSERT_TRUE(conn->exec(("UPDATE agent_token SET user_id = 'bot-account' WHERE id = '" + bot.id + "';").c_str()));
    // The values are given by position with no column list, so they must match the table's columns
    // in number and order. The row with 200 carries `last_owner`, the one with 100 `first_owner`,
    // and both end in the account set on the token above.
    ASSERT_TRUE(conn->exec(("INSERT INTO agent_invite VALUES ('i1', 'h1', 'l', 'read', '" + first_owner +
                            "', 1, 2, 100, 'bot-account'), ('i2', 'h2', 'l', 'read', '" + last_owner +
                            "', 1, 2, 200, 'bot-account');").c_str()));
  }
  auto agent = agent_api::authenticate_agent(state_, bearer(bot.token)).value();
  EXPECT_EQ(agent_api::agent_owner_id(state_, agent.token.id), last_owner);
  // This token was given no account and no invitation row leads to it, so the lookup answers with
  // an error instead of an empty id.
  EXPECT_EQ(agent_api::agent_owner_id(state_, plain.id).error(),
            error::ApiError::bad_request("找不到这个 agent 的主人"));
  agent_api::audit(state_, agent, "tasks:list", "", true, "n");
  // Opened after the audit call, so the new row is there to be read. The statement is declared
  // after the connection and is therefore destroyed before it.
  auto conn = db.read();
  auto statement = sqlite::Statement::prepare(conn.conn(), "SELECT action, member_id FROM agent_audit").value();
  ASSERT_TRUE(statement.step().value());
  EXPECT_EQ(statement.get_text(0).value(), "tasks:list");
  EXPECT_EQ(statement.get_text(1).value(), agent.member.id);
}

// A private task asked for by someone else gives the same error as an id that does not exist, so
// the answer does not reveal that the task is there. The message repeats the id the caller sent
// and nothing more.
TEST_F(StoreRules, HiddenTasksAnswerLikeMissingOnes) {
  std::string a_token, b_token, a_id;
  {
    auto conn = db.write();
    auto a = auth::create_user(conn, "a@x.cn", "a", "password1", true, kNow).value();
    auto b = auth::create_user(conn, "b@x.cn", "b", "password1", false, kNow).value();
    a_id = a.id;
    a_token = auth::create_session(conn, a.id, kNow, kDayMs).value();
    b_token = auth::create_session(conn, b.id, kNow, kDayMs).value();
  }
  auto secret = add_task("secret", domain::Visibility::Private, a_id, kNow);
  // Here the bearer token is a person's session, not an agent token.
  auto as_a = request_with(bearer(a_token));
  auto as_b = request_with(bearer(b_token));
  auto anonymous = request_with({});
  EXPECT_EQ(routes::load_visible_task(state_, as_a, secret.id)->title, "secret");
  EXPECT_EQ(routes::load_visible_task(state_, as_b, secret.id).error(),
            error::ApiError::not_found("任务不存在：" + secret.id));
  EXPECT_EQ(routes::load_visible_task(state_, anonymous, "nope").error(),
            error::ApiError::not_found("任务不存在：nope"));
}

// A link with scope `all` takes shared and public tasks that have a start and are not too far
// past. The end decides the age: `old-long` and `too-old` both start 400 days back, but one ends
// 300 days back and is taken, the other ends 366 days back and is left out.
TEST_F(StoreRules, ShareLinksSelectTheirTasks) {
  const int64_t day = kDayMs;
  auto old_long = add_task("old-long", domain::Visibility::Shared, "u", kNow - 400 * day, kNow - 300 * day);
  add_task("too-old", domain::Visibility::Shared, "u", kNow - 400 * day, kNow - 366 * day);
  add_task("private", domain::Visibility::Private, std::nullopt, kNow);
  add_task("no-start", domain::Visibility::Public, std::nullopt, std::nullopt);
  auto soon = add_task("soon", domain::Visibility::Public, "u", kNow + day);
  auto conn = db.read();
  domain::ShareToken all;
  all.scope = "all";
  auto selected = routes::share_link_tasks(conn, all).value();
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].id, old_long.id);
  EXPECT_EQ(selected[1].id, soon.id);
  // `soon` has no end, yet it still gives an event in the feed.
  EXPECT_EQ(routes::share_feed_events(selected).size(), 2u);

  // A link to one task does not override its visibility: a private task gives an empty list, just
  // as a missing one does, and neither is an error.
  auto hidden = add_task("hidden", domain::Visibility::Private, "u", kNow);
  domain::ShareToken one;
  one.scope = "task";
  one.task_id = hidden.id;
  EXPECT_TRUE(routes::share_link_tasks(conn, one)->empty());
  one.task_id = "missing";
  EXPECT_TRUE(routes::share_link_tasks(conn, one)->empty());
  one.task_id = soon.id;
  EXPECT_EQ(routes::share_link_tasks(conn, one)->size(), 1u);
  // One private, one public and one shared task, all created by `u`. A viewer with no account
  // keeps the last two; `u` also keeps the private one. The missing start of `x` does not matter
  // here, unlike in the selection for a link.
  std::vector<domain::Task> both = {hidden, soon, add_task("x", domain::Visibility::Shared, "u", std::nullopt)};
  auto seen_by = [&](const routes::Viewer& viewer) {
    // The filter edits the list in place, so each viewer gets a copy.
    auto kept = both;
    routes::retain_visible_tasks(kept, viewer);
    return kept.size();
  };
  EXPECT_EQ(seen_by(std::nullopt), 2u);
  EXPECT_EQ(seen_by(std::string("u")), 3u);
}

// Accepting, answering twice, an unknown token, declining and expiry all come back as a page with
// its own sentence, not as an error result.
TEST_F(StoreRules, TaskInvitationAnswers) {
  std::string keep = add_member("keep", domain::MemberKind::Human);
  auto task = add_task("会", domain::Visibility::Shared, std::nullopt, kNow + kDayMs);
  domain::CreatedTaskInvite invite, to_decline, orphan;
  std::string invitee;
  {
    auto conn = db.write();
    auto inviter = auth::create_user(conn, "o@x.cn", "o", "password1", true, kNow).value();
    // The angle brackets in the name are there to show that the page escapes it.
    invitee = auth::create_user(conn, "f@x.cn", "小<王>", "password1", false, kNow).value().id;
    ASSERT_TRUE(tasks::set_participants(conn, task.id, {keep}));
    invite = task_invite::create(conn, task.id, "f@x.cn", invitee, inviter.id, kNow).value();
    auto other = auth::create_user(conn, "g@x.cn", "g", "password1", false, kNow).value();
    to_decline = task_invite::create(conn, task.id, "g@x.cn", other.id, inviter.id, kNow).value();
  }
  auto page = routes::task_invite_answer_page(state_, invite.token, true).value();
  EXPECT_NE(page.find("好，小&lt;王&gt; 会去"), std::string::npos);
  {
    auto conn = db.read();
    // Accepting adds the invitee after the people already on the task; `keep` must still be there
    // and still come first.
    auto participants = tasks::get(conn, task.id).value()->participants;
    ASSERT_EQ(participants.size(), 2u);
    EXPECT_EQ(participants[0], keep);
  }
  EXPECT_NE(routes::task_invite_answer_page(state_, invite.token, true)->find("这条邀请已经处理过了"),
            std::string::npos);
  EXPECT_NE(routes::task_invite_answer_page(state_, "nope", true)->find("这个链接不对"), std::string::npos);
  EXPECT_NE(routes::task_invite_answer_page(state_, to_decline.token, false)->find("好的，已经回复「这次去不了」"),
            std::string::npos);
  domain::CreatedTaskInvite stale;
  {
    auto conn = db.write();
    // The earlier invitation to this address has been answered and would stop at that check, so
    // expiry needs an unanswered one. It is made and tested last because moving the clock forward
    // would age the other invitations too.
    stale = task_invite::create(conn, task.id, "f@x.cn", invitee, invitee, kNow).value();
  }
  clock_.set(kNow + 365 * kDayMs);
  EXPECT_NE(routes::task_invite_answer_page(state_, stale.token, true)->find("这条邀请过期了"),
            std::string::npos);
}

// The invitation outlives its task: the answer is still taken and marked accepted, but no
// participant is added to the deleted task.
TEST_F(StoreRules, AcceptingForAGoneTaskKeepsItsParticipants) {
  std::string keep = add_member("keep", domain::MemberKind::Human);
  auto task = add_task("会", domain::Visibility::Shared, std::nullopt, kNow + kDayMs);
  domain::CreatedTaskInvite invite;
  {
    auto conn = db.write();
    auto inviter = auth::create_user(conn, "o@x.cn", "o", "password1", true, kNow).value();
    ASSERT_TRUE(tasks::set_participants(conn, task.id, {keep}));
    // No user has this id, so there is no display name to show and the page falls back to the
    // invited address.
    invite = task_invite::create(conn, task.id, "gone@x.cn", "no-account", inviter.id, kNow).value();
    ASSERT_TRUE(tasks::soft_delete(conn, task.id).value());
  }
  auto page = routes::task_invite_answer_page(state_, invite.token, true).value();
  EXPECT_NE(page.find("好，gone@x.cn 会去"), std::string::npos);  // named by the address
  auto conn = db.read();
  // Counts the table's rows directly, so the result does not depend on how `tasks::get` treats a
  // deleted task.
  auto rows = sqlite::Statement::prepare(conn.conn(), "SELECT COUNT(*) FROM task_participant WHERE task_id = ?1").value();
  ASSERT_TRUE(rows.bind(1, task.id));
  ASSERT_TRUE(rows.step().value());
  EXPECT_EQ(rows.get_i64(0).value(), 1);
  EXPECT_EQ(task_invite::find_by_token(conn, invite.token).value()->status, "accepted");
}

// The clock stands still between the two views, so the second falls within the same minute. It is
// dropped although its kind differs: the limit is for the link, not for the link and kind
// together.
TEST_F(StoreRules, ShareViewsAreLoggedOnceAMinute) {
  std::string token;
  domain::ShareToken link;
  {
    auto conn = db.write();
    link = share::create_token(conn, "all", std::nullopt, std::nullopt).value();
  }
  routes::log_share_view(state_, link.id, link.token, "page");
  routes::log_share_view(state_, link.id, link.token, "ics");
  auto conn = db.read();
  auto events = share::list_events(conn, 50).value();
  size_t views = 0;
  // Counts the views alone, as the list may hold other actions on the link.
  for (const auto& e : events) views += e.action == "view";
  EXPECT_EQ(views, 1u);
}

}  // namespace
}  // namespace tamrisk

namespace tamrisk {
namespace {

TEST_F(StoreRules, JoinRequestAnswers) {
  std::string to_accept, to_decline;
  {
    auto conn = db.write();
    auto owner = auth::create_user(conn, "o@x.cn", "o", "password1", true, kNow).value();
    auto friend_ = auth::create_user(conn, "f@x.cn", "阿<乐>", "password1", false, kNow).value();
    auto other = auth::create_user(conn, "g@x.cn", "g", "password1", false, kNow).value();
    // `create` gives an id, and the token is looked up from it. That lookup can fail or find
    // nothing, hence the two `value()` calls.
    to_accept = join_request::token_of(conn, join_request::create(conn, "f@x.cn", friend_.id, owner.id, kNow).value())
                    .value()
                    .value();
    to_decline = join_request::token_of(conn, join_request::create(conn, "g@x.cn", other.id, owner.id, kNow).value())
                     .value()
                     .value();
  }
  // Must exist before the first answer, or the lines counted below would not be captured.
  tamrisk::testing::LogCapture log;
  auto page = routes::join_link_answer_page(state_, to_accept, true).value();
  EXPECT_NE(page.find("欢迎，阿&lt;乐&gt;"), std::string::npos);
  // The log holds the name as stored, while the page above holds it escaped.
  EXPECT_EQ(log.count("「阿<乐>」通过邮件同意了加入请求"), 1u);
  // Once accepted, the opposite answer is turned away as well.
  EXPECT_NE(routes::join_link_answer_page(state_, to_accept, false)->find("这封邀请已经处理过了"), std::string::npos);
  EXPECT_NE(routes::join_link_answer_page(state_, to_decline, false)->find("好的，已经婉拒了"), std::string::npos);
  // Only the token's first 12 characters reach the log.
  EXPECT_EQ(log.count("一个邀请被婉拒了（" + to_decline.substr(0, 12) + "…）"), 1u);
  // The whole token must not appear in any captured line, not even outside the message checked
  // above.
  EXPECT_EQ(log.count(to_decline), 0u);
  auto conn = db.read();
  size_t named = 0;
  auto listed = members::list(conn);
  ASSERT_TRUE(listed);
  for (const auto& m : *listed) named += m.display_name == "阿<乐>";
  EXPECT_EQ(named, 1u);
}

}  // namespace
}  // namespace tamrisk
