/*
 * Turns bursts of file-change events under the work folder into saved file versions. The spawned
 * thread runs run_watcher, which fixes the folder's path form and hands an inotify source to
 * run_watch_loop. The loop gathers paths into a set until the source falls quiet, then
 * process_batch passes them one by one to process_path, which filters, reads and saves. Nothing
 * but the batch is carried from one event to the next, and a write connection is taken per file,
 * so none is held while the loop waits.
 */
#include "services/watch.h"

#include <spdlog/spdlog.h>

#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "platform/inotify.h"
#include "store/clock.h"
#include "store/files.h"

namespace tamrisk::watch {

namespace {

namespace stdfs = std::filesystem;
using platform::Received;

constexpr std::string_view kAutoNote = "存盘自动";

std::string shown(const stdfs::path& path) { return platform::fs::display(path); }

std::string shown(const std::vector<stdfs::path>& paths) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += shown(paths[i]);
    out += '"';
  }
  return out + "]";
}

// Folders are never saved; their files arrive as events of their own.
void add_paths(std::set<stdfs::path>& batch, const platform::ChangeEvent& event) {
  // A path that has already vanished is not a directory, so it still enters the batch and is
  // dropped later when the read fails. The set folds repeated events for one path into a single
  // save.
  for (const stdfs::path& path : event.paths) {
    std::error_code ec;
    if (!stdfs::is_directory(path, ec)) batch.insert(path);
  }
}

// Compares whole path components rather than text, so "/d/work" covers "/d/work/x" but not
// "/d/workshop". A path equal to the root counts as under it. Neither side is normalised, so both
// must be in the same form.
bool lies_under(const stdfs::path& root, const stdfs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *r != *p) return false;
  return true;
}

// Runs the cheap checks on path shape, link and size before reading any content. Each refusal
// returns normally, so the rest of the batch still gets its turn.
void process_path(const stdfs::path& path, const pool::Store& store, const stdfs::path& work_dir,
                  const stdfs::path& data_root, const WatcherOptions& options) {
  spdlog::info("攒到一批，开始处理：{}", shown(path));
  if (!lies_under(work_dir, path)) {
    spdlog::warn("监听到不属于工作目录的路径，已跳过：{}", shown(path));
    return;
  }
  std::optional<WatchedFile> file = watched_file(work_dir, path);
  if (!file) return;

  // A link would bring in whatever it names, from anywhere on the disk.
  std::error_code ec;
  // symlink_status looks at the link itself; plain status would follow it and report the target.
  // If the call fails, the result is not a symlink and the read below decides.
  const stdfs::file_status status = stdfs::symlink_status(path, ec);
  if (stdfs::is_symlink(status)) {
    spdlog::info("链接不自动出版本，已跳过：{}", shown(path));
    return;
  }
  // A failed size query is not final: the limit check is skipped and the limited read applies the
  // same bound. Checking the size first avoids reading a file already known to be too large.
  uint64_t size = stdfs::file_size(path, ec);
  if (!ec && size > options.max_file_bytes) {
    spdlog::warn("文件超过 {} 字节的上限，不自动出版本：{}", options.max_file_bytes, shown(path));
    return;
  }
  // The limit and the link refusal are repeated here because the path may have changed since the
  // checks above.
  auto bytes = platform::fs::read_file_limited(path, options.max_file_bytes, platform::fs::Links::refuse);
  if (!bytes) {
    // Grew past the limit after the size was read.
    if (bytes.error() == std::errc::file_too_large)
      spdlog::warn("文件超过 {} 字节的上限，不自动出版本：{}", options.max_file_bytes, shown(path));
    return;
  }

  // The lambda gives TRY somewhere to return to, so a failed connection, look-up or save lands in
  // `saved` and is logged below instead of leaving process_path. It also releases the connection
  // before the logging.
  auto saved = [&]() -> store::Result<std::optional<domain::FileVersion>> {
    pool::PooledConn conn = TRY(pool::write_conn(store));
    int64_t now = options.now ? options.now() : store::now_ms(store);
    // The copy of "a/b.txt" is b.txt: saved under its own name it would be a
    // second file, made by the copy's own write and taking every edit after.
    const std::string name =
        TRY(files::file_of_work_copy(conn.conn(), file->task_id, file->name)).value_or(file->name);
    return files::save_version(conn.conn(), data_root, file->task_id, name, *bytes, kAutoNote,
                               std::nullopt, now);
  }();
  if (!saved) {
    spdlog::warn("处理 {} 失败：{}", shown(path), saved.error().full_text());
    return;
  }
  // An empty optional is a success that added no version, so it is passed over without a log line.
  if (*saved)
    spdlog::info("自动出版本：{} → {} （{} 字节）", file->name, (*saved)->id.substr(0, 8),
                 (*saved)->size);
}

}  // namespace

