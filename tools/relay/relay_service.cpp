#include "relay_service.h"

#include <cstdio>

#include "domain/hex.h"
#include "json/writer.h"
#include "platform/large_pages.h"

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

server::Response store_failed(std::string_view what, const std::string& error) {
  std::fprintf(stderr, "relay store failed (%.*s): %s\n", static_cast<int>(what.size()),
               what.data(), error.c_str());
  return plain(503, "the relay's store is not available");
}

}  // namespace

Relay::Relay(std::unique_ptr<RelayStore> store, RelayLimits limits)
    : store_(std::move(store)), limits_(limits) {}

server::Router Relay::router() {
  server::Router router;
  auto self = shared_from_this();
  router.route(
      "PUT", "/g/{group}/{device}", [self](server::Request& request) { return self->put(request); },
      limits_.max_entry_bytes);
  router.route("GET", "/g/{group}", [self](server::Request& request) { return self->get(request); });
  router.route("GET", "/health",
               [self](server::Request& request) { return self->health(request); });
  router.fallback([](server::Request&) { return plain(404, "not found"); });
  return router;
}

StoreValue<int64_t> Relay::expire_idle() { return store_->expire_idle(limits_.expire_idle_after); }

server::Response Relay::put(server::Request& request) {
  const std::string_view group = request.capture("group");
  const std::string_view device = request.capture("device");
  if (!is_name(group) || !is_name(device)) return plain(400, "bad group or device");
  auto outcome = store_->put(group, device, request.body);
  if (!outcome) return store_failed("put", outcome.error());
  switch (*outcome) {
    case PutOutcome::Stored:
      return plain(200, "stored");
    case PutOutcome::EntryOverGroupCap:
      return plain(413, "pack larger than the group's cap");
    case PutOutcome::GroupFull:
      return plain(413, "the group's store is full");
    case PutOutcome::TooManyGroups:
      return plain(507, "the relay holds as many groups as it may");
  }
  return plain(500, "unknown outcome");
}

server::Response Relay::get(server::Request& request) {
  const std::string_view group = request.capture("group");
  int64_t since = 0;
  try {
    std::string text = query_value(request.query, "since");
    if (!text.empty()) since = std::stoll(text);
  } catch (...) {
    return plain(400, "bad since");
  }
  const std::string except = query_value(request.query, "except");
  std::vector<StoredEntry> entries;
  if (is_name(group)) {
    auto listed = store_->entries(group, since, except);
    if (!listed) return store_failed("get", listed.error());
    entries = std::move(*listed);
  }
  size_t size = 16;
  for (const StoredEntry& entry : entries) size += entry.bytes().size() * 2 + entry.device.size() + 32;
  std::string out;
  platform::reserve_on_large_pages(out, size);
  out += "{\"packs\":[";
  bool first = true;
  for (const StoredEntry& entry : entries) {
    if (!first) out += ',';
    first = false;
    out += "{\"deviceId\":";
    json::write_string(out, entry.device);
    out += ",\"hex\":\"";
    domain::append_hex(out, entry.bytes());
    out += "\"}";
  }
  out += "]}";
  return server::json_response(200, std::move(out));
}

server::Response Relay::health(server::Request&) {
  if (auto checked = store_->check(); !checked) {
    std::fprintf(stderr, "relay health check failed: %s\n", checked.error().c_str());
    return server::json_response(503, R"({"ok":false})");
  }
  return server::json_response(200, R"({"ok":true})");
}

StoreValue<std::unique_ptr<RelayStore>> open_store(const std::string& store_url,
                                                   const std::string& data_folder,
                                                   const RelayLimits& limits) {
  if (store_url.empty()) return open_sqlite_store(data_folder, limits);
  return open_postgres_store(store_url, limits);
}

}  // namespace tamrisk::relay_service
