// The relay's entries in one SQLite file (WAL, every commit synced to disk
// before the put is answered), the bodies of large entries in files of their
// own beside it (kFiledBody). One process owns the folder: a shared lock
// lets listings run side by side and keeps each put apart from them, which
// is the visibility rule of relay_store.h.
//
// A body's file is written and flushed, with its folder, before the row
// that names it is committed, and a replaced or expired entry's file is
// removed only after the commit that drops its row. A crash in between
// leaves a file that no row names, which the next start removes; a row never
// names a file that is not on the disk.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

#include "domain/clock.h"
#include "domain/tokens.h"
#include "platform/fs.h"
#include "platform/large_pages.h"
#include "relay_store.h"
#include "store/sqlite.h"

namespace tamrisk::relay_service {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS relay_group ("
    "  id TEXT PRIMARY KEY, bytes INTEGER NOT NULL, last_receipt INTEGER NOT NULL,"
    "  used_at INTEGER NOT NULL, made_by TEXT, made_at INTEGER);"
    "CREATE TABLE IF NOT EXISTS relay_entry ("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT, group_id TEXT NOT NULL, device TEXT NOT NULL,"
    "  received_at INTEGER NOT NULL, size INTEGER NOT NULL, body BLOB NOT NULL, file TEXT);"
    "CREATE INDEX IF NOT EXISTS relay_entry_group ON relay_entry (group_id, received_at);";
// Stores made before bodies were filed have no file column; their rows all
// hold their bodies.
constexpr std::string_view kHasFileColumn =
    "SELECT count(*) FROM pragma_table_info('relay_entry') WHERE name = 'file'";
constexpr const char* kAddFileColumn = "ALTER TABLE relay_entry ADD COLUMN file TEXT";
// Nor do those made before groups remembered their maker: their groups
// count against no address.
constexpr std::string_view kHasMakerColumns =
    "SELECT count(*) FROM pragma_table_info('relay_group') WHERE name = 'made_by'";
constexpr const char* kAddMakerColumns =
    "ALTER TABLE relay_group ADD COLUMN made_by TEXT;"
    "ALTER TABLE relay_group ADD COLUMN made_at INTEGER;";
constexpr const char* kMakerIndex =
    "CREATE INDEX IF NOT EXISTS relay_group_maker ON relay_group (made_by, made_at)";

// Bodies of this size and more are kept in files of their own. In its row a
// body of megabytes is spread over thousands of pages, each written to the
// log, copied back by a checkpoint, and read one by one when the entry is
// listed or replaced; a file takes one write and one flush, and is read in
// one call. Smaller bodies stay in their row, where a put costs one flush
// rather than the three (file, folder, log) of a filed one.
constexpr size_t kFiledBody = size_t{1} << 20;
constexpr std::string_view kBodyFolder = "packs";
constexpr std::string_view kBodyFileSuffix = ".pack";

constexpr std::string_view kGroup = "SELECT bytes, last_receipt, used_at FROM relay_group WHERE id = ?1";
constexpr std::string_view kGroupCount = "SELECT count(*) FROM relay_group";
constexpr std::string_view kMadeBy =
    "SELECT count(*) FROM relay_group WHERE made_by = ?1 AND made_at > ?2";
constexpr std::string_view kDeviceBytes =
    "SELECT coalesce(sum(size), 0) FROM relay_entry WHERE group_id = ?1 AND device = ?2";
constexpr std::string_view kDropDevice = "DELETE FROM relay_entry WHERE group_id = ?1 AND device = ?2";
constexpr std::string_view kDeviceFiles =
    "SELECT file FROM relay_entry WHERE group_id = ?1 AND device = ?2 AND file IS NOT NULL";
constexpr std::string_view kInsert =
    "INSERT INTO relay_entry (group_id, device, received_at, size, body, file)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kSaveGroup =
    "INSERT INTO relay_group (id, bytes, last_receipt, used_at, made_by, made_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?4) "
    "ON CONFLICT(id) DO UPDATE SET bytes = excluded.bytes, last_receipt = excluded.last_receipt,"
    " used_at = excluded.used_at";
// The bodies are read apart, by their row (read_body).
constexpr std::string_view kList =
    "SELECT device, received_at, seq, file FROM relay_entry "
    "WHERE group_id = ?1 AND received_at >= ?2 AND device <> ?3 ORDER BY received_at";
constexpr std::string_view kTouch = "UPDATE relay_group SET used_at = ?2 WHERE id = ?1";
constexpr std::string_view kExpiredFiles =
    "SELECT file FROM relay_entry WHERE file IS NOT NULL AND"
    " group_id IN (SELECT id FROM relay_group WHERE used_at < ?1)";
constexpr std::string_view kAllFiles = "SELECT file FROM relay_entry WHERE file IS NOT NULL";
constexpr std::string_view kExpireEntries =
    "DELETE FROM relay_entry WHERE group_id IN (SELECT id FROM relay_group WHERE used_at < ?1)";
constexpr std::string_view kExpireGroups = "DELETE FROM relay_group WHERE used_at < ?1";

// A read marks its group as in use at most this often, so listings rarely
// write.
constexpr int64_t kTouchEveryMs = 3'600'000;

template <class T>
StoreValue<T> failed(const store::StoreError& e) {
  return std::unexpected(e.full_text());
}

// What the connection's last call failed with, for calls made on SQLite
// itself.
store::StoreError last_error(sqlite::Connection& conn) {
  return store::StoreError::database(sqlite3_extended_errcode(conn.handle()),
                                     sqlite3_errmsg(conn.handle()));
}

std::string system_error(std::string_view what, const std::filesystem::path& path,
                         std::error_code ec) {
  return std::string(what) + " " + path.string() + ": " + ec.message();
}

// The texts of a statement's first column, every row.
store::Status collect_texts(sqlite::Statement& stmt, std::vector<std::string>& out) {
  while (TRY(stmt.step())) out.push_back(TRY(stmt.get_text(0)));
  return {};
}

// A filed body, mapped with its pages at hand: the listing's hex is written
// straight from the file's cached pages, with no copy read first.
StoreValue<std::shared_ptr<const MappedBody>> map_file_body(const std::filesystem::path& path) {
  auto failure = [&](std::string_view what) {
    return std::unexpected(system_error(what, path, {errno, std::generic_category()}));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("cannot open");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto failed = failure("cannot read");
    ::close(fd);
    return failed;
  }
  const auto size = static_cast<size_t>(st.st_size);
  void* data = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) {
    auto failed = failure("cannot map");
    ::close(fd);
    return failed;
  }
  ::close(fd);
  return std::make_shared<const MappedBody>(static_cast<const char*>(data), size);
}

class SqliteStore final : public RelayStore {
 public:
  SqliteStore(std::filesystem::path folder, RelayLimits limits, domain::Clock clock)
      : path_((folder / "relay.db").string()),
        bodies_(folder / kBodyFolder),
        limits_(limits),
        clock_(clock) {}

