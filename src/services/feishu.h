// The Feishu open platform ("飞书"): the tenant access token, kept in one
// process-wide cache, and the reservation and cancellation of a video
// meeting. Only the token may come through the API proxy; the meeting calls
// always go to Feishu itself (TAMRISK_FEISHU_BASE, else Feishu's own host)
// with that token.
//
// The cache hands a token out until it has 300 seconds or less left. Its
// lock is held only to read or store the token, never across a request, so
// two callers that both find it stale both fetch one and the later store
// wins. Neither the token nor a credential is ever logged or put into a
// failure text. Feishu's HTTP status is not looked at: its "code" decides.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/api_proxy.h"
#include "services/feishu_keys.h"
#include "store/store_error.h"

namespace tamrisk::feishu {

inline constexpr std::string_view kFeishuHost = "https://open.feishu.cn";
inline constexpr int64_t kRefreshMarginSecs = 300;
inline constexpr int64_t kDefaultExpireSecs = 7200;

class TokenCache {
 public:
  // The cached token while now < expires_at - 300.
  std::optional<std::string> fresh(int64_t now) const;
  void store(std::string token, int64_t expires_at);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  int64_t expires_at_ = 0;
};

// The one cache of the process.
TokenCache& token_cache();

using SecondsClock = std::function<int64_t()>;

// A token from the cache, else from the proxy (proxy on) or from Feishu
// with the app credentials.
store::Result<std::string> tenant_token(const http::Client& client, const credentials::Sources& sources = {},
                                        TokenCache& cache = token_cache(), const SecondsClock& clock = now_secs);

struct ReservedMeeting {
  std::string meeting_no;
  std::string url;         // "" when Feishu gave none
  std::string reserve_id;  // "" when Feishu gave none
};

// Both read `clock` for the freshness of the cached token.
store::Result<ReservedMeeting> reserve_meeting(const http::Client& client, int64_t end_secs,
                                               std::string_view topic, const credentials::Sources& sources = {},
                                               TokenCache& cache = token_cache(),
                                               const SecondsClock& clock = now_secs);
store::Status cancel_reservation(const http::Client& client, std::string_view reserve_id,
                                 const credentials::Sources& sources = {}, TokenCache& cache = token_cache(),
                                 const SecondsClock& clock = now_secs);

}  // namespace tamrisk::feishu
