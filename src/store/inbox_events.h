// inbox_events: what the inbox of an invitation's sender lists: the task
// invitations and join requests the sender sent that were decided after an
// instant, and the mail replies to them. Each list is newest first and holds
// at most kRowsPerKind rows; `since` is exclusive. A reply is the sender's
// when the task invitation its token names was sent by them, or when it
// answers a join request they sent.
//
// Texts read as they are stored, none for NULL; a text column that holds
// another type reads as none too. The three lists are three statements on
// the caller's connection, not one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::inbox_events {

inline constexpr int kRowsPerKind = 50;

struct TaskDecision {
  int64_t decided_at = 0;
  std::optional<std::string> email;
  std::optional<std::string> status;
  std::optional<std::string> task_id;
  std::optional<std::string> title;  // "" when no task row has the id
};

struct JoinDecision {
  int64_t decided_at = 0;
  std::optional<std::string> email;
  std::optional<std::string> status;
};

struct Reply {
  int64_t received_at = 0;
  std::optional<std::string> action;
  std::optional<std::string> body;
  std::optional<std::string> from_email;
  std::optional<std::string> task_id;  // none for a reply to a join request
  std::optional<std::string> title;
};

struct Feed {
  std::vector<TaskDecision> task_decisions;
  std::vector<JoinDecision> join_decisions;
  std::vector<Reply> replies;
};

// The inbox of the account `sender` after `since`.
store::Result<Feed> read(pool::PooledConn& conn, std::string_view sender, int64_t since);

}  // namespace tamrisk::inbox_events
