// A source of file-system change notifications: events (a kind and the paths
// it touched) and errors, taken one at a time with an optional time limit.
// The work-folder watcher reads one of these; tests hand it a scripted one,
// so the batching can be checked without waiting on a real clock.
//
// A source is read by one thread; close() (where a source offers it) may be
// called from any other.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::platform {

enum class ChangeKind { Any, Access, Create, Modify, Remove, Other };

std::string_view to_word(ChangeKind kind);

struct ChangeEvent {
  ChangeKind kind = ChangeKind::Any;
  std::vector<std::filesystem::path> paths;
};

// What one wait gives: a message (an event, or an error text), the time
// limit passing without one, or the source closing for good.
struct Received {
  enum class Kind { Event, Error, TimedOut, Closed };
  Kind kind = Kind::Closed;
  ChangeEvent event;  // Kind::Event
  std::string error;  // Kind::Error
};

class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // Waits for the next message, at most `limit`, or without limit when none.
  virtual Received next(std::optional<std::chrono::milliseconds> limit) = 0;
};

}  // namespace tamrisk::platform
