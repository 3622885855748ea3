#include "routes/sync.h"

#include <spdlog/spdlog.h>


#include "api/agent_bodies.h"
#include "api/sync_envelope.h"
#include "api/sync_pack.h"
#include "domain/hex.h"
#include "domain/validate_text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/large_pages.h"
#include "platform/secret_protector.h"
#include "routes/answer.h"
#include "services/sync_merge.h"
#include "server/answer_buffers.h"
#include "server/grouped_write.h"
#include "server/messages.h"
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

ApiError sign_failure(const store::StoreError& error) {
  return ApiError::internal(messages::signing_failed(error.full_text()));
}

ApiError relay_refusal(const store::StoreError& error) { return ApiError::bad_request(error.full_text()); }

// The merge's own steps (its transaction, its commit) answer as its writes do.
ApiError write_failure(const store::StoreError& error) {
  return error::failed_write(error, error.short_text());
}

// TAMRISK_RELAY_ALLOWED_HOSTS as the process holds it now, bytes and all. A
// list that is not UTF-8 must still restrict (the check reads it with invalid
// sequences replaced), so it is not read through the handed-down reader, which
// would take it for unset and let every relay through.
std::optional<std::string> allowed_relay_hosts() {
  return platform::process_env_bytes("TAMRISK_RELAY_ALLOWED_HOSTS");
}

// The relay address checked against the rules and the allow-list; a refusal
// is answered 400 with its text. Answers the address the requests are built
// from: the one the check judged, as the URL reader writes it out.
ApiResult<std::string> check_relay(std::string_view url, const std::optional<std::string>& allowed) {
  auto checked = sync::check_relay_url_against(url, allowed);
  if (!checked) return std::unexpected(relay_refusal(checked.error()));
  return std::move(*checked);
}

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
  auto conn = TRY(pool::write_conn(state.store));
  domain::DeviceIdentity device = TRY(sync::ensure_device_identity(conn.conn(), protector(state)));
  std::optional<domain::SyncGroup> group = TRY(sync::load_group(conn.conn(), protector(state)));
  if (!group) return std::unexpected(ApiError::bad_request(messages::kNoSyncGroup));
  return Membership{std::move(device), std::move(*group)};
}

// What a pack's text takes per task, member or tombstone, about: enough
// for most, so that the text is written into room taken once.
constexpr size_t kPackBytesPerEntry = 640;

// The full local snapshot as the pack's text: every live task, every member,
// every tombstone, written after `room_before` bytes (the room a seal takes
// in front of it, with its tag's room behind). The tasks are written as one
// statement reads them, all in one read transaction with the rest.
ApiResult<std::string> local_pack(const server::AppState& state,
                                  std::optional<std::string_view> device_id,
                                  size_t room_before = 0) {
  auto conn = TRY(pool::read_conn(state.store));
  auto snapshot = sqlite::Transaction::begin(conn.conn());
  if (!snapshot) return std::unexpected(ApiError::internal(snapshot.error().short_text()));
  const int64_t live = TRY(tasks::count_live(conn));
  const std::vector<domain::Member> members = TRY(members::list(conn));
  const std::vector<domain::Tombstone> deleted = TRY(tasks::list_tombstones(conn));
  std::string text = server::take_answer_buffer();
  const size_t entries = static_cast<size_t>(live) + members.size() + deleted.size();
  platform::reserve_on_large_pages(
      text, room_before + sync::kPackTagBytes + 256 + entries * kPackBytesPerEntry);
  text.resize(room_before);
  sync_pack::append_head(text, members, deleted, device_id, store::now_ms(state.store));
  bool first = true;
  TRY(tasks::for_each_live(conn, [&](const domain::Task& task) {
    sync_pack::append_task(text, task, first);
    first = false;
  }));
  sync_pack::append_tail(text);
  return text;
}

