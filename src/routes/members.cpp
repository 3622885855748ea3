#include "routes/members.h"

#include <algorithm>
#include <string>

#include "api/account_bodies.h"
#include "api/member_json.h"
#include "domain/validate_text.h"
#include "json/record.h"
#include "json/writer.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/ids.h"
#include "store/members.h"

namespace tamrisk::routes {

using error::ApiError;
using error::from_store_error;
using error::into_response;

namespace {

ApiError no_such_member(std::string_view id) {
  return ApiError::not_found("没有这个 tamrisker：" + std::string(id));
}

// The trimmed name, or the refusal of a blank one.
error::ApiResult<std::string> member_name(std::string_view given) {
  std::string name(domain::trim_white_space(given));
  if (name.empty()) return std::unexpected(ApiError::bad_request("名字不能是空的"));
  return name;
}

server::Response member_answer(const domain::Member& member) {
  return server::json_response(200, json::encode_text(member));
}

// A failed count is not worth refusing a member over: the first colour serves.
std::string default_color(pool::PooledConn& conn) {
  auto rows = members::count(conn);
  if (!rows || *rows < 0) return std::string(DEFAULT_MEMBER_COLORS[0]);
  return std::string(DEFAULT_MEMBER_COLORS[static_cast<size_t>(*rows % 4)]);
}

}  // namespace

server::Response list_members(const server::AppState& state, server::Request&) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto all = members::list(*conn);
  if (!all) return into_response(from_store_error(all.error()));
  std::string out = "[";
  for (const auto& member : *all) {
    if (out.size() > 1) out += ',';
    json::append_text(out, member);
  }
  out += ']';
  return server::json_response(200, std::move(out));
}

server::Response member_impact(const server::AppState& state, server::Request& request) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto counts = members::usage_counts(*conn, request.capture("id"));
  if (!counts) return into_response(from_store_error(counts.error()));
  json::Value answer = json::Value::object();
  answer.set("assignedTasks", counts->assigned);
  answer.set("attendingTasks", counts->participations);
  return server::json_response(200, json::to_text(answer));
}

server::Response create_member(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::NewMember>(request);
  if (!body) return std::move(body.error());
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  auto name = member_name(body->display_name);
  if (!name) return into_response(name.error());

  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto existing = members::list(*conn);
  if (!existing) return into_response(from_store_error(existing.error()));
  const bool taken = std::ranges::any_of(
      *existing, [&](const domain::Member& m) { return m.display_name == *name; });
  if (taken) return into_response(ApiError::bad_request("已经有一个叫「" + *name + "」的了"));

  domain::Member member;
  member.id = store::new_id();
  member.display_name = std::move(*name);
  member.kind = domain::member_kind_from_word(body->kind.value_or(""));
  member.color = body->color ? *body->color : default_color(*conn);
  member.visible = true;
  member.deleted = false;
  if (auto inserted = members::insert(*conn, member); !inserted)
    return into_response(from_store_error(inserted.error()));
  return member_answer(member);
}

server::Response update_member(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::MemberPatch>(request);
  if (!body) return std::move(body.error());
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  std::optional<std::string> name;
  if (body->display_name) {
    auto trimmed = member_name(*body->display_name);
    if (!trimmed) return into_response(trimmed.error());
    name = std::move(*trimmed);
  }

  const std::string_view id = request.capture("id");
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto updated = members::update(*conn, id, name ? std::optional<std::string_view>(*name) : std::nullopt,
                                 body->color ? std::optional<std::string_view>(*body->color)
                                             : std::nullopt,
                                 body->visible);
  if (!updated) return into_response(from_store_error(updated.error()));
  if (!*updated) return into_response(no_such_member(id));
  auto member = members::get(*conn, id);
  if (!member) return into_response(from_store_error(member.error()));
  if (!*member) return into_response(no_such_member(id));
  return member_answer(**member);
}

server::Response delete_member(const server::AppState& state, server::Request& request) {
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  const std::string_view id = request.capture("id");
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto all = members::list(*conn);
  if (!all) return into_response(from_store_error(all.error()));
  const auto live = std::ranges::count_if(*all, [](const domain::Member& m) { return !m.deleted; });
  if (live < 2)
    return into_response(ApiError::bad_request("这是最后一个 tamrisker，删了工作区就没人了"));
  auto counts = members::usage_counts(*conn, id);
  if (!counts) return into_response(from_store_error(counts.error()));
  auto deleted = members::soft_delete(*conn, id, store::now_ms());
  if (!deleted) return into_response(from_store_error(deleted.error()));
  if (!*deleted) return into_response(no_such_member(id));
  json::Value answer = json::Value::object();
  answer.set("keptTasks", counts->assigned);
  answer.set("ok", true);
  return server::json_response(200, json::to_text(answer));
}

}  // namespace tamrisk::routes
