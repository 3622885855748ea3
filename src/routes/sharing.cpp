/*
 * Creates, lists and revokes share links for signed-in users, and shows a link's content to
 * whoever has its token, as a web page or a calendar feed. Both public reads go the same way: cap
 * the token's length, count the read, let read_link find the link and gather its content on one
 * connection, then log the view. Creating a link checks the caller and the task before a write
 * connection is taken.
 */
#include "routes/sharing.h"

#include <string>

#include "api/account_bodies.h"
#include "domain/ical.h"
#include "platform/local_zone.h"
#include "json/value.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/answer_buffers.h"
#include "server/messages.h"
#include "server/pages.h"
#include "server/rate_limit.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/share.h"
#include "store/task_feed.h"
#include "store/task_occurrences.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

constexpr std::string_view kFeedSuffix = ".ics";
constexpr std::string_view kFeedName = "Tamrisk 分享";

// Turns "nobody is signed in" into an unauthorized error, so callers can use TRY and go on with a
// user that surely exists.
ApiResult<domain::User> signed_in(const server::AppState& state, server::Request& request) {
  auto user = TRY(auth::current_user(state, request));
  if (!user) return std::unexpected(ApiError::unauthorized(messages::kSignInToContinue));
  return std::move(*user);
}

// Whether the caller may publish the task, judged before anything is stored.
ApiResult<void> check_shareable(const server::AppState& state, const std::string& task_id,
                                const std::string& caller) {
  auto conn = TRY(pool::read_conn(state.store));
  auto task = TRY(tasks::get(conn, task_id));
  if (!task) return std::unexpected(ApiError::not_found(messages::kNoSuchActivity));
  if (task->visibility != domain::Visibility::Private) return {};
  // Another person's private task gets the same answer as a missing one, so the reply does not
  // give away that it exists. Its creator is told the real reason below, and so is anyone when no
  // creator is recorded.
  if (task->created_by && *task->created_by != caller)
    return std::unexpected(ApiError::not_found(messages::kNoSuchActivity));
  return std::unexpected(ApiError::bad_request(messages::kPrivateNotShareable));
}

// An absent number becomes an empty JSON value, so the key stays in the answer instead of
// vanishing.
json::Value optional_int(const std::optional<int64_t>& value) {
  return value ? json::Value(*value) : json::Value();
}

json::Value optional_text(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value();
}

// A link of scope "task" feeds its one task (as its series when it repeats);
// any other scope the non-private calendar of the share window, written as
// the export writes its window.
ApiResult<std::string> link_feed(pool::PooledConn& conn, const domain::ShareToken& link) {
  // Both kinds of link use this one window, counted from the store's clock.
  const ShareWindow window = share_window(store::now_ms(conn));
  if (link.scope != "task") {
    const tasks::FeedFilter not_private = [](domain::Visibility visibility,
                                             std::optional<std::string_view>) {
      // Visibility alone decides; the second argument is ignored.
      return visibility != domain::Visibility::Private;
    };
    return TRY(tasks::window_feed(conn, window.from, window.to, not_private, kFeedName,
                                  platform::local_zone_name(), server::take_answer_buffer()));
  }
  const std::vector<domain::Task> shown = TRY(share_link_tasks(conn, link));
  const domain::TakenOut taken_out = TRY(tasks::taken_out_of(conn, shown));
  return domain::build_ics_feed(share_feed_events(shown, taken_out, window.from, window.to),
                                kFeedName, platform::local_zone_name(), conn.clock());
}

// The live link of a public read and what it shows (the page's tasks or the
// feed's text); none for a dead link.
struct PublicRead {
  // None stands for a dead link, and then tasks and feed are both empty.
  std::optional<domain::ShareToken> link;
  std::vector<domain::Task> tasks;
  std::string feed;
};

// Chooses which part of PublicRead is filled: tasks for Page, the text for Feed. The other stays
// empty.
enum class Reader { Page, Feed };

ApiResult<PublicRead> read_link(const server::AppState& state, const std::string& token,
                                Reader reader) {
  PublicRead read;
  auto conn = TRY(pool::read_conn(state.store));
  read.link = TRY(share::find_by_token(conn, token));
  // A dead link is a result and not an error, because the callers answer it differently: page with
  // the expired page, feed with a not-found error.
  if (!read.link) return read;
  if (reader == Reader::Feed)
    read.feed = TRY(link_feed(conn, *read.link));
  else
    read.tasks = TRY(share_link_tasks(conn, *read.link));
  return read;
}

ApiResult<json::Value> created(const server::AppState& state, server::Request& request,
                               const api::ShareInput& body) {
  const domain::User user = TRY(signed_in(state, request));
  if (body.scope == "task" && !body.task_id)
    return std::unexpected(ApiError::bad_request(messages::kShareNeedsTaskId));
  if (body.scope != "task" && body.scope != "all")
    return std::unexpected(ApiError::bad_request(messages::kShareScope));
  // Also runs when the scope is "all", since a task_id sent along is stored with the link either
  // way. The check's read connection is given back before the write connection is taken.
  if (body.task_id) TRY(check_shareable(state, *body.task_id, user.id));

  auto conn = TRY(pool::write_conn(state.store));
  const std::optional<std::string_view> task_id =
      body.task_id ? std::optional<std::string_view>(*body.task_id) : std::nullopt;
  auto link = TRY(share::create_token(conn, body.scope, task_id, body.days));
  // The link stands even when its log entry cannot be written.
  (void)share::log_event(conn, link.id, "create", user.id, body.scope);

  json::Object out;
  out["expiresAt"] = optional_int(link.expires_at);
  // A token of abc gives /share/ics/abc.ics; feed takes the suffix off again.
  out["icsPath"] = "/share/ics/" + link.token + std::string(kFeedSuffix);
  out["id"] = link.id;
  out["token"] = link.token;
  out["webPath"] = "/share/" + link.token;
  return json::Value(std::move(out));
}

