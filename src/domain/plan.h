// DayPlan: a draft schedule an agent proposes for its owner, and PlanItem, one
// proposed entry of it. status is one of "pending", "applied", "discarded",
// "undone" and is kept as the stored text. applied_ids names the tasks the
// apply created, in creation order (empty until applied; kept after an undo).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamrisk::domain {

// Field order is the key order of the stored and sent JSON.
struct PlanItem {
  std::string title;
  int64_t start_at = 0;
  int64_t end_at = 0;
  std::string note;  // empty when there is none
  std::vector<std::string> participants;  // member ids

  bool operator==(const PlanItem&) const = default;
};

struct DayPlan {
  std::string id;
  std::string owner_id;  // user id
  std::string title;
  std::vector<PlanItem> items;
  std::string status;
  std::optional<std::string> created_by;  // member id of the proposing agent
  int64_t created_at = 0;
  std::optional<int64_t> applied_at;
  std::vector<std::string> applied_ids;

  bool operator==(const DayPlan&) const = default;
};

}  // namespace tamrisk::domain
