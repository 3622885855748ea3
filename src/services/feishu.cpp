/*
 * Talks to Feishu to obtain a tenant token, reserve a meeting and cancel a reservation. Both
 * meeting calls first ask tenant_token, which answers from the shared TokenCache or fetches and
 * stores a new token. Each request then goes through exchange, which yields parsed JSON, and the
 * caller checks the "code" in it before using anything else. Failures travel back as StoreError
 * texts, with the underlying cause attached where there is one.
 */
#include "services/feishu.h"

#include <spdlog/spdlog.h>

#include "domain/clock.h"
#include "json/reader.h"
#include "json/writer.h"
#include "services/amap_keys.h"

namespace tamrisk::feishu {

namespace {

using store::StoreError;

StoreError failure(std::string message) { return StoreError::message(std::move(message)); }
StoreError failure(std::string message, std::string cause) {
  return StoreError::message(std::move(cause)).context(std::move(message));
}

// An integer member that fits a signed 64-bit number, else the fallback.
int64_t integer_member(const json::Value& object, std::string_view key, int64_t fallback) {
  const json::Value* value = object.find(key);
  return value && value->is_int() ? value->as_int() : fallback;
}

// A missing member and one that is not a string both give "", so callers cannot tell the two
// apart.
std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

// Advice to append to a refused reservation; a code without an entry gives "", and the failure
// then rests on Feishu's code and msg alone.
std::string_view reserve_hint(int64_t code) {
  switch (code) {
    case 99991672: return "（权限没开：检查应用有没有 vc:reserve）";
    case 121016: return "（机器人入会有主持人安全策略，预约这条路不该撞到它）";
    case 121003: return "（多半是 end_time 过期或超过 30 天）";
    default: return "";
  }
}

// One exchange with a JSON answer, or the two failures of its caller.
store::Result<json::Value> exchange(const http::Client& client, const http::Request& request,
                                    std::string_view unreachable, std::string_view not_json) {
  // Only a failed transfer or an unparsable body fails here. A refusal by Feishu is valid JSON and
  // returns as a success, so each caller has to test "code" itself.
  auto answer = client.send(request);
  if (!answer) return std::unexpected(failure(std::string(unreachable), answer.error().message));
  auto parsed = json::parse(answer->text());
  if (!parsed) return std::unexpected(failure(std::string(not_json), parsed.error().text()));
  return std::move(*parsed);
}

std::string feishu_url(std::string_view path, const credentials::Sources& sources) {
  return api_proxy::direct_base("TAMRISK_FEISHU_BASE", kFeishuHost, sources.env) + std::string(path);
}

}  // namespace

std::optional<std::string> TokenCache::fresh(int64_t now) const {
  std::lock_guard lock(mutex_);
  // Held at the ends of the range: an "expire" near either end must neither
  // wrap into a fresh token nor overflow (domain's instant sums, in seconds).
  if (token_ && now < domain::sub_ms(expires_at_, kRefreshMarginSecs)) return token_;
  return std::nullopt;
}

void TokenCache::store(std::string token, int64_t expires_at) {
  // Token and expiry change under one lock, so fresh can never pair a new token with the old
  // expiry.
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
  expires_at_ = expires_at;
}

TokenCache& token_cache() {
  static TokenCache cache;
  return cache;
}

store::Result<std::string> tenant_token(const http::Client& client, const credentials::Sources& sources,
                                        TokenCache& cache, const SecondsClock& clock) {
  if (auto cached = cache.fresh(clock())) return *cached;
  http::Request request;
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}};
  // With the proxy on, the app credentials are not looked up at all, so this branch works on a
  // machine that has none; the proxy token identifies the caller instead.
  if (api_proxy::enabled(sources.env)) {
    request.url = api_proxy::url_for("/v1/feishu/token", sources.env);
    request.body = "{}";
    api_proxy::authorized_request(request, sources.env);
  } else {
    auto [app_id, app_secret] = TRY(app_credentials(sources));
    std::string body = "{\"app_id\":";
    // write_string adds the surrounding quotes itself, which is why the literals around it carry
    // none for the values.
    json::write_string(body, app_id);
    body += ",\"app_secret\":";
    json::write_string(body, app_secret);
    body += '}';
    request.url = feishu_url("/open-apis/auth/v3/tenant_access_token/internal", sources);
    request.body = std::move(body);
  }
  json::Value answer =
      TRY(exchange(client, request, "请求飞书换 token 失败（网络不通？）", "飞书换 token 的返回不是 JSON"));
  // The fallback -1 makes a missing or non-integer "code" count as a refusal; only an explicit 0
  // goes on.
  const int64_t code = integer_member(answer, "code", -1);
  if (code != 0)
    return std::unexpected(
        failure("飞书换 token 被拒：code=" + std::to_string(code) + " msg=" + text_member(answer, "msg")));
  const json::Value* token = answer.find("tenant_access_token");
  if (!token || !token->is_string()) return std::unexpected(failure("飞书返回里没有 tenant_access_token"));
  const int64_t expire = integer_member(answer, "expire", kDefaultExpireSecs);
  // add_ms is used here as a plain sum, with both numbers in seconds. At clock 1000 and expire
  // 7200 the token is stored with expiry 8200 and handed out while now is below 7900. With an
  // expire of 300 or less this caller still gets the token, but the next one fetches anew.
  cache.store(token->as_string(), domain::add_ms(clock(), expire));
  spdlog::info("飞书 tenant_access_token 已刷新，{} 秒后过期", expire);
  return token->as_string();
}

