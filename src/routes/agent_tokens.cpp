#include "routes/agent_tokens.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "api/agent_bodies.h"
#include "api/json_forms.h"
#include "domain/validate_text.h"
#include "routes/answer.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/agent.h"
#include "store/agent_audit.h"
#include "store/clock.h"
#include "store/members.h"
#include "store/sqlite.h"

namespace tamrisk::routes {

using error::ApiError;
using error::from_store_error;
using error::into_response;

namespace {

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

struct TokenScopes {
  std::string member_id;
  std::vector<std::string> scopes;
};

// The token of that id wherever it stands, not only among the newest that
// the list shows: an owner may change the scopes of any token they can name.
store::Result<std::optional<TokenScopes>> token_scopes(pool::PooledConn& conn, std::string_view id) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(), "SELECT member_id, scopes FROM agent_token WHERE id = ?1"));
  TRY_STATUS(stmt.bind_all(id));
  if (!TRY(stmt.step())) return std::optional<TokenScopes>{};
  TokenScopes found;
  found.member_id = TRY(stmt.get_text(0));
  found.scopes = agent::split_scopes(TRY(stmt.get_text(1)));
  return std::optional<TokenScopes>(std::move(found));
}

}  // namespace

ApiError scope_refusal(const store::StoreError& error) {
  if (error.cause() == store::StoreError::Cause::Message && error.contexts().empty()) {
    for (const auto& refusal : kClientRefusals)
      if (error.cause_text() == refusal.message) return {refusal.kind, std::string(refusal.message)};
  }
  return from_store_error(error);
}

std::string log_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

server::Response list_agent_tokens(const server::AppState& state, server::Request& request) {
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  auto conn = pool::read_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto tokens = agent::list_tokens(*conn);
  if (!tokens) return into_response(from_store_error(tokens.error()));
  auto all_members = members::list(*conn);
  if (!all_members) return into_response(from_store_error(all_members.error()));

  json::Value agents = json::Value::array();
  for (const auto& member : *all_members)
    if (member.kind == domain::MemberKind::Agent && !member.deleted)
      agents.push(json_forms::ser_member(member));
  json::Value answer = json::Value::object();
  answer.set("agents", std::move(agents));
  answer.set("allScopes", json_forms::agent_scope_list());
  answer.set("tokens", json_forms::ser_list(*tokens));
  return value_answer(answer);
}

server::Response create_agent_token(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::NewAgentToken>(request);
  if (!body) return std::move(body.error());
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  const std::string label(domain::trim_white_space(body->label));
  if (label.empty())
    return into_response(ApiError::bad_request("给这个 token 起个名字（比如「笔记本上的 claude」）"));

  std::optional<domain::Member> member;
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return into_response(from_store_error(conn.error()));
    auto found = members::get(*conn, body->member_id);
    if (!found) return into_response(from_store_error(found.error()));
    member = std::move(*found);
  }
  if (!member) return into_response(ApiError::bad_request("这个成员不存在"));
  if (member->kind != domain::MemberKind::Agent)
    return into_response(ApiError::bad_request("只能给 agent 成员发 token（先把这个人建成 agent）"));

  std::vector<std::string> scopes = body->scopes;
  if (scopes.empty()) scopes = {"read"};
  const int64_t now = store::now_ms();
  domain::IssuedAgentToken issued;
  {
    auto conn = pool::write_conn(state.store);
    if (!conn) return into_response(from_store_error(conn.error()));
    auto created = agent::create_token(*conn, body->member_id, label, scopes, now);
    if (!created) return into_response(scope_refusal(created.error()));
    issued = std::move(*created);
  }
  spdlog::info("为 agent「{}」建了一个 token（{}）", log_line_text(member->display_name),
               log_line_text(label));
  json::Value answer = json::Value::object();
  answer.set("id", issued.id);
  answer.set("note", kIssuedNote);
  answer.set("token", issued.token);
  return value_answer(answer);
}

server::Response revoke_agent_token(const server::AppState& state, server::Request& request) {
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto revoked = agent::revoke_token(*conn, request.capture("id"));
  if (!revoked) return into_response(from_store_error(revoked.error()));
  json::Value answer = json::Value::object();
  answer.set("revoked", *revoked);
  return value_answer(answer);
}

server::Response restore_agent_token(const server::AppState& state, server::Request& request) {
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto restored = agent::restore_token(*conn, request.capture("id"));
  if (!restored) return into_response(from_store_error(restored.error()));
  json::Value answer = json::Value::object();
  answer.set("restored", *restored);
  return value_answer(answer);
}

server::Response update_agent_token_scopes(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::AgentScopesBody>(request);
  if (!body) return std::move(body.error());
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  const std::string id(request.capture("id"));
  // Held to the audit insert: the old scopes of the note stay the ones replaced.
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto target = token_scopes(*conn, id);
  if (!target) return into_response(from_store_error(target.error()));
  if (!*target) return into_response(ApiError::not_found("没有这个 token"));
  auto kept = agent::set_scopes(*conn, id, body->scopes);
  if (!kept) return into_response(scope_refusal(kept.error()));
  const int64_t now = store::now_ms();
  const std::string note =
      agent::join_scopes((*target)->scopes) + " → " + agent::join_scopes(*kept);
  if (auto audited = agent::audit(*conn, id, (*target)->member_id, "scopes:update",
                                  (*target)->member_id, true, note, now);
      !audited)
    return into_response(from_store_error(audited.error()));

  json::Value scopes = json::Value::array();
  for (auto& word : *kept) scopes.push(std::move(word));
  json::Value answer = json::Value::object();
  answer.set("id", id);
  answer.set("scopes", std::move(scopes));
  return value_answer(answer);
}

}  // namespace tamrisk::routes
