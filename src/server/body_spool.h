// A request body written to a new file of a spool folder while it arrives,
// and flushed to the disk, a short one while its handler makes its first
// checks. Each piece the connection reads is written and hashed on the
// worker pool while the connection reads the next pieces into further
// buffers, so neither the disk nor the digest holds up the socket, and the
// finished file is never read back for its hash. The writes and the digest each go through the
// pieces in order, one job each working through what has come (no thread
// hop between two pieces of either). Writeback to the disk starts while the
// pieces land, a long body is flushed in stages beside its writes, and the
// final flush follows the last write at once, while the digest may still be
// going through the last pieces and the handler starts.
//
// Driven from the connection's own thread: buffer(), commit() and finish()
// are called there, and every callback runs there. The file is named by
// SpooledBody (http.h), which removes it unless a handler takes it over.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
  // the piece after. No `ready` for the body's last piece: finish() follows
  // at once.
  void commit(size_t n, std::function<void()> ready);
  // Once every committed piece is on file (a body of a few MiB at most
  // while its flush runs, a longer one once flushed): the digest of them
  // all as SHA-256 hex, or the text of the first write that failed.
  // Nothing is committed after it.
  void finish(std::function<void(std::expected<std::string, std::string>)> done);
  // On any thread once finish() answered a digest: returns when the file is
  // flushed, running the flush right here if no thread has taken it up yet
  // (so a worker waiting never waits on a job queued behind it); the
  // failure, if the flush failed.
  std::optional<SpoolFailure> wait_flushed();
  // The write that failed found the disk (or the user's quota) full.
  bool out_of_space();

 private:
  BodySpool(int fd, std::filesystem::path path, boost::asio::any_io_executor io,
            boost::asio::thread_pool& pool);

  struct Buffer {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    // The two jobs (write, digest) still to go through the piece it holds.
    int users = 0;
  };
  struct Piece {
    int buffer;
    size_t n;
    uint64_t at;
  };
  // These four under mutex_.
  void take_free_buffer();
  void piece_done(int buffer);
  // The body is whole and every piece of it written.
  bool writes_through() const;
  void end_job();
  // On the pool, each the only one of its kind at a time: `work` for each
  // piece of the queue in turn, outside the lock, until the queue is empty
  // and `running` cleared.
  template <class Work>
  void work_through(std::deque<Piece>& queue, bool& running, Work work);
  void run_writes();
  void run_digest();
  // The flush, by whichever thread takes it up first once the writes are
  // through: the write job, a job posted by finish(), or wait_flushed().
  void flush_unless_taken();
  void run_flush();
  // On the pool, one at a time, while a long body is being written.
  void run_early_flush();
  // On the connection's thread, once every piece landed.
  void complete(std::function<void(std::expected<std::string, std::string>)> done);

  const int fd_;
  const std::filesystem::path path_;
  boost::asio::any_io_executor io_;
  boost::asio::thread_pool& pool_;
  files::Sha256Stream digest_;
  uint64_t unsynced_from_ = 0;  // the write job's
  uint64_t early_flushed_ = 0;  // the write job's

  // Under mutex_ from here on. filling_ and grow_ are the connection's, and
  // filling_ is -1 while the connection waits for a buffer (ready_).
  std::mutex mutex_;
  int filling_ = 0;
  bool grow_ = false;
  uint64_t offset_ = 0;
  std::vector<Buffer> buffers_;
  std::vector<int> free_;
  std::deque<Piece> to_write_;
  std::deque<Piece> to_digest_;
  bool writing_ = false;
  bool digesting_ = false;
  bool finished_ = false;  // finish() was called: no piece comes after
  bool flush_taken_ = false;
  bool flushed_ = false;
  std::condition_variable flushed_cv_;
  std::optional<SpoolFailure> flush_failure_;
  bool early_flushing_ = false;
  int early_failure_ = 0;  // errno of a failed early flush
  // The connection waits for a buffer, or for the end.
  std::function<void()> ready_;
  std::function<void(std::expected<std::string, std::string>)> finishing_;
  std::string write_error_;
  bool out_of_space_ = false;
};

}  // namespace tamrisk::server