// The group's pack carries every account's private tasks, and whoever holds
// the group key opens it: export, import, joining a group and handing out
// its code are the owner's. Before the first account exists nobody may set
// up or use a group, since a group made then would outlive the bootstrap
// and carry every later task to whoever made it.
ApiResult<server::SessionUser> require_signed_in(const server::AppState& state,
                                               server::Request& request) {
  std::optional<server::SessionUser> user = TRY(auth::current_user(state, request));
  if (!user) return std::unexpected(ApiError::unauthorized(messages::kSignInToContinue));
  return std::move(*user);
}

ApiResult<void> require_group_owner(const server::AppState& state, server::Request& request) {
  const server::SessionUser user = TRY(require_signed_in(state, request));
  if (!user.is_owner) return std::unexpected(ApiError::forbidden(messages::kOwnerOnly));
  return {};
}

std::string_view view_of(std::span<const char> bytes) { return {bytes.data(), bytes.size()}; }

// One pulled entry, judged. Exactly one of the outcomes holds. An entry
// whose hex is broken, or a pack signed by a device of the group that opens
// with the group's key but is no pack this installation reads, fails the
// whole pull (`failure`): passed over, that device's changes would be lost
// here without a word, the cursor moving past them. A signed pack that does
// not open with the group's key is only counted: the relay admits any
// device that signs its own packs, so failing on it would let anyone who
// knows a group's id stop every pull of the group; the user still hears of
// it when no pack of the pull opened.
struct OpenedEntry {
  enum class Outcome { PassedOver, Rejected, Unopenable, Accepted, Failed };
  Outcome outcome = Outcome::PassedOver;
  std::string unopenable_reason;
  std::optional<ApiError> failure;
  api::OpenedPack pack;  // views the entry's text
};

