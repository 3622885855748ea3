/*
 * Gives a signed-in user a list of decisions and mail replies, and lets a switched-on simulator
 * feed in a reply as if it had come by mail. For the list, three kinds of rows are read at once,
 * turned into entries of one shape and sorted together. The simulator records the reply first and
 * then applies it if its token and intent can be made out. Both paths share the store, and the
 * simulator hands parsing, recording and applying to the inbox service.
 */
#include "routes/inbox.h"

#include <algorithm>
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
#include "store/inbox_events.h"
#include "store/mail_reply.h"

namespace tamrisk::routes {

namespace {

// One event on its way to the answer. `at` repeats the time held in `fields`, so sorting need not
// look into the JSON.
struct Entry {
  int64_t at;
  json::Object fields;
};

// Missing text becomes a JSON null, so each kind of event has the same keys whatever its row
// lacks.
json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

Entry task_decided(const inbox_events::TaskDecision& row) {
  json::Object e;
  e["at"] = row.decided_at;
  e["email"] = text_or_null(row.email);
  e["kind"] = "taskDecided";
  e["status"] = text_or_null(row.status);
  e["taskId"] = text_or_null(row.task_id);
  e["title"] = text_or_null(row.title);
  return {row.decided_at, std::move(e)};
}

Entry join_decided(const inbox_events::JoinDecision& row) {
  json::Object e;
  e["at"] = row.decided_at;
  e["email"] = text_or_null(row.email);
  e["kind"] = "joinDecided";
  e["status"] = text_or_null(row.status);
  return {row.decided_at, std::move(e)};
}

// The time of receipt goes under the same `at` key as the decision times, which lets replies be
// sorted among them.
Entry inbox_reply(const inbox_events::Reply& row) {
  json::Object e;
  e["action"] = text_or_null(row.action);
  e["at"] = row.received_at;
  e["body"] = text_or_null(row.body);
  e["email"] = text_or_null(row.from_email);
  e["kind"] = "reply";
  e["taskId"] = text_or_null(row.task_id);
  e["title"] = text_or_null(row.title);
  return {row.received_at, std::move(e)};
}

bool simulator_enabled(const platform::EnvReader& env) {
  const std::optional<std::string> value = env("TAMRISK_MAIL_SIM");
  // Only the exact text "1" switches the simulator on; "true" or "01" leaves it off.
  return value && *value == "1";
}

// The fallback covers a body that is not an object, a missing key and a value that is not a
// string. An empty string counts as given and is returned as it is.
std::string string_member(const json::Value& body, std::string_view key, std::string fallback) {
  const json::Value* value = body.is_object() ? body.find(key) : nullptr;
  return value && value->is_string() ? value->as_string() : std::move(fallback);
}

}  // namespace

// Reads the whole text as a decimal number and yields 0 for anything else, so a malformed `since`
// sets the same bound as none. "+42" gives 42 and "-5" gives -5, while "12x", "+-5", an empty text
// and a number too large for int64_t all give 0.
int64_t parse_since(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so the plus is removed by hand. The digit test
  // after it keeps "+-5" from being read as -5.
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

  inbox_events::Feed feed;
  {
    auto conn = TRY(pool::read_conn(state.store));
    auto read = inbox_events::read(conn, caller, since);
    if (!read)
      return std::unexpected(ApiError::internal(messages::events_query_failed(read.error().cause_text())));
    // The rows are moved out of the block so that the connection is given back before the answer
    // is built.
    feed = std::move(*read);
  }
  std::vector<Entry> entries;
  entries.reserve(feed.task_decisions.size() + feed.join_decisions.size() + feed.replies.size());
  for (const auto& row : feed.task_decisions) entries.push_back(task_decided(row));
  for (const auto& row : feed.join_decisions) entries.push_back(join_decided(row));
  for (const auto& row : feed.replies) entries.push_back(inbox_reply(row));
  // Newest first. Being stable, the sort keeps events of equal time in the order they were added:
  // with a task decision and a reply at 500 and a join decision at 700, the join decision comes
  // first, then the task decision, then the reply.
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
  // When switched off, the route answers with the message for an unknown route, and nothing is
  // recorded.
  if (!simulator_enabled(state.env)) return std::unexpected(ApiError::not_found(messages::kNoSuchRoute));
  const std::string from = string_member(body, "from", std::string(kSimulatedSender));
  const std::string subject = string_member(body, "subject", "");
  const std::string text = string_member(body, "body", "");

  const inbox::ParsedReply parsed = inbox::parse_reply(subject, text);
  // Recorded before the token is looked up, so a reply is kept even if it names no known token or
  // carries no clear intent.
  auto reply_id = inbox::record_reply(state.store, parsed.token, from, subject, text, store::now_ms(state.store));
  if (!reply_id)
    return std::unexpected(
        error::failed_write(reply_id.error(), messages::reply_not_stored(reply_id.error().full_text())));

  std::string applied;
  if (parsed.token) {
    std::optional<std::string> token;
    {
      auto conn = TRY(pool::read_conn(state.store));
      auto tokens = TRY(mail_reply::find_tokens_by_prefix(conn, *parsed.token));
      // The mail carries only a prefix, and the full token comes from the store. Without a match
      // `token` stays empty, nothing is applied, and `applied` is answered as an empty string.
      if (!tokens.empty()) token = tokens.front().token;
    }
    if (token && parsed.intent != inbox::kNoIntent) {
      // The no-intent case is excluded above, so an intent other than kAccept is passed on here as
      // a refusal.
      auto outcome = inbox::apply_reply(state.store, *token, parsed.intent == inbox::kAccept);
      // A failure to apply is put into the answer's text instead of failing the request, because
      // the reply itself is already stored.
      applied = outcome ? *outcome : "动作没生效：" + outcome.error().full_text();
    }
  }

  json::Object out;
  out["action"] = parsed.intent;
  out["applied"] = applied;
  out["prefix"] = parsed.token ? json::Value(*parsed.token) : json::Value();
  // Two layers: the outer error was handled above, and an inner value that is absent is answered
  // as null.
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
