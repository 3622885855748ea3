/*
 * Stores uploaded task files as versions, streams them back, and opens a task's work folder. An
 * upload passes the visibility check, waits for its spooled bytes, takes the write connection, is
 * measured against the limits, and only then places its blob and records the version. Work copies
 * are refreshed from the store afterwards, so they follow the archive and never feed it. Handlers
 * return results that answer() turns into responses, while the probe and the opener are passed in
 * as parameters.
 */
#include "routes/files.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "api/content_json.h"
#include "api/query_records.h"
#include "json/writer.h"
#include "platform/disk_space.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "routes/answer.h"
#include "routes/content_answers.h"
#include "routes/visibility.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "store/blob.h"
#include "store/blob_file.h"
#include "store/clock.h"
#include "store/files.h"

namespace tamrisk::routes {

namespace {

// Tests for overflow before adding, because a wrapped sum would come out small and slip under a
// limit; pinned at UINT64_MAX it exceeds both file limits.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A negative count becomes 0, since a plain cast would turn it into a huge number and every upload
// would be refused.
uint64_t as_bytes(int64_t stored) { return stored < 0 ? 0 : static_cast<uint64_t>(stored); }

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::filesystem::path work_folder(const std::filesystem::path& data, std::string_view task_id) {
  return data / "work" / std::string(task_id);
}

// After a stored version, the work copies follow it, but only once the user
// has asked for the folder; a failure there never undoes the upload.
void refresh_work_copies(sqlite::Connection& conn, const std::filesystem::path& data,
                         std::string_view task_id) {
  // The id becomes a path component in work_folder, so an id that is not a valid folder name stops
  // here, before any path is built from it.
  if (!files::is_task_folder_name(task_id)) return;
  std::error_code ec;
  // The overload with an error code does not throw; a folder that is missing or cannot be examined
  // simply means no copies are written.
  if (!std::filesystem::is_directory(work_folder(data, task_id), ec)) return;
  if (auto written = files::export_to_work_dir(conn, data, task_id); !written)
    spdlog::warn("上传后同步工作副本失败（不影响归档）：{}", written.error().full_text());
}

ApiResult<std::vector<domain::TaskFile>> files_of_task(const server::AppState& state,
                                                        server::Request& request) {
  const std::string task_id(request.capture("id"));
  const Viewer viewer = TRY(auth::current_user_id(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  // Only the check is wanted: TRY returns the error for a missing or hidden task, and the loaded
  // task itself is dropped.
  TRY(load_visible_task(conn, task_id, viewer));
  return files::list_for_task(conn.conn(), task_id);
}

// Runs the whole upload and returns the stored version, or nothing when no version was added. The
// order is deliberate: whatever can fail or wait without the database comes before the write
// connection, and the limits come before the blob.
ApiResult<std::optional<domain::FileVersion>> uploaded(const StorageProbe& probe,
                                                       const server::AppState& state,
                                                       server::Request& request,
                                                       const api::UploadQuery& query) {
  const std::string task_id(request.capture("id"));
  const std::shared_ptr<server::SpooledBody> spooled = request.spooled_body;
  // A body arrives either spooled to a file or held in memory; this size serves both the limit
  // checks and the blob record.
  const uint64_t size = spooled ? spooled->size : request.body.size();
  const Viewer author = TRY(auth::current_user_id(state, request));
  TRY(load_visible_task(state, request, task_id));
  const std::filesystem::path folder = TRY(content_folder(state));
  // The checks above ran while the spooled bytes were being flushed to the
  // disk; under the writer there are only the limit checks, the rename and
  // the rows.
  if (spooled) {
    // Waiting here, before the write connection is taken, keeps other writers from standing behind
    // a slow disk. A failed flush ends the upload, so no version is recorded for bytes that were
    // not written.
    if (std::optional<server::SpoolFailure> failed = spooled->wait_flushed()) {
      spdlog::error("{}", failed->text);
      return std::unexpected(error::unwritten_body(failed->out_of_space));
    }
  }
  auto conn = TRY(pool::write_conn(state.store));
  const int64_t task_usage = TRY(probe.task_usage(conn.conn(), task_id));
  // With 0 for the workspace and no free space given, only the task limit can refuse here: a size
  // above the workspace limit already exceeds the smaller task limit. A full task is thus refused
  // without summing the workspace or asking the disk.
  if (auto refused = check_upload_limits(as_bytes(task_usage), 0, std::nullopt, size))
    return std::unexpected(std::move(*refused));
  const int64_t workspace_usage = TRY(probe.workspace_usage(conn.conn()));
  if (auto refused = check_upload_limits(as_bytes(task_usage), as_bytes(workspace_usage),
                                         probe.free_bytes(folder), size))
    return std::unexpected(std::move(*refused));
  // Handed to save_version_with as a callback, so the blob is written as part of saving the
  // version. Bytes in memory go through put_blob; a spooled file is put in place under the hash it
  // already carries, and release() is called only once that has succeeded.
  auto write_blob = [&]() -> store::Result<files::StoredBlob> {
    if (!spooled) {
      auto hash = files::put_blob(folder, request.body);
      if (!hash) return std::unexpected(std::move(hash.error()));
      return files::StoredBlob{std::move(*hash), size};
    }
    auto placed = files::place_blob_file(folder, spooled->path, {spooled->sha256, size});
    if (!placed) return std::unexpected(std::move(placed.error()));
    spooled->release();
    return files::StoredBlob{std::move(placed->hash), placed->size};
  };
  auto saved = TRY(files::save_version_with(conn.conn(), task_id, query.name, write_blob, query.note,
                                            author, store::now_ms(conn)));
  // An empty result means no version was added, so the work copies have nothing new to follow.
  if (saved) refresh_work_copies(conn.conn(), folder, task_id);
  return saved;
}

ApiResult<std::vector<domain::FileVersion>> versions(const server::AppState& state,
                                                     const server::Request& request) {
  auto conn = TRY(pool::read_conn(state.store));
  return files::list_versions(conn.conn(), request.capture("id"));
}

ApiResult<server::Response> content(const server::AppState& state, const server::Request& request) {
  const auto found = TRY(find_version(state, std::string(request.capture("id")), files::get_version));
  const domain::FileVersion& version = found.version;
  auto path = files::blob_path(found.folder, version.blob_hash);
  // A hash that yields no path is answered like a blob file that is gone.
  if (!path) return std::unexpected(missing_blob(version.blob_hash));
  // The bytes are streamed from the blob file rather than read into memory;
  // its length is checked first, so a truncated blob is an error, never a
  // short answer.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is read straight after open, before another call can change it. Only ENOENT counts as
    // a missing blob; other causes, such as denied permission, are reported as unreadable.
    if (errno == ENOENT) return std::unexpected(missing_blob(version.blob_hash));
    return std::unexpected(ApiError::internal(messages::blob_unreadable(platform::fs::display(*path))));
  }
  // The slice starts with length 0 and gets its real length only after the size check below, so an
  // early return never leaves a slice that claims unchecked bytes.
  auto slice = std::make_shared<server::FileSlice>(fd, 0, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(ApiError::internal(messages::blob_unreadable(platform::fs::display(*path))));
  const auto on_disk = static_cast<int64_t>(info.st_size);
  if (on_disk != version.size)
    return std::unexpected(ApiError::internal(messages::blob_size_differs(version.blob_hash, version.size, on_disk)));
  server::Response response;
  response.status = 200;
  response.headers.set("Content-Type", "application/octet-stream");
  // A version's bytes do not change once stored, so the browser may keep them for 365 days without
  // asking again; `private` keeps shared caches from storing them.
  response.headers.set("Cache-Control", "private, max-age=31536000, immutable");
  slice->length = static_cast<uint64_t>(on_disk);
  response.file = std::move(slice);
  return response;
}

// Brings the work folder up to date, makes sure it exists and hands it to the opener. The answer
// gives the folder's path and the count returned by the export.
ApiResult<JsonText> opened(const LinkOpener& opener, const server::AppState& state,
                           server::Request& request) {
  const std::string task_id(request.capture("id"));
  TRY(load_visible_task(state, request, task_id));
  // Checked before the id is used as a folder name by the export and by work_folder.
  if (!files::is_task_folder_name(task_id))
    return std::unexpected(ApiError::bad_request(messages::task_id_invalid(task_id)));
  const std::filesystem::path folder = TRY(content_folder(state));
  int64_t synced = 0;
  {
    // The inner block gives the read connection back before the folder is created and the opener
    // is started.
    auto conn = TRY(pool::read_conn(state.store));
    synced = TRY(files::export_to_work_dir(conn.conn(), folder, task_id));
  }
  const std::filesystem::path dir = work_folder(folder, task_id);
  std::error_code ec;
  // A folder that already exists is not an error here, so ec is set only when the folder cannot be
  // made.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ApiError::internal(messages::work_folder_failed(ec.message())));
  const std::string dir_text = platform::fs::display(dir);
  if (auto started = opener(dir_text); !started)
    return std::unexpected(ApiError::internal(messages::folder_not_opened(started.error())));
  // The object is written by hand with its keys in alphabetical order; the path goes through
  // write_string because it may hold characters that JSON must escape.
  std::string out = "{\"dir\":";
  json::write_string(out, dir_text);
  out += ",\"ok\":true,\"synced\":";
  json::write_int(out, synced);
  out += '}';
  return JsonText{std::move(out)};
}

}  // namespace

StorageProbe real_storage() {
  return {files::task_usage_bytes, files::workspace_usage_bytes, platform::free_disk_bytes};
}

// The first limit exceeded decides the message, and nothing means the upload may go on. A sum
// exactly at a limit passes: with 2,147,483,000 bytes stored in the task, an upload of 648 bytes
// fits and one of 649 is refused.
std::optional<error::ApiError> check_upload_limits(uint64_t task_usage, uint64_t workspace_usage,
                                                   std::optional<uint64_t> free_bytes,
                                                   uint64_t size) {
  if (saturating_add(task_usage, size) > kTaskFileLimit)
    return ApiError::payload_too_large("这个活动的文件已经有 " +
                                       one_decimal(static_cast<double>(task_usage) / 1073741824.0) +
                                       " GB，上限 2 GB —— 先删掉旧版本再传");
  if (saturating_add(workspace_usage, size) > kWorkspaceFileLimit)
    return ApiError::payload_too_large("工作区的文件总量到 20 GB 上限了 —— 先清理旧文件");
  // The reserve must remain after the upload, so 100 MiB needs 356 MiB free. An unknown free space
  // skips this check and leaves the other two in force.
  if (free_bytes && *free_bytes < saturating_add(size, kFreeDiskReserve))
    return ApiError::insufficient_storage(
        "磁盘只剩 " + std::to_string(std::llround(static_cast<double>(*free_bytes) / 1048576.0)) +
        " MB，至少要留 256 MB 余量 —— 先清理磁盘");
  return std::nullopt;
}

server::Response list_task_files(const server::AppState& state, server::Request& request) {
  return answer(files_of_task(state, request));
}

server::Response upload_task_file(const server::AppState& state, server::Request& request) {
  // The temporary probe lives until this call returns, which is long enough for the callback that
  // refers to it.
  return upload_task_file_with(real_storage(), state, request);
}

server::Response upload_task_file_with(const StorageProbe& probe, const server::AppState& state,
                                       server::Request& request) {
  return with_query<api::UploadQuery>(request, [&](const api::UploadQuery& query) {
    return uploaded(probe, state, request, query);
  });
}

server::Response list_file_versions(const server::AppState& state, server::Request& request) {
  return answer(versions(state, request));
}

server::Response file_version_content(const server::AppState& state, server::Request& request) {
  return answer(content(state, request));
}

server::Response open_task_dir(const server::AppState& state, server::Request& request) {
  return open_task_dir_with(platform::open_link, state, request);
}

server::Response open_task_dir_with(const LinkOpener& opener, const server::AppState& state,
                                    server::Request& request) {
  return answer(opened(opener, state, request));
}

}  // namespace tamrisk::routes
