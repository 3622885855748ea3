#include "routes/inbox.h"

#include <algorithm>
#include <tuple>
#include <charconv>
#include <string>
#include <vector>

#include "json/query.h"
#include "json/value.h"
#include "json/writer.h"
#include "routes/answer.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "services/inbox/reply.h"
#include "store/clock.h"
#include "store/mail_reply.h"
#include "store/sqlite.h"

namespace tamrisk::routes {

namespace {

// Each query takes the caller (?1) and `since` (?2) and is bounded.
constexpr std::string_view kTaskDecisions =
    "SELECT i.decided_at, i.email, i.status, i.task_id, COALESCE(t.title, '') "
    "FROM task_invite i LEFT JOIN task t ON t.id = i.task_id "
    "WHERE i.invited_by = ?1 AND i.decided_at IS NOT NULL AND i.decided_at > ?2 "
    "ORDER BY i.decided_at DESC LIMIT 50";
constexpr std::string_view kJoinDecisions =
    "SELECT decided_at, email, status FROM join_request "
    "WHERE requested_by = ?1 AND decided_at IS NOT NULL AND decided_at > ?2 "
    "ORDER BY decided_at DESC LIMIT 50";
constexpr std::string_view kReplies =
    "SELECT r.action, r.received_at, r.body, r.from_email, i.task_id, t.title "
    "FROM mail_reply r "
    "LEFT JOIN task_invite i ON i.token = r.token "
    "LEFT JOIN task t ON t.id = i.task_id "
    "LEFT JOIN join_request j ON j.token = r.token "
    "WHERE r.received_at > ?2 "
    "AND (i.invited_by = ?1 OR (r.kind = 'join' AND j.requested_by = ?1)) "
    "ORDER BY r.received_at DESC LIMIT 50";

struct Entry {
  int64_t at;
  json::Object fields;
};

json::Value text_or_null(const sqlite::Statement& row, int col) {
  if (row.is_null(col)) return {};
  auto text = row.get_text(col);
  return text ? json::Value(*text) : json::Value();
}

using RowBuilder = json::Object (*)(const sqlite::Statement& row);

json::Object task_decided(const sqlite::Statement& row) {
  json::Object e;
  e["email"] = text_or_null(row, 1);
  e["kind"] = "taskDecided";
  e["status"] = text_or_null(row, 2);
  e["taskId"] = text_or_null(row, 3);
  e["title"] = text_or_null(row, 4);
  return e;
}

json::Object join_decided(const sqlite::Statement& row) {
  json::Object e;
  e["email"] = text_or_null(row, 1);
  e["kind"] = "joinDecided";
  e["status"] = text_or_null(row, 2);
  return e;
}

json::Object inbox_reply(const sqlite::Statement& row) {
  json::Object e;
  e["action"] = text_or_null(row, 0);
  e["body"] = text_or_null(row, 2);
  e["email"] = text_or_null(row, 3);
  e["kind"] = "reply";
  e["taskId"] = text_or_null(row, 4);
  e["title"] = text_or_null(row, 5);
  return e;
}

// Runs one query, adding an entry per row; `at_col` holds the instant.
ApiResult<void> gather(pool::PooledConn& conn, std::string_view sql, const std::string& caller,
                       int64_t since, int at_col, RowBuilder build, std::vector<Entry>& out) {
  auto failed = [](const store::StoreError& e) {
    return ApiError::internal(messages::events_query_failed(e.cause_text()));
  };
  auto stmt = sqlite::Statement::prepare(conn.conn(), sql);
  if (!stmt) return std::unexpected(failed(stmt.error()));
  if (auto bound = stmt->bind_all(caller, since); !bound) return std::unexpected(failed(bound.error()));
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(failed(more.error()));
    if (!*more) return {};
    auto at = stmt->get_i64(at_col);
    if (!at) return std::unexpected(failed(at.error()));
    Entry entry{*at, build(*stmt)};
    entry.fields["at"] = *at;
    out.push_back(std::move(entry));
  }
}

bool simulator_enabled(const platform::EnvReader& env) {
  const std::optional<std::string> value = env("TAMRISK_MAIL_SIM");
  return value && *value == "1";
}

std::string string_member(const json::Value& body, std::string_view key, std::string fallback) {
  const json::Value* value = body.is_object() ? body.find(key) : nullptr;
  return value && value->is_string() ? value->as_string() : std::move(fallback);
}

}  // namespace

int64_t parse_since(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

namespace {

ApiResult<json::Value> events(const server::AppState& state, server::Request& request) {
  const auto query = json::form_map(request.query);
  auto user = TRY(auth::current_user(state, request));
  if (!user) return std::unexpected(ApiError::unauthorized(messages::kSignInToContinue));
  const std::string& caller = user->id;
  auto since_text = query.find("since");
  const int64_t since = since_text == query.end() ? 0 : parse_since(since_text->second);

  std::vector<Entry> entries;
  {
    auto conn = TRY(pool::read_conn(state.store));
    for (const auto& [sql, at_col, build] :
         {std::tuple{kTaskDecisions, 0, &task_decided}, std::tuple{kJoinDecisions, 0, &join_decided},
          std::tuple{kReplies, 1, &inbox_reply}})
      TRY(gather(conn, sql, caller, since, at_col, build, entries));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.at > b.at; });

  json::Array listed;
  listed.reserve(entries.size());
  for (auto& entry : entries) listed.emplace_back(std::move(entry.fields));
  json::Object out;
  out["events"] = std::move(listed);
  out["now"] = store::now_ms(state.store);
  return json::Value(std::move(out));
}

ApiResult<json::Value> simulated(const server::AppState& state, const json::Value& body) {
  if (!simulator_enabled(state.env)) return std::unexpected(ApiError::not_found(messages::kNoSuchRoute));
  const std::string from = string_member(body, "from", std::string(kSimulatedSender));
  const std::string subject = string_member(body, "subject", "");
  const std::string text = string_member(body, "body", "");

  const inbox::ParsedReply parsed = inbox::parse_reply(subject, text);
  auto reply_id = inbox::record_reply(state.store, parsed.token, from, subject, text, store::now_ms(state.store));
  if (!reply_id)
    return std::unexpected(ApiError::internal(messages::reply_not_stored(reply_id.error().full_text())));

  std::string applied;
  if (parsed.token) {
    std::optional<std::string> token;
    {
      auto conn = TRY(pool::read_conn(state.store));
      auto tokens = TRY(mail_reply::find_tokens_by_prefix(conn, *parsed.token));
      if (!tokens.empty()) token = tokens.front().token;
    }
    if (token && parsed.intent != inbox::kNoIntent) {
      auto outcome = inbox::apply_reply(state.store, *token, parsed.intent == inbox::kAccept);
      applied = outcome ? *outcome : "动作没生效：" + outcome.error().full_text();
    }
  }

  json::Object out;
  out["action"] = parsed.intent;
  out["applied"] = applied;
  out["prefix"] = parsed.token ? json::Value(*parsed.token) : json::Value();
  out["replyId"] = *reply_id ? json::Value(**reply_id) : json::Value();
  return json::Value(std::move(out));
}

}  // namespace

server::Response inbox_events(const server::AppState& state, server::Request& request) {
  return answer(events(state, request));
}

server::Response simulate_mail(const server::AppState& state, server::Request& request) {
  return with_body<json::Value>(request, [&](const json::Value& body) { return simulated(state, body); });
}

}  // namespace tamrisk::routes
