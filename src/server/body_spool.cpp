#include "server/body_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "server/buffer_shelf.h"

namespace tamrisk::server {

namespace asio = boost::asio;

namespace {

// A write or flush that failed for want of room: the disk, or the user's quota.
bool is_out_of_space(int failure) { return failure == ENOSPC || failure == EDQUOT; }

// Buffers start small, so a slow client holds little, and grow while the
// client fills them, up to a size at which the system calls cost nothing.
constexpr size_t kFirstBuffer = 64 * 1024;
constexpr size_t kLargestBuffer = 1 << 20;
// Pieces read ahead of the disk and the digest, at most.
constexpr size_t kMostBuffers = 4;
// Writeback is started every this many bytes rather than left to the final
// flush, which then finds little to do.
constexpr uint64_t kWritebackEvery = 256 << 10;
// The disk's own cache is flushed in stages as well: a flush costs about as
// much as what was written since the one before, and one running beside the
// writes, every this many bytes, leaves the final flush little to do.
constexpr uint64_t kEarlyFlushEvery = 8 << 20;
// A body up to this long goes to its handler while its flush runs, and the
// handler's first checks take place beside it; a longer one's flush takes
// longer than the checks by far, and its handler would only hold a worker
// waiting, so it goes once flushed.
constexpr uint64_t kHandedOverUnflushed = 4 << 20;

// Every spool's buffers come from here and go back here: a few uploads'
// worth of each size, at most about 10 MiB in all.
BufferShelf& spool_buffers() {
  static BufferShelf shelf(8);
  return shelf;
}

}  // namespace

std::expected<BodySpool::Made, std::string> BodySpool::create(const std::filesystem::path& folder,
                                                              asio::any_io_executor io,
                                                              asio::thread_pool& pool) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  std::string name = (folder / (std::string(SpooledBody::kFilePrefix) + "XXXXXX")).string();
  int fd = made ? -1 : ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("上传暂存文件建不了：" + folder.string());
  auto body = std::make_shared<SpooledBody>(name);
  std::shared_ptr<BodySpool> spool(new BodySpool(fd, name, std::move(io), pool));
  return Made{std::move(spool), std::move(body)};
}

BodySpool::BodySpool(int fd, std::filesystem::path path, asio::any_io_executor io,
                     asio::thread_pool& pool)
    : fd_(fd), path_(std::move(path)), io_(std::move(io)), pool_(pool) {
  // Never grown past this, so the jobs' look-ups of a buffer never meet a
  // vector on the move.
  buffers_.reserve(kMostBuffers);
  for (int i = 0; i < 2; ++i) buffers_.push_back({spool_buffers().take(kFirstBuffer), kFirstBuffer});
  free_.push_back(1);
}

BodySpool::~BodySpool() {
  ::close(fd_);
  for (Buffer& b : buffers_) spool_buffers().give_back(std::move(b.bytes), b.size);
}

std::span<char> BodySpool::buffer() {
  std::lock_guard lock(mutex_);
  return {buffers_[filling_].bytes.get(), buffers_[filling_].size};
}

void BodySpool::commit(size_t n, std::function<void()> ready) {
  const bool last = !ready;
  if (n == 0) {
    if (!last) ready();
    return;
  }
  bool start_writes = false, start_digest = false, have_buffer = false;
  {
    std::lock_guard lock(mutex_);
    if (n == buffers_[filling_].size) grow_ = true;
    const Piece piece{filling_, n, offset_};
    offset_ += n;
    buffers_[filling_].users = 2;
    to_write_.push_back(piece);
    to_digest_.push_back(piece);
    start_writes = !std::exchange(writing_, true);
    start_digest = !std::exchange(digesting_, true);
    if (last) {
      filling_ = -1;
    } else {
      take_free_buffer();
      have_buffer = filling_ >= 0;
      if (!have_buffer) ready_ = std::move(ready);
    }
  }
  auto self = shared_from_this();
  if (start_writes) asio::post(pool_, [self] { self->run_writes(); });
  if (start_digest) asio::post(pool_, [self] { self->run_digest(); });
  if (have_buffer) ready();
}

void BodySpool::finish(std::function<void(std::expected<std::string, std::string>)> done) {
  bool flush_now;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    finishing_ = std::move(done);
    // Otherwise the write job starts the flush once it is through.
    flush_now = writes_through();
    end_job();
  }
  if (flush_now) asio::post(pool_, [self = shared_from_this()] { self->flush_unless_taken(); });
}

std::optional<SpoolFailure> BodySpool::wait_flushed() {
  flush_unless_taken();
  std::unique_lock lock(mutex_);
  flushed_cv_.wait(lock, [this] { return flushed_; });
  return flush_failure_;
}

void BodySpool::take_free_buffer() {
  int index = -1;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else if (buffers_.size() < kMostBuffers) {
    const size_t size = buffers_.back().size;
    buffers_.push_back({spool_buffers().take(size), size});
    index = static_cast<int>(buffers_.size()) - 1;
  }
  filling_ = index;
  if (index < 0 || !grow_) return;
  Buffer& b = buffers_[index];
  if (b.size >= kLargestBuffer) return;
  grow_ = false;
  spool_buffers().give_back(std::move(b.bytes), b.size);
  b.size = std::min(kLargestBuffer, b.size * 4);
  b.bytes = spool_buffers().take(b.size);
}

