// A request body written to a new file of a spool folder while it arrives.
// Each piece the connection reads is written and hashed on the worker pool
// while the connection reads the next piece into a second buffer, so neither
// the disk nor the digest holds up the socket, and the finished file is never
// read back for its hash. Writeback to the disk starts while the pieces land,
// so the one flush that makes the file durable (its taker's) is short.
//
// Driven from the connection's own thread: buffer(), commit() and finish()
// are called there, and every callback runs there. The file is named by
// SpooledBody (http.h), which removes it unless a handler takes it over.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "server/http.h"
#include "store/blob.h"

namespace tamrisk::server {

class BodySpool : public std::enable_shared_from_this<BodySpool> {
 public:
  // A new spool file in `folder` (made if missing), named by the SpooledBody
  // answered beside it.
  struct Made {
    std::shared_ptr<BodySpool> spool;
    std::shared_ptr<SpooledBody> body;
  };
  static std::expected<Made, std::string> create(const std::filesystem::path& folder,
                                                 boost::asio::any_io_executor io,
                                                 boost::asio::thread_pool& pool);
  ~BodySpool();

  // Where the connection reads the next piece into.
  std::span<char> buffer();
  // The next `n` bytes are in buffer(); `ready` runs once buffer() may take
  // the piece after.
  void commit(size_t n, std::function<void()> ready);
  // Once every committed piece is on file: the digest of them all as
  // SHA-256 hex, or the text of the first write that failed.
  void finish(std::function<void(std::expected<std::string, std::string>)> done);

 private:
  BodySpool(int fd, std::filesystem::path path, boost::asio::any_io_executor io,
            boost::asio::thread_pool& pool);
  void start(int index, size_t n);
  void landed();
  void complete();
  void size_for_next(int index);

  const int fd_;
  const std::filesystem::path path_;
  boost::asio::any_io_executor io_;
  boost::asio::thread_pool& pool_;
  files::Sha256Stream digest_;
  std::unique_ptr<char[]> buffers_[2];
  size_t sizes_[2] = {0, 0};
  int filling_ = 0;
  bool grow_ = false;
  uint64_t offset_ = 0;
  bool in_flight_ = false;
  struct Pending {
    int index;
    size_t n;
    std::function<void()> ready;
  };
  std::optional<Pending> pending_;
  std::function<void(std::expected<std::string, std::string>)> finishing_;
  // Written by the pool's jobs (one piece at a time), read once it landed.
  std::atomic<int> jobs_left_{0};
  std::string write_error_;
  uint64_t unsynced_from_ = 0;
};

}  // namespace tamrisk::server
