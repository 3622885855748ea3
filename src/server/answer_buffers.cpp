#include "server/answer_buffers.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace tamrisk::server {
namespace {

struct Kept {
  std::mutex mutex;
  std::vector<std::string> bodies;  // at most kKeptBuffers
  size_t bytes = 0;                 // their room, at most kKeptBytes
};

bool by_room(const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); }

Kept& kept() {
  static Kept* instance = new Kept;  // never destroyed: threads may outlive main's statics
  return *instance;
}

}  // namespace

std::string take_answer_buffer() {
  Kept& k = kept();
  std::string out;
  {
    std::lock_guard lock(k.mutex);
    if (k.bodies.empty()) return out;
    auto largest = std::ranges::max_element(k.bodies, by_room);
    out = std::move(*largest);
    *largest = std::move(k.bodies.back());
    k.bodies.pop_back();
    k.bytes -= out.capacity();
  }
  out.clear();
  return out;
}

void keep_answer_buffer(std::string&& body) {
  const size_t room = body.capacity();
  if (room < kSmallestKept || room > kLargestKept) return;
  // Declared before the lock, so that the bodies that give way are freed
  // after it is let go (as is `body` when it is not kept).
  std::vector<std::string> given_way;
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  // Full: smaller kept bodies give way to a larger one.
  while (k.bodies.size() == kKeptBuffers || k.bytes + room > kKeptBytes) {
    auto smallest = std::ranges::min_element(k.bodies, by_room);
    if (smallest->capacity() >= room) return;
    k.bytes -= smallest->capacity();
    given_way.push_back(std::move(*smallest));
    *smallest = std::move(k.bodies.back());
    k.bodies.pop_back();
  }
  k.bytes += room;
  k.bodies.push_back(std::move(body));
}

void drop_answer_buffers() {
  std::vector<std::string> gone;
  {
    std::lock_guard lock(kept().mutex);
    gone.swap(kept().bodies);
    kept().bytes = 0;
  }
}

size_t kept_answer_buffers() {
  std::lock_guard lock(kept().mutex);
  return kept().bodies.size();
}

}  // namespace tamrisk::server
