#include "relay_service.h"

#include <cstdio>

#include <algorithm>
#include <mutex>

#include "api/sync_envelope.h"
#include "domain/hex.h"
#include "domain/validate_text.h"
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

// The refusals of a PUT's body, one per check in the order made.
std::string_view distrust_text(sync_envelope::Distrust distrust) {
  using sync_envelope::Distrust;
  switch (distrust) {
    case Distrust::None:
      return {};
    case Distrust::NotSignedForm:
      return "not a signed envelope of version 2";
    case Distrust::NotItsKeysDevice:
      return "the envelope's deviceId is not its key's";
    case Distrust::NotThatDevice:
      return "the envelope's deviceId is not the path's device";
    case Distrust::BadSignature:
      return "the envelope's signature does not verify";
  }
  return "unknown refusal";
}

// The room a blob is decoded into, kept for the next PUT: a body of tens of
// MiB would otherwise have the kernel clear that many fresh pages first,
// which costs about as much as checking the signature. One room is kept,
// so the relay holds at most one blob's worth beyond its requests.
class DecodeRoom {
 public:
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::move(spare_);
  }
  void give_back(std::string room) {
    std::lock_guard lock(mutex_);
    if (room.capacity() > spare_.capacity()) spare_ = std::move(room);
  }

 private:
  std::mutex mutex_;
  std::string spare_;
};

DecodeRoom& decode_room() {
  static DecodeRoom room;
  return room;
}

// The installations write the blob first: {"blob":"<hex>",...}. Its
// digits are checked as they are decoded, so the reader need not walk them
// too: the document is read with the blob's text left out, which is the
// same document to a JSON reader when the text is all hex digits. Answers
// none for any other body, which the reader walks whole.
struct BlobFirst {
  static constexpr std::string_view kOpening = R"({"blob":")";
  std::string rest;  // the document without the blob's digits
  std::string_view blob_hex;
  // Where the blob's empty text stands in `rest`.
  const char* blob_in_rest() const { return rest.data() + kOpening.size(); }
};
std::optional<BlobFirst> blob_first(std::string_view body) {
  constexpr std::string_view kBlobFirst = BlobFirst::kOpening;
  if (!body.starts_with(kBlobFirst)) return std::nullopt;
  const size_t close = body.find('"', kBlobFirst.size());
  if (close == std::string_view::npos) return std::nullopt;
  BlobFirst form;
  form.blob_hex = body.substr(kBlobFirst.size(), close - kBlobFirst.size());
  form.rest.reserve(body.size() - form.blob_hex.size());
  form.rest += kBlobFirst;
  form.rest += body.substr(close);
  return form;
}

bool decode_into(std::string& sealed, std::string_view hex) {
  bool decoded = false;
  if (sealed.capacity() < hex.size() / 2) platform::reserve_on_large_pages(sealed, hex.size() / 2);
  sealed.resize_and_overwrite(hex.size() / 2, [&](char* out, size_t) {
    auto size = domain::from_hex_into(hex, out);
    decoded = size.has_value();
    return decoded ? *size : 0;
  });
  return decoded;
}

std::optional<std::string_view> judge_body(std::string& body, std::string_view device,
                                           std::string& sealed) {
  std::optional<BlobFirst> form = blob_first(body);
  std::optional<sync_envelope::Envelope> envelope;
  if (form && decode_into(sealed, form->blob_hex)) {
    auto read = sync_envelope::read(std::span<char>(form->rest));
    // A second "blob" later in the document would count instead: the
    // reader judges that document whole.
    if (read && read->blob_hex.empty() && read->blob_hex.data() == form->blob_in_rest())
      envelope = std::move(*read);
  }
  if (!envelope) {
    auto read = sync_envelope::read(std::span<char>(body));
    if (!read) return "the body is not JSON";
    envelope = std::move(*read);
    // The cheap checks first: a body of another device's is refused before
    // its megabytes are decoded.
    if (auto named = sync_envelope::distrust_of_names(device, *envelope);
        named != sync_envelope::Distrust::None)
      return distrust_text(named);
    if (!decode_into(sealed, {envelope->blob_hex.data(), envelope->blob_hex.size()}))
      return "the envelope's blob or sig is not hex";
  }
  auto signature = domain::from_hex(envelope->sig_hex);
  if (!signature) return "the envelope's blob or sig is not hex";
  const auto verdict = sync_envelope::distrust(device, *envelope, sealed, *signature);
  if (verdict == sync_envelope::Distrust::None) return std::nullopt;
  return distrust_text(verdict);
}

}  // namespace

std::optional<std::string_view> refusal_of_body(std::string& body, std::string_view device) {
  std::string sealed = decode_room().take();
  std::optional<std::string_view> refusal = judge_body(body, device, sealed);
  decode_room().give_back(std::move(sealed));
  return refusal;
}

Relay::Relay(std::unique_ptr<RelayStore> store, RelayLimits limits,
             std::vector<std::string> trusted_fronts)
    : store_(std::move(store)), limits_(limits), trusted_fronts_(std::move(trusted_fronts)) {}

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
  if (auto refused = refusal_of_body(request.body, device)) return plain(400, std::string(*refused));
  auto outcome = store_->put(group, device, request.body, client_of(request));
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
    case PutOutcome::AddressMadeEnoughGroups:
      return plain(429, "this address made as many new groups in the last hour as it may;"
                        " try again later");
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
  Listing listing;
  if (is_name(group)) {
    auto listed = store_->entries(group, since, except);
    if (!listed) return store_failed("get", listed.error());
    listing = std::move(*listed);
  }
  const std::vector<StoredEntry>& entries = listing.entries;
  size_t size = 48;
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
  // After the packs, where a reader that knows no cursor has read what it
  // wants already.
  out += "],\"cursor\":";
  out += std::to_string(listing.cursor);
  out += '}';
  return server::json_response(200, std::move(out));
}

server::Response Relay::health(server::Request&) {
  if (auto checked = store_->check(); !checked) {
    std::fprintf(stderr, "relay health check failed: %s\n", checked.error().c_str());
    return server::json_response(503, R"({"ok":false})");
  }
  return server::json_response(200, R"({"ok":true})");
}

std::string Relay::client_of(const server::Request& request) const {
  if (std::find(trusted_fronts_.begin(), trusted_fronts_.end(), request.peer) ==
      trusted_fronts_.end())
    return request.peer;
  // The front appends the address it was reached from; what comes before
  // it is the client's to write.
  const std::vector<std::string_view> forwarded = request.headers.get_all("x-forwarded-for");
  if (forwarded.empty()) return request.peer;
  std::string_view last = forwarded.back();
  if (size_t comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
  last = domain::trim_white_space(last);
  return last.empty() ? request.peer : std::string(last);
}

StoreValue<std::unique_ptr<RelayStore>> open_store(const std::string& store_url,
                                                   const std::string& data_folder,
                                                   const RelayLimits& limits,
                                                   std::optional<domain::Clock> clock) {
  if (store_url.empty()) return open_sqlite_store(data_folder, limits, clock);
  return open_postgres_store(store_url, limits, clock);
}

}  // namespace tamrisk::relay_service
