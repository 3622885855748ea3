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
};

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
    auto largest = std::ranges::max_element(
        k.bodies, [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
    out = std::move(*largest);
    *largest = std::move(k.bodies.back());
    k.bodies.pop_back();
  }
  out.clear();
  return out;
}

void keep_answer_buffer(std::string&& body) {
  const size_t room = body.capacity();
  if (room < kSmallestKept || room > kLargestKept) return;
  // Declared before the lock, so that whichever body loses is freed after
  // the lock is let go.
  std::string taken = std::move(body);
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  if (k.bodies.size() < kKeptBuffers) {
    k.bodies.push_back(std::move(taken));
    return;
  }
  // Full: the smallest kept body gives way to a larger one.
  auto smallest = std::ranges::min_element(
      k.bodies, [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
  if (smallest->capacity() < room) std::swap(*smallest, taken);
}

void drop_answer_buffers() {
  std::vector<std::string> gone;
  {
    std::lock_guard lock(kept().mutex);
    gone.swap(kept().bodies);
  }
}

size_t kept_answer_buffers() {
  std::lock_guard lock(kept().mutex);
  return kept().bodies.size();
}

}  // namespace tamrisk::server
