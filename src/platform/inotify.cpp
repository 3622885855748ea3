/*
 * Turns Linux inotify records into change messages for a folder tree, with one watch per folder
 * because a watch does not reach into subfolders. Setting up registers the tree; after that next()
 * hands out queued messages first and polls only when the queue is empty, letting read_events()
 * refill it. folders_ maps watch descriptors to paths, since a record carries only the descriptor
 * and a bare name. The queue, the map and closed_ are used without a lock by the reading thread;
 * close() touches only the eventfd, which is how another thread can end a wait.
 */
#include "platform/inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <system_error>

namespace tamrisk::platform {

namespace {

namespace stdfs = std::filesystem;

// The last two are flags, not events: adding a watch fails if the folder has meanwhile been
// replaced by a link or a file.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE | IN_DONT_FOLLOW | IN_ONLYDIR;

std::string errno_text() { return std::system_category().message(errno); }

// A rename within the tree arrives as two records, Remove for the old path and Create for the new
// one; IN_ATTRIB falls through to Other.
ChangeKind kind_of(uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return ChangeKind::Create;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) return ChangeKind::Modify;
  if (mask & (IN_DELETE | IN_MOVED_FROM)) return ChangeKind::Remove;
  if (mask & IN_ACCESS) return ChangeKind::Access;
  return ChangeKind::Other;
}

Received event(ChangeKind kind, stdfs::path path) {
  Received r;
  r.kind = Received::Kind::Event;
  r.event.kind = kind;
  r.event.paths.push_back(std::move(path));
  return r;
}

}  // namespace

std::string_view to_word(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Any: return "Any";
    case ChangeKind::Access: return "Access";
    case ChangeKind::Create: return "Create";
    case ChangeKind::Modify: return "Modify";
    case ChangeKind::Remove: return "Remove";
    case ChangeKind::Other: return "Other";
  }
  return "Any";
}

std::expected<std::unique_ptr<InotifyChangeSource>, std::string> InotifyChangeSource::watch(
    const stdfs::path& root) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text());
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    // Taken before close, which may change errno.
    std::string text = errno_text();
    ::close(fd);
    return std::unexpected(text);
  }
  std::unique_ptr<InotifyChangeSource> source(new InotifyChangeSource(fd, wake));
  std::string error;
  // What already exists at the start is no change, so it is watched but not reported.
  source->add_tree(root, /*report_contents=*/false, &error);
  if (!error.empty()) return std::unexpected(error);
  return source;
}

InotifyChangeSource::~InotifyChangeSource() {
  ::close(inotify_fd_);
  ::close(wake_fd_);
}

void InotifyChangeSource::close() {
  uint64_t one = 1;
  // A full counter still wakes the reader, so a failed write changes nothing.
  (void)!::write(wake_fd_, &one, sizeof one);
}

void InotifyChangeSource::add_tree(const stdfs::path& folder, bool report_contents,
                                   std::string* error) {
  std::vector<stdfs::path> pending{folder};
  while (!pending.empty()) {
    stdfs::path next = std::move(pending.back());
    pending.pop_back();
    // The watch must come before the listing: a file created between the two may be reported
    // twice, but in the other order it could be missed.
    int wd = ::inotify_add_watch(inotify_fd_, next.c_str(), kMask);
    if (wd < 0) {
      // The root must be watched; a subfolder that vanished meanwhile need not.
      if (error && next == folder) *error = errno_text();
      continue;
    }
    // Adding a folder that is already watched returns the same descriptor, so meeting it twice
    // just rewrites this entry.
    folders_[wd] = next;
    std::error_code ec;
    for (stdfs::directory_iterator it(next, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      // symlink_status does not follow links, so a link to a folder is not descended into and
      // cannot cause a cycle.
      bool is_folder = stdfs::is_directory(it->symlink_status(kind_ec));
      if (is_folder) pending.push_back(it->path());
      // Written before the watch existed: nobody else will report it.
      if (report_contents && !is_folder) queue_.push_back(event(ChangeKind::Create, it->path()));
    }
  }
}

void InotifyChangeSource::read_events() {
  alignas(struct inotify_event) char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The descriptor is non-blocking; EAGAIN only means that the records are used up.
      if (errno != EAGAIN) {
        Received r;
        r.kind = Received::Kind::Error;
        r.error = errno_text();
        queue_.push_back(std::move(r));
      }
      return;
    }
    for (ssize_t offset = 0; offset < n;) {
      auto* e = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      // len counts the name with its padding zeros: "a.txt" padded to 16 bytes after the 16-byte
      // header moves the offset by 32.
      offset += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      // Must precede the folder look-up: an overflow record has descriptor -1, which would be
      // dropped there as unknown.
      if (e->mask & IN_Q_OVERFLOW) {
        Received r;
        r.kind = Received::Kind::Error;
        r.error = "inotify 事件队列溢出，有变动可能漏掉了";
        queue_.push_back(std::move(r));
        continue;
      }
      // The kernel sends this once a watch has ended, for instance because its folder was deleted.
      if (e->mask & IN_IGNORED) {
        folders_.erase(e->wd);
        continue;
      }
      auto folder = folders_.find(e->wd);
      if (folder == folders_.end()) continue;
      // Without a name the record is about the watched folder itself.
      stdfs::path path = e->len > 0 ? folder->second / e->name : folder->second;
      queue_.push_back(event(kind_of(e->mask), path));
      if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)))
        add_tree(path, /*report_contents=*/true, nullptr);
    }
  }
}

Received InotifyChangeSource::next(std::optional<std::chrono::milliseconds> limit) {
  using clock = std::chrono::steady_clock;
  // Fixed once, so interrupted polls and records that yield no message do not lengthen the wait.
  const auto deadline = limit ? std::optional(clock::now() + *limit) : std::nullopt;
  while (true) {
    if (closed_) return Received{};
    if (!queue_.empty()) {
      Received r = std::move(queue_.front());
      queue_.pop_front();
      return r;
    }
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, because 0.4 ms cut to 0 would report the time limit early. A limit already
      // passed still polls once with 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock::now());
      timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    struct pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Received r;
      r.kind = Received::Kind::Error;
      r.error = errno_text();
      return r;
    }
    // The counter is not read back, so the eventfd stays readable. The queue is empty whenever
    // poll runs, so messages queued earlier are delivered before Closed.
    if (fds[1].revents) {
      closed_ = true;
      continue;
    }
    if (ready == 0) {
      Received r;
      r.kind = Received::Kind::TimedOut;
      return r;
    }
    read_events();
  }
}

}  // namespace tamrisk::platform