// Drops the components of work_dir from the front of the path and requires exactly two to remain.
// With work_dir "/d/work", "/d/work/<id>/a.txt" leaves the id and "a.txt", while
// "/d/work/<id>/sub/a.txt" leaves three and is refused. A trailing slash leaves an empty name,
// which is refused too.
std::optional<WatchedFile> watched_file(const stdfs::path& work_dir, const stdfs::path& path) {
  if (!lies_under(work_dir, path)) return std::nullopt;
  auto it = path.begin();
  for (auto r = work_dir.begin(); r != work_dir.end(); ++r) ++it;
  std::vector<std::string> rest;
  for (; it != path.end(); ++it) rest.push_back(it->native());
  if (rest.size() != 2 || !files::is_task_folder_name(rest[0]) || rest[1].empty()) return std::nullopt;
  return WatchedFile{rest[0], platform::fs::lossy_utf8(rest[1])};
}

void process_batch(const std::set<stdfs::path>& batch, const pool::Store& store,
                   const stdfs::path& work_dir, const stdfs::path& data_root,
                   const WatcherOptions& options) {
  for (const stdfs::path& path : batch) process_path(path, store, work_dir, data_root, options);
}

// Blocks without a time limit for the first event, then with the quiet period for the following
// ones. Errors met while idle are logged and waiting resumes.
void run_watch_loop(platform::ChangeSource& source, const pool::Store& store,
                    const stdfs::path& work_dir, const stdfs::path& data_root,
                    const WatcherOptions& options) {
  std::set<stdfs::path> batch;
  while (true) {
    Received first = source.next(std::nullopt);
    if (first.kind == Received::Kind::Closed) return;
    if (first.kind == Received::Kind::Error) {
      spdlog::warn("监听报错：{}", first.error);
      continue;
    }
    if (first.kind != Received::Kind::Event) continue;
    spdlog::debug("收到文件事件 {}：{}", platform::to_word(first.event.kind),
                  shown(first.event.paths));
    add_paths(batch, first.event);

    // Gather until a quiet period passes: one save in an editor is a burst
    // of create, modify and rename notifications.
    bool closed = false;
    while (true) {
      // Each event starts the quiet period afresh: with 800 ms and events at 0, 500 and 1200 ms,
      // the batch is processed at about 2000 ms. Any result other than an event ends the
      // gathering.
      Received more = source.next(options.quiet);
      if (more.kind == Received::Kind::Event) {
        add_paths(batch, more.event);
        continue;
      }
      // Closing is remembered rather than acted on at once, so the paths already gathered are
      // saved before the loop returns.
      closed = more.kind == Received::Kind::Closed;
      break;
    }
    process_batch(batch, store, work_dir, data_root, options);
    batch.clear();
    if (closed) return;
  }
}

store::Status run_watcher(const pool::Store& store, const stdfs::path& data_dir) {
  stdfs::path work_dir = data_dir / "work";
  std::error_code ec;
  stdfs::create_directories(work_dir, ec);
  if (ec) return std::unexpected(store::StoreError::io(ec.message()));
  // lies_under compares components as they stand, so the folder is resolved before it is watched
  // and compared. If resolving fails, the path as built is kept.
  if (stdfs::path canonical = stdfs::canonical(work_dir, ec); !ec) work_dir = canonical;
  // Takes the data root from the resolved work folder, so both have the same form:
  // "/srv/data/work" gives "/srv/data". The given data_dir is the fallback when there is no
  // distinct parent.
  stdfs::path data_root = work_dir.has_parent_path() && work_dir.parent_path() != work_dir
                              ? work_dir.parent_path()
                              : data_dir;

  auto source = platform::InotifyChangeSource::watch(work_dir);
  if (!source) return std::unexpected(store::StoreError::io(source.error()));
  spdlog::info("正在监听工作目录：{}", shown(work_dir));
  run_watch_loop(**source, store, work_dir, data_root);
  return {};
}

// Takes both arguments by value because the thread is detached and may outlive the caller's
// objects.
void watcher_thread_main(pool::Store store, stdfs::path data_dir) {
  if (auto status = run_watcher(store, data_dir); !status)
    spdlog::error("文件监听起不来：{}", status.error().full_text());
}

store::Status spawn_watcher(pool::Store store, stdfs::path data_dir) {
  try {
    std::thread(watcher_thread_main, std::move(store), std::move(data_dir)).detach();
  } catch (const std::system_error&) {
    return std::unexpected(store::StoreError::message("failed to spawn thread"));
  }
  return {};
}

}  // namespace tamrisk::watch
