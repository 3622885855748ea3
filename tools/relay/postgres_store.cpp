// The relay's entries in PostgreSQL, so that several relay processes (on
// several machines) serve one group store. Stamps come from the database's
// clock, the one clock every process shares. A put holds its group's
// advisory lock exclusively from the stamp to the commit and a listing
// holds it shared, so a listing never passes over an entry whose stamp was
// taken before it and whose commit comes after (relay_store.h). A put that
// makes a group also holds one lock for all groups while it counts them,
// so the cap on groups holds across processes.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "relay_store.h"

namespace tamrisk::relay_service {

namespace {

// Any constant: the key of the one lock of the group count and the schema.
constexpr const char* kAllGroupsLock = "7316950118311931";

// Run at every start, so each command must do nothing when its object is there already.
// relay_group.bytes is the sum of the group's entry sizes and last_receipt its highest stamp;
// put_on keeps both in step with relay_entry. No constraint limits a device to one entry per
// group: put_on does that by deleting before it inserts.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS relay_group ("
    "  id text PRIMARY KEY, bytes bigint NOT NULL, last_receipt bigint NOT NULL,"
    "  used_at bigint NOT NULL);"
    "CREATE TABLE IF NOT EXISTS relay_entry ("
    "  seq bigserial PRIMARY KEY, group_id text NOT NULL, device text NOT NULL,"
    "  received_at bigint NOT NULL, size bigint NOT NULL, body bytea NOT NULL);"
    "CREATE INDEX IF NOT EXISTS relay_entry_group ON relay_entry (group_id, received_at);"
    // Groups made before they remembered their maker count against no
    // address.
    "ALTER TABLE relay_group ADD COLUMN IF NOT EXISTS made_by text;"
    "ALTER TABLE relay_group ADD COLUMN IF NOT EXISTS made_at bigint;"
    "CREATE INDEX IF NOT EXISTS relay_group_maker ON relay_group (made_by, made_at);";

// clock_timestamp() moves on during a transaction, while now() would stay at its start. A put that
// waited for its group's lock thus gets the time after the wait. The text is spliced into
// statements, so each use reads the clock anew.
constexpr const char* kDatabaseNowMs = "(extract(epoch FROM clock_timestamp()) * 1000)::bigint";

// Lets every early return on an error free its result.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, ConnDeleter>;

// Copies the message out, because libpq reuses its buffer at the next call on the connection. The
// trailing line break goes, as callers put the text inside a line of their own.
std::string error_of(PGconn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// One statement with text parameters (and the entry body as the one binary
// parameter, when given); rows come back in binary form when asked.
StoreValue<PgResult> run(PGconn* conn, const char* sql, std::vector<std::string> params = {},
                         const std::string_view* body = nullptr, bool binary_rows = false) {
  // These arrays point into params and the body, which therefore must stay unchanged until the
  // statement has run. The body goes last, so its number in the SQL is one above the text
  // parameters: $5 after four of them.
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const std::string& p : params) {
    values.push_back(p.c_str());
    lengths.push_back(static_cast<int>(p.size()));
    formats.push_back(0);
  }
  if (body) {
    values.push_back(body->data());
    // The length counts for the binary parameter, which may hold zero bytes; libpq reads text
    // parameters up to their terminating zero.
    lengths.push_back(static_cast<int>(body->size()));
    formats.push_back(1);
  }
  // Without parameters the plain form runs, which takes several commands.
  PgResult result(values.empty() && !binary_rows
                      ? PQexec(conn, sql)
                      : PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr,
                                     values.data(), lengths.data(), formats.data(),
                                     binary_rows ? 1 : 0));
  // libpq returns a null result when it could not even make one, for instance when out of memory.
  // The reason is then found on the connection.
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  // Commands without rows and queries with rows end in different states, and both are successes. A
  // query that finds nothing still counts as one, so callers test PQntuples themselves.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::string text = result ? PQresultErrorMessage(result.get()) : error_of(conn);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return std::unexpected(text.empty() ? error_of(conn) : text);
  }
  return result;
}

// For rows in text form only. A result fetched with binary_rows needs binary_i64, as its bytes are
// not digits.
int64_t text_i64(const PgResult& r, int row, int col) {
  return std::strtoll(PQgetvalue(r.get(), row, col), nullptr, 10);
}