ApiResult<json::Value> shares(const server::AppState& state, server::Request& request) {
  TRY(signed_in(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  auto links = TRY(share::list_tokens(conn));
  // Read once, so that the whole list is judged against the same instant.
  const int64_t now = store::now_ms(state.store);

  json::Array entries;
  for (const auto& link : links) {
    json::Value title;
    if (link.task_id) {
      // No TRY here: when the look-up fails or finds no task, the title stays empty and the list
      // is still answered.
      auto task = tasks::get(conn, *link.task_id);
      if (task && *task) title = (*task)->title;
    }
    json::Object entry;
    // The expiry instant itself is already too late: with expires_at at 1000 a link is alive at
    // 999 and dead at 1000. Without an expiry it lives until revoked.
    entry["alive"] = !link.revoked_at && (!link.expires_at || *link.expires_at > now);
    entry["createdAt"] = link.created_at;
    entry["expiresAt"] = optional_int(link.expires_at);
    entry["id"] = link.id;
    entry["scope"] = link.scope;
    entry["taskTitle"] = std::move(title);
    entry["token"] = link.token;
    entries.emplace_back(std::move(entry));
  }
  json::Object out;
  out["shares"] = std::move(entries);
  return json::Value(std::move(out));
}

ApiResult<json::Value> events(const server::AppState& state, server::Request& request) {
  // Listing the links takes a sign-in, but their event log is for the owner.
  TRY(auth::require_owner(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  auto events = TRY(share::list_events(conn, 100));

  json::Array entries;
  for (const auto& event : events) {
    json::Object entry;
    entry["action"] = event.action;
    entry["actorId"] = optional_text(event.actor_id);
    entry["at"] = event.at;
    entry["id"] = event.id;
    entry["note"] = event.note;
    entry["shareId"] = event.share_id;
    entries.emplace_back(std::move(entry));
  }
  json::Object out;
  out["events"] = std::move(entries);
  return json::Value(std::move(out));
}

ApiResult<JsonText> revoked(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  const domain::User user = TRY(signed_in(state, request));
  auto conn = TRY(pool::write_conn(state.store));
  // An id that revoke_token does not accept ends here, so no "revoke" event is logged for it.
  if (!TRY(share::revoke_token(conn, id))) return std::unexpected(ApiError::not_found(messages::kNoSuchShare));
  (void)share::log_event(conn, id, "revoke", user.id, "");
  return JsonText{R"({"ok":true})"};
}

ApiResult<server::Response> page(const server::AppState& state, const server::Request& request) {
  const std::string token(request.capture("token"));
  // Comes before the rate limit, so an overlong token never becomes part of a limiter key.
  if (token.size() > kMaxShareTokenLength) return link_expired_page();
  // Counted by token, not by caller. feed uses the same key, so page and feed reads of one link
  // add up to one limit.
  if (!rate_limit_hit("share-read:" + token, kShareReadsPerMinute, state.store.clock))
    return std::unexpected(ApiError::too_many_requests(messages::kSharePageTooOften));
  const PublicRead read = TRY(read_link(state, token, Reader::Page));
  if (!read.link) return link_expired_page();
  std::string html = share_page_html(*read.link, read.tasks);
  // Logged once the page is built; dead links and failed reads leave no view behind.
  log_share_view(state, read.link->id, token, "page");
  return server::html_response(200, std::move(html));
}

ApiResult<server::Response> feed(const server::AppState& state, const server::Request& request) {
  // Every trailing suffix goes, so abc, abc.ics and abc.ics.ics all name the token abc.
  std::string_view file = request.capture("file");
  while (file.ends_with(kFeedSuffix)) file.remove_suffix(kFeedSuffix.size());
  const std::string token(file);
  // Made once so that an overlong token and an unknown one get the same answer.
  const ApiError dead = ApiError::not_found(messages::kDeadShareLink);
  if (token.size() > kMaxShareTokenLength) return std::unexpected(dead);
  if (!rate_limit_hit("share-read:" + token, kShareReadsPerMinute, state.store.clock))
    return std::unexpected(ApiError::too_many_requests(messages::kShareFeedTooOften));
  // Not const, unlike in page, so that the feed's text can be moved into the response instead of
  // copied.
  PublicRead read = TRY(read_link(state, token, Reader::Feed));
  if (!read.link) return std::unexpected(dead);
  log_share_view(state, read.link->id, token, "ics");
  return server::text_response(200, std::move(read.feed), "text/calendar; charset=utf-8");
}

}  // namespace

server::Response create_share(const server::AppState& state, server::Request& request) {
  // The lambda runs once the body has been read as a ShareInput, so created deals with typed
  // fields alone.
  return with_body<api::ShareInput>(
      request, [&](const api::ShareInput& body) { return created(state, request, body); });
}

server::Response list_shares(const server::AppState& state, server::Request& request) {
  return answer(shares(state, request));
}

server::Response list_share_events(const server::AppState& state, server::Request& request) {
  return answer(events(state, request));
}

server::Response revoke_share(const server::AppState& state, server::Request& request) {
  return answer(revoked(state, request));
}

server::Response share_page(const server::AppState& state, server::Request& request) {
  return answer(page(state, request));
}

server::Response share_ics_feed(const server::AppState& state, server::Request& request) {
  return answer(feed(state, request));
}

}  // namespace tamrisk::routes
