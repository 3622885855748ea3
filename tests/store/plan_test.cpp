#include "store/plan.h"

#include "json/writer.h"
#include "store/plan_review.h"
#include "tasks_fixture.h"

namespace tamrisk::testing {
namespace {

using domain::DayPlan;
using domain::PlanItem;

class PlanTest : public StoreTest {
 protected:
  std::string create(const std::string& owner, std::vector<PlanItem> items = {},
                     std::optional<std::string_view> by = std::nullopt) {
    auto id = plan::create(conn, owner, "今天", items, by);
    EXPECT_TRUE(id) << id.error().full_text();
    return id.value_or("");
  }
  std::string status(const std::string& id) { return plan::get(conn, id).value()->status; }
};

TEST_F(PlanTest, CreateDiscardsOnlyTheOwnersPendingPlans) {
  std::string a1 = create("alice");
  std::string a2 = create("alice");
  std::string b1 = create("bob");
  set_now(kNow + 1);
  std::string a3 = create("alice", {{"写代码", 1, 2, "", {}}}, "agent-1");
  EXPECT_EQ(status(a1), "discarded");
  EXPECT_EQ(status(a2), "discarded");
  EXPECT_EQ(status(b1), "pending");
  auto pending = plan::list_pending(conn, "alice");
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  const DayPlan& p = pending->front();
  EXPECT_EQ(p.id, a3);
  EXPECT_EQ(p.items, (std::vector<PlanItem>{{"写代码", 1, 2, "", {}}}));
  EXPECT_EQ(p.created_by, "agent-1");
  EXPECT_EQ(p.created_at, kNow + 1);
  EXPECT_EQ(p.applied_at, std::nullopt);
  EXPECT_TRUE(p.applied_ids.empty());
}

TEST_F(PlanTest, FailedInsertKeepsTheEarlierPlans) {
  std::string earlier = create("alice");
  // The id of the next plan is already taken, so its insert fails.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON day_plan WHEN NEW.title = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = plan::create(conn, "alice", "boom", {}, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(status(earlier), "pending");
  EXPECT_FALSE(conn->in_transaction());
}

TEST_F(PlanTest, EmptyItemsStoreAnEmptyArray) {
  std::string id = create("alice");
  EXPECT_EQ(count("SELECT COUNT(*) FROM day_plan WHERE items_json = '[]'"), 1);
  EXPECT_TRUE(plan::get(conn, id).value()->items.empty());
}

TEST_F(PlanTest, UnreadableItemsListAsNoItems) {
  std::string id = create("alice", {{"a", 1, 2, "", {}}});
  for (const char* bad : {"not json", "[] trailing", "[{\"title\":\"a\",\"startAt\":1}]"}) {
    auto stmt = sqlite::Statement::prepare(conn.conn(), "UPDATE day_plan SET items_json = ?1");
    ASSERT_TRUE(stmt && stmt->bind(1, bad) && stmt->run());
    auto pending = plan::list_pending(conn, "alice");
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 1u) << bad;
    EXPECT_TRUE(pending->front().items.empty()) << bad;
  }
  exec("UPDATE day_plan SET items_json = '[{\"title\":\"a\",\"startAt\":1,\"endAt\":2,\"x\":0}]', "
       "applied_ids = 'bad'");
  DayPlan p = *plan::get(conn, id).value();
  EXPECT_EQ(p.items, (std::vector<PlanItem>{{"a", 1, 2, "", {}}}));
  EXPECT_TRUE(p.applied_ids.empty());
}

TEST_F(PlanTest, TransitionsAreGuarded) {
  std::string id = create("alice", {{"a", 1, 2, "", {}}});
  ASSERT_TRUE(plan::set_items(conn, id, {{"b", 3, 4, "n", {"m"}}}));
  EXPECT_EQ(plan::get(conn, id).value()->items, (std::vector<PlanItem>{{"b", 3, 4, "n", {"m"}}}));
  ASSERT_TRUE(plan::mark_applied(conn, id, {"t1", "t2"}));
  DayPlan applied = *plan::get(conn, id).value();
  EXPECT_EQ(applied.status, "applied");
  EXPECT_EQ(applied.applied_at, kNow);
  EXPECT_EQ(applied.applied_ids, (std::vector<std::string>{"t1", "t2"}));

  // Out of pending, these change nothing and still succeed.
  ASSERT_TRUE(plan::set_items(conn, id, {}));
  ASSERT_TRUE(plan::mark_applied(conn, id, {"other"}));
  EXPECT_EQ(*plan::get(conn, id).value(), applied);
  EXPECT_FALSE(plan::discard(conn, id).value());
  EXPECT_FALSE(plan::discard(conn, "missing").value());

  std::string other = create("bob");
  EXPECT_TRUE(plan::discard(conn, other).value());
  EXPECT_FALSE(plan::discard(conn, other).value());
  EXPECT_EQ(plan::get(conn, other).value()->status, "discarded");
}

TEST_F(PlanTest, UndoDeletesTheAppliedTasks) {
  add_task(make_task("t1"));
  add_task(make_task("t2"));
  std::string id = create("alice");
  ASSERT_TRUE(plan::mark_applied(conn, id, {"t1", "t2", "missing"}));
  ASSERT_TRUE(tasks::soft_delete(conn, "t2"));
  DayPlan p = *plan::last_applied(conn, "alice").value();
  EXPECT_EQ(plan::undo(conn, p).value(), 1);
  EXPECT_EQ(status(id), "undone");
  EXPECT_TRUE(tasks::is_deleted(conn, "t1").value());
  EXPECT_EQ(plan::get(conn, id).value()->applied_ids.size(), 3u);
  EXPECT_EQ(plan::last_applied(conn, "alice").value(), std::nullopt);

  std::string empty = create("alice");
  ASSERT_TRUE(plan::mark_applied(conn, empty, {}));
  EXPECT_EQ(plan::undo(conn, *plan::get(conn, empty).value()).value(), 0);
  EXPECT_EQ(status(empty), "undone");
}

TEST_F(PlanTest, LastAppliedPrefersTheLaterCreatedOnATie) {
  std::string first = create("alice");
  ASSERT_TRUE(plan::mark_applied(conn, first, {}));
  set_now(kNow + 10);
  std::string second = create("alice");
  exec("UPDATE day_plan SET status = 'applied', applied_at = " + std::to_string(kNow));
  EXPECT_EQ(plan::last_applied(conn, "alice").value()->id, second);
}

TEST_F(PlanTest, TextsSurviveTheRoundTrip) {
  PlanItem item{"引号\"与\\反斜杠\n换行", -1, 9'000'000'000'000, "tab\there\x7f", {"成员\"1"}};
  std::string id = create("alice", {item});
  EXPECT_EQ(plan::get(conn, id).value()->items, (std::vector<PlanItem>{item}));
}

TEST_F(PlanTest, ReviewViewNamesTheAgentAndFindsConflicts) {
  add_member("agent", "排程助手", domain::MemberKind::Agent);
  const int64_t h10 = kNow;
  add_task(make_task("busy", "已有会议", h10, h10 + kHourMs));
  add_task(make_task("gone", "删掉的", h10, h10 + kHourMs));
  ASSERT_TRUE(tasks::soft_delete(conn, "gone"));
  std::string id = create("alice", {{"新活动", h10 + 30 * kMinuteMs, h10 + 2 * kHourMs, "", {}}},
                          "agent");
  ASSERT_TRUE(members::soft_delete(conn, "agent", kNow));
  json::Value doc = plan::to_view_json(conn, *plan::get(conn, id).value());
  EXPECT_EQ(json::to_text(doc),
            "{\"agentColor\":\"#2383E2\",\"agentName\":\"排程助手\",\"createdAt\":" +
                std::to_string(kNow) + ",\"id\":\"" + id +
                "\",\"items\":[{\"conflicts\":[{\"endAt\":" + std::to_string(h10 + kHourMs) +
                ",\"startAt\":" + std::to_string(h10) +
                ",\"title\":\"已有会议\"}],\"endAt\":" + std::to_string(h10 + 2 * kHourMs) +
                ",\"note\":\"\",\"overlaps\":[],\"participants\":[],\"startAt\":" +
                std::to_string(h10 + 30 * kMinuteMs) +
                ",\"title\":\"新活动\"}],\"status\":\"pending\",\"title\":\"今天\"}");

  std::string bare = create("bob");
  EXPECT_EQ(json::to_text(plan::to_view_json(conn, *plan::get(conn, bare).value())),
            "{\"agentColor\":null,\"agentName\":null,\"createdAt\":" + std::to_string(kNow) +
                ",\"id\":\"" + bare + "\",\"items\":[],\"status\":\"pending\",\"title\":\"今天\"}");
}

}  // namespace
}  // namespace tamrisk::testing