// A big-endian int8 of a binary row.
int64_t binary_i64(const PgResult& r, int row, int col) {
  // Read as unsigned, so a byte of 0x80 or more is not sign-extended into the higher bits. A row
  // ending in the bytes 01 02, with zeros before, gives 1 * 256 + 2 = 258.
  const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r.get(), row, col));
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

// The URL without its password, for the log.
std::string without_password(const std::string& url) {
  // Parsing by libpq accepts the same forms as connecting does. If it fails, the fixed text is
  // returned and the URL is not echoed, as it may hold a password.
  PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
  if (!options) return "postgresql (unreadable address)";
  std::string host, port, db, user;
  // The array ends with an entry whose keyword is null. Options the URL leaves out have a null
  // value and are skipped.
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    if (std::strcmp(o->keyword, "host") == 0) host = o->val;
    if (std::strcmp(o->keyword, "port") == 0) port = o->val;
    if (std::strcmp(o->keyword, "dbname") == 0) db = o->val;
    if (std::strcmp(o->keyword, "user") == 0) user = o->val;
  }
  PQconninfoFree(options);
  // Built up from the four chosen parts alone, so the password and other options have no way in.
  // User u, host h, port 5433 and database d give "postgresql u@h:5433/d".
  std::string out = "postgresql ";
  if (!user.empty()) out += user + "@";
  out += host.empty() ? "localhost" : host;
  if (!port.empty()) out += ":" + port;
  return out + "/" + db;
}

// Each operation borrows a connection, runs on it and gives it back, so threads never share one at
// the same moment. Consistency between threads and processes comes from the advisory locks in the
// database; the mutex here guards nothing but the pool.
class PostgresStore final : public RelayStore {
 public:
  PostgresStore(std::string url, RelayLimits limits, std::optional<domain::Clock> clock)
      : url_(std::move(url)), limits_(limits), clock_(clock) {}

  // Has to succeed before the other methods are used, since they expect the tables. It also makes
  // a wrong address or login show at start, and leaves its connection in the pool for the first
  // request.
  StoreResult open() {
    auto conn = connect();
    if (!conn) return std::unexpected(conn.error());
    // Two processes starting at once must not both create the tables.
    auto made = transaction(conn->get(), [&](PGconn* c) -> StoreResult {
      // Locks of the xact kind have no unlock call: commit or rollback releases them.
      if (auto locked = run(c, "SELECT pg_advisory_xact_lock($1::bigint)", {kAllGroupsLock}); !locked)
        return std::unexpected(locked.error());
      if (auto schema = run(c, kSchema); !schema) return std::unexpected(schema.error());
      return {};
    });
    if (!made) return made;
    give_back(std::move(*conn));
    return {};
  }

  // A refusal by a cap is an outcome, not an error: the transaction then commits without having
  // written anything. An error means that the put was rolled back or its commit not confirmed.
  StoreValue<PutOutcome> put(std::string_view group, std::string_view device,
                             std::string_view body, std::string_view maker) override {
    auto conn = borrow();
    if (!conn) return std::unexpected(conn.error());
    PutOutcome outcome = PutOutcome::Stored;
    auto done = transaction(conn->get(), [&](PGconn* c) -> StoreResult {
      auto stored = put_on(c, std::string(group), std::string(device), body, std::string(maker));
      if (!stored) return std::unexpected(stored.error());
      outcome = *stored;
      return {};
    });
    // Right for failures too, as give_back itself decides whether the connection can be used
    // again.
    give_back(std::move(*conn));
    if (!done) return std::unexpected(done.error());
    return outcome;
  }

