// One installation for sync tests: the assembled router over a store of its
// own, with a signed-in owner, plus helpers to add and read tasks directly in
// its store. Several instances and one loopback relay make a sync group.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "domain/clock.h"
#include "store/members.h"
#include "store/tasks.h"
#include "support/api_fixture.h"
#include "support/task_rows.h"

namespace tamrisk::testing {

class SyncInstance {
 public:
  SyncInstance() : owner_token(fx.sign_up("owner@example.com", true)) {}

  server::Response post(const std::string& path, const std::string& body = {}) const {
    return fx.call("POST", path, body, owner_token);
  }
  server::Response get(const std::string& path) const { return fx.call("GET", path, {}, owner_token); }

  // The JSON answer of a call that must succeed.
  json::Value ok(const server::Response& response) const {
    EXPECT_EQ(response.status, 200) << response.body;
    return ApiFixture::body_json(response);
  }

  void add_task(const domain::Task& task) const { store_task(fx.db, task); }
  void add_member(const std::string& id, const std::string& name, bool deleted = false) const {
    auto conn = fx.db.write();
    ASSERT_TRUE(members::insert(conn, {id, name, domain::MemberKind::Human, "#2383E2", true, false}));
    if (deleted) {
      ASSERT_TRUE(members::soft_delete(conn, id, conn.clock().now_ms()));
    }
  }
  void retitle(const std::string& id, const std::string& title) const {
    auto conn = fx.db.write();
    domain::TaskPatch patch;
    patch.title = title;
    auto patched = tasks::patch_opt(conn, id, patch);
    ASSERT_TRUE(patched && *patched);
  }
  void remove(const std::string& id) const {
    auto conn = fx.db.write();
    ASSERT_TRUE(tasks::soft_delete(conn, id).value_or(false));
  }
  std::optional<domain::Task> task(const std::string& id) const {
    auto conn = fx.db.read();
    return tasks::get(conn, id).value_or(std::nullopt);
  }
  bool deleted(const std::string& id) const {
    auto conn = fx.db.read();
    return tasks::is_deleted(conn, id).value_or(false);
  }

  ApiFixture fx;
  std::string owner_token;
};

inline domain::Task sync_task(std::string id, std::string title, int64_t updated_at) {
  domain::Task t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.created_at = updated_at;
  t.updated_at = updated_at;
  t.visibility = domain::Visibility::Shared;
  return t;
}

}  // namespace tamrisk::testing