  StoreResult open() {
    auto conn = connect();
    if (!conn) return std::unexpected(conn.error());
    if (auto made = make_schema(*conn); !made) return std::unexpected(made.error().full_text());
    // A new folder is flushed into the data folder before any row names a
    // file in it.
    std::error_code ec;
    if (std::filesystem::create_directories(bodies_, ec))
      ec = platform::fs::sync_directory(bodies_.parent_path());
    if (ec) return std::unexpected(system_error("cannot make", bodies_, ec));
    if (auto swept = sweep_unnamed_files(*conn); !swept) return swept;
    idle_.push_back(std::move(*conn));
    return {};
  }

  StoreValue<PutOutcome> put(std::string_view group, std::string_view device,
                             std::string_view body, std::string_view maker) override {
    // A large body goes to its file before the lock is taken: writing and
    // flushing its megabytes holds up no other request.
    std::optional<std::string> file;
    if (body.size() >= kFiledBody) {
      file = domain::random_hex(16) + std::string(kBodyFileSuffix);
      if (auto written = write_body_file(*file, body); !written) return std::unexpected(written.error());
    }
    std::vector<std::string> replaced;
    StoreValue<PutOutcome> outcome = [&]() -> StoreValue<PutOutcome> {
      std::unique_lock exclusive(visibility_);
      auto conn = borrow();
      if (!conn) return std::unexpected(conn.error());
      auto stored = put_on(*conn, group, device, body, maker, file, replaced);
      give_back(std::move(*conn));
      if (!stored) return failed<PutOutcome>(stored.error());
      return *stored;
    }();
    // A body whose row was not stored is named by none.
    if (file && (!outcome || *outcome != PutOutcome::Stored)) replaced = {*file};
    remove_files(replaced);
    return outcome;
  }

