// The relay's entries in one SQLite file (WAL, every commit synced to disk
// before the put is answered). One process owns the file: a shared lock
// lets listings run side by side and keeps each put apart from them, which
// is the visibility rule of relay_store.h.
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "domain/clock.h"
#include "platform/large_pages.h"
#include "relay_store.h"
#include "store/sqlite.h"

namespace tamrisk::relay_service {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS relay_group ("
    "  id TEXT PRIMARY KEY, bytes INTEGER NOT NULL, last_receipt INTEGER NOT NULL,"
    "  used_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS relay_entry ("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT, group_id TEXT NOT NULL, device TEXT NOT NULL,"
    "  received_at INTEGER NOT NULL, size INTEGER NOT NULL, body BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS relay_entry_group ON relay_entry (group_id, received_at);";

constexpr std::string_view kGroup = "SELECT bytes, last_receipt, used_at FROM relay_group WHERE id = ?1";
constexpr std::string_view kGroupCount = "SELECT count(*) FROM relay_group";
constexpr std::string_view kDeviceBytes =
    "SELECT coalesce(sum(size), 0) FROM relay_entry WHERE group_id = ?1 AND device = ?2";
constexpr std::string_view kDropDevice = "DELETE FROM relay_entry WHERE group_id = ?1 AND device = ?2";
constexpr std::string_view kInsert =
    "INSERT INTO relay_entry (group_id, device, received_at, size, body) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kSaveGroup =
    "INSERT INTO relay_group (id, bytes, last_receipt, used_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(id) DO UPDATE SET bytes = excluded.bytes, last_receipt = excluded.last_receipt,"
    " used_at = excluded.used_at";
// The bodies are read apart, by their row (read_body).
constexpr std::string_view kList =
    "SELECT device, received_at, seq FROM relay_entry "
    "WHERE group_id = ?1 AND received_at >= ?2 AND device <> ?3 ORDER BY received_at";
constexpr std::string_view kTouch = "UPDATE relay_group SET used_at = ?2 WHERE id = ?1";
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

class SqliteStore final : public RelayStore {
 public:
  SqliteStore(std::string path, RelayLimits limits) : path_(std::move(path)), limits_(limits) {}

  StoreResult open() {
    auto conn = connect();
    if (!conn) return std::unexpected(conn.error());
    if (auto made = conn->exec(kSchema); !made) return std::unexpected(made.error().full_text());
    idle_.push_back(std::move(*conn));
    return {};
  }

  StoreValue<PutOutcome> put(std::string_view group, std::string_view device,
                             std::string_view body) override {
    std::unique_lock exclusive(visibility_);
    auto conn = borrow();
    if (!conn) return std::unexpected(conn.error());
    auto outcome = put_on(*conn, group, device, body);
    give_back(std::move(*conn));
    if (!outcome) return failed<PutOutcome>(outcome.error());
    return *outcome;
  }

  StoreValue<std::vector<StoredEntry>> entries(std::string_view group, int64_t since,
                                               std::string_view except) override {
    int64_t used_at = 0;
    std::vector<StoredEntry> out;
    {
      std::shared_lock shared(visibility_);
      auto conn = borrow();
      if (!conn) return std::unexpected(conn.error());
      auto listed = list_on(*conn, group, since, except, out, used_at);
      give_back(std::move(*conn));
      if (!listed) return failed<std::vector<StoredEntry>>(listed.error());
    }
    const int64_t now = domain::Clock::system().now_ms();
    if (used_at != 0 && now - used_at >= kTouchEveryMs) {
      std::unique_lock exclusive(visibility_);
      auto conn = borrow();
      if (!conn) return std::unexpected(conn.error());
      auto touched = sqlite::run(*conn, kTouch, group, now);
      give_back(std::move(*conn));
      if (!touched) return failed<std::vector<StoredEntry>>(touched.error());
    }
    return out;
  }

  StoreValue<int64_t> expire_idle(std::chrono::milliseconds idle) override {
    std::unique_lock exclusive(visibility_);
    auto conn = borrow();
    if (!conn) return std::unexpected(conn.error());
    auto dropped = expire_on(*conn, domain::Clock::system().now_ms() - idle.count());
    give_back(std::move(*conn));
    if (!dropped) return failed<int64_t>(dropped.error());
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

  store::Result<PutOutcome> put_on(sqlite::Connection& conn, std::string_view group,
                                   std::string_view device, std::string_view body) {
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
    int64_t groups = 0;
    if (!exists) {
      auto counted = TRY(sqlite::Statement::prepare(conn, kGroupCount));
      if (TRY(counted.step())) groups = TRY(counted.get_i64(0));
    }
    int64_t device_bytes = 0;
    {
      auto summed = TRY(sqlite::Statement::prepare(conn, kDeviceBytes));
      TRY_STATUS(summed.bind_all(group, device));
      if (TRY(summed.step())) device_bytes = TRY(summed.get_i64(0));
    }
    const PutOutcome outcome = judge_put(limits_, exists, static_cast<uint64_t>(groups),
                                         static_cast<uint64_t>(bytes),
                                         static_cast<uint64_t>(device_bytes), body.size());
    if (outcome != PutOutcome::Stored) return outcome;  // the transaction rolls back
    const int64_t now = domain::Clock::system().now_ms();
    const int64_t receipt = std::max(last_receipt + 1, now);
    TRY(sqlite::run(conn, kDropDevice, group, device));
    {
      auto insert = TRY(sqlite::Statement::prepare(conn, kInsert));
      TRY_STATUS(insert.bind_all(group, device, receipt, static_cast<int64_t>(body.size())));
      // The body outlives the insert: SQLite reads it where it lies rather
      // than taking a copy of its megabytes first.
      TRY_STATUS(insert.bind_blob_in_place(5, body));
      TRY(insert.run());
    }
    const int64_t total = bytes - device_bytes + static_cast<int64_t>(body.size());
    TRY(sqlite::run(conn, kSaveGroup, group, total, receipt, now));
    TRY_STATUS(tx.commit());
    return PutOutcome::Stored;
  }

  store::Status list_on(sqlite::Connection& conn, std::string_view group, int64_t since,
                        std::string_view except, std::vector<StoredEntry>& out,
                        int64_t& used_at) {
    auto tx = TRY(sqlite::Transaction::begin(conn));
    {
      auto found = TRY(sqlite::Statement::prepare(conn, kGroup));
      TRY_STATUS(found.bind_all(group));
      if (!TRY(found.step())) return {};
      used_at = TRY(found.get_i64(2));
    }
    auto listed = TRY(sqlite::Statement::prepare(conn, kList));
    TRY_STATUS(listed.bind_all(group, since, except));
    while (TRY(listed.step())) {
      StoredEntry& entry = out.emplace_back();
      entry.device = TRY(listed.get_text(0));
      entry.received_at = TRY(listed.get_i64(1));
      TRY_STATUS(read_body(conn, TRY(listed.get_i64(2)), entry.body));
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

  store::Result<int64_t> expire_on(sqlite::Connection& conn, int64_t before) {
    auto tx = TRY(sqlite::Transaction::begin(conn));
    TRY(sqlite::run(conn, kExpireEntries, before));
    TRY(sqlite::run(conn, kExpireGroups, before));
    const int64_t dropped = conn.changes();
    TRY_STATUS(tx.commit());
    return dropped;
  }

  const std::string path_;
  const RelayLimits limits_;
  std::shared_mutex visibility_;
  std::mutex pool_;
  std::vector<sqlite::Connection> idle_;
};

}  // namespace

StoreValue<std::unique_ptr<RelayStore>> open_sqlite_store(const std::string& folder,
                                                          const RelayLimits& limits) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot make the data folder " + folder + ": " + ec.message());
  auto store = std::make_unique<SqliteStore>((std::filesystem::path(folder) / "relay.db").string(),
                                             limits);
  if (auto opened = store->open(); !opened) return std::unexpected(opened.error());
  return store;
}

}  // namespace tamrisk::relay_service