  // Since is inclusive and the cursor is one above the last stamp, so a reader passes the cursor
  // back as its next since. With a last stamp of 1000 the cursor is 1001, and the next put is
  // stamped 1001 or later. The group need not exist: the list is then empty and the cursor keeps
  // its default.
  StoreValue<Listing> entries(std::string_view group, int64_t since,
                              std::string_view except) override {
    auto conn = borrow();
    if (!conn) return std::unexpected(conn.error());
    Listing listing;
    std::vector<StoredEntry>& out = listing.entries;
    const std::string id(group);
    const std::string now = now_ms();
    auto done = transaction(conn->get(), [&](PGconn* c) -> StoreResult {
      // Shared, so listings of one group run side by side and wait only for a put or an expiry of
      // that group. The hash turns the group's name into the bigint key that advisory locks take;
      // a collision merely makes two groups wait for each other.
      if (auto locked = run(c, "SELECT pg_advisory_xact_lock_shared(hashtextextended($1, 0))", {id});
          !locked)
        return std::unexpected(locked.error());
      // Read under the lock that keeps puts out: every later put stamps
      // above it.
      auto found = run(c, "SELECT last_receipt FROM relay_group WHERE id = $1", {id});
      if (!found) return std::unexpected(found.error());
      if (PQntuples(found->get()) == 1) listing.cursor = text_i64(*found, 0, 0) + 1;
      // Asked for in binary, so the body arrives as its raw bytes instead of as escaped text to be
      // decoded. That is why received_at goes through binary_i64.
      auto rows = run(c,
                      "SELECT device, received_at, body FROM relay_entry WHERE group_id = $1 AND"
                      " received_at >= $2::bigint AND device <> $3 ORDER BY received_at",
                      {id, std::to_string(since), std::string(except)}, nullptr, true);
      if (!rows) return std::unexpected(rows.error());
      // Lengths come from PQgetlength, because a body may contain zero bytes and would be cut
      // short as a C string.
      for (int i = 0, n = PQntuples(rows->get()); i < n; ++i)
        out.push_back({.device = std::string(PQgetvalue(rows->get(), i, 0),
                                             PQgetlength(rows->get(), i, 0)),
                       .body = std::string(PQgetvalue(rows->get(), i, 2),
                                           PQgetlength(rows->get(), i, 2)),
                       .mapped = nullptr,
                       .received_at = binary_i64(*rows, i, 1)});
      // Marks the group as in use, at most once an hour.
      auto touched = run(c,
                         ("UPDATE relay_group SET used_at = " + now + " WHERE id = $1 AND used_at < " +
                          now + " - 3600000")
                             .c_str(),
                         {id});
      if (!touched) return std::unexpected(touched.error());
      return {};
    });
    give_back(std::move(*conn));
    if (!done) return std::unexpected(done.error());
    return listing;
  }

