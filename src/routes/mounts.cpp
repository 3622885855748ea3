/*
 * Mounts local folders, lists them and what they hold, and unmounts them. A folder comes either
 * from the request body or from the desktop's dialog, and is checked on disk before it is stored.
 * Mount records are written straight to JSON text by write_mount, for the list and for a new mount
 * alike, while directory entries go through json::Value. Disk names and paths pass through
 * lossy_utf8 on their way out, so that the answer stays valid text.
 */
#include "routes/mounts.h"

#include <spdlog/spdlog.h>

#include "api/content_bodies.h"
#include "api/content_json.h"
#include "domain/validate_text.h"
#include "json/query.h"
#include "json/writer.h"
#include "platform/fs.h"
#include "routes/answer.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "store/mount.h"

namespace tamrisk::routes {

namespace {

// The chosen folder, or nothing when the user cancelled.
ApiResult<std::optional<std::string>> run_picker(const server::AppState& state) {
  // Both the holder and the function inside it may be empty, and the dialog can be called only
  // when neither is.
  if (!state.pick_folder || !*state.pick_folder)
    return std::unexpected(ApiError::internal(messages::kNoFolderDialog));
  auto picked = (*state.pick_folder)();
  // The result has two layers. An outer failure means the dialog itself went wrong and is an
  // internal error; an inner empty value means a cancel, which each caller judges for itself:
  // mounted refuses it, picked_folder answers it.
  if (!picked) return std::unexpected(ApiError::internal(picked.error()));
  if (!*picked) return std::optional<std::string>{};
  return std::optional<std::string>{platform::fs::display(**picked)};
}

ApiError not_mounted(std::string_view id) {
  return ApiError::not_found(messages::mount_not_found(id));
}

// Names on this disk are bytes; the answer is JSON text, so a name that is
// not UTF-8 is shown with U+FFFD in place of its bad bytes.
json::Value entries_answer(const domain::MountListing& listing) {
  json::Value entries = json::Value::array();
  // Copied on purpose: the listing is const and the name is rewritten for display.
  for (domain::DirEntry entry : listing.entries) {
    entry.name = platform::fs::lossy_utf8(entry.name);
    entries.push(json::to_value(entry));
  }
  json::Value out = json::Value::object();
  out.set("entries", std::move(entries));
  out.set("path", platform::fs::lossy_utf8(listing.path));
  return out;
}

// A mount as the routes answer it: its six keys in their fixed order. The
// top-level entries a new mount was scanned with are not part of it.
void write_mount(std::string& out, const domain::Mount& m) {
  // The key literals bring their own commas but no quotes for the values, which are left to
  // write_string.
  out += "{\"id\":";
  json::write_string(out, m.id);
  out += ",\"path\":";
  json::write_string(out, platform::fs::lossy_utf8(m.path));
  out += ",\"label\":";
  json::write_string(out, platform::fs::lossy_utf8(m.label));
  out += ",\"fingerprint\":";
  json::write_string(out, m.fingerprint);
  out += ",\"fileCount\":";
  json::write_int(out, m.file_count);
  out += ",\"createdAt\":";
  json::write_int(out, m.created_at);
  out += '}';
}

ApiResult<JsonText> mounts(const server::AppState& state) {
  auto conn = TRY(pool::read_conn(state.store));
  std::string out = "[";
  for (const domain::Mount& m : TRY(mount::list(conn.conn()))) {
    // A length of 1 means only the bracket is there, so the comma goes before each mount but the
    // first, and no mounts give "[]".
    if (out.size() > 1) out += ',';
    write_mount(out, m);
  }
  out += ']';
  return JsonText{std::move(out)};
}

ApiResult<JsonText> mounted(const server::AppState& state, server::Request& request,
                            const api::NewMount& body) {
  const server::SessionUser owner = TRY(auth::require_owner(state, request));
  std::string path(domain::trim_white_space(body.path));
  // A pick overrides any path in the body. The picked path is not trimmed, since a folder's name
  // may really end in a space.
  if (body.pick) {
    auto picked = TRY(run_picker(state));
    if (!picked) return std::unexpected(ApiError::bad_request(messages::kNoFolderPicked));
    path = std::move(*picked);
  }
  // Passing an error code makes is_directory report false for a path it cannot examine, where the
  // other overload would throw.
  std::error_code ec;
  // The system reads a path only up to a NUL: such a text names no folder.
  if (path.empty() || path.find('\0') != std::string::npos || !std::filesystem::is_directory(path, ec))
    return std::unexpected(ApiError::bad_request(messages::not_a_folder(path)));
  // Taken only now: any earlier, an open dialog would keep other writers waiting.
  auto conn = TRY(pool::write_conn(state.store));
  auto made = mount::create(conn.conn(), path, body.label, owner.id);
  if (!made) return std::unexpected(ApiError::bad_request(made.error().full_text()));
  spdlog::info("已挂载任务库：{}（{} 项）", path, made->file_count);
  std::string out;
  write_mount(out, *made);
  return JsonText{std::move(out)};
}

ApiResult<json::Value> picked_folder(const server::AppState& state, server::Request& request) {
  TRY(auth::require_owner(state, request));
  auto picked = TRY(run_picker(state));
  // A cancel is a normal answer here, with a default json::Value as the path.
  return json::Value::object().set("path", picked ? json::Value(*picked) : json::Value());
}

ApiResult<json::Value> entries(const server::AppState& state, const server::Request& request) {
  const std::string id(request.capture("id"));
  const auto query = json::form_map(request.query);
  const auto relative = query.find("path");
  std::optional<domain::Mount> found;
  {
    // The block ends the connection's life before list_entries reads the disk, so a slow folder
    // does not keep it busy.
    auto conn = TRY(pool::read_conn(state.store));
    for (domain::Mount& m : TRY(mount::list(conn.conn())))
      if (m.id == id) found = std::move(m);
  }
  if (!found) return std::unexpected(not_mounted(id));
  // The folder comes from the stored mount; the request supplies only the part relative to it.
  auto listing = mount::list_entries(found->path, relative == query.end() ? "" : relative->second);
  if (!listing) return std::unexpected(ApiError::bad_request(listing.error().full_text()));
  return entries_answer(*listing);
}

ApiResult<JsonText> unmounted(const server::AppState& state, server::Request& request) {
  TRY(auth::require_owner(state, request));
  const std::string id(request.capture("id"));
  auto conn = TRY(pool::write_conn(state.store));
  // A false result means that no mount had this id, so a second unmount of the same one answers
  // not found.
  if (!TRY(mount::remove(conn.conn(), id))) return std::unexpected(not_mounted(id));
  return JsonText{R"({"ok":true})"};
}

}  // namespace

server::Response list_mounts(const server::AppState& state, server::Request&) {
  return answer(mounts(state));
}

server::Response create_mount(const server::AppState& state, server::Request& request) {
  return with_body<api::NewMount>(
      request, [&](const api::NewMount& body) { return mounted(state, request, body); });
}

server::Response pick_mount_folder(const server::AppState& state, server::Request& request) {
  return answer(picked_folder(state, request));
}

server::Response list_mount_entries(const server::AppState& state, server::Request& request) {
  return answer(entries(state, request));
}

server::Response remove_mount(const server::AppState& state, server::Request& request) {
  return answer(unmounted(state, request));
}

}  // namespace tamrisk::routes
