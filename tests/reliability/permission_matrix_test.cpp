// Who may call what: every registration of the route table against seven
// callers, on the assembled router over a real store. Each row says, per
// caller, whether the call is let through (any answer but 401 and 403) or
// refused with 401 or 403. The test fails on any grant the row does not
// allow, on any refusal it does not expect, and on any route of the table
// that has no row here, so a new route must say who may call it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "domain/clock.h"
#include "domain/task.h"
#include "routes/route_table.h"
#include "support/agent_fixture.h"
#include "support/outside_env.h"

namespace tamrisk::testing {
namespace {

// The seven callers, in the column order of the table below.
enum Caller : size_t {
  kNoSession,    // an account exists, the request carries no token
  kViewer,       // session of an account with the role "viewer"
  kEditor,       // session of an account with the role "editor"
  kOwner,        // the workspace owner's session
  kAgentLacking, // agent token without the scopes the route needs
  kAgentScoped,  // agent token with every scope the agent API checks
  kFirstRun,     // no account in the workspace yet, no token
  kCallers
};

constexpr std::array<const char*, kCallers> kCallerNames = {
    "no session", "viewer", "editor", "owner", "agent without scope", "agent with scope",
    "no account yet"};

// A token that holds only a scope the agent API never checks.
const std::vector<std::string> kLackingScopes = {"mail:send"};

struct MatrixRow {
  const char* method;
  const char* pattern;  // as registered in the route table
  const char* target;   // the request; {task}, {member}, {editor}, {token}, {missing} filled in
  const char* body;     // a body that decodes, so the caller checks are what decides
  // One letter per caller, in column order: Y let through, U 401, F 403,
  // B 400 refusing the caller (see verdict()).
  const char* expect;
};

// Columns: no session, viewer, editor, owner, agent without scope, agent
// with scope, no account yet.
constexpr MatrixRow kMatrix[] = {
    // Health, links, clock.
    {"GET", "/api/health", "/api/health", "", "YYYYYYY"},
    {"POST", "/api/open-url", "/api/open-url", R"({"url":"ftp://x"})", "UFYYUUY"},
    {"GET", "/api/now", "/api/now", "", "UYYYUUY"},
    // Accounts: the "/api/auth/" routes pass the guard and check for themselves.
    {"POST", "/api/auth/bootstrap", "/api/auth/bootstrap",
     R"({"email":"first@x.io","displayName":"F","password":"password1"})", "YYYYYYY"},
    {"POST", "/api/auth/login", "/api/auth/login",
     R"({"email":"owner@x.io","password":"password1"})", "YYYYYYY"},
    {"POST", "/api/auth/logout", "/api/auth/logout", "", "YYYYYYY"},
    {"POST", "/api/auth/accept", "/api/auth/accept",
     R"({"code":"nope","email":"n@x.io","displayName":"N","password":"password1"})", "YYYYYYY"},
    {"POST", "/api/auth/recover", "/api/auth/recover",
     R"({"email":"nobody@x.io","code":"nope","newPassword":"password1"})", "YYYYYYY"},
    {"POST", "/api/auth/recovery-code", "/api/auth/recovery-code", R"({"password":"password1"})",
     "UYYYUUU"},
    {"GET", "/api/auth/me", "/api/auth/me", "", "YYYYYYY"},
    {"GET", "/api/invites", "/api/invites", "", "UBBYUUB"},
    {"POST", "/api/invites", "/api/invites", "{}", "UFBYUUB"},
    {"DELETE", "/api/invites/{code}", "/api/invites/{missing}", "", "UFBYUUB"},
    {"GET", "/api/users", "/api/users", "", "UFFYUUU"},
    {"PATCH", "/api/users/{id}/role", "/api/users/{editor}/role", R"({"role":"editor"})", "UFFYUUU"},
    // Members.
    {"GET", "/api/members", "/api/members", "", "UYYYUUY"},
    {"POST", "/api/members", "/api/members", R"({"displayName":"Neu"})", "UFFYUUU"},
    {"PATCH", "/api/members/{id}", "/api/members/{member}", R"({"displayName":"Neu"})", "UFFYUUU"},
    {"DELETE", "/api/members/{id}", "/api/members/{member}", "", "UFFYUUU"},
    {"GET", "/api/members/{id}/impact", "/api/members/{member}/impact", "", "UYYYUUY"},
    // Stored secrets.
    {"GET", "/api/secrets", "/api/secrets", "", "UFFYUUU"},
    {"PUT", "/api/secrets/{name}", "/api/secrets/not-a-secret", R"({"value":"v"})", "UFFYUUU"},
    {"DELETE", "/api/secrets/{name}", "/api/secrets/not-a-secret", "", "UFFYUUU"},
    // Agent administration.
    {"GET", "/api/agents/tokens", "/api/agents/tokens", "", "UFFYUUU"},
    {"POST", "/api/agents/tokens", "/api/agents/tokens",
     R"({"memberId":"{member}","label":"l","scopes":["read"]})", "UFFYUUU"},
    {"PATCH", "/api/agents/tokens/{id}", "/api/agents/tokens/{token}", R"({"scopes":["read"]})",
     "UFFYUUU"},
    {"DELETE", "/api/agents/tokens/{id}", "/api/agents/tokens/{token}", "", "UFFYUUU"},
    {"POST", "/api/agents/tokens/{id}/restore", "/api/agents/tokens/{token}/restore", "",
     "UFFYUUU"},
    {"POST", "/api/agents/invite-code", "/api/agents/invite-code", R"({"label":"l"})", "UFFYUUU"},
    {"GET", "/api/agents/invite-codes", "/api/agents/invite-codes", "", "UFFYUUU"},
    // The agent API: agent tokens only, scopes per route.
    {"POST", "/api/agent/redeem", "/api/agent/redeem", R"({"code":"nope"})", "YYYYYYY"},
    {"GET", "/api/agent/whoami", "/api/agent/whoami", "", "UUUUYYU"},
    {"GET", "/api/agent/members", "/api/agent/members", "", "UUUUFYU"},
    {"GET", "/api/agent/availability", "/api/agent/availability?members={member}&from=0&to=86400000", "", "UUUUFYU"},
    {"GET", "/api/agent/tasks", "/api/agent/tasks", "", "UUUUFYU"},
    {"POST", "/api/agent/tasks", "/api/agent/tasks", R"({"title":"a"})", "UUUUFYU"},
    {"PATCH", "/api/agent/tasks/{id}", "/api/agent/tasks/{task}", R"({"title":"a"})", "UUUUFYU"},
    {"POST", "/api/agent/tasks/{id}/docs", "/api/agent/tasks/{task}/docs", R"({"content":"c"})",
     "UUUUFYU"},
    {"GET", "/api/agent/tasks/{id}/session", "/api/agent/tasks/{task}/session", "", "UUUUFYU"},
    {"POST", "/api/agent/tasks/{id}/session", "/api/agent/tasks/{task}/session", R"({"body":"b"})",
     "UUUUFYU"},
    {"GET", "/api/agent/audit", "/api/agent/audit", "", "UUUUFYU"},
    {"POST", "/api/agent/book-meeting", "/api/agent/book-meeting",
     R"({"memberId":"{member}","from":0,"to":1})", "UUUUFYU"},
    {"GET", "/api/agent/invites", "/api/agent/invites", "", "UUUUYYU"},
    {"POST", "/api/agent/invites", "/api/agent/invites",
     R"({"taskId":"{task}","memberId":"{member}"})", "UUUUFYU"},
    {"POST", "/api/agent/invites/{id}/{act}", "/api/agent/invites/{missing}/accept", "",
     "UUUUFYU"},
    {"POST", "/api/agent/plan", "/api/agent/plan",
     R"({"items":[{"title":"p","startAt":1000,"endAt":2000,"note":"","participants":[]}]})",
     "UUUUFYU"},
    {"POST", "/api/agent/plan/undo", "/api/agent/plan/undo", "{}", "UUUUFYU"},
    // The owner's review of plans: signed-in users.
    {"GET", "/api/plans/pending", "/api/plans/pending", "", "UYYYUUU"},
    {"POST", "/api/plans/{id}/apply", "/api/plans/{missing}/apply", "", "UFYYUUU"},
    {"POST", "/api/plans/{id}/move", "/api/plans/{missing}/move", R"({"index":0,"startAt":0})",
     "UFYYUUU"},
    {"POST", "/api/plans/{id}/discard", "/api/plans/{missing}/discard", "", "UFYYUUU"},
    {"POST", "/api/plans/{id}/undo", "/api/plans/{missing}/undo", "", "UFYYUUU"},
    // Tasks.
    {"GET", "/api/tasks", "/api/tasks", "", "UYYYUUY"},
    {"POST", "/api/tasks", "/api/tasks", R"({"title":"t"})", "UFYYUUY"},
    {"PATCH", "/api/tasks/{id}", "/api/tasks/{task}", R"({"version":1,"title":"t"})", "UFYYUUY"},
    {"DELETE", "/api/tasks/{id}", "/api/tasks/{task}", "", "UFFYUUY"},
    {"POST", "/api/tasks/{id}/detach", "/api/tasks/{task}/detach", R"({"startAt":0})", "UFYYUUY"},
    {"GET", "/api/tasks/taken-out", "/api/tasks/taken-out?from=0&to=86400000", "", "UYYYUUY"},
    {"GET", "/api/tasks/{id}/session", "/api/tasks/{task}/session", "", "UYYYUUU"},
    {"POST", "/api/tasks/{id}/session", "/api/tasks/{task}/session", R"({"body":"b"})", "UFYYUUU"},
    {"GET", "/api/search", "/api/search?q=t", "", "UYYYUUY"},
    {"GET", "/api/export.ics", "/api/export.ics", "", "UYYYUUY"},
    // Calendar subscriptions.
    {"GET", "/api/calendar-sources", "/api/calendar-sources", "", "UYYYUUY"},
    {"POST", "/api/calendar-sources", "/api/calendar-sources", R"({"url":"ftp://x"})", "UFYYUUY"},
    {"DELETE", "/api/calendar-sources/{id}", "/api/calendar-sources/{missing}", "", "UFYYUUY"},
    {"POST", "/api/calendar-sources/{id}/sync", "/api/calendar-sources/{missing}/sync", "",
     "UFYYUUY"},
    // Booking links and the public booking page.
    {"GET", "/api/booking-links", "/api/booking-links", "", "UYYYUUU"},
    {"POST", "/api/booking-links", "/api/booking-links", R"({"title":"b"})", "UFYYUUU"},
    {"DELETE", "/api/booking-links/{id}", "/api/booking-links/{missing}", "", "UFYYUUU"},
    {"GET", "/api/book/{token}", "/api/book/{missing}", "", "YYYYYYY"},
    {"POST", "/api/book/{token}", "/api/book/{missing}", R"({"startAt":0,"name":"n"})", "YYYYYYY"},
    // Places, weather, meetings.
    {"GET", "/api/geo/jsconfig", "/api/geo/jsconfig", "", "UYYYUUY"},
    {"GET", "/api/geo/weather", "/api/geo/weather?lng=1&lat=2", "", "UYYYUUY"},
    {"GET", "/api/geo/city", "/api/geo/city?name=x", "", "UYYYUUY"},
    {"GET", "/api/geo/ip", "/api/geo/ip", "", "UYYYUUY"},
    {"POST", "/api/tasks/{id}/geocode", "/api/tasks/{missing}/geocode", R"({"address":"a"})",
     "UFYYUUY"},
    {"POST", "/api/tasks/{id}/feishu-meeting", "/api/tasks/{missing}/feishu-meeting", "",
     "UFYYUUY"},
    {"POST", "/api/tasks/{id}/feishu-meeting/cancel", "/api/tasks/{missing}/feishu-meeting/cancel",
     "", "UFYYUUY"},
    // Task invitations and join requests.
    {"GET", "/api/tasks/{id}/invites", "/api/tasks/{task}/invites", "", "UYYYUUY"},
    {"POST", "/api/tasks/{id}/invites", "/api/tasks/{task}/invites",
     R"({"deliver":"internal","memberId":"{member}"})", "UFFYUUB"},
    {"DELETE", "/api/tasks/{id}/invites/{inviteId}", "/api/tasks/{task}/invites/{missing}", "",
     "UFYYUUY"},
    {"GET", "/api/me/task-invites", "/api/me/task-invites", "", "UYYYUUU"},
    {"POST", "/api/me/task-invites/{id}/{act}", "/api/me/task-invites/{missing}/accept", "",
     "UFYYUUU"},
    {"POST", "/api/members/invite", "/api/members/invite", R"({"email":"new@x.io"})", "UFFYUUU"},
    {"GET", "/api/join-requests", "/api/join-requests", "", "UYYYUUB"},
    {"GET", "/api/join-requests/sent", "/api/join-requests/sent", "", "UYYYUUB"},
    {"POST", "/api/join-requests/{id}/accept", "/api/join-requests/{missing}/accept", "",
     "UFYYUUB"},
    {"POST", "/api/join-requests/{id}/decline", "/api/join-requests/{missing}/decline", "",
     "UFYYUUB"},
    // Share links and the public pages.
    {"GET", "/api/share", "/api/share", "", "UYYYUUU"},
    {"POST", "/api/share", "/api/share", R"({"scope":"all"})", "UFYYUUU"},
    {"GET", "/api/share/events", "/api/share/events", "", "UFFYUUU"},
    {"DELETE", "/api/share/{id}", "/api/share/{missing}", "", "UFYYUUU"},
    {"GET", "/share/{token}", "/share/{missing}", "", "YYYYYYY"},
    {"GET", "/share/ics/{file}", "/share/ics/{missing}.ics", "", "YYYYYYY"},
    {"GET", "/e/{token}", "/e/{missing}", "", "YYYYYYY"},
    {"POST", "/e/{token}/accept", "/e/{missing}/accept", "", "YYYYYYY"},
    {"POST", "/e/{token}/decline", "/e/{missing}/decline", "", "YYYYYYY"},
    {"GET", "/r/{token}", "/r/{missing}", "", "YYYYYYY"},
    {"POST", "/r/{token}/accept", "/r/{missing}/accept", "", "YYYYYYY"},
    {"POST", "/r/{token}/decline", "/r/{missing}/decline", "", "YYYYYYY"},
    // Mail.
    {"GET", "/api/mail/preview", "/api/mail/preview", "", "YYYYYYY"},
    {"POST", "/api/mail/simulate", "/api/mail/simulate", "{}", "UFYYUUY"},
    {"GET", "/api/inbox/events", "/api/inbox/events", "", "UYYYUUU"},
    // Documents and files.
    {"GET", "/api/tasks/{id}/docs", "/api/tasks/{task}/docs", "", "UYYYUUY"},
    {"POST", "/api/tasks/{id}/docs", "/api/tasks/{task}/docs", R"({"name":"n"})", "UFYYUUY"},
    {"GET", "/api/docs/{id}/versions", "/api/docs/{missing}/versions", "", "UYYYUUY"},
    {"POST", "/api/docs/{id}/versions", "/api/docs/{missing}/versions",
     R"({"text":"t","note":""})", "UFYYUUY"},
    {"GET", "/api/doc-versions/{id}/content", "/api/doc-versions/{missing}/content", "",
     "UYYYUUY"},
    {"GET", "/api/tasks/{id}/files", "/api/tasks/{task}/files", "", "UYYYUUY"},
    {"POST", "/api/tasks/{id}/files", "/api/tasks/{task}/files?name=a.txt", "bytes", "UFYYUUY"},
    {"GET", "/api/files/{id}/versions", "/api/files/{missing}/versions", "", "UYYYUUY"},
    {"GET", "/api/files/versions/{id}/content", "/api/files/versions/{missing}/content", "",
     "UYYYUUY"},
    {"POST", "/api/tasks/{id}/open-dir", "/api/tasks/{missing}/open-dir", "", "UFYYUUY"},
    // Mounted folders.
    {"GET", "/api/mounts", "/api/mounts", "", "UYYYUUY"},
    {"POST", "/api/mounts", "/api/mounts", R"({"path":"/nonexistent-folder","label":"m"})",
     "UFFYUUU"},
    {"POST", "/api/mounts/pick", "/api/mounts/pick", "", "UFFYUUU"},
    {"DELETE", "/api/mounts/{id}", "/api/mounts/{missing}", "", "UFFYUUU"},
    {"GET", "/api/mounts/{id}/entries", "/api/mounts/{missing}/entries", "", "UYYYUUY"},
    // Sync.
    {"GET", "/api/sync/status", "/api/sync/status", "", "UYYYUUY"},
    // The group's key opens every account's private tasks: the owner's to
    // hand out; writers sync the owner's group; nobody before an account.
    {"POST", "/api/sync/invite", "/api/sync/invite", "", "UFFYUUU"},
    {"POST", "/api/sync/join", "/api/sync/join", R"({"code":"nope"})", "UFFYUUU"},
    {"POST", "/api/sync/push", "/api/sync/push", "", "UFYYUUU"},
    {"POST", "/api/sync/pull", "/api/sync/pull", "", "UFYYUUU"},
    {"GET", "/api/sync/export", "/api/sync/export", "", "UFFYUUU"},
    {"POST", "/api/sync/import", "/api/sync/import",
     R"({"format":"tamrisk-sync","version":1,"tasks":[],"members":[],"deleted":[]})", "UFFYUUU"},
};

constexpr const char* kMissingId = "019b0000-0000-7000-8000-00000000dead";

std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// A task of the coming hour.
domain::Task next_hour_task(const std::string& title, domain::Visibility visibility) {
  domain::Task task;
  task.title = title;
  task.start_at = domain::Clock::system().now_ms();
  task.end_at = *task.start_at + 3'600'000;
  task.visibility = visibility;
  return task;
}

// One workspace per route, so a grant in one cell (a deletion, a revocation)
// cannot change what another route sees.
struct Workspace {
  explicit Workspace(bool with_accounts) {
    member = app.add_member("Ann");
    domain::Task task = next_hour_task("shared", domain::Visibility::Shared);
    if (with_accounts) {
      tokens[kOwner] = app.sign_up("owner@x.io", true);
      tokens[kEditor] = app.sign_up("editor@x.io");
      tokens[kViewer] = app.sign_up("viewer@x.io", false, "viewer");
      tokens[kAgentLacking] = app.redeemed_agent("owner@x.io", kLackingScopes).token;
      tokens[kAgentScoped] = app.redeemed_agent("owner@x.io").token;
      task.created_by = app.user_ids.at("owner@x.io");
      spare_token = app.owner_made_agent({"read"}, "spare").token_id;
    }
    task_id = app.add_task(task);
  }

  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> out{{"task", task_id}, {"member", member},
                                           {"missing", kMissingId}, {"token", spare_token}};
    auto editor = app.user_ids.find("editor@x.io");
    out["editor"] = editor == app.user_ids.end() ? kMissingId : editor->second;
    return out;
  }

  server::Response call(const MatrixRow& row, Caller caller) const {
    const auto filled = values();
    server::Headers headers;
    const std::string body = fill(row.body, filled);
    if (!body.empty() && std::string_view(row.pattern) != "/api/tasks/{id}/files")
      headers.set("Content-Type", "application/json");
    return app.call_untyped(row.method, fill(row.target, filled), body, tokens[caller],
                            std::move(headers));
  }

  AgentFixture app;
  std::array<std::string, kCallers> tokens{};
  std::string member, task_id, spare_token = kMissingId;
};

// What an answer says about the caller: U (401), F (403), B (400 carrying a
// refusal of the caller: some handlers answer "not signed in" or "only the
// owner" with 400) or Y (let through: whatever else the handler answered).
char verdict(const server::Response& answer) {
  if (answer.status == 401) return 'U';
  if (answer.status == 403) return 'F';
  if (answer.status == 400 && (answer.body.find("先登录") != std::string::npos ||
                               answer.body.find("只有") != std::string::npos))
    return 'B';
  return 'Y';
}

struct RowOutcome {
  std::vector<std::string> faults;
  size_t grants = 0;
};

RowOutcome run_row(const MatrixRow& row) {
  RowOutcome outcome;
  Workspace workspace(true);
  Workspace first_run(false);
  // Writers that change or remove the seeded rows run last.
  constexpr std::array<Caller, kCallers> kOrder = {kNoSession,   kViewer, kEditor,  kAgentLacking,
                                                   kAgentScoped, kOwner,  kFirstRun};
  for (Caller caller : kOrder) {
    const server::Response answer =
        caller == kFirstRun ? first_run.call(row, caller) : workspace.call(row, caller);
    const char got = verdict(answer);
    const char want = row.expect[caller];
    outcome.grants += got == 'Y';
    if (got == want) continue;
    outcome.faults.push_back(std::string(got == 'Y' ? "UNEXPECTED GRANT" : "unexpected answer") +
                             " (want " + want + ", got " + got + "): " + row.method + " " +
                             row.pattern + " as " + kCallerNames[caller] + ": " +
                             std::to_string(answer.status) + " " + answer.body.substr(0, 160));
  }
  return outcome;
}

TEST(PermissionMatrix, EveryRouteAnswersEachCallerAsItsRulesSay) {
  OutsideEnv outside;  // every outside service points at 127.0.0.1:9

  std::set<std::pair<std::string, std::string>> rows;
  for (const MatrixRow& row : kMatrix) {
    ASSERT_EQ(std::string_view(row.expect).size(), kCallers) << row.method << " " << row.pattern;
    EXPECT_TRUE(rows.emplace(row.method, row.pattern).second)
        << "two rows for " << row.method << " " << row.pattern;
  }
  size_t registered = 0;
  for (const routes::RouteEntry& entry : routes::route_table()) {
    if (!entry.handler) continue;
    ++registered;
    EXPECT_TRUE(rows.contains({std::string(entry.method), std::string(entry.path)}))
        << "no permission row for " << entry.method << " " << entry.path;
  }
  EXPECT_EQ(rows.size(), registered) << "rows for routes the table does not register";

  // Each row builds two stores of its own; three rows run at a time.
  std::vector<RowOutcome> outcomes(std::size(kMatrix));
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      for (size_t at; (at = next++) < std::size(kMatrix);) outcomes[at] = run_row(kMatrix[at]);
    });
  for (std::thread& worker : workers) worker.join();

