#include "routes/sync.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "api/agent_bodies.h"
#include "api/sync_envelope.h"
#include "api/sync_pack.h"
#include "domain/hex.h"
#include "domain/validate_text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/secret_protector.h"
#include "routes/answer.h"
#include "routes/error_helpers.h"
#include "routes/sync_merge.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "services/relay_client.h"
#include "store/clock.h"
#include "store/members.h"
#include "store/pack.h"
#include "store/relay.h"
#include "store/sqlite.h"
#include "store/sync.h"
#include "store/tasks.h"

#ifndef TAMRISK_DEFAULT_RELAY_URL
#define TAMRISK_DEFAULT_RELAY_URL ""
#endif

namespace tamrisk::routes {

namespace {

using error::ApiError;
using error::ApiResult;
using error::into_response;

constexpr std::string_view kNoGroup = "还没加入同步组";
constexpr std::string_view kNoRelay =
    "没有配置同步中继：请在同步码里带上中继地址，或设置 TAMRISK_DEFAULT_RELAY";

ApiError store_failure(const store::StoreError& e) { return error::from_store_error(e); }

const platform::SecretProtector& protector(const server::AppState& state) {
  return *state.store.protector;
}

bool is_hex_of_length(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (domain::hex_value(c) < 0) return false;
  return true;
}

// The device identity and the current group, under the write connection,
// which goes back before the caller talks to the relay.
struct Membership {
  domain::DeviceIdentity device;
  domain::SyncGroup group;
};

ApiResult<Membership> load_membership(const server::AppState& state) {
  auto conn = pool::write_conn(state.store);
  if (!conn) return std::unexpected(store_failure(conn.error()));
  auto device = sync::ensure_device_identity(conn->conn(), protector(state));
  if (!device) return std::unexpected(store_failure(device.error()));
  auto group = sync::load_group(conn->conn(), protector(state));
  if (!group) return std::unexpected(store_failure(group.error()));
  if (!*group) return std::unexpected(ApiError::bad_request(std::string(kNoGroup)));
  return Membership{std::move(*device), std::move(**group)};
}

// The full local snapshot as the pack's text: every live task, every member,
// every tombstone.
ApiResult<std::string> local_pack(const server::AppState& state,
                                  std::optional<std::string_view> device_id) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return std::unexpected(store_failure(conn.error()));
  api::SyncPack pack;
  auto tasks = tasks::list_all(*conn);
  if (!tasks) return std::unexpected(store_failure(tasks.error()));
  auto members = members::list(*conn);
  if (!members) return std::unexpected(store_failure(members.error()));
  auto tombstones = tasks::list_tombstones(*conn);
  if (!tombstones) return std::unexpected(store_failure(tombstones.error()));
  pack.tasks = std::move(*tasks);
  pack.members = std::move(*members);
  pack.deleted = std::move(*tombstones);
  std::string text;
  sync_pack::append_text(text, pack, device_id, store::now_ms());
  return text;
}

// The group's pack carries every account's private tasks, and whoever holds
// the group key opens it: export, import, joining a group and handing out
// its code are the owner's. Before the first account exists nobody may set
// up or use a group, since a group made then would outlive the bootstrap
// and carry every later task to whoever made it.
ApiResult<auth::SessionUser> require_signed_in(const server::AppState& state,
                                               const server::Headers& headers) {
  auto user = auth::current_user(state, headers);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(ApiError::unauthorized("先登录"));
  return std::move(**user);
}

ApiResult<void> require_group_owner(const server::AppState& state,
                                    const server::Headers& headers) {
  auto user = require_signed_in(state, headers);
  if (!user) return std::unexpected(user.error());
  if (!user->is_owner) return std::unexpected(ApiError::forbidden("只有工作区的主人能做这件事"));
  return {};
}

std::string_view view_of(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

// One pulled entry, judged. Exactly one of the outcomes holds.
struct OpenedEntry {
  enum class Outcome { PassedOver, Rejected, Unopenable, Accepted };
  Outcome outcome = Outcome::PassedOver;
  std::string unopenable_reason;
  api::SyncPack pack;
};

// The entry's hex, its envelope's blob and the sealed pack are each decoded
// where they lie, inside the relay's answer.
OpenedEntry open_entry(const sync_envelope::RelayEntry& entry, std::string_view group_key) {
  using Outcome = OpenedEntry::Outcome;
  OpenedEntry result;
  if (!entry.hex) return result;
  result.outcome = Outcome::Rejected;
  const std::span<char> hex = *entry.hex;
  auto size = domain::from_hex_into(view_of(hex), hex.data());
  if (!size) {
    spdlog::warn("同步包不是合法的十六进制，已跳过：{}", size.error());
    return result;
  }
  auto envelope = sync_envelope::read(hex.first(*size));
  if (!envelope) {
    spdlog::warn("跳过旧格式同步包（未签名）");
    return result;
  }
  const std::string device(envelope->device_id);
  const std::span<char> blob = envelope->blob_hex;
  auto sealed_size = domain::from_hex_into(view_of(blob), blob.data());
  auto sig = domain::from_hex(envelope->sig_hex);
  if (!sealed_size || !sig ||
      !envelope_is_trusted(entry.device_id, *envelope, view_of(blob.first(*sealed_size)), *sig)) {
    spdlog::warn("同步包签名校验失败，已跳过 device={}", device);
    return result;
  }
  auto clear = sync::open_pack_in_place(group_key, blob.first(*sealed_size));
  if (!clear) {
    spdlog::warn("同步包打不开，已跳过 device={}：{}", device, clear.error().full_text());
    result.outcome = Outcome::Unopenable;
    result.unopenable_reason = clear.error().full_text();
    return result;
  }
  auto pack = sync_pack::read(*clear);
  if (!pack) {
    spdlog::warn("同步包内容不认识，已跳过 device={}：包内容不认识：{}", device,
                 pack.error().text());
    return result;
  }
  result.outcome = Outcome::Accepted;
  result.pack = std::move(*pack);
  return result;
}

json::Value pull_stats_value(const MergeStats& stats, int64_t packs, int64_t rejected) {
  json::Value out = json::Value::object();
  out.set("conflicts", conflicts_value(stats.conflicts));
  out.set("deleted", stats.deleted);
  out.set("inserted", stats.inserted);
  out.set("packs", packs);
  out.set("rejected", rejected);
  out.set("skipped", stats.skipped);
  out.set("updated", stats.updated);
  return out;
}

// Every accepted pack and the cursor in one transaction on the write
// connection: a failure anywhere leaves tasks, members and cursor as before.
ApiResult<MergeStats> merge_all(const server::AppState& state,
                                const std::vector<api::SyncPack>& packs, int64_t cursor) {
  auto conn = pool::write_conn(state.store);
  if (!conn) return std::unexpected(store_failure(conn.error()));
  if (auto writable = conn->conn().exec("PRAGMA query_only = OFF;"); !writable)
    return std::unexpected(ApiError::internal(writable.error().short_text()));
  auto transaction = sqlite::Transaction::begin(conn->conn());
  if (!transaction) return std::unexpected(ApiError::internal(transaction.error().short_text()));
  auto merge = PackMerge::begin(*conn);
  if (!merge) return std::unexpected(merge.error());
  MergeStats total;
  for (const api::SyncPack& pack : packs) {
    auto merged = merge->merge(pack);
    if (!merged) return std::unexpected(merged.error());
    total.add(*merged);
  }
  if (auto touched = sync::touch_last_sync(conn->conn(), cursor); !touched)
    return std::unexpected(store_failure(touched.error()));
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(ApiError::internal(committed.error().short_text()));
  return total;
}

ApiResult<json::Value> sync_pull(const server::AppState& state) {
  auto member = load_membership(state);
  if (!member) return std::unexpected(member.error());
  const domain::SyncGroup& group = member->group;
  if (auto checked = sync::check_relay_url(group.relay_url); !checked)
    return std::unexpected(map_relay_err(checked.error()));
  const int64_t since = group.last_sync_at.value_or(0);
  // Taken before the request: whatever the relay receives while this pull
  // is on its way is fetched again next time rather than missed.
  const int64_t cursor = store::now_ms();
  auto answer = relay::get_entries(
      relay::pull_target(group.relay_url, group.id, since, member->device.id));
  if (!answer) {
    if (answer.error().kind == relay::RelayFailure::Kind::NoClient)
      return std::unexpected(ApiError::internal(answer.error().text));
    return std::unexpected(ApiError::bad_request("拉不下来（中继连不上？）：" + answer.error().text));
  }
  if (!answer->ok())
    return std::unexpected(ApiError::bad_request("中继拒绝了：" + answer->status_text()));
  auto listing = sync_envelope::RelayListing::read(std::move(answer->body));
  if (!listing) return std::unexpected(ApiError::internal(listing.error().text()));
  const int64_t packs = static_cast<int64_t>(listing->entries().size());

  std::vector<api::SyncPack> accepted;
  int64_t rejected = 0;
  std::optional<std::string> unopenable;
  for (const sync_envelope::RelayEntry& entry : listing->entries()) {
    OpenedEntry opened = open_entry(entry, group.group_key);
    switch (opened.outcome) {
      case OpenedEntry::Outcome::PassedOver:
        break;
      case OpenedEntry::Outcome::Rejected:
        ++rejected;
        break;
      case OpenedEntry::Outcome::Unopenable:
        ++rejected;
        if (!unopenable) unopenable = std::move(opened.unopenable_reason);
        break;
      case OpenedEntry::Outcome::Accepted:
        accepted.push_back(std::move(opened.pack));
        break;
    }
  }
  // Signed entries came and none opened: the group key here is most likely
  // not the group's, which the user must hear rather than a quiet success.
  if (unopenable && accepted.empty()) return std::unexpected(ApiError::bad_request(*unopenable));
  // The answer's room goes back before the merge holds the writer.
  listing = sync_envelope::RelayListing();
  auto merged = merge_all(state, accepted, cursor);
  if (!merged) return std::unexpected(merged.error());
  return pull_stats_value(*merged, packs, rejected);
}

ApiResult<json::Value> sync_push_value(const server::AppState& state) {
  auto member = load_membership(state);
  if (!member) return std::unexpected(member.error());
  const domain::DeviceIdentity& device = member->device;
  const domain::SyncGroup& group = member->group;
  auto clear = local_pack(state, device.id);
  if (!clear) return std::unexpected(clear.error());
  auto sealed = sync::encrypt_pack(group.group_key, *clear);
  if (!sealed) return std::unexpected(ApiError::internal(sealed.error().full_text()));
  auto signature = sync::sign_with_device_key(protector(state), device, *sealed);
  if (!signature) return std::unexpected(map_sign_err(signature.error()));
  const std::string body = sync_envelope::write(device, *sealed, *signature);
  if (auto checked = sync::check_relay_url(group.relay_url); !checked)
    return std::unexpected(map_relay_err(checked.error()));
  auto answer = relay::put_envelope(relay::push_target(group.relay_url, group.id, device.id), body);
  if (!answer) {
    if (answer.error().kind == relay::RelayFailure::Kind::NoClient)
      return std::unexpected(ApiError::internal(answer.error().text));
    return std::unexpected(ApiError::bad_request("推不上去（中继连不上？）：" + answer.error().text));
  }
  if (!answer->ok())
    return std::unexpected(ApiError::bad_request("中继拒绝了：" + answer->status_text()));
  // The pull cursor stays where it is: moving it here would make the next
  // pull skip whatever other devices sent before this push.
  json::Value out = json::Value::object();
  out.set("bytes", static_cast<int64_t>(body.size()));
  out.set("ok", true);
  return out;
}

// Status decides on a read connection; only a missing or old identity takes
// the write connection, where ensure_device_identity looks again, so two
// first calls make one identity.
using StatusView = std::pair<domain::DeviceIdentity, std::optional<domain::SyncGroup>>;

ApiResult<StatusView> status_identity(const server::AppState& state) {
  {
    auto read = pool::read_conn(state.store);
    if (!read) return std::unexpected(store_failure(read.error()));
    auto device = sync::load_device(read->conn());
    if (!device) return std::unexpected(store_failure(device.error()));
    if (*device && sync::device_row_is_current(**device)) {
      auto group = sync::load_group(read->conn(), protector(state));
      if (!group) return std::unexpected(store_failure(group.error()));
      return StatusView{std::move(**device), std::move(*group)};
    }
  }
  auto write = pool::write_conn(state.store);
  if (!write) return std::unexpected(store_failure(write.error()));
  auto device = sync::ensure_device_identity(write->conn(), protector(state));
  if (!device) return std::unexpected(store_failure(device.error()));
  auto group = sync::load_group(write->conn(), protector(state));
  if (!group) return std::unexpected(store_failure(group.error()));
  return StatusView{std::move(*device), std::move(*group)};
}

}  // namespace

std::optional<std::string> default_relay_address() {
  if (const char* env = std::getenv("TAMRISK_DEFAULT_RELAY")) {
    std::string_view value = domain::trim_white_space(env);
    if (!value.empty()) return std::string(value);
  }
  std::string_view built = domain::trim_white_space(TAMRISK_DEFAULT_RELAY_URL);
  if (!built.empty()) return std::string(built);
  return std::nullopt;
}

std::expected<SyncCode, std::string> parse_sync_code(
    std::string_view code, const std::optional<std::string>& default_relay) {
  std::string_view rest = domain::trim_white_space(code);
  std::vector<std::string_view> pieces;
  while (pieces.size() < 3) {
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, dot));
    rest.remove_prefix(dot + 1);
  }
  // The relay piece is everything after the third point, points included.
  const bool has_relay = pieces.size() == 3;
  pieces.push_back(rest);
  if (pieces[0] != "TK1") return std::unexpected("这不是 Tamrisk 的同步码（应以 TK1. 开头）");
  if (pieces.size() < 2) return std::unexpected("同步码格式不对");
  if (pieces.size() < 3) return std::unexpected("同步码缺少组密钥");
  if (!is_hex_of_length(pieces[1], 16)) return std::unexpected("同步码里的组 id 不对");
  if (!is_hex_of_length(pieces[2], 64)) return std::unexpected("同步码里的组密钥不对");
  SyncCode parsed{std::string(pieces[1]), std::string(pieces[2]), {}};
  if (has_relay) {
    parsed.relay_url = std::string(pieces[3]);
  } else if (default_relay) {
    parsed.relay_url = *default_relay;
  } else {
    return std::unexpected(std::string(kNoRelay));
  }
  return parsed;
}