void BodySpool::piece_done(int buffer) {
  if (--buffers_[buffer].users > 0) return;
  free_.push_back(buffer);
  if (!ready_) return;
  // The connection waits for this very buffer; nothing else takes it first.
  asio::post(io_, [self = shared_from_this(), ready = std::move(ready_)] {
    {
      std::lock_guard lock(self->mutex_);
      self->take_free_buffer();
    }
    ready();
  });
  ready_ = nullptr;
}

bool BodySpool::writes_through() const {
  return finished_ && to_write_.empty() && !writing_;
}

void BodySpool::end_job() {
  if (!finishing_ || !writes_through() || !to_digest_.empty() || digesting_) return;
  if (!flushed_ && offset_ > kHandedOverUnflushed) return;
  asio::post(io_, [self = shared_from_this(), done = std::move(finishing_)]() mutable {
    self->complete(std::move(done));
  });
  finishing_ = nullptr;
}

template <class Work>
void BodySpool::work_through(std::deque<Piece>& queue, bool& running, Work work) {
  for (;;) {
    Piece piece;
    const char* bytes;
    {
      std::lock_guard lock(mutex_);
      if (queue.empty()) {
        running = false;
        return end_job();
      }
      piece = queue.front();
      bytes = buffers_[piece.buffer].bytes.get();
    }
    work(piece, bytes);
    std::lock_guard lock(mutex_);
    queue.pop_front();
    piece_done(piece.buffer);
  }
}

void BodySpool::run_writes() {
  work_through(to_write_, writing_, [this](const Piece& piece, const char* bytes) {
    {
      std::lock_guard lock(mutex_);
      if (!write_error_.empty()) return;  // the file is lost already
    }
    for (size_t written = 0; written < piece.n;) {
      ssize_t put = ::pwrite(fd_, bytes + written, piece.n - written,
                             static_cast<off_t>(piece.at + written));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const int failure = put < 0 ? errno : ENOSPC;
        std::string error = "上传暂存文件写不进：" + path_.string() + "：" + std::strerror(failure);
        std::lock_guard lock(mutex_);
        write_error_ = std::move(error);
        out_of_space_ = is_out_of_space(failure);
        return;
      }
      written += static_cast<size_t>(put);
    }
    const uint64_t end = piece.at + piece.n;
    if (end - unsynced_from_ >= kWritebackEvery) {
      ::sync_file_range(fd_, static_cast<off_t>(unsynced_from_),
                        static_cast<off_t>(end - unsynced_from_), SYNC_FILE_RANGE_WRITE);
      unsynced_from_ = end;
    }
    if (end - early_flushed_ >= kEarlyFlushEvery) {
      std::lock_guard lock(mutex_);
      if (!finished_ && !std::exchange(early_flushing_, true)) {
        early_flushed_ = end;
        asio::post(pool_, [self = shared_from_this()] { self->run_early_flush(); });
      }
    }
  });
  flush_unless_taken();
}

bool BodySpool::out_of_space() {
  std::lock_guard lock(mutex_);
  return out_of_space_;
}

void BodySpool::run_early_flush() {
  const int failure = ::fdatasync(fd_) == 0 ? 0 : errno;
  std::lock_guard lock(mutex_);
  early_flushing_ = false;
  // The system reports a failed flush once for the file: the final flush
  // may find nothing wrong after this one did.
  if (failure && failure != EINTR && !early_failure_) early_failure_ = failure;
}

void BodySpool::flush_unless_taken() {
  {
    std::lock_guard lock(mutex_);
    if (!writes_through() || std::exchange(flush_taken_, true)) return;
  }
  run_flush();
}

void BodySpool::run_flush() {
  bool lost;
  {
    std::lock_guard lock(mutex_);
    lost = !write_error_.empty();
  }
  int failure = 0;
  while (!lost && ::fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    failure = errno;
    break;
  }
  {
    std::lock_guard lock(mutex_);
    if (!failure && !lost) failure = early_failure_;
    if (failure)
      flush_failure_ = SpoolFailure{"上传暂存文件落不了盘：" + path_.string() + "：" + std::strerror(failure),
                                    is_out_of_space(failure)};
    flushed_ = true;
    end_job();
  }
  flushed_cv_.notify_all();
}

void BodySpool::run_digest() {
  work_through(to_digest_, digesting_, [this](const Piece& piece, const char* bytes) {
    digest_.update(std::string_view(bytes, piece.n));
  });
}

void BodySpool::complete(std::function<void(std::expected<std::string, std::string>)> done) {
  std::string error;
  {
    std::lock_guard lock(mutex_);
    error = write_error_;
    // Every piece is through: the buffers go back now, not when the handler
    // is done with the file.
    for (Buffer& b : buffers_) spool_buffers().give_back(std::move(b.bytes), b.size);
    buffers_.clear();
  }
  if (!error.empty()) return done(std::unexpected(std::move(error)));
  done(digest_.hex());
}

}  // namespace tamrisk::server