  StoreValue<Listing> entries(std::string_view group, int64_t since,
                              std::string_view except) override {
    int64_t used_at = 0;
    Listing out;
    {
      std::shared_lock shared(visibility_);
      auto conn = borrow();
      if (!conn) return std::unexpected(conn.error());
      auto listed = list_on(*conn, group, since, except, out, used_at);
      give_back(std::move(*conn));
      if (!listed) return std::unexpected(listed.error());
    }
    const int64_t now = clock_.now_ms();
    if (used_at != 0 && now - used_at >= kTouchEveryMs) {
      std::unique_lock exclusive(visibility_);
      auto conn = borrow();
      if (!conn) return std::unexpected(conn.error());
      auto touched = sqlite::run(*conn, kTouch, group, now);
      give_back(std::move(*conn));
      if (!touched) return failed<Listing>(touched.error());
    }
    return out;
  }

  StoreValue<int64_t> expire_idle(std::chrono::milliseconds idle) override {
    std::vector<std::string> dropped_files;
    store::Result<int64_t> dropped = 0;
    {
      std::unique_lock exclusive(visibility_);
      auto conn = borrow();
      if (!conn) return std::unexpected(conn.error());
      dropped = expire_on(*conn, clock_.now_ms() - idle.count(), dropped_files);
      give_back(std::move(*conn));
    }
    if (!dropped) return failed<int64_t>(dropped.error());
    remove_files(dropped_files);
    return *dropped;
  }

  StoreResult check() override {
    std::shared_lock shared(visibility_);
    auto conn = borrow();
    if (!conn) return std::unexpected(conn.error());
    auto counted = sqlite::Statement::prepare(*conn, kGroupCount);
    store::Result<bool> stepped = counted ? counted->step() : std::unexpected(counted.error());
    give_back(std::move(*conn));
    if (!stepped) return std::unexpected(stepped.error().full_text());
    return {};
  }

  std::string description() const override { return "sqlite " + path_; }

