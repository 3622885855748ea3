// ShareToken and ShareEvent: a read-only share link (one task or the whole
// calendar) and one entry of its history. `scope` and `action` are the stored
// words ("task"/"all", "create"/"revoke"/"view").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk::domain {

struct ShareToken {
  std::string id;
  std::string token;
  std::string scope;
  std::optional<std::string> task_id;
  int64_t created_at = 0;
  std::optional<int64_t> expires_at;
  std::optional<int64_t> revoked_at;

  bool operator==(const ShareToken&) const = default;
};

struct ShareEvent {
  std::string id;
  std::string share_id;
  std::string action;
  std::optional<std::string> actor_id;
  int64_t at = 0;
  std::string note;

  bool operator==(const ShareEvent&) const = default;
};

}  // namespace tamrisk::domain
