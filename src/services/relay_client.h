// The sync relay as this installation reaches it: one PUT of a sealed,
// signed envelope per push and one GET of a group's entries per pull, each a
// fresh HTTP exchange with a total time-out (connecting, sending and reading
// together). The relay gets no credentials: the group id in the path is all
// that selects a group, and everything it hands back is checked by the
// caller, never trusted here.
//
// Targets are built from the group's relay address as the address check
// answered it (sync::check_relay_url_against), with its trailing "/"
// removed. Any thread may call; nothing is kept between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/sync_envelope.h"

namespace tamrisk::relay {

inline constexpr std::chrono::milliseconds kRelayTimeout{std::chrono::seconds(25)};

// {relay}/g/{group}/{device}
std::string push_target(std::string_view relay_url, std::string_view group_id,
                        std::string_view device_id);
// {relay}/g/{group}?since={since}&except={device}
std::string pull_target(std::string_view relay_url, std::string_view group_id, int64_t since,
                        std::string_view device_id);

struct RelayAnswer {
  long status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status <= 299; }
  // "403 Forbidden", the number alone for a status without a standard phrase.
  std::string status_text() const;
};

// Why an exchange produced no answer: the client could not be made at all,
// or the request failed on its way (connection, name, TLS, time-out).
struct RelayFailure {
  enum class Kind { NoClient, Request };
  Kind kind;
  std::string text;
};

using RelayResult = std::expected<RelayAnswer, RelayFailure>;

// PUT with content-type application/octet-stream; the answer's body is not
// kept.
RelayResult put_envelope(const std::string& target, std::string_view body,
                         std::chrono::milliseconds timeout = kRelayTimeout);
// A success answer's body goes to `listing` as it arrives (RelayAnswer's
// body stays empty); any other answer comes back with its status alone.
RelayResult get_entries(const std::string& target, sync_envelope::ListingReceiver& listing,
                        std::chrono::milliseconds timeout = kRelayTimeout);

}  // namespace tamrisk::relay