 private:
  StoreValue<sqlite::Connection> connect() const {
    auto conn = sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                    SQLITE_OPEN_FULLMUTEX);
    if (!conn) return std::unexpected(conn.error().full_text());
    // FULL: a put is answered only once its commit is on the disk, so a
    // power cut loses no acknowledged entry either.
    if (auto set = conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                              " PRAGMA busy_timeout = 10000; PRAGMA foreign_keys = ON;");
        !set)
      return std::unexpected(set.error().full_text());
    return std::move(*conn);
  }

  static store::Status make_schema(sqlite::Connection& conn) {
    TRY_STATUS(conn.exec(kSchema));
    if (!TRY(has_column(conn, kHasFileColumn))) TRY_STATUS(conn.exec(kAddFileColumn));
    if (!TRY(has_column(conn, kHasMakerColumns))) TRY_STATUS(conn.exec(kAddMakerColumns));
    return conn.exec(kMakerIndex);
  }
  static store::Result<bool> has_column(sqlite::Connection& conn, std::string_view counted) {
    auto has = TRY(sqlite::Statement::prepare(conn, counted));
    return TRY(has.step()) && TRY(has.get_i64(0)) > 0;
  }

  StoreValue<sqlite::Connection> borrow() {
    {
      std::lock_guard lock(pool_);
      if (!idle_.empty()) {
        sqlite::Connection conn = std::move(idle_.back());
        idle_.pop_back();
        return conn;
      }
    }
    return connect();
  }
  void give_back(sqlite::Connection conn) {
    std::lock_guard lock(pool_);
    idle_.push_back(std::move(conn));
  }

  // The file and then its folder on the disk, so that the row committed
  // after it never names a file a power cut could take away.
  StoreResult write_body_file(const std::string& name, std::string_view body) const {
    const std::filesystem::path path = bodies_ / name;
    if (std::error_code ec = platform::fs::write_file(path, body, true); ec) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return std::unexpected(system_error("cannot write", path, ec));
    }
    if (std::error_code ec = platform::fs::sync_directory(bodies_); ec) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return std::unexpected(system_error("cannot flush", bodies_, ec));
    }
    return {};
  }

  // Files no row names any more; a file that stays behind (the removal
  // failed) goes at the next start.
  void remove_files(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
      if (name.empty()) continue;
      std::error_code ignored;
      std::filesystem::remove(bodies_ / name, ignored);
    }
  }

  // The files a crash left without a row: written for a put that never
  // committed, or replaced by one that committed just before it.
  StoreResult sweep_unnamed_files(sqlite::Connection& conn) const {
    std::vector<std::string> named;
    auto listed = sqlite::Statement::prepare(conn, kAllFiles);
    if (!listed) return std::unexpected(listed.error().full_text());
    if (auto read = collect_texts(*listed, named); !read) return std::unexpected(read.error().full_text());
    const std::unordered_set<std::string> keep(named.begin(), named.end());
    auto present = platform::fs::list_folder(bodies_);
    if (!present) return std::unexpected(system_error("cannot list", bodies_, present.error()));
    std::vector<std::string> unnamed;
    for (const platform::fs::FolderEntry& entry : *present)
      if (!entry.is_folder && entry.name.ends_with(kBodyFileSuffix) && !keep.contains(entry.name))
        unnamed.push_back(entry.name);
    remove_files(unnamed);
    return {};
  }

  // `replaced` gets the files of the device's older entries, to be removed
  // once the put has committed.
  store::Result<PutOutcome> put_on(sqlite::Connection& conn, std::string_view group,
                                   std::string_view device, std::string_view body,
                                   std::string_view maker,
                                   const std::optional<std::string>& file,
                                   std::vector<std::string>& replaced) {
    auto tx = TRY(sqlite::Transaction::begin(conn));
    bool exists = false;
    int64_t bytes = 0, last_receipt = 0;
    {
      auto found = TRY(sqlite::Statement::prepare(conn, kGroup));
      TRY_STATUS(found.bind_all(group));
      if (TRY(found.step())) {
        exists = true;
        bytes = TRY(found.get_i64(0));
        last_receipt = TRY(found.get_i64(1));
      }
    }
    const int64_t now = clock_.now_ms();
    std::optional<NewGroupCounts> counts;
    if (!exists) {
      counts.emplace();
      auto counted = TRY(sqlite::Statement::prepare(conn, kGroupCount));
      if (TRY(counted.step())) counts->groups = static_cast<uint64_t>(TRY(counted.get_i64(0)));
      auto made = TRY(sqlite::Statement::prepare(conn, kMadeBy));
      TRY_STATUS(made.bind_all(maker, now - kNewGroupWindow.count()));
      if (TRY(made.step())) counts->made_by_address = static_cast<uint64_t>(TRY(made.get_i64(0)));
    }
    int64_t device_bytes = 0;
    {
      auto summed = TRY(sqlite::Statement::prepare(conn, kDeviceBytes));
      TRY_STATUS(summed.bind_all(group, device));
      if (TRY(summed.step())) device_bytes = TRY(summed.get_i64(0));
    }
    const PutOutcome outcome = judge_put(limits_, counts, static_cast<uint64_t>(bytes),
                                         static_cast<uint64_t>(device_bytes), body.size());
    if (outcome != PutOutcome::Stored) return outcome;  // the transaction rolls back
    const int64_t receipt = std::max(last_receipt + 1, now);
    std::vector<std::string> older_files;
    {
      auto files = TRY(sqlite::Statement::prepare(conn, kDeviceFiles));
      TRY_STATUS(files.bind_all(group, device));
      TRY_STATUS(collect_texts(files, older_files));
    }
    TRY(sqlite::run(conn, kDropDevice, group, device));
    {
      auto insert = TRY(sqlite::Statement::prepare(conn, kInsert));
      TRY_STATUS(insert.bind_all(group, device, receipt, static_cast<int64_t>(body.size())));
      // The body outlives the insert: SQLite reads it where it lies rather
      // than taking a copy of its megabytes first.
      // A filed body's row holds an empty blob (not NULL: the column was
      // made NOT NULL before bodies were filed).
      TRY_STATUS(insert.bind_blob_in_place(5, file ? body.substr(0, 0) : body));
      TRY_STATUS(insert.bind(6, file));
      TRY(insert.run());
    }
    const int64_t total = bytes - device_bytes + static_cast<int64_t>(body.size());
    TRY(sqlite::run(conn, kSaveGroup, group, total, receipt, now, maker));
    TRY_STATUS(tx.commit());
    replaced = std::move(older_files);
    return PutOutcome::Stored;
  }

  StoreResult list_on(sqlite::Connection& conn, std::string_view group, int64_t since,
                      std::string_view except, Listing& listing, int64_t& used_at) {
    std::vector<std::string> files;
    std::vector<StoredEntry>& out = listing.entries;
    auto listed = list_rows(conn, group, since, except, listing, files, used_at);
    if (!listed) return std::unexpected(listed.error().full_text());
    // Mapped under the caller's shared lock: no put removes a listed file
    // before the listing has it.
    for (size_t i = 0; i < out.size(); ++i) {
      if (files[i].empty()) continue;
      auto mapped = map_file_body(bodies_ / files[i]);
      if (!mapped) return std::unexpected(mapped.error());
      out[i].mapped = std::move(*mapped);
    }
    return {};
  }

  // The rows, each with its body read, or its file's name in `files` (""
  // for a body held in its row).
  store::Status list_rows(sqlite::Connection& conn, std::string_view group, int64_t since,
                          std::string_view except, Listing& listing,
                          std::vector<std::string>& files, int64_t& used_at) {
    std::vector<StoredEntry>& out = listing.entries;
    auto tx = TRY(sqlite::Transaction::begin(conn));
    {
      auto found = TRY(sqlite::Statement::prepare(conn, kGroup));
      TRY_STATUS(found.bind_all(group));
      if (!TRY(found.step())) return {};
      // Every later put stamps above the group's last receipt.
      listing.cursor = TRY(found.get_i64(1)) + 1;
      used_at = TRY(found.get_i64(2));
    }
    auto listed = TRY(sqlite::Statement::prepare(conn, kList));
    TRY_STATUS(listed.bind_all(group, since, except));
    while (TRY(listed.step())) {
      StoredEntry& entry = out.emplace_back();
      entry.device = TRY(listed.get_text(0));
      entry.received_at = TRY(listed.get_i64(1));
      std::string& file = files.emplace_back(TRY(listed.get_opt_text(3)).value_or(""));
      if (file.empty()) TRY_STATUS(read_body(conn, TRY(listed.get_i64(2)), entry.body));
    }
    return tx.commit();
  }

  // An entry's body, megabytes long, read straight into room taken once on
  // large pages: a plain column read would first make SQLite's own copy.
  static store::Status read_body(sqlite::Connection& conn, int64_t seq, std::string& body) {
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(conn.handle(), "main", "relay_entry", "body", seq, 0, &blob);
    if (rc == SQLITE_OK) {
      const int size = sqlite3_blob_bytes(blob);
      platform::reserve_on_large_pages(body, static_cast<size_t>(size));
      body.resize_and_overwrite(static_cast<size_t>(size), [&](char* data, size_t n) {
        rc = n == 0 ? SQLITE_OK : sqlite3_blob_read(blob, data, static_cast<int>(n), 0);
        return n;
      });
    }
    if (rc != SQLITE_OK) {
      store::StoreError error = last_error(conn);
      sqlite3_blob_close(blob);
      return std::unexpected(std::move(error));
    }
    sqlite3_blob_close(blob);
    return {};
  }

  // `files` gets the dropped entries' files, to be removed once committed.
  store::Result<int64_t> expire_on(sqlite::Connection& conn, int64_t before,
                                   std::vector<std::string>& files) {
    auto tx = TRY(sqlite::Transaction::begin(conn));
    std::vector<std::string> expired_files;
    {
      auto listed = TRY(sqlite::Statement::prepare(conn, kExpiredFiles));
      TRY_STATUS(listed.bind_all(before));
      TRY_STATUS(collect_texts(listed, expired_files));
    }
    TRY(sqlite::run(conn, kExpireEntries, before));
    TRY(sqlite::run(conn, kExpireGroups, before));
    const int64_t dropped = conn.changes();
    TRY_STATUS(tx.commit());
    files = std::move(expired_files);
    return dropped;
  }

  const std::string path_;
  const std::filesystem::path bodies_;
  const RelayLimits limits_;
  const domain::Clock clock_;
  std::shared_mutex visibility_;
  std::mutex pool_;
  std::vector<sqlite::Connection> idle_;
};

}  // namespace

StoreValue<std::unique_ptr<RelayStore>> open_sqlite_store(const std::string& folder,
                                                          const RelayLimits& limits,
                                                          std::optional<domain::Clock> clock) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot make the data folder " + folder + ": " + ec.message());
  auto store = std::make_unique<SqliteStore>(std::filesystem::path(folder), limits,
                                             clock.value_or(domain::Clock::system()));
  if (auto opened = store->open(); !opened) return std::unexpected(opened.error());
  return store;
}

}  // namespace tamrisk::relay_service
