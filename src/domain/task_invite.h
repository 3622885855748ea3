// TaskInvite: an invitation of one account to one task, as the finders and
// the task's list answer it. It never holds the full token, only its first 12
// characters (`token_short`, the receipt code that mail replies quote).
//
// PendingTaskInvite: one entry of the invitee's own pending list, joined with
// the task; `invited_by` there is the inviter's display name, and `start_at`
// is absent when the task row is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk::domain {

struct TaskInvite {
  std::string id;
  std::string task_id;
  std::string email;
  std::string user_id;
  std::string invited_by;
  std::string invited_by_name;
  std::string token_short;
  std::string invitee_name;
  int64_t created_at = 0;
  int64_t expires_at = 0;
  std::string status;  // "pending", "accepted", "declined" or "revoked"

  bool operator==(const TaskInvite&) const = default;
};

// The answer of task_invite::create: the reused or new invitation's id and its
// full token (for the mail's answer links).
struct CreatedTaskInvite {
  std::string id;
  std::string token;
};

struct PendingTaskInvite {
  std::string id;
  std::string task_id;
  std::string title;
  std::optional<int64_t> start_at;
  bool all_day = false;
  std::string invited_by;

  bool operator==(const PendingTaskInvite&) const = default;
};

}  // namespace tamrisk::domain
