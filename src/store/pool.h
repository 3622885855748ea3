// The store handle over the one database file: a write pool of exactly one
// connection (every change of the process goes through it) and a read pool of
// up to eight connections that refuse writes. Store operations never take a
// connection themselves: the caller borrows one with read_conn / write_conn,
// passes it in, and the PooledConn gives it back when it goes out of scope.
//
// Copies of a Store share the same pools; the pools close their connections
// when the last copy is released. Any thread may borrow.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::platform {
class SecretProtector;
}

namespace tamrisk::pool {

using store::Result;
using store::Status;

struct PoolOptions {
  std::chrono::milliseconds wait{std::chrono::seconds(30)};
  std::chrono::milliseconds max_age{std::chrono::minutes(30)};
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
  std::chrono::milliseconds maintenance_every{std::chrono::seconds(30)};
  size_t read_connections = 8;
  size_t workers = 3;
};

struct StoreOptions {
  PoolOptions pool;
  // Protects the stored secrets; null means the current user's protector.
  std::shared_ptr<platform::SecretProtector> protector;
};

class ConnPool;

// A connection borrowed from one of the pools; given back on destruction.
class PooledConn {
 public:
  PooledConn(std::shared_ptr<ConnPool> pool, sqlite::Connection conn);
  PooledConn(PooledConn&&) noexcept = default;
  PooledConn& operator=(PooledConn&&) noexcept = default;
  ~PooledConn();

  sqlite::Connection& conn() { return conn_; }
  sqlite::Connection* operator->() { return &conn_; }
  sqlite3* handle() const { return conn_.handle(); }

 private:
  std::shared_ptr<ConnPool> pool_;
  sqlite::Connection conn_;
};

struct Store {
  std::shared_ptr<ConnPool> write;
  std::shared_ptr<ConnPool> read;
  std::shared_ptr<platform::SecretProtector> protector;
};

Result<Store> open_store(const std::string& path, const StoreOptions& options = {});
Result<PooledConn> read_conn(const Store& store);
Result<PooledConn> write_conn(const Store& store);
Status check_write_conn(const Store& store);

Status init_write_connection(sqlite::Connection& conn);
Status init_read_connection(sqlite::Connection& conn);
Result<int64_t> query_only_flag(sqlite::Connection& conn);

}  // namespace tamrisk::pool