  size_t grants = 0, allowed = 0;
  for (const MatrixRow& row : kMatrix) allowed += std::count(row.expect, row.expect + kCallers, 'Y');
  for (const RowOutcome& outcome : outcomes) {
    grants += outcome.grants;
    for (const std::string& fault : outcome.faults) ADD_FAILURE() << fault;
  }
  std::printf("permission matrix: %zu routes, %zu cells, %zu grants (%zu allowed by the table)\n",
              std::size(kMatrix), std::size(kMatrix) * kCallers, grants, allowed);
}

// A caller whose credential has lapsed is refused on every route it could
// use before: a revoked agent token or a deleted agent member on the agent
// API, an expired session behind the guard.
TEST(PermissionMatrix, LapsedCredentialsAreRefusedEverywhere) {
  OutsideEnv outside;
  Workspace workspace(true);
  TestAgent revoked = workspace.app.redeemed_agent("owner@x.io");
  TestAgent orphaned = workspace.app.redeemed_agent("owner@x.io");
  std::string expired;
  {
    auto conn = workspace.app.db.write();
    ASSERT_TRUE(agent::revoke_token(conn, revoked.token_id).value());
    ASSERT_TRUE(members::soft_delete(conn, orphaned.member_id, domain::Clock::system().now_ms()).value());
    expired = auth::create_session(conn, workspace.app.user_ids.at("editor@x.io"),
                                   domain::Clock::system().now_ms() - 2 * 86'400'000LL, 86'400'000LL)
                  .value();
  }
  size_t cells = 0;
  for (const MatrixRow& row : kMatrix) {
    const std::string_view pattern = row.pattern;
    struct Lapsed {
      const std::string* token;
      const char* refusal;
    };
    std::vector<Lapsed> lapsed;
    if (pattern.starts_with("/api/agent/") && row.expect[kAgentScoped] == 'Y' &&
        row.expect[kNoSession] == 'U') {
      lapsed = {{&revoked.token, "这个 agent token 已被撤销"},
                {&orphaned.token, "token 对应的 agent 已删除"}};
    } else if (pattern.starts_with("/api/") && row.expect[kEditor] == 'Y' &&
               row.expect[kNoSession] == 'U') {
      lapsed = {{&expired, "请先登录"}};
    }
    for (const Lapsed& credential : lapsed) {
      ++cells;
      workspace.tokens[kEditor] = *credential.token;
      const server::Response answer = workspace.call(row, kEditor);
      EXPECT_EQ(answer.status, 401) << row.method << " " << row.pattern << ": " << answer.body;
      EXPECT_NE(answer.body.find(credential.refusal), std::string::npos)
          << row.method << " " << row.pattern << ": " << answer.body;
    }
  }
  EXPECT_GT(cells, 80u);
}

// The owner's private task, beside the shared one every workspace holds.
std::string add_private_task(Workspace& workspace) {
  domain::Task hidden = next_hour_task("private", domain::Visibility::Private);
  hidden.created_by = workspace.app.user_ids.at("owner@x.io");
  return workspace.app.add_task(hidden);
}

// Every route that acts on one task answers someone else's private task
// exactly like a missing one, to accounts and to agents alike.
TEST(PermissionMatrix, OthersPrivateTasksAnswerLikeMissingOnes) {
  OutsideEnv outside;
  Workspace workspace(true);
  const std::string hidden = add_private_task(workspace);
  size_t cells = 0;
  for (const MatrixRow& row : kMatrix) {
    const std::string_view pattern = row.pattern;
    if (!pattern.starts_with("/api/tasks/{id}") && !pattern.starts_with("/api/agent/tasks/{id}"))
      continue;
    // A task's invitations are listed for any caller past the guard, and the
    // task is not looked up there, so that route has nothing to hide.
    if (pattern == "/api/tasks/{id}/invites" && row.method[0] == 'G') continue;
    // Revoking names an invitation of the task; none exists here.
    if (pattern.ends_with("{inviteId}")) continue;
    std::string target(pattern);
    target.replace(target.find("{id}"), 4, hidden);
    if (const char* query = std::strchr(row.target, '?')) target += query;
    MatrixRow aimed = row;
    aimed.target = target.c_str();
    std::vector<Caller> callers;
    if (pattern.starts_with("/api/agent/")) callers = {kAgentScoped};
    else if (std::string_view(row.method) == "GET") callers = {kViewer, kEditor};
    else callers = {kEditor};
    for (Caller caller : callers) {
      ++cells;
      const server::Response answer = workspace.call(aimed, caller);
      const std::string cell = std::string(row.method) + " " + target + " as " + kCallerNames[caller];
      EXPECT_EQ(answer.status, 404) << cell << ": " << answer.body;
      EXPECT_NE(answer.body.find("任务不存在：" + hidden), std::string::npos) << cell << ": " << answer.body;
    }
  }
  EXPECT_GT(cells, 20u);
}

// Listings and feeds leave the owner's private task out for everyone else
// and keep it for the owner.
TEST(PermissionMatrix, ListingsLeaveOutOthersPrivateTasks) {
  OutsideEnv outside;
  Workspace workspace(true);
  const std::string hidden = add_private_task(workspace);
  const std::string from = std::to_string(domain::Clock::system().now_ms() - 86'400'000);
  const std::string to = std::to_string(domain::Clock::system().now_ms() + 86'400'000);
  const std::string range = "?from=" + from + "&to=" + to;
  const std::vector<std::pair<std::string, std::vector<Caller>>> listings = {
      {"/api/tasks" + range, {kViewer, kEditor}},
      {"/api/search?q=private", {kViewer, kEditor}},
      {"/api/export.ics", {kViewer, kEditor}},
      {"/api/now", {kViewer, kEditor}},
      {"/api/agent/tasks", {kAgentScoped}},
  };
  for (const auto& [target, callers] : listings) {
    const server::Response mine =
        workspace.app.call("GET", target, {}, workspace.tokens[kOwner]);
    if (!target.starts_with("/api/agent/") && !target.starts_with("/api/now")) {
      EXPECT_NE(mine.body.find(hidden), std::string::npos) << target << " as owner: " << mine.body;
    }
    for (Caller caller : callers) {
      const server::Response answer =
          workspace.app.call("GET", target, {}, workspace.tokens[caller]);
      EXPECT_EQ(answer.status, 200) << target << " as " << kCallerNames[caller];
      EXPECT_EQ(answer.body.find(hidden), std::string::npos)
          << target << " as " << kCallerNames[caller] << " shows the owner's private task";
    }
  }
}

}  // namespace
}  // namespace tamrisk::testing