std::string write_sync_code(const SyncCode& code) {
  return "TK1." + code.group_id + "." + code.group_key + "." + code.relay_url;
}

bool envelope_is_trusted(std::optional<std::string_view> entry_device,
                         const sync_envelope::Envelope& envelope, std::string_view blob,
                         std::string_view signature) {
  if (!envelope.is_object || envelope.version != 2) return false;
  const std::string_view device = envelope.device_id;
  if (device.empty() || device != sync::device_id_for_pubkey(envelope.pubkey)) return false;
  if (entry_device != device) return false;
  return sync::verify_signature(envelope.pubkey, blob, signature);
}

server::Response sync_status(const server::AppState& state, server::Request&) {
  auto identity = status_identity(state);
  if (!identity) return into_response(identity.error());
  const auto& [device, group] = *identity;
  json::Value out = json::Value::object();
  out.set("deviceId", device.id);
  out.set("groupId", group ? json::Value(group->id) : json::Value());
  out.set("lastSyncAt", group && group->last_sync_at ? json::Value(*group->last_sync_at)
                                                     : json::Value());
  out.set("relay", group ? json::Value(group->relay_url) : json::Value());
  return value_answer(out);
}

server::Response sync_invite(const server::AppState& state, server::Request& request) {
  if (auto owner = require_group_owner(state, request.headers); !owner)
    return into_response(owner.error());
  // One write connection from the identity to the group: two invites at once
  // cannot make two groups.
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(store_failure(conn.error()));
  if (auto device = sync::ensure_device_identity(conn->conn(), protector(state)); !device)
    return into_response(store_failure(device.error()));
  auto group = sync::load_group(conn->conn(), protector(state));
  if (!group) return into_response(store_failure(group.error()));
  if (!*group) {
    std::optional<std::string> relay = default_relay_address();
    if (!relay) return into_response(ApiError::bad_request(std::string(kNoRelay)));
    if (auto checked = sync::check_relay_url(*relay); !checked)
      return into_response(map_relay_err(checked.error()));
    auto created = sync::create_group(conn->conn(), protector(state), *relay);
    if (!created) return into_response(store_failure(created.error()));
    *group = std::move(*created);
  }
  const domain::SyncGroup& current = **group;
  json::Value out = json::Value::object();
  out.set("code", write_sync_code({current.id, current.group_key, current.relay_url}));
  out.set("groupId", current.id);
  out.set("relay", current.relay_url);
  return value_answer(out);
}