store::Result<ReservedMeeting> reserve_meeting(const http::Client& client, int64_t end_secs,
                                               std::string_view topic, const credentials::Sources& sources,
                                               TokenCache& cache, const SecondsClock& clock) {
  const std::string token = TRY(tenant_token(client, sources, cache, clock));
  const auto [owner, kind] = owner_id(sources);
  json::Value settings = json::Value::object();
  settings.set("meeting_initial_type", 1).set("topic", topic);
  json::Value body = json::Value::object();
  // end_time is sent as a decimal string, not as a JSON number; it is the moment the reservation
  // ends, in seconds.
  body.set("end_time", std::to_string(end_secs)).set("meeting_settings", std::move(settings)).set("owner_id", owner);
  const std::string text = json::to_text(body);
  spdlog::debug("飞书预约请求体（不含密钥）：{}", text);

  http::Request request;
  request.method = "POST";
  // The query names the kind of id that owner_id found, so it must come from the same call as the
  // "owner_id" in the body; a mismatch would make Feishu read the id as another kind.
  request.url = feishu_url("/open-apis/vc/v1/reserves/apply", sources) + "?user_id_type=" + kind;
  request.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json; charset=utf-8"}};
  request.body = text;
  json::Value answer = TRY(exchange(client, request, "请求飞书预约会议失败", "飞书预约的返回不是 JSON"));
  const int64_t code = integer_member(answer, "code", -1);
  if (code != 0)
    return std::unexpected(failure("飞书预约被拒：code=" + std::to_string(code) + " msg=" + text_member(answer, "msg") +
                                   " " + std::string(reserve_hint(code))));
  const json::Value* node = answer.find("data");
  // Steps down as far as the answer allows: data.reserve, else data, else a "reserve" at the top,
  // else the answer itself. The number, url and id are all read from the one node reached.
  if (!node) node = &answer;
  if (const json::Value* reserve = node->find("reserve")) node = reserve;
  const json::Value* number = node->find("meeting_no");
  if (!number || !number->is_string()) {
    // Only member names go into the failure, never their values, which is enough to show how the
    // answer's shape differs from the expected one.
    std::string names;
    if (node->is_object()) {
      for (const auto& [name, value] : node->as_object()) {
        if (!names.empty()) names += ',';
        names += name;
      }
    } else {
      names = "(不是对象)";
    }
    return std::unexpected(failure("预约成功但返回里没有 meeting_no：" + names));
  }
  // Only the meeting number is required. An absent url or id becomes "", and the id is what
  // cancel_reservation needs later.
  return ReservedMeeting{number->as_string(), text_member(*node, "url"), text_member(*node, "id")};
}

store::Status cancel_reservation(const http::Client& client, std::string_view reserve_id,
                                 const credentials::Sources& sources, TokenCache& cache,
                                 const SecondsClock& clock) {
  const std::string token = TRY(tenant_token(client, sources, cache, clock));
  http::Request request;
  request.method = "DELETE";
  // The id is stored text from an earlier answer: one path segment, encoded.
  request.url = feishu_url("/open-apis/vc/v1/reserves/", sources) + amap::url_encode(reserve_id);
  request.headers = {{"Authorization", "Bearer " + token}};
  json::Value answer = TRY(exchange(client, request, "请求飞书取消预约失败", "飞书取消预约的返回不是 JSON"));
  const int64_t code = integer_member(answer, "code", -1);
  // As with a reservation, anything but an explicit 0 is a failure, so success means that Feishu
  // confirmed the cancellation.
  if (code != 0)
    return std::unexpected(
        failure("飞书取消被拒：code=" + std::to_string(code) + " msg=" + text_member(answer, "msg")));
  return {};
}

}  // namespace tamrisk::feishu
