#include "services/relay_client.h"

#include <cstdint>

#include "services/http_client.h"

namespace tamrisk::relay {

namespace {

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

// Envelopes and listings run to tens of MiB.
constexpr size_t kRelayTransferBuffer = size_t{1} << 20;

RelayResult exchange(http::Request request, std::chrono::milliseconds timeout) {
  request.transfer_buffer = kRelayTransferBuffer;
  // A relay on this machine is never reached through a proxy of the
  // environment: the address check that allowed it judged the loopback host.
  http::ClientOptions options;
  options.timeout = timeout;
  options.no_proxy = "127.0.0.1,localhost,::1";
  auto answer = http::Client(std::move(options)).send(request);
  if (!answer) {
    const auto kind = answer.error().kind == http::Failure::Kind::NoClient
                          ? RelayFailure::Kind::NoClient
                          : RelayFailure::Kind::Request;
    return std::unexpected(RelayFailure{kind, std::move(answer.error().message)});
  }
  return RelayAnswer{answer->status, std::move(answer->body)};
}

}  // namespace

std::string push_target(std::string_view relay_url, std::string_view group_id,
                        std::string_view device_id) {
  std::string target(without_trailing_slashes(relay_url));
  target += "/g/";
  target += group_id;
  target += '/';
  target += device_id;
  return target;
}

std::string pull_target(std::string_view relay_url, std::string_view group_id, int64_t since,
                        std::string_view device_id) {
  std::string target(without_trailing_slashes(relay_url));
  target += "/g/";
  target += group_id;
  target += "?since=";
  target += std::to_string(since);
  target += "&except=";
  target += device_id;
  return target;
}

std::string RelayAnswer::status_text() const { return http::status_line(status); }

RelayResult put_envelope(const std::string& target, std::string_view body,
                         std::chrono::milliseconds timeout) {
  http::Request request;
  request.method = "PUT";
  request.url = target;
  request.headers.emplace_back("content-type", "application/octet-stream");
  request.borrowed_body = body;
  // The answer's body is not kept.
  request.body_limit = 0;
  request.cut_long_body = true;
  return exchange(std::move(request), timeout);
}

RelayResult get_entries(const std::string& target, sync_envelope::ListingReceiver& listing,
                        std::chrono::milliseconds timeout) {
  http::BodySink sink{[&](uint64_t length) { listing.expect(length); },
                      [&](std::string_view piece) { listing.take(piece); }};
  http::Request request;
  request.url = target;
  request.body_limit = SIZE_MAX;
  request.body_sink = &sink;
  // A refusal is answered by its status alone: its body, however long the
  // relay makes it, is never read.
  request.skip_failure_body = true;
  return exchange(std::move(request), timeout);
}

}  // namespace tamrisk::relay