server::Response sync_join(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::JoinBody>(request);
  if (!body) return std::move(body.error());
  if (auto owner = require_group_owner(state, request.headers); !owner)
    return into_response(owner.error());
  auto code = parse_sync_code(body->code, default_relay_address());
  if (!code) return into_response(ApiError::bad_request(code.error()));
  if (auto checked = sync::check_relay_url(code->relay_url); !checked)
    return into_response(map_relay_err(checked.error()));
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(store_failure(conn.error()));
  auto group = sync::join_group(conn->conn(), protector(state), code->group_id, code->group_key,
                                code->relay_url);
  if (!group) return into_response(store_failure(group.error()));
  json::Value out = json::Value::object();
  out.set("groupId", group->id);
  out.set("ok", true);
  out.set("relay", group->relay_url);
  return value_answer(out);
}

// Writers push and pull the group the owner set up; the session guard has
// turned viewers away already.
server::Response sync_push(const server::AppState& state, server::Request& request) {
  if (auto user = require_signed_in(state, request.headers); !user)
    return into_response(user.error());
  return answer_json(sync_push_value(state));
}

server::Response sync_pull_handler(const server::AppState& state, server::Request& request) {
  if (auto user = require_signed_in(state, request.headers); !user)
    return into_response(user.error());
  return answer_json(sync_pull(state));
}

server::Response sync_export(const server::AppState& state, server::Request& request) {
  if (auto owner = require_group_owner(state, request.headers); !owner)
    return into_response(owner.error());
  auto pack = local_pack(state, std::nullopt);
  if (!pack) return into_response(pack.error());
  return server::json_response(200, std::move(*pack));
}

server::Response sync_import(const server::AppState& state, server::Request& request) {
  auto pack = server::json_body<api::SyncPack>(request);
  if (!pack) return std::move(pack.error());
  if (auto owner = require_group_owner(state, request.headers); !owner)
    return into_response(owner.error());
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(store_failure(conn.error()));
  auto transaction = sqlite::Transaction::begin(conn->conn());
  if (!transaction) return into_response(ApiError::internal(transaction.error().short_text()));
  auto merged = merge_sync_pack(*conn, *pack);
  if (!merged) return into_response(merged.error());
  if (auto committed = transaction->commit(); !committed)
    return into_response(ApiError::internal(committed.error().short_text()));
  return value_answer(merge_stats_value(*merged));
}

}  // namespace tamrisk::routes