  // All groups are dropped in one transaction, so a failure at any of them brings back those
  // already deleted and no count is returned.
  StoreValue<int64_t> expire_idle(std::chrono::milliseconds idle) override {
    auto conn = borrow();
    if (!conn) return std::unexpected(conn.error());
    int64_t dropped = 0;
    // SQL text, not a number: for 90 days it is the clock expression followed by " - 7776000000".
    // Each statement evaluates it again.
    const std::string before = now_ms() + " - " + std::to_string(idle.count());
    auto done = transaction(conn->get(), [&](PGconn* c) -> StoreResult {
      // The groups are locked one by one as a put would, so no put of an
      // expiring group is half done.
      auto idle_groups = run(c, ("SELECT id FROM relay_group WHERE used_at < " + before + " ORDER BY id").c_str());
      if (!idle_groups) return std::unexpected(idle_groups.error());
      // The ids come sorted, so two relays expiring at once take the locks in the same order and
      // cannot block each other in a circle. Every lock is kept until the commit.
      for (int i = 0, n = PQntuples(idle_groups->get()); i < n; ++i) {
        const std::string id = PQgetvalue(idle_groups->get(), i, 0);
        if (auto locked = run(c, "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {id}); !locked)
          return std::unexpected(locked.error());
        // The age is tested again under the lock, since a put or a listing may have used the group
        // between the query and this point.
        auto gone = run(c, ("DELETE FROM relay_group WHERE id = $1 AND used_at < " + before).c_str(),
                        {id});
        if (!gone) return std::unexpected(gone.error());
        // No row deleted means that the group was used again or is already gone. Its entries must
        // then stay untouched.
        if (std::strcmp(PQcmdTuples(gone->get()), "1") != 0) continue;
        if (auto entries = run(c, "DELETE FROM relay_entry WHERE group_id = $1", {id}); !entries)
          return std::unexpected(entries.error());
        ++dropped;
      }
      return {};
    });
    give_back(std::move(*conn));
    if (!done) return std::unexpected(done.error());
    return dropped;
  }

  // Sends a real query, because PQstatus only tells what the client last knew and stays OK after
  // the server has gone away unnoticed.
  StoreResult check() override {
    auto conn = borrow();
    if (!conn) return std::unexpected(conn.error());
    auto answered = run(conn->get(), "SELECT 1");
    give_back(std::move(*conn));
    if (!answered) return std::unexpected(answered.error());
    return {};
  }

  std::string description() const override { return without_password(url_); }

 private:
  // The SQL of "now" in milliseconds: the database's clock, or the test's.
  std::string now_ms() const {
    // Both forms are bigint expressions that can stand anywhere in a statement: a clock at 5000
    // gives "5000::bigint".
    return clock_ ? std::to_string(clock_->now_ms()) + "::bigint" : kDatabaseNowMs;
  }

  // PQconnectdb returns an object even when connecting failed, and that object must still be
  // finished; PgConn does so on each return.
  StoreValue<PgConn> connect() const {
    PgConn conn(PQconnectdb(url_.c_str()));
    if (!conn) return std::unexpected("out of memory");
    if (PQstatus(conn.get()) != CONNECTION_OK) return std::unexpected(error_of(conn.get()));
    // "relation already exists, skipping" and the like are not for the log.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
  }

  // Prefers the connection returned last and falls back to a new one. Connecting happens outside
  // the lock, so a slow server does not hold up threads that could take an idle connection.
  StoreValue<PgConn> borrow() {
    {
      std::lock_guard lock(pool_);
      while (!idle_.empty()) {
        PgConn conn = std::move(idle_.back());
        idle_.pop_back();
        // When this test fails, conn is closed at the end of the loop's round and the next one is
        // tried.
        if (PQstatus(conn.get()) == CONNECTION_OK) return conn;
      }
    }
    return connect();
  }
  // Takes ownership, so the early return closes the connection. One still inside a transaction
  // must not go back: the next borrower's work would run in it and its locks would stay held.
  void give_back(PgConn conn) {
    if (PQstatus(conn.get()) != CONNECTION_OK ||
        PQtransactionStatus(conn.get()) != PQTRANS_IDLE)
      return;  // a broken or stuck connection is dropped, not reused
    std::lock_guard lock(pool_);
    idle_.push_back(std::move(conn));
  }

  // Runs the work between BEGIN and COMMIT; any failure rolls back.
  template <class Work>
  static StoreResult transaction(PGconn* c, Work&& work) {
    if (auto begun = run(c, "BEGIN"); !begun) return std::unexpected(begun.error());
    // The work has to pass on every failed statement. PostgreSQL answers COMMIT in a failed
    // transaction by rolling back without reporting an error, which would look like success here.
    StoreResult done = work(c);
    if (done) {
      if (auto committed = run(c, "COMMIT"); !committed) done = std::unexpected(committed.error());
    }
    // The result is ignored on purpose: the first error is the one to report, and if the rollback
    // fails too, give_back sees the state and drops the connection.
    if (!done) run(c, "ROLLBACK");
    return done;
  }

  // Must run inside a transaction, as its locks last only that long. It locks the group, reads the
  // present sizes, lets judge_put decide and only then writes, so a refusal leaves the old entry
  // in place.
  StoreValue<PutOutcome> put_on(PGconn* c, const std::string& group, const std::string& device,
                                std::string_view body, const std::string& maker) {
    const std::string now = now_ms();
    // Taken before the first read, so two puts to one group cannot both start from the same byte
    // count or last stamp. It works for a group without a row as well, where there would be no row
    // to lock.
    if (auto locked = run(c, "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {group}); !locked)
      return std::unexpected(locked.error());
    auto found = run(c, "SELECT bytes, last_receipt FROM relay_group WHERE id = $1", {group});
    if (!found) return std::unexpected(found.error());
    const bool exists = PQntuples(found->get()) == 1;
    const int64_t bytes = exists ? text_i64(*found, 0, 0) : 0;
    const int64_t last_receipt = exists ? text_i64(*found, 0, 1) : 0;
    // Stays empty for an existing group, whose put adds none to the count.
    std::optional<NewGroupCounts> counts;
    if (!exists) {
      // Always taken after the group's lock, and its holder asks for no further advisory lock, so
      // puts cannot deadlock over the two. Puts to existing groups skip it and do not queue behind
      // each other.
      if (auto locked = run(c, "SELECT pg_advisory_xact_lock($1::bigint)", {kAllGroupsLock}); !locked)
        return std::unexpected(locked.error());
      auto counted = run(c,
                         ("SELECT count(*), count(*) FILTER (WHERE made_by = $1 AND made_at > " + now +
                          " - $2::bigint) FROM relay_group")
                             .c_str(),
                         {maker, std::to_string(kNewGroupWindow.count())});
      if (!counted) return std::unexpected(counted.error());
      counts = NewGroupCounts{static_cast<uint64_t>(text_i64(*counted, 0, 0)),
                              static_cast<uint64_t>(text_i64(*counted, 0, 1))};
    }
    // The device's present entry will be replaced, so its size has to be known for the verdict and
    // for the new total. A sum over no rows is NULL, which coalesce turns into 0.
    auto summed = run(c,
                      "SELECT coalesce(sum(size), 0) FROM relay_entry WHERE group_id = $1 AND"
                      " device = $2",
                      {group, device});
    if (!summed) return std::unexpected(summed.error());
    const int64_t device_bytes = text_i64(*summed, 0, 0);
    const PutOutcome outcome = judge_put(limits_, counts, static_cast<uint64_t>(bytes),
                                         static_cast<uint64_t>(device_bytes), body.size());
    if (outcome != PutOutcome::Stored) return outcome;
    // Keeps stamps strictly rising within a group, even for two puts in one millisecond or a clock
    // set back. With a last stamp of 1000, a clock at 990 gives 1001 and a clock at 5000 gives
    // 5000. Listings rely on this for their cursor.
    auto stamped = run(c, ("SELECT greatest($1::bigint + 1, " + now + ")").c_str(),
                       {std::to_string(last_receipt)});
    if (!stamped) return std::unexpected(stamped.error());
    const std::string receipt = PQgetvalue(stamped->get(), 0, 0);
    // Leaves the device with one entry once the insert below is done. Readers cannot see the gap,
    // as both belong to one transaction.
    if (auto dropped = run(c, "DELETE FROM relay_entry WHERE group_id = $1 AND device = $2",
                           {group, device});
        !dropped)
      return std::unexpected(dropped.error());
    if (auto inserted = run(c,
                            "INSERT INTO relay_entry (group_id, device, received_at, size, body)"
                            " VALUES ($1, $2, $3::bigint, $4::bigint, $5)",
                            {group, device, receipt, std::to_string(body.size())}, &body);
        !inserted)
      return std::unexpected(inserted.error());
    // A group of 500 bytes whose device replaces 120 bytes with 200 comes to 500 - 120 + 200 =
    // 580.
    const int64_t total = bytes - device_bytes + static_cast<int64_t>(body.size());
    // The update branch leaves out made_by and made_at, so a group keeps its maker and the time it
    // was made. Otherwise each later put would count against the hourly allowance again.
    if (auto saved = run(c,
                         ("INSERT INTO relay_group (id, bytes, last_receipt, used_at, made_by,"
                          " made_at) VALUES ($1, $2::bigint, $3::bigint, " + now + ", $4, " + now +
                          ") ON CONFLICT (id) DO UPDATE SET bytes = excluded.bytes,"
                          " last_receipt = excluded.last_receipt, used_at = excluded.used_at")
                             .c_str(),
                         {group, std::to_string(total), receipt, maker});
        !saved)
      return std::unexpected(saved.error());
    return PutOutcome::Stored;
  }

  // Set once and never changed, so threads read these members without a lock.
  const std::string url_;
  const RelayLimits limits_;
  // None: the database's clock.
  const std::optional<domain::Clock> clock_;
  // Guards idle_ and is held only while a connection is moved in or out, never during a query.
  std::mutex pool_;
  // Connections not in use at the moment; a borrowed one belongs to its caller alone. Those left
  // are closed with the store.
  std::vector<PgConn> idle_;
};

}  // namespace

// Returns a store only once it has connected and its tables exist; after a failed open the
// half-made store is destroyed here.
StoreValue<std::unique_ptr<RelayStore>> open_postgres_store(const std::string& url,
                                                            const RelayLimits& limits,
                                                            std::optional<domain::Clock> clock) {
  // Both spellings are accepted by libpq. The test also keeps out its "key=value" form, which
  // PQconnectdb would otherwise take.
  if (!url.starts_with("postgresql://") && !url.starts_with("postgres://"))
    return std::unexpected("not a postgresql:// address");
  auto store = std::make_unique<PostgresStore>(url, limits, clock);
  if (auto opened = store->open(); !opened) return std::unexpected(opened.error());
  return store;
}

}  // namespace tamrisk::relay_service
