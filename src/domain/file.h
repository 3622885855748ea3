// Files of a task and their stored versions. A version's bytes live in the
// blob store; the record names them only by their content address.
//
// TaskFile carries its newest version's id, size, time and creator: all four
// are absent when the file has no version yet (version_count is then 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk::domain {

struct FileVersion {
  std::string id;
  std::string file_id;
  std::string blob_hash;
  int64_t size = 0;
  std::string note;
  int64_t created_at = 0;
  std::optional<std::string> created_by;

  bool operator==(const FileVersion&) const = default;
};

struct TaskFile {
  std::string id;
  std::string task_id;
  std::string name;
  int64_t created_at = 0;
  std::optional<std::string> latest_version_id;
  std::optional<int64_t> latest_size;
  std::optional<int64_t> latest_at;
  std::optional<std::string> latest_by;
  int64_t version_count = 0;

  bool operator==(const TaskFile&) const = default;
};

}  // namespace tamrisk::domain
