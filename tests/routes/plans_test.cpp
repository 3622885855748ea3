// Day plans: the agent's proposal and undo, and the owner's review (list with
// conflicts, move, apply in one transaction, discard, undo).
#include <gtest/gtest.h>

#include "store/plan.h"
#include "support/agent_fixture.h"

namespace tamrisk::plan_api {
namespace {

using testing::AgentFixture;
using testing::exec;
using testing::scalar_i64;
using testing::scalar_text;

// Times in these tests are in milliseconds.
constexpr int64_t kHour = 3'600'000;
// Counted from the Unix epoch this is 10:00 UTC exactly: the remainder after whole days is
// 36,000,000 ms, or ten hours.
constexpr int64_t kTen = 1'767'261'600'000;  // some day's 10:00

// The title goes in unescaped, so it must not hold a bare quote. Extra fields bring their own
// leading comma, as in ,"note":"n".
std::string item(const std::string& title, int64_t start, int64_t end, const std::string& extra = "") {
  return "{\"title\":\"" + title + "\",\"startAt\":" + std::to_string(start) +
         ",\"endAt\":" + std::to_string(end) + extra + "}";
}

// An empty title leaves the field out altogether; a blank one, such as spaces, is still sent.
std::string items_body(const std::vector<std::string>& items, const std::string& title = "") {
  std::string out = "{" + (title.empty() ? "" : "\"title\":\"" + title + "\",") + "\"items\":[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]}";
}

// The constructor gives every test the same cast: an owner, a read-only viewer, and an agent
// redeemed for that owner. The strings kept for the two accounts are what the tests pass to call
// as credentials.
class Plans : public AgentFixture, public ::testing::Test {
 protected:
  Plans() {
    owner = sign_up("owner@x", true);
    viewer = sign_up("viewer@x", false, "viewer");
    agent = redeemed_agent("owner@x");
  }

  // A null agent means the fixture's own. The 200 is checked here, so callers get just the plan's
  // id.
  std::string propose(const std::vector<std::string>& items, const testing::TestAgent* by = nullptr) {
    auto response = call("POST", "/api/agent/plan", items_body(items), (by ? by : &agent)->token);
    EXPECT_EQ(response.status, 200) << response.body;
    return body_json(response).find("id")->as_string();
  }

  // The status comes from the table rather than from an answer, so a refused call that still
  // changed the plan would show.
  std::string status_of(const std::string& plan) {
    auto conn = db.read();
    return scalar_text(conn, "SELECT status FROM day_plan WHERE id = '" + plan + "'");
  }

  // Undone tasks keep their rows with deleted_at set, so counting rows alone would not show an
  // undo.
  int64_t live_tasks() {
    auto conn = db.read();
    return scalar_i64(conn, "SELECT COUNT(*) FROM task WHERE deleted_at IS NULL");
  }

  server::Response owner_post(const std::string& plan, const std::string& act, const std::string& body = {}) {
    return call("POST", "/api/plans/" + plan + "/" + act, body, owner);
  }

