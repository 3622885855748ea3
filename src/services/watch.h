// The work-folder watcher: one thread that waits for changes under
// <data>/work, gathers them until 800 ms pass without a new one, and saves
// each changed file work/<task id>/<name> as a new version of the task's file
// (note "存盘自动", no creator): the file whose work copy has that name, else
// the file of that name. Saving the newest version's bytes again adds
// nothing, which is what keeps the copy into the work folder from echoing.
//
// Per-path problems never end the watcher: they are logged (or, for paths of
// the wrong shape and unreadable files, skipped) and the next change of the
// file brings it back. Files above the upload limit are skipped with a
// warning instead of being read whole into memory, and links are skipped:
// only files that sit in the work folder themselves become versions.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/file_watch.h"
#include "store/files.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::watch {

struct WatcherOptions {
  std::chrono::milliseconds quiet{800};
  uint64_t max_file_bytes = files::kMaxFileBytes;
  // The instant a saved version gets.
  std::function<int64_t()> now;
};

// Starts the watcher thread on <data_dir>/work and returns at once; the
// thread is never joined. Fails only when no thread can be started.
store::Status spawn_watcher(pool::Store store, std::filesystem::path data_dir);

// The thread's body: run_watcher, logging a failed preparation.
void watcher_thread_main(pool::Store store, std::filesystem::path data_dir);

// Prepares the watch (creates the work folder, registers it) and runs the
// loop; returns normally only when the change source closes.
store::Status run_watcher(const pool::Store& store, const std::filesystem::path& data_dir);

// The loop over any change source. `work_dir` is the folder watched (in the
// form the source reports paths), `data_root` the data folder handed to saves.
void run_watch_loop(platform::ChangeSource& source, const pool::Store& store,
                    const std::filesystem::path& work_dir, const std::filesystem::path& data_root,
                    const WatcherOptions& options = {});

// A watched file: exactly work/<task id>/<name> with a well-formed task id.
struct WatchedFile {
  std::string task_id;
  std::string name;
};
std::optional<WatchedFile> watched_file(const std::filesystem::path& work_dir,
                                        const std::filesystem::path& path);

// Saves every path of a batch (in no defined order).
void process_batch(const std::set<std::filesystem::path>& batch, const pool::Store& store,
                   const std::filesystem::path& work_dir, const std::filesystem::path& data_root,
                   const WatcherOptions& options);

}  // namespace tamrisk::watch
