// The route table against the list of registrations the server must have.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "routes/route_table.h"

namespace tamrisk::routes {
namespace {

// Pins the route table to literals written out here, so a change to a row's method, path, handler
// name or agent frame has to be made in both places. Two hand-kept lists are the reference, one of
// registrations and one of agent frames, and the tests walk what route_table() returns against
// them. Other tests check rules that hold across rows: access agrees with unrouted_facts(), and a
// frame's fields fit each other. The tests read only the table's data; no request is sent and no
// handler runs.
struct Expected {
  const char* method;
  const char* path;
  const char* handler;
};

// One line for each registration, 125 in all. Their order is free because they are compared as
// sets, but the text must match to the letter, parameter names included: "{inviteId}" in place of
// "{id}" is a different path here. A handler that gets a new name in the table needs its line
// changed too.
constexpr Expected kExpected[] = {
    {"GET", "/api/health", "routes::health"},
    {"POST", "/api/open-url", "routes::open_url"},
    {"GET", "/api/now", "routes::now"},
    {"POST", "/api/auth/bootstrap", "auth::bootstrap"},
    {"POST", "/api/auth/login", "auth::login"},
    {"POST", "/api/auth/logout", "auth::logout"},
    {"POST", "/api/auth/accept", "auth::accept_invite"},
    {"POST", "/api/auth/recover", "auth::recover"},
    {"POST", "/api/auth/recovery-code", "auth::new_recovery_code"},
    {"GET", "/api/auth/me", "auth::me"},
    {"GET", "/api/invites", "auth::list_invites"},
    {"POST", "/api/invites", "auth::create_invite"},
    {"DELETE", "/api/invites/{code}", "auth::revoke_invite"},
    {"GET", "/api/users", "auth::list_users"},
    {"PATCH", "/api/users/{id}/role", "auth::set_role"},
    {"GET", "/api/members", "routes::list_members"},
    {"POST", "/api/members", "routes::create_member"},
    {"PATCH", "/api/members/{id}", "routes::update_member"},
    {"DELETE", "/api/members/{id}", "routes::delete_member"},
    {"GET", "/api/members/{id}/impact", "routes::member_impact"},
    {"GET", "/api/secrets", "routes::list_secrets"},
    {"PUT", "/api/secrets/{name}", "routes::put_secret"},
    {"DELETE", "/api/secrets/{name}", "routes::delete_secret"},
    {"GET", "/api/agents/tokens", "routes::list_agent_tokens"},
    {"POST", "/api/agents/tokens", "routes::create_agent_token"},
    {"PATCH", "/api/agents/tokens/{id}", "routes::update_agent_token_scopes"},
    {"DELETE", "/api/agents/tokens/{id}", "routes::revoke_agent_token"},
    {"POST", "/api/agents/tokens/{id}/restore", "routes::restore_agent_token"},
    {"POST", "/api/agents/invite-code", "agent_identity::create_invite_code"},
    {"GET", "/api/agents/invite-codes", "agent_identity::list_invite_codes"},
    {"POST", "/api/agent/redeem", "agent_identity::redeem"},
    {"GET", "/api/agent/whoami", "agent_api::whoami"},
    {"GET", "/api/agent/members", "agent_api::list_members"},
    {"GET", "/api/agent/availability", "agent_identity::availability"},
    {"GET", "/api/agent/tasks", "agent_api::list_tasks"},
    {"POST", "/api/agent/tasks", "agent_api::create_task"},
    {"PATCH", "/api/agent/tasks/{id}", "agent_api::patch_task"},
    {"POST", "/api/agent/tasks/{id}/docs", "agent_api::write_doc"},
    {"GET", "/api/agent/tasks/{id}/session", "agent_api::read_session"},
    {"POST", "/api/agent/tasks/{id}/session", "agent_api::append_session"},
    {"GET", "/api/agent/audit", "agent_api::list_audit"},
    {"POST", "/api/agent/book-meeting", "agent_api::book_meeting"},
    {"GET", "/api/agent/invites", "agent_identity::list_my_invites"},
    {"POST", "/api/agent/invites", "agent_api::create_invites"},
    {"POST", "/api/agent/invites/{id}/{act}", "agent_identity::answer_invite"},
    {"POST", "/api/agent/plan", "plan_api::propose_plan"},
    {"POST", "/api/agent/plan/undo", "plan_api::agent_undo_plan"},
    {"GET", "/api/plans/pending", "plan_api::list_pending"},
    {"POST", "/api/plans/{id}/apply", "plan_api::apply_plan"},
    {"POST", "/api/plans/{id}/move", "plan_api::move_item"},
    {"POST", "/api/plans/{id}/discard", "plan_api::discard_plan"},
    {"POST", "/api/plans/{id}/undo", "plan_api::undo_plan"},
    {"GET", "/api/tasks", "routes::list_tasks"},
    {"POST", "/api/tasks", "routes::create_task"},
    {"PATCH", "/api/tasks/{id}", "routes::patch_task"},
    {"DELETE", "/api/tasks/{id}", "routes::delete_task"},
    {"POST", "/api/tasks/{id}/detach", "routes::detach_occurrence"},
    {"GET", "/api/tasks/taken-out", "routes::list_taken_out"},
    {"GET", "/api/tasks/{id}/session", "routes::list_task_session"},
    {"POST", "/api/tasks/{id}/session", "routes::post_task_session"},
    {"GET", "/api/search", "routes::search_tasks"},
    {"GET", "/api/export.ics", "routes::export_ics"},
    {"GET", "/api/calendar-sources", "routes::list_calendar_sources"},
    {"POST", "/api/calendar-sources", "routes::create_calendar_source"},
    {"DELETE", "/api/calendar-sources/{id}", "routes::delete_calendar_source"},
    {"POST", "/api/calendar-sources/{id}/sync", "routes::sync_calendar_source"},
    {"GET", "/api/booking-links", "booking_api::list_links"},
    {"POST", "/api/booking-links", "booking_api::create_link"},
    {"DELETE", "/api/booking-links/{id}", "booking_api::revoke_link"},
    {"GET", "/api/book/{token}", "booking_api::book_info"},
    {"POST", "/api/book/{token}", "booking_api::book"},
    {"GET", "/api/geo/jsconfig", "routes::geo_jsconfig"},
    {"GET", "/api/geo/weather", "routes::geo_weather"},
    {"GET", "/api/geo/city", "routes::geo_city"},
    {"GET", "/api/geo/ip", "routes::geo_ip"},
    {"POST", "/api/tasks/{id}/geocode", "routes::geocode_task"},
    {"POST", "/api/tasks/{id}/feishu-meeting", "routes::reserve_feishu_meeting"},
    {"POST", "/api/tasks/{id}/feishu-meeting/cancel", "routes::cancel_feishu_meeting"},
    {"GET", "/api/tasks/{id}/invites", "routes::list_task_invites"},
    {"POST", "/api/tasks/{id}/invites", "routes::invite_to_task"},
    {"DELETE", "/api/tasks/{id}/invites/{inviteId}", "routes::revoke_task_invite"},
    {"GET", "/api/me/task-invites", "routes::list_my_task_invites"},
    {"POST", "/api/me/task-invites/{id}/{act}", "routes::answer_my_task_invite"},
    {"POST", "/api/members/invite", "routes::invite_collaborator"},
    {"GET", "/api/join-requests", "routes::list_join_requests"},
    {"GET", "/api/join-requests/sent", "routes::list_sent_join_requests"},
    {"POST", "/api/join-requests/{id}/accept", "routes::accept_join_request"},
    {"POST", "/api/join-requests/{id}/decline", "routes::decline_join_request"},
    {"GET", "/api/share", "routes::list_shares"},
    {"POST", "/api/share", "routes::create_share"},
    {"GET", "/api/share/events", "routes::list_share_events"},
    {"DELETE", "/api/share/{id}", "routes::revoke_share"},
    {"GET", "/share/{token}", "routes::share_page"},
    {"GET", "/share/ics/{file}", "routes::share_ics_feed"},
    {"GET", "/e/{token}", "routes::task_invite_page"},
    {"POST", "/e/{token}/accept", "routes::task_invite_accept_post"},
    {"POST", "/e/{token}/decline", "routes::task_invite_decline_post"},
    {"GET", "/r/{token}", "routes::join_invite_page"},
    {"POST", "/r/{token}/accept", "routes::join_accept_post"},
    {"POST", "/r/{token}/decline", "routes::join_decline_post"},
    {"GET", "/api/mail/preview", "routes::preview_mail"},
    {"POST", "/api/mail/simulate", "routes::simulate_mail"},
    {"GET", "/api/inbox/events", "routes::inbox_events"},
    {"GET", "/api/tasks/{id}/docs", "routes::list_task_docs"},
    {"POST", "/api/tasks/{id}/docs", "routes::create_doc"},
    {"GET", "/api/docs/{id}/versions", "routes::list_doc_versions"},
    {"POST", "/api/docs/{id}/versions", "routes::save_doc_version"},
    {"GET", "/api/doc-versions/{id}/content", "routes::doc_version_content"},
    {"GET", "/api/tasks/{id}/files", "routes::list_task_files"},
    {"POST", "/api/tasks/{id}/files", "routes::upload_task_file"},
    {"GET", "/api/files/{id}/versions", "routes::list_file_versions"},
    {"GET", "/api/files/versions/{id}/content", "routes::file_version_content"},
    {"POST", "/api/tasks/{id}/open-dir", "routes::open_task_dir"},
    {"GET", "/api/mounts", "routes::list_mounts"},
    {"POST", "/api/mounts", "routes::create_mount"},
    {"POST", "/api/mounts/pick", "routes::pick_mount_folder"},
    {"DELETE", "/api/mounts/{id}", "routes::remove_mount"},
    {"GET", "/api/mounts/{id}/entries", "routes::list_mount_entries"},
    {"GET", "/api/sync/status", "routes::sync_status"},
    {"POST", "/api/sync/invite", "routes::sync_invite"},
    {"POST", "/api/sync/join", "routes::sync_join"},
    {"POST", "/api/sync/push", "routes::sync_push"},
    {"POST", "/api/sync/pull", "routes::sync_pull_handler"},
    {"GET", "/api/sync/export", "routes::sync_export"},
    {"POST", "/api/sync/import", "routes::sync_import"},
};

// Compares in two ways, since neither is enough alone: the sets show which triple is missing or
// extra, and the counts show repeats, which a set swallows.
TEST(RouteTable, HoldsEveryRegistrationExactlyOnce) {
  auto table = route_table();
  // The raw row count is checked before the sets are built. A table of 126 rows with one of them
  // repeated would still give equal sets, and only this line would fail.
  ASSERT_EQ(table.size(), std::size(kExpected));
  std::set<std::tuple<std::string, std::string, std::string>> want, have;
  // Paths are gathered apart from the triples, so two methods on one path, such as GET and POST on
  // "/api/invites", count once.
  std::set<std::string> paths;
  for (const auto& e : kExpected) want.emplace(e.method, e.path, e.handler);
  for (const auto& e : table) {
    have.emplace(e.method, e.path, e.handler_name);
    paths.emplace(e.path);
  }
  EXPECT_EQ(have, want);
  // The literal also guards the list above: a row repeated both there and in the table would pass
  // the size and set checks, but leave fewer than 125 distinct triples.
  EXPECT_EQ(have.size(), 125u);
  // With 125 rows on 104 paths, 21 rows share their path with an earlier row under another method.
  // A mistyped path on such a row would raise this number.
  EXPECT_EQ(paths.size(), 104u);
}

// Who may call each row is what the guard reads, so it must agree with the
// rule for paths no row matches: a row's path that the rule leaves open is a
// public or agent row, one it guards is a session row.
TEST(RouteTable, EveryRowsAccessAgreesWithTheRuleForUnroutedPaths) {
  for (const auto& e : route_table()) {
    // The row's pattern is passed as it stands, with its braces, so the rule has to reach its
    // answer from text such as "/api/tasks/{id}" rather than from a real request path.
    const bool guarded = unrouted_facts(e.path).access == server::Access::Session;
    // Checked in both directions: a session row on a path the rule leaves open fails, and so does
    // an open row on a path the rule guards.
    EXPECT_EQ(e.access == server::Access::Session, guarded) << e.method << " " << e.path;
    // The closing slash of the prefix matters. "/api/agents/tokens" does not start with
    // "/api/agent/", so the routes that manage tokens must not have agent access, while
    // "/api/agent/redeem" must have it even though it runs no frame.
    EXPECT_EQ(e.access == server::Access::Agent, e.path.starts_with("/api/agent/"))
        << e.method << " " << e.path;
  }
}

// The facts that differ from the defaults: the upload path's limit and
// spooled body, and health answered on the I/O thread.
TEST(RouteTable, OnlyUploadsAndHealthDepartFromTheDefaultFacts) {
  for (const auto& e : route_table()) {
    // The trace adds method and path to any failure below, since the compared values alone would
    // not tell which row is wrong.
    SCOPED_TRACE(std::string(e.method) + " " + std::string(e.path));
    // The limit goes by path, so both the GET and the POST row of this path carry it; the spooled
    // body further down goes by path and method.
    const bool upload_path = e.path == "/api/tasks/{id}/files";
    // 536,870,912 bytes are 512 MiB and 2,097,152 bytes are 2 MiB.
    EXPECT_EQ(e.body_limit, upload_path ? 536'870'912u : 2'097'152u);
    // Only the POST row takes a body worth spooling; the GET row on the same path, which lists
    // files, must not be marked so.
    EXPECT_EQ(e.body == Body::Spooled, upload_path && e.method == "POST");
    // An equality of two conditions, so it fails both when health leaves the I/O thread and when
    // another route is put on it.
    EXPECT_EQ(e.runs_on == server::RunsOn::IoThread, e.path == "/api/health");
  }
}

// The frame of every agent route that takes a token: its scopes in order
// (one of them enough where the route words its own refusal), the counter,
// the answer once over the limit, the actions of its audit rows, and whether
// the over-limit refusal is audited too.
struct ExpectedFrame {
  const char* method;
  const char* path;
  // Compared in order, so swapping two scopes fails the test although the set of scopes stays the
  // same.
  std::vector<std::string> scopes;
  // Empty means that all the scopes are required; a text means that one is enough and is the
  // answer when the token has none of them.
  std::optional<std::string> either_refusal;
  server::AgentCounter counter;
  // Empty exactly where the counter is None.
  std::string over_limit;
  // One request may write several kinds of audit row: booking a meeting lists both "tasks:create"
  // and "invites:create".
  std::vector<std::string> audit;
  bool audits_refusal;
};

using server::AgentCounter;
// These three texts have to stay above kExpectedFrames. Objects at namespace scope in one file are
// initialised from top to bottom, and the array copies the strings while it is being built.
const std::string kReadFast = "读得太快了";
// The longer wording belongs to creating and patching tasks, the same two routes whose refusal
// over the limit is audited; other counted writes answer with the shorter text.
const std::string kTaskWriteFast = "写得太快了：每分钟最多 60 次（防止 agent 失控）";
const std::string kWriteFast = "写得太快了：每分钟最多 60 次";

// Sixteen frames, one for each path under "/api/agent/" and its method except the redeeming of a
// code. A new agent route needs a line here as well as in kExpected. Lines are looked up by method
// and path, so their order is free.
const ExpectedFrame kExpectedFrames[] = {
    {"GET", "/api/agent/whoami", {}, {}, AgentCounter::None, "", {}, false},
    {"GET", "/api/agent/audit", {"read"}, {}, AgentCounter::Read, kReadFast, {}, false},
    {"GET", "/api/agent/members", {"read"}, {}, AgentCounter::Read, kReadFast, {"members:list"}, false},
    {"GET", "/api/agent/tasks", {"read"}, {}, AgentCounter::Read, kReadFast, {"tasks:list"}, false},
    {"GET", "/api/agent/tasks/{id}/session", {"read"}, {}, AgentCounter::None, "", {"session:read"}, false},
    // "me:write" as well for a body that asks "as": "me", which the handler checks.
    {"POST", "/api/agent/tasks", {"tasks:write"}, {}, AgentCounter::Write, kTaskWriteFast, {"tasks:create"}, true},
    {"PATCH", "/api/agent/tasks/{id}", {"tasks:write"}, {}, AgentCounter::Write, kTaskWriteFast, {"tasks:patch"}, true},
    {"POST", "/api/agent/tasks/{id}/docs", {"docs:write"}, {}, AgentCounter::Write, kWriteFast, {"docs:write"}, false},
    {"POST", "/api/agent/tasks/{id}/session", {"docs:write"}, {}, AgentCounter::Write, kWriteFast,
     {"session:append"}, false},
    {"POST", "/api/agent/invites", {"invites:create"}, {}, AgentCounter::Write, kWriteFast, {"invites:create"}, false},
    {"POST", "/api/agent/book-meeting", {"read", "tasks:write", "invites:create"}, {}, AgentCounter::Write,
     kWriteFast, {"tasks:create", "invites:create"}, false},
    {"POST", "/api/agent/plan", {"tasks:write", "me:write"}, "这个 token 没有 tasks:write / me:write",
     AgentCounter::None, "", {}, false},
    {"POST", "/api/agent/plan/undo", {"tasks:write", "me:write"}, "这个 token 没有 tasks:write / me:write",
     AgentCounter::None, "", {"plan:undo"}, false},
    // The agent-identity routes: the availability counts in the read counter;
    // the invitations are neither counted nor audited.
    {"GET", "/api/agent/availability", {"read"}, "这个 token 没有 read", AgentCounter::Read, kReadFast, {}, false},
    {"GET", "/api/agent/invites", {}, {}, AgentCounter::None, "", {}, false},
    {"POST", "/api/agent/invites/{id}/{act}", {"tasks:write", "me:write"}, "这个 token 没有 tasks:write",
     AgentCounter::None, "", {}, false},
};

// Copies the table's views into owned strings so that they can be compared with the expected
// vectors, keeping their order.
std::vector<std::string> texts(std::span<const std::string_view> words) {
  return {words.begin(), words.end()};
}

TEST(RouteTable, EveryAgentRouteRunsTheFrameOfItsRow) {
  // Counts the rows that have a frame, for the check after the loop.
  size_t framed = 0;
  for (const auto& e : route_table()) {
    if (!e.agent_frame) continue;
    ++framed;
    SCOPED_TRACE(std::string(e.method) + " " + std::string(e.path));
    // Stays null when no line has both this method and this path. Both are needed, as GET and POST
    // on "/api/agent/tasks" have different scopes and counters.
    const ExpectedFrame* want = nullptr;
    for (const auto& f : kExpectedFrames)
      if (e.method == f.method && e.path == f.path) want = &f;
    // Has to be an ASSERT: it leaves the test at a framed row with no expected line, before the
    // null pointer is read below.
    ASSERT_NE(want, nullptr);
    const server::AgentFrame& have = *e.agent_frame;
    EXPECT_EQ(texts(have.scopes), want->scopes);
    // The frame itself holds no optional, only a text that is empty when all scopes are required,
    // so the missing value is turned into "" for the comparison.
    EXPECT_EQ(have.either_refusal, want->either_refusal.value_or(""));
    EXPECT_EQ(have.counter, want->counter);
    EXPECT_EQ(have.over_limit, want->over_limit);
    EXPECT_EQ(texts(have.audit), want->audit);
    EXPECT_EQ(have.audits_refusal, want->audits_refusal);
  }
  // The loop shows that each framed row is expected; this count shows the reverse, that no
  // expected frame has lost its row.
  EXPECT_EQ(framed, std::size(kExpectedFrames));
}

// The guard lets every path under "/api/agent/" through, so a route there
// that ran no frame would answer anyone: each has one but the redeeming of
// an invite code, which comes before there is a token. A frame's parts hang
// together: a counter has its refusal text and only a counted write audits
// its refusal, under the route's own action.
TEST(RouteTable, EveryAgentRouteButRedeemingHasAFrameAndNoOtherRouteHasOne) {
  for (const auto& e : route_table()) {
    SCOPED_TRACE(std::string(e.method) + " " + std::string(e.path));
    const bool agent_path = e.path.starts_with("/api/agent/");
    // Holds in both directions, so a frame on a route outside the prefix fails as surely as an
    // agent route without one.
    EXPECT_EQ(e.agent_frame != nullptr, agent_path && e.path != "/api/agent/redeem");
    if (!e.agent_frame) continue;
    const server::AgentFrame& frame = *e.agent_frame;
    // A counter without a text would refuse with an empty message, and a text without a counter
    // could never be sent, so the two come and go together.
    EXPECT_EQ(frame.counter == AgentCounter::None, frame.over_limit.empty());
    // The refusal is audited under the frame's own action, which is why the list of actions may
    // not be empty here.
    if (frame.audits_refusal) {
      EXPECT_EQ(frame.counter, AgentCounter::Write);
      EXPECT_FALSE(frame.audit.empty());
    }
    // The wording is for a token that has none of the listed scopes, so without a list there would
    // be nothing to refuse.
    if (!frame.either_refusal.empty()) {
      EXPECT_FALSE(frame.scopes.empty());
    }
  }
}

}  // namespace
}  // namespace tamrisk::routes