  std::string owner, viewer;
  testing::TestAgent agent;
};

// The plan title is blank once the escaped wide space is decoded, so the default title is stored.
// The item's title is trimmed, its null note becomes an empty string and its absent participants
// an empty list.
TEST_F(Plans, ProposalIsStoredAsPendingForTheAgentsOwner) {
  auto response = call("POST", "/api/agent/plan",
                       items_body({item("  Walk  ", kTen, kTen + kHour, ",\"note\":null")}, " \\u3000 "),
                       agent.token);
  ASSERT_EQ(response.status, 200) << response.body;
  auto id = body_json(response).find("id")->as_string();
  // The whole text is compared, so key order counts: the answer has its keys in alphabetical
  // order, while the stored items keep title, startAt, endAt, note, participants.
  EXPECT_EQ(response.body, "{\"count\":1,\"hint\":\"已排成草稿；等主人在界面上点「应用」后才会进日历。\",\"id\":\"" +
                               id + "\",\"status\":\"pending\"}");
  auto conn = db.read();
  EXPECT_EQ(scalar_text(conn, "SELECT owner_id || '|' || title || '|' || created_by FROM day_plan"),
            user_ids["owner@x"] + "|agent 排的日程|" + agent.member_id);
  EXPECT_EQ(scalar_text(conn, "SELECT items_json FROM day_plan"),
            "[{\"title\":\"Walk\",\"startAt\":" + std::to_string(kTen) + ",\"endAt\":" +
                std::to_string(kTen + kHour) + ",\"note\":\"\",\"participants\":[]}]");
  EXPECT_EQ(audit_rows(), 0);
}

// Some bodies break two rules, to pin the order of the checks. The ownerless agent also sends an
// empty title and hears about the owner. In the Lunch case the second item ends when it starts and
// the third has no title; the answer names Lunch, so items are checked in order and the first bad
// one decides.
TEST_F(Plans, ProposalRefusals) {
  auto ownerless = owner_made_agent({"tasks:write"});
  // Fifty items are the largest accepted proposal; they are sent at the end, after the refusals,
  // while 51 are refused.
  std::vector<std::string> fifty(50, item("x", 1, 2));
  std::vector<std::string> fifty_one(51, item("x", 1, 2));
  std::string many_people = ",\"participants\":[";
  // The comma goes before every name but the first, giving "p0","p1" and so on up to "p50", which
  // makes 51 names.
  for (int i = 0; i < 51; ++i) many_people += (i ? ",\"p" : "\"p") + std::to_string(i) + "\"";
  many_people += "]";
  struct Case {
    const testing::TestAgent* by;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {&ownerless, items_body({item("", 1, 2)}), 400, "找不到这个 agent 的主人"},
      {&agent, items_body({}), 400, "至少给一项"},
      {&agent, items_body(fifty_one), 400, "一次最多 50 项"},
      {&agent, items_body({item(" ", 1, 2)}), 400, "每一项都要有标题"},
      {&agent, items_body({item("ok", 1, 2), item(" Lunch ", 5, 5), item("", 1, 2)}), 400,
       "「Lunch」的结束时间不晚于开始时间"},
      {&agent, items_body({item("crowd", 1, 2, many_people)}), 400, "参与者太多"},
      {&agent, "{\"title\":\"t\"}", 422, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto response = call("POST", "/api/agent/plan", c.body, c.by->token);
    EXPECT_EQ(response.status, c.status);
    // An empty message means that only the status is checked.
    if (!c.message.empty()) {
      EXPECT_EQ(error_of(response), c.message);
    }
  }
  auto conn = db.read();
  // This count comes before the accepted proposal of fifty, so zero shows that no refusal left a
  // row behind.
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM day_plan"), 0);
  EXPECT_EQ(call("POST", "/api/agent/plan", items_body(fifty), agent.token).status, 200);
}

// The state machine as the routes drive it: each step is a route call with
// its answer and the plan's status afterwards.
TEST_F(Plans, StateMachine) {
  // It shares the owner, so its proposal can replace the first agent's plan, and its refused undo
  // turns on who made the plan, not on whose plan it is.
  auto other_agent = redeemed_agent("owner@x");
  struct Step {
    std::string who;  // "owner", "agent", "other" (another agent of the same owner)
    std::string act;  // apply, discard, undo, move, agent-undo, propose
    int status;
    std::string answer;  // a part of the body
    std::string after;   // the first plan's status afterwards
  };
  // Every walk starts from a fresh pending plan of two items, which is why a successful undo
  // reports 2.
  struct Walk {
    const char* name;
    std::vector<Step> steps;
  } walks[] = {
      {"applied then undone by the owner",
       {{"owner", "apply", 200, "\"ok\":true", "applied"},
        {"owner", "apply", 400, "这份计划已经处理过了", "applied"},
        {"owner", "move", 400, "这份计划已经处理过了", "applied"},
        {"owner", "discard", 200, "{\"discarded\":false}", "applied"},
        {"owner", "undo", 200, "{\"undone\":2}", "undone"},
        {"owner", "undo", 400, "这版计划还没应用", "undone"},
        {"agent", "agent-undo", 400, "这版计划还没应用，或已经撤销/丢弃了", "undone"}}},
      {"discarded",
       {{"owner", "undo", 400, "这版计划还没应用", "pending"},
        {"owner", "discard", 200, "{\"discarded\":true}", "discarded"},
        {"owner", "discard", 200, "{\"discarded\":false}", "discarded"},
        {"owner", "apply", 400, "这份计划已经处理过了", "discarded"}}},
      {"replaced by a newer proposal of another agent",
       {{"other", "propose", 200, "\"status\":\"pending\"", "discarded"}}},
      {"undone by its agent",
       {{"agent", "agent-undo", 404, "没有可撤销的计划", "pending"},
        {"owner", "apply", 200, "\"ok\":true", "applied"},
        {"other", "agent-undo", 403, "只能撤销自己排的计划", "applied"},
        {"agent", "agent-undo", 200, "\"undone\":2", "undone"}}},
  };
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.name);
    const std::string plan = propose({item("a", kTen, kTen + kHour), item("b", kTen + kHour, kTen + 2 * kHour)});
    for (const auto& step : walk.steps) {
      SCOPED_TRACE(step.who + " " + step.act);
      server::Response response;
      if (step.act == "propose") {
        // propose checks its own status and returns only an id, so the answer is filled in by hand
        // to pass the common checks. What this step tests is that the first plan becomes
        // discarded.
        propose({item("c", 1, 2)}, &other_agent);
        response.status = 200;
        response.body = "\"status\":\"pending\"";
      } else if (step.act == "agent-undo") {
        const auto& by = step.who == "other" ? other_agent : agent;
        response = call("POST", "/api/agent/plan/undo", "{\"planId\":\"" + plan + "\"}", by.token);
        // The second answer replaces the first, so the checks below see the request without an id.
        // It is a 404 because no applied plan exists then: the plan applied in the first walk was
        // undone there.
        if (step.status == 404)  // without a plan id: the owner's latest applied plan
          response = call("POST", "/api/agent/plan/undo", "{}", by.token);
      } else {
        // Only move needs a body. Its sole step meets an applied plan, so the new start of 1 is
        // never stored.
        response = owner_post(plan, step.act, step.act == "move" ? "{\"index\":0,\"startAt\":1}" : "");
      }
      EXPECT_EQ(response.status, step.status) << response.body;
      EXPECT_NE(response.body.find(step.answer), std::string::npos) << response.body;
      // The status is read after refused steps too, so a refusal must leave the plan as it was.
      EXPECT_EQ(status_of(plan), step.after);
    }
  }
}

TEST_F(Plans, ProposalsAndTheAgentsUndoAreCountedAgainstNeitherAgentLimit) {
  // The clock is set once and not moved again, so that all the requests fall in the same minute;
  // letting it run on could open a new minute and hide a count.
  clock.set(kTen + 30 * 60'000);  // inside one clock minute
  // A full minute of proposals and undos leaves every task write open ...
  for (int i = 0; i < 61; ++i) {
    ASSERT_EQ(call("POST", "/api/agent/plan", items_body({item("a", kTen, kTen + kHour)}), agent.token).status, 200) << i;
    // Nothing has been applied, so an undo that gets past any limit is a 404. With 61 rounds,
    // proposals alone would already exceed the 60 task writes allowed below.
    ASSERT_EQ(call("POST", "/api/agent/plan/undo", "{}", agent.token).status, 404) << i;
  }
  for (int i = 0; i < 60; ++i)
    ASSERT_EQ(call("POST", "/api/agent/tasks", "{}", agent.token).status, 200) << i;
  // The 61st write is the first refused, so none of the 122 earlier plan requests used up an
  // allowance.
  EXPECT_EQ(call("POST", "/api/agent/tasks", "{}", agent.token).status, 429);
  // ... and with the task writes used up the agent still proposes, and its
  // undo is answered on its merits.
  EXPECT_EQ(call("POST", "/api/agent/plan", items_body({item("b", kTen, kTen + kHour)}), agent.token).status, 200);
  auto undo = call("POST", "/api/agent/plan/undo", "{}", agent.token);
  // A counted undo would be a 429 here instead.
  EXPECT_EQ(undo.status, 404);
  EXPECT_EQ(error_of(undo), "没有可撤销的计划");
}

// One of the plan's two tasks is deleted directly in the table before the agent's undo. The undo
// then reports 1 rather than 2, and its audit note gives the same number.
TEST_F(Plans, AgentUndoAfterTheOwnersUndoOfTheSameTasksCountsOnlyWhatItRemoved) {
  auto plan = propose({item("a", kTen, kTen + kHour), item("b", kTen, kTen + kHour)});
  auto applied = body_json(owner_post(plan, "apply"));
  const std::string first = applied.find("ids")->as_array()[0].as_string();
  {
    // The inner block ends this connection's life before the next route call.
    auto conn = db.write();
    exec(conn, "UPDATE task SET deleted_at = 1 WHERE id = '" + first + "'");
  }
  // No plan id is sent, so the undo picks the owner's latest applied plan, and the answer names
  // it.
  auto response = call("POST", "/api/agent/plan/undo", "{}", agent.token);
  EXPECT_EQ(response.body, "{\"hint\":\"只删掉了这版计划生成的活动\",\"planId\":\"" + plan + "\",\"undone\":1}");
  EXPECT_EQ(audit_rows("action = 'plan:undo' AND target = '" + plan + "' AND note = '撤销 1 条'"), 1);
  EXPECT_EQ(live_tasks(), 0);
}

// The new tasks are assigned to the agent and take its colour, but created_by is the owner who
// pressed apply.
TEST_F(Plans, ApplyCreatesOneTaskPerItemOwnedByTheApplyingAccount) {
  auto ann = add_member("Ann");
  auto plan = propose({item("one", kTen, kTen + kHour, ",\"participants\":[\"" + ann + "\"]"),
                       item("two", kTen + kHour, kTen + 2 * kHour, ",\"note\":\"n\""),
                       item("three", kTen + 2 * kHour, kTen + 3 * kHour)});
  auto response = owner_post(plan, "apply");
  ASSERT_EQ(response.status, 200) << response.body;
  // Plain auto copies the array, so the ids do not depend on the parsed body staying alive.
  auto ids = body_json(response).find("ids")->as_array();
  ASSERT_EQ(ids.size(), 3u);
  auto conn = db.read();
  const std::string color = scalar_text(conn, "SELECT color FROM member WHERE id = '" + agent.member_id + "'");
  EXPECT_EQ(scalar_text(conn, "SELECT applied_ids FROM day_plan WHERE id = '" + plan + "'"),
            "[\"" + ids[0].as_string() + "\",\"" + ids[1].as_string() + "\",\"" + ids[2].as_string() + "\"]");
  // All three tasks carry one creation time, so the clock's value is shared across the whole
  // apply.
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(DISTINCT created_at) FROM task"), 1);
  EXPECT_EQ(scalar_text(conn, "SELECT group_concat(title || kind || status || origin || visibility || version "
                              "|| assignee_id || color || created_by, ';') FROM (SELECT * FROM task ORDER BY start_at)"),
            "onetasktodoagentshared1" + agent.member_id + color + user_ids["owner@x"] + ";" +
                "twotasktodoagentshared1" + agent.member_id + color + user_ids["owner@x"] + ";" +
                "threetasktodoagentshared1" + agent.member_id + color + user_ids["owner@x"]);
  // Only the first item named Ann, so finding her under ids[0] also ties the order of the ids to
  // the order of the items.
  EXPECT_EQ(scalar_text(conn, "SELECT member_id FROM task_participant WHERE task_id = '" + ids[0].as_string() + "'"),
            ann);
}

// In both cases the first item is valid and the second fails, so an apply without a rollback would
// leave one live task. Both plans pass as proposals: the title length and the unknown participant
// only matter at apply.
TEST_F(Plans, ApplyRollsBackEveryTaskWhenOneItemFails) {
  // One character over the limit of 500.
  const std::string long_title(501, 'x');
  struct Case {
    std::vector<std::string> items;
    int status;
    std::string message;
  } cases[] = {
      {{item("fine", 1, 2), item(long_title, 3, 4)}, 400, "标题过长（上限 500 字）"},
      {{item("fine", 1, 2), item("who", 3, 4, ",\"participants\":[\"nobody\"]")}, 500, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto plan = propose(c.items);
    auto response = owner_post(plan, "apply");
    EXPECT_EQ(response.status, c.status) << response.body;
    if (!c.message.empty()) {
      EXPECT_EQ(error_of(response), c.message);
    }
    EXPECT_EQ(live_tasks(), 0);
    // A failed apply leaves the plan pending, so it has not been used up.
    EXPECT_EQ(status_of(plan), "pending");
  }
}

// Standup runs 10:00 to 11:00 and Call starts at 13:00 without an end. A is 10:30 to 12:00, B 9:00
// to 10:00, C 11:00 to 13:01. A therefore meets Standup and, from 11:00, C. C starts just as
// Standup ends, which is no conflict, but reaches one minute into Call.
TEST_F(Plans, ListShowsTheCallersPendingPlansWithConflictsAndOverlaps) {
  domain::Task existing;
  existing.title = "Standup";
  existing.start_at = kTen;
  existing.end_at = kTen + kHour;
  existing.visibility = domain::Visibility::Shared;
  add_task(existing);
  domain::Task open_ended;
  open_ended.title = "Call";
  open_ended.start_at = kTen + 3 * kHour;
  open_ended.visibility = domain::Visibility::Shared;
  add_task(open_ended);
  propose({item("A", kTen + kHour / 2, kTen + 2 * kHour), item("B", kTen - kHour, kTen),
           item("C", kTen + kHour, kTen + 3 * kHour + 60'000)});
  // The viewer may ask, but gets an empty list because the pending plan belongs to the owner.
  auto body = body_json(call("GET", "/api/plans/pending", {}, viewer));
  EXPECT_EQ(body.find("plans")->as_array().size(), 0u);
  body = body_json(call("GET", "/api/plans/pending", {}, owner));
  // This reference points into body, so body must not be assigned again while plans and items are
  // in use.
  const auto& plans = body.find("plans")->as_array();
  ASSERT_EQ(plans.size(), 1u);
  auto conn = db.read();
  EXPECT_EQ(plans[0].find("agentColor")->as_string(),
            scalar_text(conn, "SELECT color FROM member WHERE id = '" + agent.member_id + "'"));
  const auto& items = plans[0].find("items")->as_array();
  EXPECT_EQ(json::to_text(*items[0].find("conflicts")),
            "[{\"endAt\":" + std::to_string(kTen + kHour) + ",\"startAt\":" + std::to_string(kTen) +
                ",\"title\":\"Standup\"}]");
  EXPECT_EQ(json::to_text(*items[0].find("overlaps")), "[\"C\"]");
  // Ending exactly when Standup begins is no conflict.
  EXPECT_EQ(json::to_text(*items[1].find("conflicts")), "[]");
  EXPECT_EQ(json::to_text(*items[1].find("overlaps")), "[]");
  // A task without an end counts as 30 minutes.
  EXPECT_EQ(json::to_text(*items[2].find("conflicts")),
            "[{\"endAt\":null,\"startAt\":" + std::to_string(kTen + 3 * kHour) + ",\"title\":\"Call\"}]");
}

// A goes from 10:00-11:00 to 14:00, so its end becomes 15:00 and it now covers the same hour as B.
// The answer already shows the new overlap.
TEST_F(Plans, MoveShiftsOneItemAndKeepsItsLength) {
  auto plan = propose({item("A", kTen, kTen + kHour), item("B", kTen + 4 * kHour, kTen + 5 * kHour)});
  auto moved = owner_post(plan, "move", "{\"index\":0,\"startAt\":" + std::to_string(kTen + 4 * kHour) + "}");
  ASSERT_EQ(moved.status, 200) << moved.body;
  auto view = body_json(moved);
  const auto& items = view.find("items")->as_array();
  EXPECT_EQ(items[0].find("startAt")->as_int(), kTen + 4 * kHour);
  EXPECT_EQ(items[0].find("endAt")->as_int(), kTen + 5 * kHour);
  EXPECT_EQ(json::to_text(*items[0].find("overlaps")), "[\"B\"]");
  EXPECT_EQ(view.find("status")->as_string(), "pending");
  {
    auto conn = db.write();
    // The items are written straight into the table because a proposal refuses an item that ends
    // when it starts. items_to_json returns a whole array, and substr(1) drops its opening bracket
    // so that "far" can follow "z" in one list.
    exec(conn, "UPDATE day_plan SET items_json = '[{\"title\":\"z\",\"startAt\":5,\"endAt\":5,"
               "\"note\":\"\",\"participants\":[]}," + tamrisk::plan::items_to_json({{"far", 0, 10, "", {}}}).substr(1) +
                   "' WHERE id = '" + plan + "'");
  }
  // With two items, index 2 is the first one past the end. Item 1 lasts 10 ms, and a start of
  // 9223372036854775800 is only 7 below the largest int64_t, so its new end would overflow and the
  // move is refused.
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"{\"index\":2,\"startAt\":1}", 400, "没有这一项"},
      {"{\"index\":-1,\"startAt\":1}", 422, ""},
      {"{\"index\":0,\"startAt\":1}", 400, "这一项的时长不对"},
      {"{\"index\":1,\"startAt\":9223372036854775800}", 400, "新的开始时间太大了"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto response = owner_post(plan, "move", c.body);
    EXPECT_EQ(response.status, c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(error_of(response), c.message);
    }
  }
}

// The viewer does not own the plan either, yet gets the read-only message, so that check comes
// before ownership. The editor's undo of a pending plan is refused for ownership, not for its
// state, so ownership comes before the state check.
TEST_F(Plans, OnlyThePlansOwnerDecidesAndViewersOnlyRead) {
  auto editor = sign_up("editor@x");
  auto plan = propose({item("A", 1, 2)});
  for (const char* act : {"move", "apply", "discard", "undo"}) {
    SCOPED_TRACE(act);
    // Move gets a valid body, so that its answer cannot be a complaint about the body.
    const std::string body = std::string(act) == "move" ? "{\"index\":0,\"startAt\":1}" : "";
    auto foreign = call("POST", "/api/plans/" + plan + "/" + act, body, editor);
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(error_of(foreign), "这不是你的计划");
    auto missing = owner_post("nope", act, body);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(error_of(missing), "没有这份计划");
    auto read_only = call("POST", "/api/plans/" + plan + "/" + act, body, viewer);
    EXPECT_EQ(read_only.status, 403);
    EXPECT_EQ(error_of(read_only), "你是只读成员，不能修改日程");
    auto anonymous = call("POST", "/api/plans/" + plan + "/" + act, body);
    EXPECT_EQ(anonymous.status, 401);
  }
  EXPECT_EQ(call("GET", "/api/plans/pending", {}, viewer).status, 200);
  // None of the refused calls changed the plan, and the owner's own calls went to an unknown id.
  EXPECT_EQ(status_of(plan), "pending");
}

}  // namespace
}  // namespace tamrisk::plan_api
