/*
 * Turns a request's bearer token into a user and builds the sign-in and owner checks on that
 * answer. current_user is the one gate to the look-up: it fills Request::caller, and the id, user
 * and owner variants go through it. The look-up hashes the token, tries the session cache, then
 * the database. The outer result carries failures while the inner optional says whether somebody
 * is signed in, so callers must test both, in that order.
 */
#include "server/session_user.h"

#include <chrono>

#include "domain/clock.h"
#include "domain/validate_text.h"
#include "server/messages.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "store/blob.h"
#include "store/clock.h"

namespace tamrisk::auth {

using error::ApiError;
using error::from_store_error;

std::optional<std::string> bearer_token(const server::Headers& headers) {
  auto value = headers.get("authorization");
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  if (!value->starts_with("Bearer ")) return std::nullopt;
  return std::string(domain::trim_white_space(value->substr(7)));
}

namespace {

error::ApiResult<std::optional<server::SessionUser>> look_up_session(const server::AppState& state,
                                                             const server::Headers& headers) {
  auto token = bearer_token(headers);
  if (!token) return std::nullopt;
  // This is the store's clock, the one a session's expiry is compared with; the age of a cache
  // entry is measured on the steady clock instead, which clock changes cannot move.
  const int64_t now = store::now_ms(state.store);
  std::string token_hash = files::sha256_hex(*token);
  // Read before the look-up begins: a commit after this makes what it finds
  // unfit to keep.
  const std::optional<uint64_t> commits = pool::writer_commits(state.store);
  // One reading serves twice: as the instant at which find() measures an entry's age, and as the
  // start that keep() records for a new one.
  const auto began = std::chrono::steady_clock::now();
  // Without a commit count nothing could show that an entry is outdated, so the cache is then
  // neither read nor filled.
  if (commits)
    if (std::optional<server::SessionUser> kept =
            state.sessions->find(token_hash, *commits, now, began))
      return kept;
  SessionLookup lookup;
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return std::unexpected(from_store_error(conn.error()));
    auto found = lookup_session_by_hash(*conn, std::move(token_hash), now);
    if (!found) return std::unexpected(from_store_error(found.error()));
    lookup = std::move(*found);
  }  // the read connection goes back before the write one is taken
  // A valid session without a user is not kept and ends as "no user" below.
  if (lookup.state == SessionState::valid && lookup.user) {
    if (commits)
      state.sessions->keep(lookup.token_hash, *lookup.user, lookup.expires_at, *commits, began);
    return std::move(lookup.user);
  }
  // Removing the expired row is part of the answer: if the write connection or the delete fails,
  // the caller gets that error rather than "no user".
  if (lookup.state == SessionState::expired) {
    auto conn = pool::write_conn(state.store);
    if (!conn) return std::unexpected(from_store_error(conn.error()));
    if (auto gone = delete_session_by_hash(*conn, lookup.token_hash); !gone)
      return std::unexpected(from_store_error(gone.error()));
  }
  return std::nullopt;
}

}  // namespace

error::ApiResult<std::optional<server::SessionUser>> current_user(const server::AppState& state,
                                                          server::Request& request) {
  // Two levels of optional: an empty caller means not looked up yet, while a caller holding an
  // empty value means looked up and nobody found, which is not asked again. A failed look-up
  // stores nothing, so the next call tries once more.
  if (!request.caller) {
    auto found = look_up_session(state, request.headers);
    if (!found) return found;
    request.caller = std::move(*found);
  }
  // This returns a copy, so current_user_id and require_user can move out of their result without
  // emptying the user kept on the request.
  return *request.caller;
}

error::ApiResult<std::optional<std::string>> current_user_id(const server::AppState& state,
                                                             server::Request& request) {
  auto user = current_user(state, request);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return std::nullopt;
  return std::move((*user)->id);
}

error::ApiResult<server::SessionUser> require_user(const server::AppState& state, server::Request& request) {
  auto user = current_user(state, request);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return std::unexpected(ApiError::unauthorized(messages::kSignInFirst));
  return std::move(**user);
}

error::ApiResult<server::SessionUser> require_owner(const server::AppState& state, server::Request& request) {
  auto user = require_user(state, request);
  if (!user) return user;
  if (!user->is_owner) return std::unexpected(ApiError::forbidden(messages::kOwnerOnly));
  return user;
}

namespace {
bool contains_white_space(std::string_view s) {
  // Steps by whole decoded characters, not bytes, so that white space encoded in several bytes is
  // found too.
  for (size_t i = 0; i < s.size();) {
    const domain::Decoded c = domain::decode_at(s, i);
    if (domain::is_white_space(c.scalar)) return true;
    i += c.length;
  }
  return false;
}
}  // namespace

std::expected<void, ApiError> check_email(std::string_view email) {
  std::string_view trimmed = domain::trim_white_space(email);
  if (trimmed.find('@') == std::string_view::npos || contains_white_space(trimmed) ||
      trimmed.size() < 5)
    return std::unexpected(ApiError::bad_request(messages::email_looks_wrong(trimmed)));
  return {};
}

std::expected<void, ApiError> check_password(std::string_view password) {
  if (domain::count_scalars(password) < 8)
    return std::unexpected(ApiError::bad_request(messages::kPasswordTooShort));
  return {};
}

}  // namespace tamrisk::auth

namespace tamrisk::server {

store::Result<bool> account_exists(const AppState& state) {
  // Relaxed order is enough: the flag guards no other data and is set here only to true, so a
  // thread that still sees false merely counts once more.
  if (state.account_seen->load(std::memory_order_relaxed)) return true;
  auto conn = pool::read_conn(state.store);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto count = auth::count_users(*conn);
  if (!count) return std::unexpected(std::move(count.error()));
  // Zero is not remembered, so the first account is noticed by the next call after it is created.
  if (*count == 0) return false;
  state.account_seen->store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace tamrisk::server
