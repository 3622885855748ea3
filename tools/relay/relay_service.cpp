#include "relay_service.h"

#include <thread>

#include "domain/clock.h"
#include "domain/hex.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tamrisk::relay_service {

namespace {

bool is_name(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key && eq != std::string_view::npos)
      return server::percent_decode(pair.substr(eq + 1)).value_or("");
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

server::Response plain(int status, std::string text) {
  return server::text_response(status, std::move(text) + "\n");
}

// One hex digit of the envelope's "blob" changed, the rest byte for byte.
std::string with_mutated_blob(const std::string& body) {
  auto envelope = json::parse(body);
  if (!envelope || !envelope->is_object()) return body;
  json::Value* blob = &(*envelope)["blob"];
  if (!blob->is_string() || blob->as_string().empty()) return body;
  std::string& hex = blob->as_string();
  char& digit = hex[hex.size() / 2];
  digit = digit == '0' ? '1' : '0';
  return json::to_text(*envelope);
}

}  // namespace

Relay::Relay(RelayOptions options) : options_(options) {}

server::Router Relay::router() {
  server::Router router;
  auto self = shared_from_this();
  router.route(
      "PUT", "/g/{group}/{device}",
      [self](server::Request& request) { return self->logged(request, self->put(request)); },
      options_.max_entry_bytes);
  router.route("GET", "/g/{group}", [self](server::Request& request) {
    return self->logged(request, self->get(request));
  });
  router.fallback([self](server::Request& request) {
    return self->logged(request, plain(404, "not found"));
  });
  return router;
}

server::Response Relay::logged(const server::Request& request, server::Response response) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    log_.push_back({request.method, request.target, request.body.size(), response.status});
    delay = delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  return response;
}

std::optional<server::Response> Relay::forced(const server::Request& request) {
  std::lock_guard lock(mutex_);
  auto found = forced_.find(request.method);
  if (found == forced_.end()) return std::nullopt;
  return plain(found->second, "forced");
}

server::Response Relay::put(server::Request& request) {
  if (auto answer = forced(request)) return std::move(*answer);
  const std::string group(request.capture("group"));
  const std::string device(request.capture("device"));
  if (!is_name(group) || !is_name(device)) return plain(400, "bad group or device");
  std::lock_guard lock(mutex_);
  Group& stored = groups_[group];
  const uint64_t size = request.body.size();
  if (size > options_.max_group_bytes) return plain(413, "pack larger than the group's cap");
  // A device's pack is a full snapshot: its older ones are the first to go.
  for (auto it = stored.entries.begin();
       stored.bytes + size > options_.max_group_bytes && it != stored.entries.end();) {
    if (it->device == device) {
      stored.bytes -= it->body.size();
      it = stored.entries.erase(it);
    } else {
      ++it;
    }
  }
  if (stored.bytes + size > options_.max_group_bytes)
    return plain(413, "the group's store is full");
  // Receipt times strictly increase, so "since" never splits equal stamps.
  last_receipt_ = std::max(last_receipt_ + 1, domain::now_ms());
  stored.entries.push_back({device, request.body, last_receipt_});
  stored.bytes += size;
  return plain(200, "stored");
}

server::Response Relay::get(server::Request& request) {
  if (auto answer = forced(request)) return std::move(*answer);
  const std::string group(request.capture("group"));
  int64_t since = 0;
  try {
    std::string text = query_value(request.query, "since");
    if (!text.empty()) since = std::stoll(text);
  } catch (...) {
    return plain(400, "bad since");
  }
  const std::string except = query_value(request.query, "except");
  std::lock_guard lock(mutex_);
  std::string out = "{\"packs\":[";
  bool first = true;
  auto separate = [&] {
    if (!first) out += ',';
    first = false;
  };
  if (auto found = groups_.find(group); found != groups_.end()) {
    for (const Entry& entry : found->second.entries) {
      if (entry.received_at < since || entry.device == except) continue;
      separate();
      out += "{\"deviceId\":";
      json::write_string(out, entry.device);
      out += ",\"hex\":";
      json::write_string(out, domain::to_hex(mutate_ ? with_mutated_blob(entry.body) : entry.body));
      out += '}';
    }
  }
  if (auto raw = raw_entries_.find(group); raw != raw_entries_.end())
    for (const std::string& entry : raw->second) {
      separate();
      out += entry;
    }
  out += "]}";
  return server::json_response(200, std::move(out));
}

void Relay::force_status(const std::string& method, int status) {
  std::lock_guard lock(mutex_);
  if (status == 0) {
    forced_.erase(method);
  } else {
    forced_[method] = status;
  }
}

void Relay::add_raw_entry(const std::string& group, std::string entry_json) {
  std::lock_guard lock(mutex_);
  raw_entries_[group].push_back(std::move(entry_json));
}

void Relay::mutate_blobs(bool on) {
  std::lock_guard lock(mutex_);
  mutate_ = on;
}

void Relay::delay_answers(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::vector<LoggedRequest> Relay::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::string Relay::last_body(const std::string& group, const std::string& device) const {
  std::lock_guard lock(mutex_);
  auto found = groups_.find(group);
  if (found == groups_.end()) return {};
  for (auto it = found->second.entries.rbegin(); it != found->second.entries.rend(); ++it)
    if (it->device == device) return it->body;
  return {};
}

}  // namespace tamrisk::relay_service
