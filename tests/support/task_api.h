// The task routes on the assembled router with three accounts: the owner
// Alice, the editor Bob and the viewer Vera, each with a live session. Tasks
// can be put straight into the store with any creator, visibility or time, and
// answers read back as records.
//
//   TaskApi api;
//   auto id = api.put(TaskDraft().titled("x").made_by(api.alice_id()));
//   auto r = api.call("GET", "/api/tasks", {}, api.bob);
//   auto listed = TaskApi::tasks_of(r);
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/task_json.h"
#include "domain/ids.h"
#include "domain/member.h"
#include "json/record.h"
#include "store/members.h"
#include "store/tasks.h"
#include "support/api_fixture.h"
#include "support/task_rows.h"

namespace tamrisk::testing {

class TaskApi : public ApiFixture {
 public:
  TaskApi() {
    alice = sign_up("alice@x.cn", true);
    bob = sign_up("bob@x.cn");
    vera = sign_up("vera@x.cn", false, "viewer");
  }

  const std::string& alice_id() { return user_ids["alice@x.cn"]; }
  const std::string& bob_id() { return user_ids["bob@x.cn"]; }
  const std::string& vera_id() { return user_ids["vera@x.cn"]; }

  // Stores the task directly, with a member for each participant it names,
  // and answers its id.
  std::string put(const TaskDraft& draft) {
    for (const auto& id : draft.participants) add_member(id);
    return put_task(db, draft);
  }

  void add_member(const std::string& id) {
    auto conn = db.write();
    if (members::get(conn, id).value()) return;
    domain::Member m{id, "member " + id, domain::MemberKind::Human, "#2383E2", true, false};
    EXPECT_TRUE(members::insert(conn, m).has_value());
  }

  // The live task as the store has it, or none.
  std::optional<domain::Task> stored(const std::string& id) {
    auto conn = db.read();
    return tasks::get(conn, id).value();
  }

  static domain::Task task_of(const server::Response& r) {
    auto task = json::decode<domain::Task>(r.body);
    EXPECT_TRUE(task.has_value()) << r.status << " " << r.body;
    return task ? *task : domain::Task{};
  }

  static std::vector<domain::Task> tasks_of(const server::Response& r) {
    auto list = json::decode<std::vector<domain::Task>>(r.body);
    EXPECT_TRUE(list.has_value()) << r.status << " " << r.body;
    return list ? *list : std::vector<domain::Task>{};
  }

  static std::vector<std::string> titles_of(const server::Response& r) {
    std::vector<std::string> out;
    for (const auto& t : tasks_of(r)) out.push_back(t.title);
    return out;
  }

  std::string alice, bob, vera;
};

}  // namespace tamrisk::testing
