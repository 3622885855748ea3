// A relay for the sync tests: the real relay over a SQLite store in a
// temporary folder, served on 127.0.0.1, with a test-only layer around its
// routes that can make it misbehave (a forced status per method, entries of
// raw JSON added to a group's listing, a flipped hex digit in every served
// envelope's blob, listings without the relay's cursor as older relays
// answer them, a delay before each answer) and that logs each request.
// None of this exists in the relay a team runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domain/hex.h"
#include "json/reader.h"
#include "json/writer.h"
#include "relay_service.h"
#include "support/test_server.h"

namespace tamrisk::testing {

struct LoggedRequest {
  std::string method;
  std::string target;
  uint64_t body_bytes = 0;
  int status = 0;
};

class RelayFaults {
 public:
  // Answers every request of the method with this status and no effect; 0
  // stops it.
  void force_status(const std::string& method, int status) {
    std::lock_guard lock(mutex_);
    if (status == 0) {
      forced_.erase(method);
    } else {
      forced_[method] = status;
    }
  }
  // An entry object (raw JSON text) listed after the stored ones of a group.
  void add_raw_entry(const std::string& group, std::string entry_json) {
    std::lock_guard lock(mutex_);
    raw_entries_[group].push_back(std::move(entry_json));
  }
  void clear_raw_entries() {
    std::lock_guard lock(mutex_);
    raw_entries_.clear();
  }
  void mutate_blobs(bool on) {
    std::lock_guard lock(mutex_);
    mutate_ = on;
  }
  void drop_cursors(bool on) {
    std::lock_guard lock(mutex_);
    drop_cursor_ = on;
  }
  void delay_answers(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
  }
  std::vector<LoggedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // The body the relay last stored from that device of the group.
  std::string last_body(const std::string& group, const std::string& device) const {
    std::lock_guard lock(mutex_);
    auto found = stored_.find(group + "/" + device);
    return found == stored_.end() ? std::string() : found->second;
  }

  server::Middleware layer(std::shared_ptr<RelayFaults> self) {
    return [self](server::Request& request, const server::Handler& next) {
      return self->handle(request, next);
    };
  }

 private:
  server::Response handle(server::Request& request, const server::Handler& next) {
    std::optional<int> forced;
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      if (auto found = forced_.find(request.method); found != forced_.end()) forced = found->second;
      delay = delay_;
    }
    server::Response response =
        forced ? server::text_response(*forced, "forced\n") : next(request);
    const std::string group = group_of(request.path);
    if (!forced && request.method == "GET" && response.status == 200 && !group.empty())
      response.body = altered_listing(group, response.body);
    {
      std::lock_guard lock(mutex_);
      log_.push_back({request.method, request.target, request.body.size(), response.status});
      if (!forced && request.method == "PUT" && response.status == 200)
        stored_[request.path.substr(3)] = request.body;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return response;
  }

  // "/g/{group}" → group; anything else → empty.
  static std::string group_of(const std::string& path) {
    if (!path.starts_with("/g/")) return {};
    std::string rest = path.substr(3);
    return rest.find('/') == std::string::npos ? rest : std::string();
  }

  std::string altered_listing(const std::string& group, const std::string& body) {
    std::lock_guard lock(mutex_);
    auto raw = raw_entries_.find(group);
    if (!mutate_ && !drop_cursor_ && raw == raw_entries_.end()) return body;
    auto listing = json::parse(body);
    if (!listing) return body;
    json::Value& packs = (*listing)["packs"];
    if (mutate_)
      for (json::Value& entry : packs.as_array()) entry.set("hex", domain::to_hex(mutated(entry)));
    if (drop_cursor_) listing->as_object().erase("cursor");
    std::string out = json::to_text(*listing);
    if (raw != raw_entries_.end()) {
      // Before the "]" that closes the packs, which the keys' order puts last.
      std::string extras;
      for (const std::string& extra : raw->second) extras += "," + extra;
      const size_t close = out.rfind(']');
      if (out[close - 1] == '[') extras.erase(0, 1);
      out.insert(close, extras);
    }
    return out;
  }

  // The envelope with one hex digit of its "blob" changed.
  static std::string mutated(const json::Value& entry) {
    std::string bytes = domain::from_hex(entry.find("hex")->as_string()).value_or("");
    auto envelope = json::parse(bytes);
    if (!envelope || !envelope->is_object()) return bytes;
    json::Value* blob = &(*envelope)["blob"];
    if (!blob->is_string() || blob->as_string().empty()) return bytes;
    std::string& hex = blob->as_string();
    char& digit = hex[hex.size() / 2];
    digit = digit == '0' ? '1' : '0';
    return json::to_text(*envelope);
  }

  mutable std::mutex mutex_;
  std::map<std::string, int> forced_;
  std::map<std::string, std::vector<std::string>> raw_entries_;
  std::map<std::string, std::string> stored_;
  bool mutate_ = false;
  bool drop_cursor_ = false;
  std::chrono::milliseconds delay_{0};
  std::vector<LoggedRequest> log_;
};

// The relay served on 127.0.0.1 for the life of the object.
class LoopbackRelay {
 public:
  explicit LoopbackRelay(relay_service::RelayLimits limits = {})
      : folder_(make_folder()),
        relay_(std::make_shared<relay_service::Relay>(
            relay_service::open_sqlite_store(folder_.string(), limits).value(), limits)),
        faults_(std::make_shared<RelayFaults>()),
        server_(relay_->router().layer(faults_->layer(faults_))) {}
  ~LoopbackRelay() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  RelayFaults& faults() { return *faults_; }
  std::vector<LoggedRequest> requests() const { return faults_->requests(); }

 private:
  static std::filesystem::path make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "relay-XXXXXX").string();
    return ::mkdtemp(pattern.data());
  }

  std::filesystem::path folder_;
  std::shared_ptr<relay_service::Relay> relay_;
  std::shared_ptr<RelayFaults> faults_;
  TestServer server_;
};

}  // namespace tamrisk::testing
