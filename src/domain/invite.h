// Invite: one workspace invite code as the store answers it. The code is
// stored and answered in plain text (the owner may copy it again); it is
// good once, while unused and unexpired.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk::domain {

struct Invite {
  std::string code;
  std::optional<std::string> email;
  std::string note;
  int64_t created_at = 0;
  std::optional<int64_t> expires_at;
  std::optional<std::string> used_by;
  std::optional<int64_t> used_at;

  bool operator==(const Invite&) const = default;
};

}  // namespace tamrisk::domain
