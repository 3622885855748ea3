/*
 * Builds the JSON an owner sees when reviewing a day plan. to_view_json looks up the proposing
 * member, fetches the existing tasks for one window spanning all items, and hands both lists to
 * items_to_view_json. That function compares each item with each task and each other item, using
 * the same interval test for both.
 */
#include "store/plan_review.h"

#include <algorithm>

#include "domain/clock.h"
#include "store/members.h"
#include "store/tasks.h"

namespace tamrisk::plan {
namespace {

// A task without an end counts as lasting this long.
constexpr int64_t kOpenEndMs = 1'800'000;

// The strict interval test of conflicts and overlaps: each starts before the
// other ends, so spans that only touch do not collide.
bool overlaps(int64_t a_start, int64_t a_end, int64_t b_start, int64_t b_end) {
  // With a = 0–30 and b = 30–60, 0 < 60 holds but 30 > 30 does not, so they do not collide. An
  // empty span strictly inside another, 30–30 in 0–60, does.
  return a_start < b_end && a_end > b_start;
}

}  // namespace

json::Value items_to_view_json(const std::vector<PlanItem>& items,
                               const std::vector<domain::Task>& tasks) {
  json::Value out = json::Value::array();
  for (size_t i = 0; i < items.size(); ++i) {
    const PlanItem& item = items[i];
    json::Value conflicts = json::Value::array();
    for (const domain::Task& t : tasks) {
      // A task without a start has no place on the time line; skipping it also guards the
      // dereferences of start_at below.
      if (!t.start_at) continue;
      // An open task starting at 600,000 ms is tested as ending at 2,400,000. The assumed end
      // serves the test only; the document gets the task's own end_at.
      int64_t end = t.end_at ? *t.end_at : domain::add_ms(*t.start_at, kOpenEndMs);
      if (!overlaps(*t.start_at, end, item.start_at, item.end_at)) continue;
      json::Value conflict = json::Value::object();
      conflict.set("endAt", t.end_at);
      conflict.set("startAt", *t.start_at);
      conflict.set("title", t.title);
      conflicts.push(std::move(conflict));
    }
    json::Value overlapping = json::Value::array();
    // Items are told apart by index, not title, so two colliding items with the same title still
    // list each other.
    for (size_t j = 0; j < items.size(); ++j)
      if (j != i && overlaps(items[j].start_at, items[j].end_at, item.start_at, item.end_at))
        overlapping.push(items[j].title);
    json::Value participants = json::Value::array();
    for (const std::string& p : item.participants) participants.push(p);

    json::Value doc = json::Value::object();
    doc.set("conflicts", std::move(conflicts));
    doc.set("endAt", item.end_at);
    doc.set("note", item.note);
    doc.set("overlaps", std::move(overlapping));
    doc.set("participants", std::move(participants));
    doc.set("startAt", item.start_at);
    doc.set("title", item.title);
    out.push(std::move(doc));
  }
  return out;
}

json::Value to_view_json(PooledConn& conn, const DayPlan& plan) {
  // Both stay default values when no member is found, and their keys are still set in the
  // document.
  json::Value agent_name, agent_color;
  if (plan.created_by) {
    // A failed look-up reads as a plan without creator.
    auto member = members::get(conn, *plan.created_by);
    // Two checks: the look-up succeeded, and it found a member.
    if (member && *member) {
      agent_name = (*member)->display_name;
      agent_color = (*member)->color;
    }
  }

  std::vector<domain::Task> existing;
  if (!plan.items.empty()) {
    // Starting from the first item needs a non-empty list. The window covers gaps as well: items
    // at 9–10 and 14–15 give 9–15, and a task at 11–12 is then dropped by the per-item test.
    int64_t window_start = plan.items.front().start_at;
    int64_t window_end = plan.items.front().end_at;
    for (const PlanItem& item : plan.items) {
      window_start = std::min(window_start, item.start_at);
      window_end = std::max(window_end, item.end_at);
    }
    // A failed query reads as no existing tasks.
    if (window_end > window_start)
      existing = tasks::list_range(conn, window_start, window_end).value_or(std::vector<domain::Task>{});
  }

  json::Value doc = json::Value::object();
  doc.set("agentColor", std::move(agent_color));
  doc.set("agentName", std::move(agent_name));
  doc.set("createdAt", plan.created_at);
  doc.set("id", plan.id);
  // With no existing tasks the conflicts are empty, but overlaps between the items are still
  // worked out.
  doc.set("items", items_to_view_json(plan.items, existing));
  doc.set("status", plan.status);
  doc.set("title", plan.title);
  return doc;
}

}  // namespace tamrisk::plan