// The entry's hex, its envelope's blob and the sealed pack are each decoded
// where they lie, inside the relay's answer.
OpenedEntry open_entry(const sync_envelope::RelayEntry& entry, std::string_view group_key) {
  using Outcome = OpenedEntry::Outcome;
  OpenedEntry result;
  if (!entry.hex) return result;
  result.outcome = Outcome::Rejected;
  const std::span<char> hex = *entry.hex;
  auto failed = [&](ApiError error) {
    result.outcome = Outcome::Failed;
    result.failure = std::move(error);
    return std::move(result);
  };
  auto size = entry.decoded ? std::expected<size_t, std::string>(hex.size())
                            : domain::from_hex_into(view_of(hex), hex.data());
  if (!size) return failed(ApiError::internal(size.error()));
  auto envelope = sync_envelope::read(hex.first(*size));
  if (!envelope) {
    spdlog::warn("跳过旧格式同步包（未签名）");
    return result;
  }
  const std::string device(envelope->device_id);
  const std::span<char> blob = envelope->blob_hex;
  auto sealed_size = domain::from_hex_into(view_of(blob), blob.data());
  if (!sealed_size) return failed(ApiError::internal(sealed_size.error()));
  auto sig = domain::from_hex(envelope->sig_hex);
  if (!sig) return failed(ApiError::internal(sig.error()));
  if (!envelope_is_trusted(entry.device_id, *envelope, view_of(blob.first(*sealed_size)), *sig)) {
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
  auto pack = sync_pack::open(*clear);
  if (!pack)
    return failed(ApiError::bad_request(messages::pack_not_understood(pack.error().text())));
  result.outcome = Outcome::Accepted;
  result.pack = std::move(*pack);
  return result;
}

json::Value pull_stats_value(const sync_merge::MergeStats& stats, int64_t packs, int64_t rejected) {
  json::Value out = json::Value::object();
  out.set("conflicts", sync_merge::conflicts_value(stats.conflicts));
  out.set("deleted", stats.deleted);
  out.set("inserted", stats.inserted);
  out.set("packs", packs);
  out.set("rejected", rejected);
  out.set("skipped", stats.skipped);
  out.set("updated", stats.updated);
  return out;
}

// Every accepted pack and the cursors in one write of a group on the single
// writer: a failure anywhere leaves tasks, members and cursors as before.
// The listings and search texts of the rows it inserts are written before
// the same commit, instead of in a second transaction after it.
ApiResult<sync_merge::MergeStats> merge_all(const server::AppState& state,
                                            const std::vector<api::OpenedPack>& packs,
                                            int64_t pulled_at, std::optional<int64_t> relay_cursor) {
  return server::grouped_write(
      state.store,
      [&](pool::PooledConn& conn) -> ApiResult<sync_merge::MergeStats> {
        if (auto writable = conn.conn().exec("PRAGMA query_only = OFF;"); !writable)
          return std::unexpected(write_failure(writable.error()));
        sync_merge::PackMerge merge = TRY(sync_merge::PackMerge::begin(conn));
        sync_merge::MergeStats total;
        for (const api::OpenedPack& pack : packs) total.add(TRY(merge.merge(pack)));
        TRY(sync::record_pull(conn.conn(), pulled_at, relay_cursor));
        return total;
      },
      &write_failure);
}

ApiResult<json::Value> sync_pull(const server::AppState& state) {
  const Membership member = TRY(load_membership(state));
  const domain::SyncGroup& group = member.group;
  const std::string relay_url = TRY(check_relay(group.relay_url, allowed_relay_hosts()));
  // The relay's stamps are of its own clock, which this one may run ahead
  // of or behind: its cursor is where the next pull takes up. A relay that
  // sends none is asked from this clock's instant of the last pull.
  const int64_t since = group.relay_cursor ? *group.relay_cursor : group.last_sync_at.value_or(0);
  // Taken before the request: whatever the relay receives while this pull
  // is on its way is fetched again next time rather than missed.
  const int64_t pulled_at = store::now_ms(state.store);
  sync_envelope::ListingReceiver receiver;
  auto answer = relay::get_entries(
      relay::pull_target(relay_url, group.id, since, member.device.id), receiver);
  if (!answer) {
    if (answer.error().kind == relay::RelayFailure::Kind::NoClient)
      return std::unexpected(ApiError::internal(answer.error().text));
    return std::unexpected(ApiError::bad_request(messages::pull_failed(answer.error().text)));
  }
  if (!answer->ok())
    return std::unexpected(ApiError::bad_request(messages::relay_refused(answer->status_text())));
  auto listing = std::move(receiver).finish();
  if (!listing) return std::unexpected(ApiError::internal(listing.error().text()));
  const int64_t packs = static_cast<int64_t>(listing->entries().size());

  std::vector<api::OpenedPack> accepted;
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
      case OpenedEntry::Outcome::Failed:
        // No later entry is looked at, and nothing of this pull is merged.
        return std::unexpected(std::move(*opened.failure));
    }
  }
  // Signed entries came and none opened: the group key here is most likely
  // not the group's, which the user must hear rather than a quiet success.
  if (unopenable && accepted.empty()) return std::unexpected(ApiError::bad_request(*unopenable));
  // The accepted packs' tasks are still in the listing's text, which lives
  // until the merge is done.
  const sync_merge::MergeStats merged = TRY(merge_all(state, accepted, pulled_at, listing->cursor()));
  return pull_stats_value(merged, packs, rejected);
}

