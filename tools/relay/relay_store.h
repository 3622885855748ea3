// Where the relay keeps its entries: one SQLite file in a data folder (one
// relay process), or a PostgreSQL database (any number of relay processes
// behind one address). Both keep the same rules, so the relay's answers do
// not depend on the engine:
//
// - An entry is stored with a receipt stamp (milliseconds) that strictly
//   increases within its group, so "since" never splits equal stamps, and
//   entries are listed in receipt order.
// - Every push is a full snapshot of its device: a stored entry drops that
//   device's older entries in the same transaction.
// - put() answers Stored only after the commit; a refused put changes
//   nothing.
// - A listing never misses an entry that is acknowledged later with a stamp
//   below the listing's time: puts of a group exclude one another and its
//   listings, so a listing waits for a put whose stamp is already taken.
// - A listing's cursor is the stamp below which the group holds nothing it
//   has not listed: every later entry is stamped at the cursor or above, so
//   a device that asks from the cursor next time misses nothing and gets
//   nothing twice, whatever its own clock says.
// - A group remembers the client address that made it and when, so that one
//   address makes at most so many groups an hour (counted across processes
//   for PostgreSQL).
//
// All methods may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/clock.h"

namespace tamrisk::relay_service {

struct RelayLimits {
  uint64_t max_entry_bytes = 64ull * 1024 * 1024;
  uint64_t max_group_bytes = 512ull * 1024 * 1024;
  uint64_t max_groups = 1000;
  // New groups one client address may make in an hour: a team makes one.
  uint64_t new_groups_per_address_per_hour = 10;
  std::chrono::milliseconds expire_idle_after = std::chrono::hours(24 * 90);
};

// A body mapped read-only from its file. The mapping outlives the file's
// name: an entry listed stays readable when a put replaces it meanwhile.
class MappedBody {
 public:
  MappedBody(const char* data, size_t size) : data_(data), size_(size) {}
  ~MappedBody();
  MappedBody(const MappedBody&) = delete;
  MappedBody& operator=(const MappedBody&) = delete;
  std::string_view bytes() const { return {data_, size_}; }

 private:
  const char* data_;
  size_t size_;
};

struct StoredEntry {
  std::string device;
  // The body's bytes are held here, or mapped from their file.
  std::string body;
  std::shared_ptr<const MappedBody> mapped;
  int64_t received_at = 0;

  std::string_view bytes() const { return mapped ? mapped->bytes() : std::string_view(body); }
};

enum class PutOutcome { Stored, EntryOverGroupCap, GroupFull, TooManyGroups, AddressMadeEnoughGroups };

// A group's entries as one listing saw them, and where the next listing
// takes up (0 for a group the store does not hold).
struct Listing {
  std::vector<StoredEntry> entries;
  int64_t cursor = 0;
};

inline constexpr std::chrono::milliseconds kNewGroupWindow = std::chrono::hours(1);

// A failure of the engine itself (disk, connection); the text is for the log.
using StoreResult = std::expected<void, std::string>;
template <class T>
using StoreValue = std::expected<T, std::string>;

class RelayStore {
 public:
  virtual ~RelayStore() = default;

  // `maker` is the client's address: it makes the group when there is none.
  virtual StoreValue<PutOutcome> put(std::string_view group, std::string_view device,
                                     std::string_view body, std::string_view maker) = 0;
  // The group's entries stamped `since` or later from devices other than
  // `except`, oldest first. Reading marks the group as in use.
  virtual StoreValue<Listing> entries(std::string_view group, int64_t since,
                                      std::string_view except) = 0;
  // Drops every group not written or read for `idle`; answers how many.
  virtual StoreValue<int64_t> expire_idle(std::chrono::milliseconds idle) = 0;
  // A round trip to the engine, for the health route.
  virtual StoreResult check() = 0;
  // "sqlite /path/relay.db" or "postgresql host/db", no password.
  virtual std::string description() const = 0;
};

// The stores read the time from their engine: the system clock for SQLite,
// the database's for PostgreSQL, which every process behind one address
// shares. A test hands either one a clock of its own instead.
//
// "postgresql://..." or "postgres://..." opens PostgreSQL (the schema is
// made when missing); anything else is refused. The error says why.
StoreValue<std::unique_ptr<RelayStore>> open_postgres_store(
    const std::string& url, const RelayLimits& limits,
    std::optional<domain::Clock> clock = std::nullopt);
// relay.db in the folder, made with the folder when missing.
StoreValue<std::unique_ptr<RelayStore>> open_sqlite_store(
    const std::string& folder, const RelayLimits& limits,
    std::optional<domain::Clock> clock = std::nullopt);

// What a put that would make a group knows of the others.
struct NewGroupCounts {
  uint64_t groups = 0;               // every group the store holds
  uint64_t made_by_address = 0;      // made by the put's client within the window
};

// The decision both engines take inside a put's transaction. `counts` is
// none when the group exists. `group_bytes` is what the group holds now,
// `device_bytes` the part of it that this device's older entries take (they
// go if the put is stored).
PutOutcome judge_put(const RelayLimits& limits, std::optional<NewGroupCounts> counts,
                     uint64_t group_bytes, uint64_t device_bytes, uint64_t size);

}  // namespace tamrisk::relay_service
