// A small sync relay: it keeps the sealed envelopes that the devices of a
// group PUT and hands a group's entries to its other devices. It never looks
// inside an envelope (it holds no key), so a team may run it anywhere.
//
//   PUT /g/{group}/{device}          stores the body with its receipt time
//   GET /g/{group}?since=S&except=E  {"packs":[{"deviceId","hex"}...]}: the
//                                    entries received at S or later from
//                                    devices other than E, in receipt order
//
// The store is bounded: an entry over the entry cap is refused with 413 by
// the server before its body is read; when a group would pass its cap, that
// device's older entries (full snapshots superseded by the new one) are
// dropped first, and if that is not enough the PUT is refused with 413.
//
// Tests use the fault hooks (a forced status per method, extra raw entries,
// flipped bytes in served blobs, a delay) and the request log. All methods
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/router.h"

namespace tamrisk::relay_service {

struct RelayOptions {
  uint64_t max_entry_bytes = 64ull * 1024 * 1024;
  uint64_t max_group_bytes = 512ull * 1024 * 1024;
};

struct LoggedRequest {
  std::string method;
  std::string target;
  uint64_t body_bytes = 0;
  int status = 0;
};

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  explicit Relay(RelayOptions options = {});

  // The relay's routes; the router keeps the relay alive.
  server::Router router();

  // --- fault hooks (tests) ---
  // Answers every request of the method with this status and no effect; 0
  // stops it.
  void force_status(const std::string& method, int status);
  // An entry object (raw JSON text) served after the stored ones of a group.
  void add_raw_entry(const std::string& group, std::string entry_json);
  // Serves every stored envelope with one hex digit of its "blob" changed.
  void mutate_blobs(bool on);
  void delay_answers(std::chrono::milliseconds delay);

  std::vector<LoggedRequest> requests() const;
  // The body the relay last received from that device of the group.
  std::string last_body(const std::string& group, const std::string& device) const;

 private:
  struct Entry {
    std::string device;
    std::string body;
    int64_t received_at = 0;
  };
  struct Group {
    std::deque<Entry> entries;
    uint64_t bytes = 0;
  };

  server::Response put(server::Request& request);
  server::Response get(server::Request& request);
  server::Response logged(const server::Request& request, server::Response response);
  std::optional<server::Response> forced(const server::Request& request);

  RelayOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, Group, std::less<>> groups_;
  std::map<std::string, std::vector<std::string>, std::less<>> raw_entries_;
  std::map<std::string, int, std::less<>> forced_;
  bool mutate_ = false;
  std::chrono::milliseconds delay_{0};
  int64_t last_receipt_ = 0;
  std::vector<LoggedRequest> log_;
};

}  // namespace tamrisk::relay_service