ApiResult<json::Value> sync_push_value(const server::AppState& state) {
  const Membership member = TRY(load_membership(state));
  const domain::DeviceIdentity& device = member.device;
  const domain::SyncGroup& group = member.group;
  // The pack is sealed in the room it was written in.
  std::string sealed = TRY(local_pack(state, device.id, sync::kPackNonceBytes));
  if (auto done = sync::seal_pack_in_place(group.group_key, sealed); !done)
    return std::unexpected(ApiError::internal(done.error().full_text()));
  auto signature = sync::sign_sealed_pack(protector(state), device, sealed);
  if (!signature) return std::unexpected(sign_failure(signature.error()));
  std::string body =
      sync_envelope::write(device, sealed, *signature, server::take_answer_buffer());
  const std::string relay_url = TRY(check_relay(group.relay_url, allowed_relay_hosts()));
  auto answer = relay::put_envelope(relay::push_target(relay_url, group.id, device.id), body);
  // The next push writes its pack and envelope over this one's memory: the
  // room of a pack of megabytes, fresh, costs a fault for every page.
  const size_t sent = body.size();
  server::keep_answer_buffer(std::move(sealed));
  server::keep_answer_buffer(std::move(body));
  if (!answer) {
    if (answer.error().kind == relay::RelayFailure::Kind::NoClient)
      return std::unexpected(ApiError::internal(answer.error().text));
    return std::unexpected(ApiError::bad_request(messages::push_failed(answer.error().text)));
  }
  if (!answer->ok())
    return std::unexpected(ApiError::bad_request(messages::relay_refused(answer->status_text())));
  // The pull cursor stays where it is: moving it here would make the next
  // pull skip whatever other devices sent before this push.
  json::Value out = json::Value::object();
  out.set("bytes", static_cast<int64_t>(sent));
  out.set("ok", true);
  return out;
}

// Status decides on a read connection; only a missing or old identity takes
// the write connection, where ensure_device_identity looks again, so two
// first calls make one identity.
using StatusView = std::pair<domain::DeviceIdentity, std::optional<domain::SyncGroup>>;

ApiResult<StatusView> status_identity(const server::AppState& state) {
  {
    auto read = TRY(pool::read_conn(state.store));
    auto device = TRY(sync::load_device(read.conn()));
    if (device && sync::device_row_is_current(*device))
      return StatusView{std::move(*device), TRY(sync::load_group(read.conn(), protector(state)))};
  }
  auto write = TRY(pool::write_conn(state.store));
  domain::DeviceIdentity device = TRY(sync::ensure_device_identity(write.conn(), protector(state)));
  return StatusView{std::move(device), TRY(sync::load_group(write.conn(), protector(state)))};
}

}  // namespace

