#include "routes/mounts.h"

#include <spdlog/spdlog.h>

#include "api/content_bodies.h"
#include "api/content_json.h"
#include "domain/validate_text.h"
#include "json/query.h"
#include "json/writer.h"
#include "platform/fs.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/mount.h"

namespace tamrisk::routes {

namespace {

using error::ApiError;
using error::ApiResult;
using error::into_response;

server::Response store_failure(const store::StoreError& e) {
  return into_response(error::from_store_error(e));
}

// The chosen folder, or nothing when the user cancelled.
ApiResult<std::optional<std::string>> run_picker(const server::AppState& state) {
  if (!state.pick_folder || !*state.pick_folder)
    return std::unexpected(ApiError::internal("打不开系统文件夹对话框：这台机器没有桌面"));
  auto picked = (*state.pick_folder)();
  if (!picked) return std::unexpected(ApiError::internal(picked.error()));
  if (!*picked) return std::optional<std::string>{};
  return std::optional<std::string>{platform::fs::display(**picked)};
}

std::string not_mounted(std::string_view id) { return "没有这个挂载点：" + std::string(id); }

// Names on this disk are bytes; the answer is JSON text, so a name that is
// not UTF-8 is shown with U+FFFD in place of its bad bytes.
std::string entries_answer(const domain::MountListing& listing) {
  json::Value entries = json::Value::array();
  for (domain::DirEntry entry : listing.entries) {
    entry.name = platform::fs::lossy_utf8(entry.name);
    entries.push(json::to_value(entry));
  }
  json::Value out = json::Value::object();
  out.set("entries", std::move(entries));
  out.set("path", platform::fs::lossy_utf8(listing.path));
  return json::to_text(out);
}

// A mount as the routes answer it: its six keys in their fixed order. The
// top-level entries a new mount was scanned with are not part of it.
void write_mount(std::string& out, const domain::Mount& m) {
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

}  // namespace

server::Response list_mounts(const server::AppState& state, server::Request&) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return store_failure(conn.error());
  auto mounts = mount::list(conn->conn());
  if (!mounts) return store_failure(mounts.error());
  std::string out = "[";
  for (const domain::Mount& m : *mounts) {
    if (out.size() > 1) out += ',';
    write_mount(out, m);
  }
  out += ']';
  return server::json_response(200, std::move(out));
}

server::Response create_mount(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::NewMount>(request);
  if (!body) return std::move(body.error());
  auto owner = auth::require_owner(state, request.headers);
  if (!owner) return into_response(owner.error());
  std::string path(domain::trim_white_space(body->path));
  if (body->pick) {
    auto picked = run_picker(state);
    if (!picked) return into_response(picked.error());
    if (!*picked) return into_response(ApiError::bad_request("没有选文件夹（取消了）"));
    path = std::move(**picked);
  }
  std::error_code ec;
  // The system reads a path only up to a NUL: such a text names no folder.
  if (path.empty() || path.find('\0') != std::string::npos ||
      !std::filesystem::is_directory(path, ec))
    return into_response(ApiError::bad_request("这个路径不是一个存在的文件夹：" + path));
  auto conn = pool::write_conn(state.store);
  if (!conn) return store_failure(conn.error());
  auto made = mount::create(conn->conn(), path, body->label, owner->id);
  if (!made) return into_response(ApiError::bad_request(made.error().full_text()));
  spdlog::info("已挂载任务库：{}（{} 项）", path, made->file_count);
  std::string out;
  write_mount(out, *made);
  return server::json_response(200, std::move(out));
}

server::Response pick_mount_folder(const server::AppState& state, server::Request& request) {
  auto owner = auth::require_owner(state, request.headers);
  if (!owner) return into_response(owner.error());
  auto picked = run_picker(state);
  if (!picked) return into_response(picked.error());
  std::string out = "{\"path\":";
  if (*picked) {
    json::write_string(out, **picked);
  } else {
    json::write_null(out);
  }
  out += '}';
  return server::json_response(200, std::move(out));
}

server::Response list_mount_entries(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  const auto query = json::form_map(request.query);
  const auto relative = query.find("path");
  std::optional<domain::Mount> found;
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return store_failure(conn.error());
    auto mounts = mount::list(conn->conn());
    if (!mounts) return store_failure(mounts.error());
    for (domain::Mount& m : *mounts)
      if (m.id == id) found = std::move(m);
  }
  if (!found) return into_response(ApiError::not_found(not_mounted(id)));
  auto listing =
      mount::list_entries(found->path, relative == query.end() ? "" : relative->second);
  if (!listing) return into_response(ApiError::bad_request(listing.error().full_text()));
  return server::json_response(200, entries_answer(*listing));
}

server::Response remove_mount(const server::AppState& state, server::Request& request) {
  auto owner = auth::require_owner(state, request.headers);
  if (!owner) return into_response(owner.error());
  const std::string id(request.capture("id"));
  auto conn = pool::write_conn(state.store);
  if (!conn) return store_failure(conn.error());
  auto removed = mount::remove(conn->conn(), id);
  if (!removed) return store_failure(removed.error());
  if (!*removed) return into_response(ApiError::not_found(not_mounted(id)));
  return server::json_response(200, R"({"ok":true})");
}

}  // namespace tamrisk::routes
