/*
 * Serves the member routes by passing each request through one internal function and turning its
 * value or ApiError into a response. TRY ends such a function early with the error it meets. The
 * two reading paths take a read connection; the three changing ones first require the owner and
 * then work inside server::grouped_write. Checks that depend on stored rows run in that callback,
 * on the same connection as the write they guard.
 */
#include "routes/members.h"

#include <algorithm>
#include <string>

#include "api/account_bodies.h"
#include "api/member_json.h"
#include "domain/validate_text.h"
#include "routes/answer.h"
#include "server/grouped_write.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/ids.h"
#include "store/members.h"

namespace tamrisk::routes {

namespace {

ApiError no_such_member(std::string_view id) {
  return ApiError::not_found(messages::tamrisker_not_found(id));
}

// The trimmed name, or the refusal of a blank one.
ApiResult<std::string> member_name(std::string_view given) {
  std::string name(domain::trim_white_space(given));
  if (name.empty()) return std::unexpected(ApiError::bad_request(messages::kBlankName));
  return name;
}

// A failed count is not worth refusing a member over: the first colour serves.
std::string default_color(pool::PooledConn& conn) {
  auto rows = members::count(conn);
  if (!rows || *rows < 0) return std::string(DEFAULT_MEMBER_COLORS[0]);
  // The remainder walks the four colours in turn: with 5 rows, 5 % 4 = 1 picks the second. The
  // divisor has to match the length of DEFAULT_MEMBER_COLORS, and the test for a negative count
  // above keeps the cast from producing a huge index.
  return std::string(DEFAULT_MEMBER_COLORS[static_cast<size_t>(*rows % 4)]);
}

ApiResult<std::vector<domain::Member>> listed(const server::AppState& state) {
  auto conn = TRY(pool::read_conn(state.store));
  return members::list(conn);
}

// Takes its numbers from members::usage_counts, the same source deleted uses for "keptTasks", so
// both answers count assigned tasks alike.
ApiResult<json::Value> impact(const server::AppState& state, const server::Request& request) {
  auto conn = TRY(pool::read_conn(state.store));
  auto counts = TRY(members::usage_counts(conn, request.capture("id")));
  return json::Value::object()
      .set("assignedTasks", counts.assigned)
      .set("attendingTasks", counts.participations);
}

ApiResult<domain::Member> created(const server::AppState& state, server::Request& request,
                                  const api::NewMember& body) {
  TRY(auth::require_owner(state, request));
  std::string name = TRY(member_name(body.display_name));
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<domain::Member> {
    // Read on the write connection, so the names compared are the ones the insert will join. The
    // comparison is exact: names differing only in letter case count as different.
    const auto existing = TRY(members::list(conn));
    if (std::ranges::any_of(existing, [&](const domain::Member& m) { return m.display_name == name; }))
      return std::unexpected(ApiError::bad_request(messages::member_name_taken(name)));

    domain::Member member;
    member.id = store::new_id();
    member.display_name = std::move(name);
    member.kind = domain::member_kind_from_word(body.kind.value_or(""));
    // The count behind the default colour is taken before the insert, so the new row is not in it:
    // the first member of an empty table gets index 0.
    member.color = body.color ? *body.color : default_color(conn);
    member.visible = true;
    member.deleted = false;
    TRY(members::insert(conn, member));
    return member;
  });
}

ApiResult<domain::Member> updated(const server::AppState& state, server::Request& request,
                                  const api::MemberPatch& body) {
  TRY(auth::require_owner(state, request));
  // Stays empty when the patch has no name, which leaves the stored one alone; a name that is
  // given but blank is refused before any write starts.
  std::optional<std::string> name;
  if (body.display_name) name = TRY(member_name(*body.display_name));

  const std::string_view id = request.capture("id");
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<domain::Member> {
    const bool changed =
        TRY(members::update(conn, id, name ? std::optional<std::string_view>(*name) : std::nullopt,
                            body.color ? std::optional<std::string_view>(*body.color) : std::nullopt,
                            body.visible));
    if (!changed) return std::unexpected(no_such_member(id));
    // Read back after the update so that the answer also carries the fields the patch left out.
    auto member = TRY(members::get(conn, id));
    if (!member) return std::unexpected(no_such_member(id));
    return std::move(*member);
  });
}

ApiResult<json::Value> deleted(const server::AppState& state, server::Request& request) {
  TRY(auth::require_owner(state, request));
  const std::string_view id = request.capture("id");
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<json::Value> {
    // Only live members count. Two pass and leave one; with a single live member the refusal comes
    // before the id is looked at.
    const auto all = TRY(members::list(conn));
    if (std::ranges::count_if(all, [](const domain::Member& m) { return !m.deleted; }) < 2)
      return std::unexpected(ApiError::bad_request(messages::kLastTamrisker));
    // Counted before the member is marked deleted, so the answer gives the assignments as they
    // stood until then.
    auto counts = TRY(members::usage_counts(conn, id));
    if (!TRY(members::soft_delete(conn, id, store::now_ms(state.store)))) return std::unexpected(no_such_member(id));
    return json::Value::object().set("keptTasks", counts.assigned).set("ok", true);
  });
}

}  // namespace

server::Response list_members(const server::AppState& state, server::Request&) {
  return answer(listed(state));
}

server::Response member_impact(const server::AppState& state, server::Request& request) {
  return answer(impact(state, request));
}

server::Response create_member(const server::AppState& state, server::Request& request) {
  return with_body<api::NewMember>(
      request, [&](const api::NewMember& body) { return created(state, request, body); });
}

server::Response update_member(const server::AppState& state, server::Request& request) {
  return with_body<api::MemberPatch>(
      request, [&](const api::MemberPatch& body) { return updated(state, request, body); });
}

server::Response delete_member(const server::AppState& state, server::Request& request) {
  return answer(deleted(state, request));
}

}  // namespace tamrisk::routes
