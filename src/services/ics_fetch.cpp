#include "services/ics_fetch.h"

#include <fmt/format.h>

#include "domain/validate_text.h"
#include "services/http_client.h"

namespace tamrisk::ics {
namespace {

using store::StoreError;

// "host:port:addr,addr" for the request's pinned addresses, so the client
// connects only to the addresses the check has judged.
std::string pinned_addresses(const SubscriptionUrl& url) {
  std::string entry = fmt::format("{}:{}:", url.host, url.port);
  for (size_t i = 0; i < url.addresses.size(); ++i) {
    if (i) entry += ',';
    const IpAddress& ip = url.addresses[i];
    if (ip.v6) entry += '[';
    entry += ip.text();
    if (ip.v6) entry += ']';
  }
  return entry;
}

http::Client feed_client(const FetchOptions& options) {
  http::ClientOptions client;
  client.timeout = options.timeout;
  // Through a proxy, the connected address would say nothing about the feed's.
  client.no_proxy = std::nullopt;
  client.user_agent = std::string(kUserAgent);
  client.may_connect = [&rules = options.rules](const sockaddr& address) {
    auto ip = IpAddress::from_sockaddr(&address);
    return ip && !rules.forbidden(*ip);
  };
  return http::Client(std::move(client));
}

}  // namespace

store::Result<std::string> fetch_feed(std::string_view address, const FetchOptions& options) {
  const std::string input(address);
  SubscriptionUrl target = TRY(check_subscription_url(input, options.rules));
  auto request_failed = [&](StoreError cause) {
    return std::unexpected(std::move(cause).context("请求失败：" + input));
  };
  const http::Client client = feed_client(options);

  for (int redirects = 0;; ++redirects) {
    http::Request request;
    request.url = target.url;
    request.body_limit = options.max_body;
    request.skip_failure_body = true;
    if (!target.literal && !target.addresses.empty())
      request.pinned_addresses.push_back(pinned_addresses(target));

    auto answer = client.send(request);
    if (!answer) {
      http::Failure& failed = answer.error();
      switch (failed.kind) {
        case http::Failure::Kind::NoClient:
          return std::unexpected(
              StoreError::message(std::move(failed.message)).context("建立 HTTP 客户端失败"));
        case http::Failure::Kind::Refused:
          return std::unexpected(StoreError::message(forbidden_address_message(target.host)));
        case http::Failure::Kind::TooLarge:
          if (failed.declared_length)
            return std::unexpected(StoreError::message(
                fmt::format("订阅内容太大（{} 字节，上限 16 MB）", *failed.declared_length)));
          return std::unexpected(StoreError::message("订阅内容太大（上限 16 MB）"));
        default:
          // Once a success answer has begun, a broken transfer is a failed
          // read of its body rather than a failed request.
          if (failed.answered && failed.status >= 200 && failed.status <= 299)
            return std::unexpected(
                StoreError::message(std::move(failed.message)).context("读取响应体失败"));
          return request_failed(StoreError::message(std::move(failed.message)));
      }
    }

    if (!answer->location.empty()) {
      if (redirects == options.max_redirects)
        return request_failed(StoreError::message("too many redirects"));
      auto next = check_subscription_url(answer->location, options.rules);
      if (!next) return request_failed(std::move(next).error());
      target = std::move(*next);
      continue;
    }
    // Each hop, the last included, was checked just before it was requested,
    // which stands for the check of the final address.

    if (!answer->ok())
      return std::unexpected(StoreError::message(fmt::format(
          "服务端返回 {}。如果是 Google 日历的私有地址，请在设置里重新复制一次（旧地址会失效）。",
          http::status_line(answer->status))));
    if (!domain::is_valid_utf8(answer->body))
      return std::unexpected(
          StoreError::message("stream did not contain valid UTF-8").context("读取响应体失败"));
    if (answer->body.find("BEGIN:VCALENDAR") == std::string::npos)
      return std::unexpected(
          StoreError::message("这个地址返回的不是 iCalendar 内容（没有 BEGIN:VCALENDAR）"));
    return std::move(answer->body);
  }
}

}  // namespace tamrisk::ics
