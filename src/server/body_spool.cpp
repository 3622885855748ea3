#include "server/body_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>

#include "server/buffer_shelf.h"

namespace tamrisk::server {

namespace asio = boost::asio;

namespace {

// Buffers start small, so a slow client holds little, and grow while the
// client fills them, up to a size at which the system calls cost nothing.
constexpr size_t kFirstBuffer = 64 * 1024;
constexpr size_t kLargestBuffer = 1 << 20;
// Writeback is started every this many bytes rather than left to the final
// flush, which then finds little to do.
constexpr uint64_t kWritebackEvery = 4 << 20;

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
  for (int i = 0; i < 2; ++i) {
    buffers_[i] = spool_buffers().take(kFirstBuffer);
    sizes_[i] = kFirstBuffer;
  }
}

BodySpool::~BodySpool() {
  ::close(fd_);
  for (int i = 0; i < 2; ++i) spool_buffers().give_back(std::move(buffers_[i]), sizes_[i]);
}

std::span<char> BodySpool::buffer() { return {buffers_[filling_].get(), sizes_[filling_]}; }

void BodySpool::commit(size_t n, std::function<void()> ready) {
  if (n == sizes_[filling_]) grow_ = true;
  if (n == 0) return ready();
  if (in_flight_) {
    pending_ = Pending{filling_, n, std::move(ready)};
    return;
  }
  start(filling_, n);
  size_for_next(filling_ ^ 1);
  ready();
}

void BodySpool::finish(std::function<void(std::expected<std::string, std::string>)> done) {
  finishing_ = std::move(done);
  if (!in_flight_ && !pending_) complete();
}

void BodySpool::size_for_next(int index) {
  filling_ = index;
  if (!grow_ || sizes_[index] >= kLargestBuffer) return;
  grow_ = false;
  spool_buffers().give_back(std::move(buffers_[index]), sizes_[index]);
  sizes_[index] = std::min(kLargestBuffer, sizes_[index] * 4);
  buffers_[index] = spool_buffers().take(sizes_[index]);
}

// The piece is written and hashed by two jobs side by side; the second to
// end hands the spool back to the connection's thread. Only one piece is in
// flight at a time, so the writes keep their order and so does the digest.
void BodySpool::start(int index, size_t n) {
  in_flight_ = true;
  jobs_left_.store(2);
  const char* bytes = buffers_[index].get();
  const uint64_t at = offset_;
  offset_ += n;
  auto self = shared_from_this();
  auto job_done = [self] {
    if (self->jobs_left_.fetch_sub(1) == 1) asio::post(self->io_, [self] { self->landed(); });
  };
  asio::post(pool_, [self, bytes, n, at, job_done] {
    if (self->write_error_.empty()) {
      for (size_t written = 0; written < n;) {
        ssize_t put = ::pwrite(self->fd_, bytes + written, n - written,
                               static_cast<off_t>(at + written));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
          self->write_error_ = "上传暂存文件写不进：" + self->path_.string() + "：" +
                               std::strerror(put < 0 ? errno : ENOSPC);
          break;
        }
        written += static_cast<size_t>(put);
      }
      const uint64_t end = at + n;
      if (self->write_error_.empty() && end - self->unsynced_from_ >= kWritebackEvery) {
        ::sync_file_range(self->fd_, static_cast<off_t>(self->unsynced_from_),
                          static_cast<off_t>(end - self->unsynced_from_), SYNC_FILE_RANGE_WRITE);
        self->unsynced_from_ = end;
      }
    }
    job_done();
  });
  asio::post(pool_, [self, bytes, n, job_done] {
    self->digest_.update(std::string_view(bytes, n));
    job_done();
  });
}

void BodySpool::landed() {
  in_flight_ = false;
  if (pending_) {
    Pending next = std::move(*pending_);
    pending_.reset();
    start(next.index, next.n);
    size_for_next(next.index ^ 1);
    return next.ready();
  }
  if (finishing_) complete();
}

void BodySpool::complete() {
  auto done = std::move(finishing_);
  if (!write_error_.empty()) return done(std::unexpected(write_error_));
  done(digest_.hex());
}

}  // namespace tamrisk::server
