/*
 * Makes the dated copies of the database and the blob folder and thins out old ones. daily_backup
 * drives the rest: the supplied vacuum function, then copy_dir_all, then prune_backups, returning
 * at the first error, so pruning is reached only when neither copy failed. The folder on disk is
 * the only state: a dated name already present skips its half, so a second run on the same day
 * makes just the copy still absent.
 */
#include "desktop/backup.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace tamrisk::main {
namespace fs = std::filesystem;
namespace {

store::StoreError io_error(const std::error_code& ec, const std::string& what) {
  return store::StoreError::io(ec.message()).context(what);
}

// Looks at the entry itself without following links, so a dangling symlink still counts as
// present. An entry whose status cannot be read counts as absent.
bool exists_any_kind(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Only the last suffix counts, dot included: "tamrisk-20250307.db" gives ".db", while
// "tamrisk-20250307.db.partial" gives ".partial" and is not matched. The length test must come
// first, since it makes indexes 1 and 2 valid.
bool db_extension(const fs::path& path) {
  auto extension = path.extension().string();
  if (extension.size() != 3) return false;
  return (extension[1] == 'd' || extension[1] == 'D') && (extension[2] == 'b' || extension[2] == 'B');
}

}  // namespace

store::Status vacuum_into(sqlite::Connection& conn, const std::string& target) {
  // The steps sit in a lambda so that a failure in any of them passes the one place below that
  // adds the context.
  auto run = [&]() -> store::Status {
    auto statement = sqlite::Statement::prepare(conn, "VACUUM INTO ?1");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->bind(1, target); !bound) return bound;
    auto done = statement->step();
    if (!done) return std::unexpected(std::move(done.error()));
    if (*done) return std::unexpected(store::StoreError::message("VACUUM INTO returned rows"));
    return {};
  };
  auto result = run();
  if (!result) result.error().context("VACUUM INTO 备份失败");
  return result;
}

// 7 March 2025 gives "20250307". The zero-padded, fixed width makes name order equal date order,
// which prune_backups relies on.
std::string local_date_text(std::chrono::system_clock::time_point now) {
  std::time_t time = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&time, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

store::Status copy_dir_all(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(io_error(ec, "创建目录失败 " + target.string()));
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(io_error(ec, "列目录失败 " + source.string()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec, "读目录项失败 " + source.string()));
    const auto& entry = *it;
    auto destination = target / entry.path().filename();
    std::error_code type_ec;
    // A symlink to a folder is not descended into, so a link pointing back up the tree cannot make
    // the recursion endless.
    if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
      if (auto copied = copy_dir_all(entry.path(), destination); !copied) return copied;
      continue;
    }
    // Blobs are never changed in place, so a hard link is a full copy.
    std::error_code link_ec;
    fs::create_hard_link(entry.path(), destination, link_ec);
    if (!link_ec) continue;
    std::error_code copy_ec;
    fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing, copy_ec);
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop before the
  // check inside it runs; the error shows only here.
  if (ec) return std::unexpected(io_error(ec, "读目录项失败 " + source.string()));
  return {};
}

store::Status prune_backups(const fs::path& backups, size_t keep) {
  std::error_code ec;
  fs::directory_iterator it(backups, ec);
  if (ec) return std::unexpected(io_error(ec, "列备份目录失败 " + backups.string()));
  std::vector<fs::path> copies;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (db_extension(it->path())) copies.push_back(it->path());
  }
  std::sort(copies.begin(), copies.end());
  // With nine copies and keep at 7, the differences run 9, 8, 7, so the two smallest names go. The
  // subtraction cannot wrap, because the loop ends by the time i reaches the size.
  for (size_t i = 0; copies.size() - i > keep; ++i) {
    std::error_code remove_ec;
    fs::remove(copies[i], remove_ec);
  }
  return {};
}

store::Status daily_backup(const fs::path& data_dir, const std::string& date, const VacuumInto& vacuum,
                           spdlog::logger& log) {
  auto backups = data_dir / "backups";
  std::error_code ec;
  fs::create_directories(backups, ec);
  if (ec) return std::unexpected(io_error(ec, "创建备份目录失败 " + backups.string()));
  ::chmod(backups.c_str(), 0700);

  auto target = backups / ("tamrisk-" + date + ".db");
  if (!exists_any_kind(target)) {
    // The copy is made under a name pruning never counts and no later start
    // takes for today's, and becomes today's copy only once complete.
    auto partial = backups / ("tamrisk-" + date + ".db.partial");
    // VACUUM INTO refuses a target file that already has content, so what an interrupted run left
    // must go first.
    fs::remove(partial, ec);
    if (auto copied = vacuum(partial.string()); !copied) {
      fs::remove(partial, ec);
      return copied;
    }
    ::chmod(partial.c_str(), 0600);
    fs::rename(partial, target, ec);
    if (ec) return std::unexpected(io_error(ec, "备份改名失败 " + target.string()));
    log.info("已备份数据库到 {}", target.string());
  }

  auto blobs = data_dir / "blobs";
  auto blob_target = backups / ("blobs-" + date);
  std::error_code blob_ec;
  if (fs::is_directory(blobs, blob_ec) && !exists_any_kind(blob_target)) {
    auto partial = backups / ("blobs-" + date + ".partial");
    fs::remove_all(partial, ec);
    if (auto copied = copy_dir_all(blobs, partial); !copied) return copied;
    fs::rename(partial, blob_target, ec);
    if (ec) return std::unexpected(io_error(ec, "备份改名失败 " + blob_target.string()));
    log.info("已备份附件到 {}", blob_target.string());
  }

  return prune_backups(backups);
}

}  // namespace tamrisk::main
