/*
 * Serves the owner's requests about agent tokens. Each builder calls auth::require_owner before it
 * takes a connection, and the public handlers only route the request and turn the outcome into a
 * response. The builders that accept scope lists, issued and rescoped, pass store refusals through
 * scope_refusal so that the caller's mistakes keep their own message and status. The others let
 * TRY return store errors directly.
 */
#include "routes/agent_tokens.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "api/agent_bodies.h"
#include "api/json_forms.h"
#include "domain/validate_text.h"
#include "routes/answer.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "api/finders.h"
#include "store/agent.h"
#include "store/agent_audit.h"
#include "store/clock.h"
#include "store/members.h"

namespace tamrisk::routes {

namespace {

// Pairs a store message with the status it is answered with. The match is on the exact text, so a
// message reworded in the store must be reworded in the table below too, or it falls through to
// the general store error.
struct ClientRefusal {
  std::string_view message;
  ApiError::Kind kind;
};

// The plain-message refusals of the token and invite-code store that a
// caller causes and can mend.
constexpr std::array<ClientRefusal, 3> kClientRefusals{{
    {"至少给一个 scope", ApiError::Kind::BadRequest},
    {"至少要留一个权限；全关掉请直接撤销这个 token", ApiError::Kind::BadRequest},
    {"没有这个 token，或者它已经被撤销", ApiError::Kind::NotFound},
}};

constexpr std::string_view kIssuedNote = "这串 token 只显示这一次，关掉就再也看不到了";

}  // namespace

ApiError scope_refusal(const store::StoreError& error) {
  // An error that has gained a context is not matched, even if its cause text is in the table. The
  // bare "没有这个 token，或者它已经被撤销" becomes a not-found answer; the same text with a context takes the
  // general conversion at the end.
  if (error.cause() == store::StoreError::Cause::Message && error.contexts().empty()) {
    for (const auto& refusal : kClientRefusals)
      if (error.cause_text() == refusal.message) return {refusal.kind, std::string(refusal.message)};
  }
  return error;
}

std::string log_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte does not damage Chinese text, since the CR and LF bytes never occur inside
  // a longer UTF-8 sequence. Backslashes are left alone, so the result is for reading, not for
  // turning back into the original.
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

namespace {

ApiResult<json::Value> tokens(const server::AppState& state, server::Request& request) {
  TRY(auth::require_owner(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  auto listed = TRY(agent::list_tokens(conn));
  json::Value agents = json::Value::array();
  // Taken from the member list, not from the tokens, so an agent that has no token yet is listed
  // as well.
  for (const auto& member : live_agent_members(TRY(members::list(conn))))
    agents.push(json_forms::ser_member(member));
  json::Value answer = json::Value::object();
  answer.set("agents", std::move(agents));
  answer.set("allScopes", json_forms::agent_scope_list());
  answer.set("tokens", json_forms::ser_list(listed));
  return answer;
}

ApiResult<json::Value> issued(const server::AppState& state, server::Request& request,
                              const api::NewAgentToken& body) {
  TRY(auth::require_owner(state, request));
  const std::string label(domain::trim_white_space(body.label));
  if (label.empty()) return std::unexpected(ApiError::bad_request(messages::kNameTheToken));

  // Kept outside the block because the log line needs the name later, while the read connection is
  // released before the writer is taken.
  std::optional<domain::Member> member;
  {
    auto conn = TRY(pool::read_conn(state.store));
    member = TRY(members::get(conn, body.member_id));
  }
  if (!member) return std::unexpected(ApiError::bad_request(messages::kNoSuchMemberForToken));
  if (member->kind != domain::MemberKind::Agent)
    return std::unexpected(ApiError::bad_request(messages::kTokensAreForAgents));

  std::vector<std::string> scopes = body.scopes;
  // Only a list that is empty as sent gets the default. A list of nothing but unknown words goes
  // to the store as it is and is refused there, not turned into "read".
  if (scopes.empty()) scopes = {"read"};
  const int64_t now = store::now_ms(state.store);
  domain::IssuedAgentToken issued;
  {
    auto conn = TRY(pool::write_conn(state.store));
    auto created = agent::create_token(conn, body.member_id, label, scopes, now);
    // Checked by hand because TRY would return the store error without passing it through
    // scope_refusal.
    if (!created) return std::unexpected(scope_refusal(created.error()));
    issued = std::move(*created);
  }
  // Both texts are typed by people, hence the escaping. The plain token must stay out of this
  // line; it leaves only in the answer below.
  spdlog::info("为 agent「{}」建了一个 token（{}）", log_line_text(member->display_name),
               log_line_text(label));
  json::Value answer = json::Value::object();
  answer.set("id", issued.id);
  answer.set("note", kIssuedNote);
  answer.set("token", issued.token);
  return answer;
}

ApiResult<json::Value> revoked(const server::AppState& state, server::Request& request) {
  TRY(auth::require_owner(state, request));
  auto conn = TRY(pool::write_conn(state.store));
  // A false from the store is an ordinary answer here, whereas rescoped answers not-found for a
  // token it cannot find.
  const bool revoked = TRY(agent::revoke_token(conn, request.capture("id")));
  return json::Value::object().set("revoked", revoked);
}

ApiResult<json::Value> restored(const server::AppState& state, server::Request& request) {
  TRY(auth::require_owner(state, request));
  auto conn = TRY(pool::write_conn(state.store));
  const bool restored = TRY(agent::restore_token(conn, request.capture("id")));
  return json::Value::object().set("restored", restored);
}

ApiResult<json::Value> rescoped(const server::AppState& state, server::Request& request,
                                const api::AgentScopesBody& body) {
  TRY(auth::require_owner(state, request));
  const std::string id(request.capture("id"));
  // Held to the audit insert: the old scopes of the note stay the ones replaced.
  auto conn = TRY(pool::write_conn(state.store));
  // Read before the update because it supplies the old scopes for the note and the member id for
  // the audit row, and because a missing token must end the request here.
  auto target = TRY(agent::token_scopes(conn, id));
  if (!target) return std::unexpected(ApiError::not_found(messages::kNoSuchToken));
  auto kept = agent::set_scopes(conn, id, body.scopes);
  if (!kept) return std::unexpected(scope_refusal(kept.error()));
  // Uses the list the store kept, not the one sent: for "read" plus an unknown word, both the note
  // and the answer show only "read". The note must be built before the loop below moves the words
  // out.
  const std::string note = agent::join_scopes(target->scopes) + " → " + agent::join_scopes(*kept);
  // The row carries the token and member whose scopes changed, although it is the owner who makes
  // the change.
  TRY(agent::audit(conn, id, target->member_id, "scopes:update", target->member_id, true, note,
                   store::now_ms(state.store)));
  json::Value scopes = json::Value::array();
  for (auto& word : *kept) scopes.push(std::move(word));
  return json::Value::object().set("id", id).set("scopes", std::move(scopes));
}

}  // namespace

server::Response list_agent_tokens(const server::AppState& state, server::Request& request) {
  return answer(tokens(state, request));
}

server::Response create_agent_token(const server::AppState& state, server::Request& request) {
  return with_body<api::NewAgentToken>(
      request, [&](const api::NewAgentToken& body) { return issued(state, request, body); });
}

server::Response revoke_agent_token(const server::AppState& state, server::Request& request) {
  return answer(revoked(state, request));
}

server::Response restore_agent_token(const server::AppState& state, server::Request& request) {
  return answer(restored(state, request));
}

server::Response update_agent_token_scopes(const server::AppState& state, server::Request& request) {
  // The body is parsed before rescoped runs, so the owner check comes after the parsing.
  return with_body<api::AgentScopesBody>(
      request, [&](const api::AgentScopesBody& body) { return rescoped(state, request, body); });
}

}  // namespace tamrisk::routes