std::optional<std::string> default_relay_address(const platform::EnvReader& env) {
  if (std::optional<std::string> set = env("TAMRISK_DEFAULT_RELAY")) {
    std::string_view value = domain::trim_white_space(*set);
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
  if (pieces[0] != "TK1") return std::unexpected(messages::kNotASyncCode);
  if (pieces.size() < 2) return std::unexpected(messages::kSyncCodeShape);
  if (pieces.size() < 3) return std::unexpected(messages::kSyncCodeWithoutKey);
  if (!is_hex_of_length(pieces[1], 16)) return std::unexpected(messages::kSyncCodeGroupId);
  if (!is_hex_of_length(pieces[2], 64)) return std::unexpected(messages::kSyncCodeGroupKey);
  SyncCode parsed{std::string(pieces[1]), std::string(pieces[2]), {}};
  if (has_relay) {
    parsed.relay_url = std::string(pieces[3]);
  } else if (default_relay) {
    parsed.relay_url = *default_relay;
  } else {
    return std::unexpected(messages::kNoSyncRelay);
  }
  return parsed;
}

std::string write_sync_code(const SyncCode& code) {
  return "TK1." + code.group_id + "." + code.group_key + "." + code.relay_url;
}

bool envelope_is_trusted(std::optional<std::string_view> entry_device,
                         const sync_envelope::Envelope& envelope, std::string_view blob,
                         std::string_view signature) {
  return sync_envelope::distrust(entry_device, envelope, blob, signature) ==
         sync_envelope::Distrust::None;
}

namespace {

ApiResult<json::Value> status(const server::AppState& state) {
  const auto [device, group] = TRY(status_identity(state));
  json::Value out = json::Value::object();
  out.set("deviceId", device.id);
  out.set("groupId", group ? json::Value(group->id) : json::Value());
  out.set("lastSyncAt", group && group->last_sync_at ? json::Value(*group->last_sync_at)
                                                     : json::Value());
  out.set("relay", group ? json::Value(group->relay_url) : json::Value());
  return out;
}

ApiResult<json::Value> invite(const server::AppState& state, server::Request& request) {
  TRY(require_group_owner(state, request));
  // One write connection from the identity to the group: two invites at once
  // cannot make two groups.
  auto conn = TRY(pool::write_conn(state.store));
  TRY(sync::ensure_device_identity(conn.conn(), protector(state)));
  std::optional<domain::SyncGroup> group = TRY(sync::load_group(conn.conn(), protector(state)));
  if (!group) {
    std::optional<std::string> relay = default_relay_address(state.env);
    if (!relay) return std::unexpected(ApiError::bad_request(messages::kNoSyncRelay));
    TRY(check_relay(*relay, allowed_relay_hosts()));
    group = TRY(sync::create_group(conn.conn(), protector(state), *relay));
  }
  json::Value out = json::Value::object();
  out.set("code", write_sync_code({group->id, group->group_key, group->relay_url}));
  out.set("groupId", group->id);
  out.set("relay", group->relay_url);
  return out;
}

ApiResult<json::Value> join(const server::AppState& state, server::Request& request,
                            const api::JoinBody& body) {
  TRY(require_group_owner(state, request));
  auto code = parse_sync_code(body.code, default_relay_address(state.env));
  if (!code) return std::unexpected(ApiError::bad_request(code.error()));
  const std::optional<std::string> allowed = allowed_relay_hosts();
  TRY(check_relay(code->relay_url, allowed));
  auto conn = TRY(pool::write_conn(state.store));
  const domain::SyncGroup group = TRY(sync::join_group(conn.conn(), protector(state), code->group_id,
                                                       code->group_key, code->relay_url, allowed));
  json::Value out = json::Value::object();
  out.set("groupId", group.id);
  out.set("ok", true);
  out.set("relay", group.relay_url);
  return out;
}

// Writers push and pull the group the owner set up; the session guard has
// turned viewers away already.
ApiResult<json::Value> push(const server::AppState& state, server::Request& request) {
  TRY(require_signed_in(state, request));
  return sync_push_value(state);
}

ApiResult<json::Value> pull(const server::AppState& state, server::Request& request) {
  TRY(require_signed_in(state, request));
  return sync_pull(state);
}

ApiResult<JsonText> exported(const server::AppState& state, server::Request& request) {
  TRY(require_group_owner(state, request));
  return JsonText{TRY(local_pack(state, std::nullopt))};
}

ApiResult<json::Value> imported(const server::AppState& state, server::Request& request,
                                const api::SyncPack& pack) {
  TRY(require_group_owner(state, request));
  // As a pull's merge: one write of a group, its rows' texts before its commit.
  const sync_merge::MergeStats merged = TRY(server::grouped_write(
      state.store, [&](pool::PooledConn& conn) { return merge_sync_pack(conn, pack); },
      &write_failure));
  return sync_merge::merge_stats_value(merged);
}

}  // namespace

server::Response sync_status(const server::AppState& state, server::Request&) {
  return answer(status(state));
}

server::Response sync_invite(const server::AppState& state, server::Request& request) {
  return answer(invite(state, request));
}

server::Response sync_join(const server::AppState& state, server::Request& request) {
  return with_body<api::JoinBody>(
      request, [&](const api::JoinBody& body) { return join(state, request, body); });
}

server::Response sync_push(const server::AppState& state, server::Request& request) {
  return answer(push(state, request));
}

server::Response sync_pull_handler(const server::AppState& state, server::Request& request) {
  return answer(pull(state, request));
}

server::Response sync_export(const server::AppState& state, server::Request& request) {
  return answer(exported(state, request));
}

server::Response sync_import(const server::AppState& state, server::Request& request) {
  return with_body<api::SyncPack>(
      request, [&](const api::SyncPack& pack) { return imported(state, request, pack); });
}

}  // namespace tamrisk::routes
