// The daily backup, run once per start before the server exists: at most one
// database copy per local calendar day (backups/tamrisk-YYYYMMDD.db, made by
// VACUUM INTO), a copy of the blob folder beside it (backups/blobs-YYYYMMDD,
// hard links where possible), and only the seven newest database copies
// kept. Copies are made under a temporary name and renamed when complete, so
// an interrupted copy is never taken for today's.
#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::main {

inline constexpr size_t backups_kept = 7;

// Writes a consistent copy of the database to the target path.
using VacuumInto = std::function<store::Status(const std::string& target)>;

// "VACUUM INTO ?1" on the connection, failing with "VACUUM INTO 备份失败".
store::Status vacuum_into(sqlite::Connection& conn, const std::string& target);

// The local date "%Y%m%d" of the instant, in the machine's time zone.
std::string local_date_text(std::chrono::system_clock::time_point now);

// The whole backup; the caller logs an error with
// "每日备份失败（不影响启动）：" and goes on.
store::Status daily_backup(const std::filesystem::path& data_dir, const std::string& date, const VacuumInto& vacuum,
                           spdlog::logger& log);

// Recursive copy: folders are created, files hard-linked, else copied, else
// passed over.
store::Status copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes the smallest-named entries with extension "db" (any case) while
// more than `keep` remain.
store::Status prune_backups(const std::filesystem::path& backups, size_t keep = backups_kept);

}  // namespace tamrisk::main
