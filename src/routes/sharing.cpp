#include "routes/sharing.h"

#include <string>

#include "api/account_bodies.h"
#include "domain/ical.h"
#include "platform/local_zone.h"
#include "json/value.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/pages.h"
#include "server/rate_limit.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/share.h"
#include "store/task_occurrences.h"
#include "store/tasks.h"

namespace tamrisk::routes {

using error::ApiError;
using error::into_response;

namespace {

constexpr std::string_view kFeedSuffix = ".ics";
constexpr std::string_view kFeedName = "Tamrisk 分享";
constexpr std::string_view kNoTask = "这条活动不存在";

error::ApiResult<domain::User> signed_in(const server::AppState& state,
                                         const server::Headers& headers) {
  auto user = auth::current_user(state, headers);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(ApiError::unauthorized("先登录"));
  return std::move(**user);
}

// Whether the caller may publish the task, judged before anything is stored.
std::expected<void, ApiError> check_shareable(const server::AppState& state,
                                              const std::string& task_id,
                                              const std::string& caller) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return std::unexpected(error::from_store_error(conn.error()));
  auto task = tasks::get(*conn, task_id);
  if (!task) return std::unexpected(error::from_store_error(task.error()));
  if (!*task) return std::unexpected(ApiError::not_found(std::string(kNoTask)));
  if ((*task)->visibility != domain::Visibility::Private) return {};
  if ((*task)->created_by && *(*task)->created_by != caller)
    return std::unexpected(ApiError::not_found(std::string(kNoTask)));
  return std::unexpected(ApiError::bad_request("私密活动不能生成公开链接 —— 先改成「共享」"));
}

json::Value optional_int(const std::optional<int64_t>& value) {
  return value ? json::Value(*value) : json::Value();
}

json::Value optional_text(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value();
}

// The live link of a public read, or the answer that ends the request: the
// read budget is spent first, then the store is asked.
// The feed also reads the repeating tasks that began before the link's window
// and the occurrences taken out of them; the page lists the rows as stored.
struct PublicRead {
  std::optional<domain::ShareToken> link;
  std::vector<domain::Task> tasks;
  domain::TakenOut taken_out;
};

enum class Reader { Page, Feed };

error::ApiResult<PublicRead> read_link(const server::AppState& state, const std::string& token,
                                       Reader reader) {
  PublicRead read;
  auto conn = pool::read_conn(state.store);
  if (!conn) return std::unexpected(error::from_store_error(conn.error()));
  auto link = share::find_by_token(*conn, token);
  if (!link) return std::unexpected(error::from_store_error(link.error()));
  if (!*link) return read;
  auto tasks = share_link_tasks(*conn, **link, reader == Reader::Feed);
  if (!tasks) return std::unexpected(tasks.error());
  if (reader == Reader::Feed) {
    auto taken_out = tasks::taken_out_of(*conn, *tasks);
    if (!taken_out) return std::unexpected(error::from_store_error(taken_out.error()));
    read.taken_out = std::move(*taken_out);
  }
  read.link = std::move(*link);
  read.tasks = std::move(*tasks);
  return read;
}

}  // namespace

server::Response create_share(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::ShareInput>(request);
  if (!body) return std::move(body.error());
  auto user = signed_in(state, request.headers);
  if (!user) return into_response(user.error());
  if (body->scope == "task" && !body->task_id)
    return into_response(ApiError::bad_request("只分享一条活动时要给 taskId"));
  if (body->scope != "task" && body->scope != "all")
    return into_response(ApiError::bad_request("scope 只能是 task 或 all"));
  if (body->task_id) {
    if (auto shareable = check_shareable(state, *body->task_id, user->id); !shareable)
      return into_response(shareable.error());
  }

  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  const std::optional<std::string_view> task_id =
      body->task_id ? std::optional<std::string_view>(*body->task_id) : std::nullopt;
  auto link = share::create_token(*conn, body->scope, task_id, body->days);
  if (!link) return into_response(error::from_store_error(link.error()));
  // The link stands even when its log entry cannot be written.
  (void)share::log_event(*conn, link->id, "create", user->id, body->scope);

  json::Object out;
  out["expiresAt"] = optional_int(link->expires_at);
  out["icsPath"] = "/share/ics/" + link->token + std::string(kFeedSuffix);
  out["id"] = link->id;
  out["token"] = link->token;
  out["webPath"] = "/share/" + link->token;
  return value_answer(json::Value(std::move(out)));
}

server::Response list_shares(const server::AppState& state, server::Request& request) {
  auto user = signed_in(state, request.headers);
  if (!user) return into_response(user.error());
  auto conn = pool::read_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  auto links = share::list_tokens(*conn);
  if (!links) return into_response(error::from_store_error(links.error()));
  const int64_t now = store::now_ms();

  json::Array entries;
  for (const auto& link : *links) {
    json::Value title;
    if (link.task_id) {
      auto task = tasks::get(*conn, *link.task_id);
      if (task && *task) title = (*task)->title;
    }
    json::Object entry;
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
  return value_answer(json::Value(std::move(out)));
}

server::Response list_share_events(const server::AppState& state, server::Request& request) {
  auto owner = auth::require_owner(state, request.headers);
  if (!owner) return into_response(owner.error());
  auto conn = pool::read_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  auto events = share::list_events(*conn, 100);
  if (!events) return into_response(error::from_store_error(events.error()));

  json::Array entries;
  for (const auto& event : *events) {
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
  return value_answer(json::Value(std::move(out)));
}

server::Response revoke_share(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  auto user = signed_in(state, request.headers);
  if (!user) return into_response(user.error());
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  auto revoked = share::revoke_token(*conn, id);
  if (!revoked) return into_response(error::from_store_error(revoked.error()));
  if (!*revoked) return into_response(ApiError::not_found("没有这条分享，或者已经撤回"));
  (void)share::log_event(*conn, id, "revoke", user->id, "");
  return server::json_response(200, "{\"ok\":true}");
}

server::Response share_page(const server::AppState& state, server::Request& request) {
  const std::string token(request.capture("token"));
  if (token.size() > kMaxShareTokenLength) return link_expired_page();
  if (!rate_limit_hit("share-read:" + token, kShareReadsPerMinute))
    return into_response(ApiError::too_many_requests("这个链接打开得太频繁了"));
  auto read = read_link(state, token, Reader::Page);
  if (!read) return into_response(read.error());
  if (!read->link) return link_expired_page();
  std::string page = share_page_html(*read->link, read->tasks);
  log_share_view(state, read->link->id, token, "page");
  return server::html_response(200, std::move(page));
}

server::Response share_ics_feed(const server::AppState& state, server::Request& request) {
  std::string_view file = request.capture("file");
  while (file.ends_with(kFeedSuffix)) file.remove_suffix(kFeedSuffix.size());
  const std::string token(file);
  const ApiError dead = ApiError::not_found("这个分享链接已失效");
  if (token.size() > kMaxShareTokenLength) return into_response(dead);
  if (!rate_limit_hit("share-read:" + token, kShareReadsPerMinute))
    return into_response(ApiError::too_many_requests("这个链接拉得太频繁了"));
  auto read = read_link(state, token, Reader::Feed);
  if (!read) return into_response(read.error());
  if (!read->link) return into_response(dead);
  const ShareWindow window = share_window();
  std::string feed = domain::build_ics_feed(
      share_feed_events(read->tasks, read->taken_out, window.from, window.to), kFeedName,
      platform::local_zone_name());
  log_share_view(state, read->link->id, token, "ics");
  return server::text_response(200, std::move(feed), "text/calendar; charset=utf-8");
}

}  // namespace tamrisk::routes
