// TaskSession: one note of a task's discussion thread, written by a person
// ("human") or an agent ("agent"). Plain aggregate in the JSON key order.
#pragma once

#include <cstdint>
#include <string>

namespace tamrisk::domain {

struct TaskSession {
  std::string id;
  std::string task_id;
  std::string author_kind;  // "human" or "agent"; stored as given
  std::string author_name;
  std::string body;
  int64_t created_at = 0;

  bool operator==(const TaskSession&) const = default;
};

}  // namespace tamrisk::domain
