// The migrated schema as other code relies on it: column order (rows are read
// by position), constraints, defaults and cascades.
#include <gtest/gtest.h>

#include "store/pool.h"
#include "support/test_store.h"

namespace tamrisk::pool {
namespace {

using tamrisk::testing::TempStore;

// gtest builds the fixture anew for each test, so a test starts from its own store and may use ids
// such as 't' or 'm' without meeting rows of another test. The helpers call value(), which throws
// on an error, so a broken query ends the test instead of giving a made-up number or text.
struct Schema : ::testing::Test {
  // Gives the first column of the first row. get_i64 takes integer storage only, so the query must
  // yield an integer, as COUNT(*) or a sum of flags does.
  int64_t scalar(const char* sql) {
    auto stmt = sqlite::Statement::prepare(conn.conn(), sql).value();
    EXPECT_TRUE(stmt.step().value()) << sql;
    return stmt.get_i64(0).value();
  }
  // The same for a text column. get_text refuses numbers and NULL, which is why callers join
  // numeric columns with `||`: SQLite turns the operands into text, and one NULL operand makes the
  // whole result NULL.
  std::string text(const char* sql) {
    auto stmt = sqlite::Statement::prepare(conn.conn(), sql).value();
    EXPECT_TRUE(stmt.step().value()) << sql;
    return stmt.get_text(0).value();
  }
  // Takes a script of one or more statements and reports only whether it went through, not which
  // constraint refused it. A refused case therefore has to differ from an accepted one in a single
  // respect to prove anything.
  bool ok(const char* sql) {
    auto status = conn->exec(sql);
    return status.has_value();
  }
  std::vector<std::string> columns(const std::string& table) {
    auto stmt =
        sqlite::Statement::prepare(conn.conn(), "SELECT name FROM pragma_table_info(?1)").value();
    EXPECT_TRUE(stmt.bind(1, table));
    std::vector<std::string> names;
    while (stmt.step().value()) names.push_back(stmt.get_text(0).value());
    return names;
  }

  // `db` stands before `conn` because members are built in this order and destroyed in reverse:
  // the connection is taken from a finished store and given back before the store goes away.
  TempStore db;
  PooledConn conn = db.write();
};

TEST_F(Schema, TablesHaveTheirColumnsInOrder) {
  using Columns = std::vector<std::string>;
  // The vectors are compared element by element, so a column that is added, dropped, renamed or
  // moved fails the test. A migration that touches a table has to be matched here, and code that
  // reads rows by position has to be checked along with it.
  const std::pair<const char*, Columns> tables[] = {
      {"member", {"id", "display_name", "kind", "color", "visible", "created_at", "deleted_at"}},
      {"project", {"id", "name", "color", "archived_at", "created_at"}},
      {"task",
       {"id", "project_id", "title", "note", "start_at", "end_at", "all_day", "status", "kind",
        "assignee_id", "origin", "visibility", "version", "created_at", "updated_at", "deleted_at",
        "calendar_source_id", "external_uid", "color", "meeting_no", "meeting_url", "place", "lng",
        "lat", "place_fuzzy", "reserve_id", "recurring_rule", "recurrence_parent",
        "recurrence_occurrence", "created_by", "listing", "series_reach"}},
      {"calendar_source",
       {"id", "name", "url", "color", "enabled", "last_sync_at", "last_error", "created_at"}},
      {"task_participant", {"task_id", "member_id"}},
      {"recurrence_exception", {"task_id", "occurrence_start", "created_at"}},
      {"task_session", {"id", "task_id", "author_kind", "author_name", "body", "created_at"}},
      {"booking_link",
       {"id", "token", "title", "duration_min", "days_ahead", "created_by", "created_at",
        "revoked_at"}},
      {"booking",
       {"id", "link_id", "start_at", "end_at", "name", "email", "note", "task_id", "created_at"}},
      {"day_plan",
       {"id", "owner_id", "title", "items_json", "status", "created_by", "created_at", "applied_at",
        "applied_ids"}},
      {"user",
       {"id", "email", "display_name", "password_hash", "is_owner", "created_at", "kind",
        "recovery_hash", "role"}},
      {"session", {"token", "user_id", "created_at", "expires_at"}},
      {"invite",
       {"code", "email", "note", "created_by", "created_at", "expires_at", "used_by", "used_at"}},
      {"join_request",
       {"id", "email", "user_id", "requested_by", "created_at", "status", "token", "expires_at",
        "decided_at"}},
      {"task_invite",
       {"id", "task_id", "email", "user_id", "invited_by", "token", "created_at", "expires_at",
        "status", "decided_at"}},
      {"mail_reply",
       {"id", "token", "kind", "from_email", "subject", "body", "raw_body", "received_at",
        "action", "created_at"}},
      {"agent_token",
       {"id", "member_id", "token_hash", "label", "scopes", "created_at", "last_used_at",
        "revoked_at", "user_id"}},
      {"agent_audit",
       {"id", "token_id", "member_id", "action", "target", "ok", "note", "at"}},
      {"agent_invite",
       {"id", "code_hash", "label", "scopes", "created_by", "created_at", "expires_at", "used_at",
        "used_by"}},
      {"share_token",
       {"id", "token", "scope", "task_id", "created_at", "expires_at", "revoked_at"}},
      {"share_event", {"id", "share_id", "action", "actor_id", "at", "note"}},
      {"app_secret", {"name", "value", "updated_at"}},
      {"file", {"id", "task_id", "name", "created_at", "created_by"}},
      {"file_version",
       {"id", "file_id", "blob_hash", "size", "note", "created_at", "created_by"}},
      {"mount",
       {"id", "path", "label", "fingerprint", "file_count", "created_at", "created_by",
        "removed_at"}},
      {"doc", {"id", "task_id", "name", "created_at", "created_by"}},
      {"doc_version",
       {"id", "doc_id", "rev", "parent_version_id", "blob_hash", "size", "note", "created_at",
        "created_by"}},
      {"device", {"id", "pubkey", "seckey", "created_at", "hlc_last"}},
      {"sync_group", {"id", "group_key", "relay_url", "joined_at", "last_sync_at", "relay_cursor"}},
      {"schema_version", {"version", "applied_at"}},
      // The full-text index of the tasks' texts, with the tables it keeps
      // itself, and the stored-bytes figure.
      {"task_text", {"title", "note"}},
      {"task_text_data", {"id", "block"}},
      {"task_text_idx", {"segid", "term", "pgno"}},
      {"task_text_docsize", {"id", "sz"}},
      {"task_text_config", {"k", "v"}},
      {"stored_bytes", {"id", "bytes"}},
      {"task_text_queue", {"seq", "command", "task_rowid", "title", "note"}},
  };
  // The table name in the message is needed because this one line runs for every entry.
  for (const auto& [table, expected] : tables) EXPECT_EQ(columns(table), expected) << table;
  // The loop above finds only faults in listed tables; the count catches a table that exists but
  // is not listed. SQLite's full-text index stores its own tables as ordinary entries of
  // sqlite_master, so they must be in the list for the two numbers to agree.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"),
            static_cast<int64_t>(std::size(tables)));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'"), 0);
  // What keeps the index of the texts, the stored-bytes figure and the
  // series' reaches.
  auto triggers = sqlite::Statement::prepare(
                      conn.conn(),
                      "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                      "WHERE type = 'trigger' ORDER BY name)")
                      .value();
  // The inner query sorts the names before group_concat joins them with spaces, so one comparison
  // covers a missing, an extra and a renamed trigger. The expected text has to stay in
  // alphabetical order.
  ASSERT_TRUE(triggers.step().value());
  EXPECT_EQ(triggers.get_text(0).value(),
            "stored_bytes_delete stored_bytes_insert stored_bytes_update task_series_reach_changed "
            "task_text_delete task_text_insert task_text_update");
}

// Only the names are looked up. What an index covers is not compared, and indexes outside the list
// do not fail the test, since SQLite adds automatic ones of its own for keys and UNIQUE
// constraints.
TEST_F(Schema, IndexesAreAllThere) {
  const char* indexes[] = {
      "idx_task_range", "idx_task_status", "idx_task_assignee", "idx_task_external",
      "idx_task_source", "idx_tp_member", "idx_session_user", "idx_file_task", "idx_fv_file",
      "idx_mount_path", "idx_doc_task", "idx_docver_doc", "idx_join_request_user",
      "idx_task_invite_task", "idx_task_invite_token", "idx_mail_reply_token",
      "idx_mail_reply_received", "idx_agent_token_member", "idx_agent_audit_at",
      "idx_task_session_task", "idx_share_event_at", "idx_booking_link", "idx_day_plan_owner",
      "idx_task_span", "idx_task_series", "idx_task_unlisted", "idx_fv_blob", "idx_task_by_start",
      "idx_task_long", "idx_task_detached", "idx_task_feed",
      "idx_task_series_reach", "idx_task_invite_user", "idx_task_invite_sender",
      "idx_join_request_sender", "idx_join_request_token",
  };
  for (const char* name : indexes) {
    // COUNT(*) gives a row even when nothing matches, so an absent index reads as 0 with its name
    // in the message, and the loop goes on to report the others.
    auto stmt = sqlite::Statement::prepare(
                    conn.conn(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?1")
                    .value();
    ASSERT_TRUE(stmt.bind(1, name));
    ASSERT_TRUE(stmt.step().value());
    EXPECT_EQ(stmt.get_i64(0).value(), 1) << name;
  }
}

// The one member that task rows can name as assignee or participant. It leaves out color and
// visible, which lets the test of the defaults read them back.
constexpr const char* kMember =
    "INSERT INTO member (id, display_name, kind, created_at) VALUES ('m', 'M', 'human', 1);";

TEST_F(Schema, TaskWordsAreCheckedExceptKind) {
  ASSERT_TRUE(ok(kMember));
  struct Case {
    const char* sql;
    bool accepted;
  };
  // Row 'a' is the accepted pattern. 'b', 'c' and 'd' each bring one unlisted word, for status,
  // origin and visibility, so the refusal belongs to that column. 'e' passes with a kind of its
  // own together with another valid status and origin. 'f' has valid words but names a member that
  // does not exist, and the last row tries an unlisted kind on member, where the word is checked.
  const Case cases[] = {
      {"INSERT INTO task (id, title, status, origin, created_at, updated_at)"
       " VALUES ('a', 't', 'todo', 'me', 1, 1)", true},
      {"INSERT INTO task (id, title, status, origin, created_at, updated_at)"
       " VALUES ('b', 't', 'later', 'me', 1, 1)", false},
      {"INSERT INTO task (id, title, status, origin, created_at, updated_at)"
       " VALUES ('c', 't', 'todo', 'boss', 1, 1)", false},
      {"INSERT INTO task (id, title, status, origin, visibility, created_at, updated_at)"
       " VALUES ('d', 't', 'todo', 'me', 'secret', 1, 1)", false},
      {"INSERT INTO task (id, title, status, origin, kind, created_at, updated_at)"
       " VALUES ('e', 't', 'done', 'agent', 'event', 1, 1)", true},
      {"INSERT INTO task (id, title, status, origin, assignee_id, created_at, updated_at)"
       " VALUES ('f', 't', 'todo', 'me', 'nobody', 1, 1)", false},
      {"INSERT INTO member (id, display_name, kind, created_at) VALUES ('r', 'R', 'robot', 1)", false},
  };
  // Accepted rows stay in the table for the following cases; the ids differ, so no case is refused
  // because of a key used by an earlier one.
  for (const Case& c : cases) EXPECT_EQ(ok(c.sql), c.accepted) << c.sql;
}

TEST_F(Schema, DefaultsFillOmittedColumns) {
  ASSERT_TRUE(ok(kMember));
  ASSERT_TRUE(ok("INSERT INTO task (id, title, status, origin, created_at, updated_at)"
                 " VALUES ('a', 't', 'todo', 'me', 1, 1);"
                 "INSERT INTO user (id, email, display_name, password_hash, created_at)"
                 " VALUES ('u', 'u@x', 'U', 'h', 1);"));
  // The leading bar shows that note defaults to an empty text and not to NULL: a NULL would make
  // the whole joined value NULL, and get_text would refuse it.
  EXPECT_EQ(text("SELECT note || '|' || kind || '|' || visibility FROM task"), "|task|private");
  // The weights give each column its own decimal digit. With all_day 0, version 1 and place_fuzzy
  // 0 the sum is 0 + 10 + 0 = 10; an all_day of 1 would give 11, and a place_fuzzy of 1 would give
  // 110.
  EXPECT_EQ(scalar("SELECT all_day + version * 10 + place_fuzzy * 100 FROM task"), 10);
  // The last character is not part of the color: it is visible, 1, joined to "#2383E2".
  EXPECT_EQ(text("SELECT color || visible FROM member"), "#2383E21");
  EXPECT_EQ(text("SELECT role || '|' || kind || '|' || is_owner FROM user"), "editor|human|0");
}

TEST_F(Schema, OneTaskPerSourceAndUidEvenWhenDeleted) {
  // The task is stored with deleted_at already set, so the refusal that follows shows that a row
  // marked as deleted still holds its pair of source and uid.
  ASSERT_TRUE(ok("INSERT INTO calendar_source (id, name, url, created_at) VALUES ('s', 'S', 'u', 1);"
                 "INSERT INTO task (id, title, status, origin, created_at, updated_at,"
                 " calendar_source_id, external_uid, deleted_at)"
                 " VALUES ('a', 't', 'todo', 'me', 1, 1, 's', 'uid', 5);"));
  EXPECT_FALSE(ok("INSERT INTO task (id, title, status, origin, created_at, updated_at,"
                  " calendar_source_id, external_uid) VALUES ('b', 't', 'todo', 'me', 1, 1, 's', 'uid');"));
  // Without a source the uid is free to repeat: calendar_source_id is NULL in both rows, and 'uid'
  // is taken twice more although task 'a' has it as well.
  EXPECT_TRUE(ok("INSERT INTO task (id, title, status, origin, created_at, updated_at, external_uid)"
                 " VALUES ('c', 't', 'todo', 'me', 1, 1, 'uid');"
                 "INSERT INTO task (id, title, status, origin, created_at, updated_at, external_uid)"
                 " VALUES ('d', 't', 'todo', 'me', 1, 1, 'uid');"));
  // A source its tasks still name cannot go.
  EXPECT_FALSE(ok("DELETE FROM calendar_source WHERE id = 's';"));
}

TEST_F(Schema, DeletingATaskCascadesToItsChildren) {
  ASSERT_TRUE(ok(kMember));
  // Builds two levels below the task: file and doc name the task, while file_version names only
  // the file and doc_version only the doc. The versions can therefore disappear only if the
  // deletion is passed on from the middle rows. The participant row ties the task to member 'm',
  // who is also its assignee.
  ASSERT_TRUE(ok(
      "INSERT INTO task (id, title, status, origin, assignee_id, created_at, updated_at)"
      " VALUES ('t', 't', 'todo', 'me', 'm', 1, 1);"
      "INSERT INTO task_participant VALUES ('t', 'm');"
      "INSERT INTO file (id, task_id, name, created_at) VALUES ('f', 't', 'a.txt', 1);"
      "INSERT INTO file_version (id, file_id, blob_hash, size, created_at) VALUES ('fv', 'f', 'h', 1, 1);"
      "INSERT INTO doc (id, task_id, name, created_at) VALUES ('d', 't', 'notes', 1);"
      "INSERT INTO doc_version (id, doc_id, rev, blob_hash, size, created_at) VALUES ('dv', 'd', 1, 'h', 1, 1);"));
  // The member a task names as assignee cannot be deleted.
  EXPECT_FALSE(ok("DELETE FROM member WHERE id = 'm';"));
  // This is a real DELETE. Setting deleted_at is an update of the row and would set off no
  // cascade.
  ASSERT_TRUE(ok("DELETE FROM task WHERE id = 't';"));
  for (const char* table : {"task_participant", "file", "file_version", "doc", "doc_version"}) {
    // A table name cannot be a bound parameter, so it is joined into the text; the names come from
    // the fixed list above. Counting whole tables is enough because the test put in only rows that
    // hang on task 't'.
    std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    EXPECT_EQ(scalar(sql.c_str()), 0) << table;
  }
  // With the task gone, the member row can be removed and its participations with it.
  EXPECT_TRUE(ok("DELETE FROM member WHERE id = 'm';"));
}

TEST_F(Schema, ForeignKeysAreEnforcedOnReadConnectionsToo) {
  auto read = db.read();
  // Confirms first that this is a query-only connection; otherwise the check below could pass on a
  // writer.
  EXPECT_EQ(pool::query_only_flag(read.conn()).value(), 1);
  auto stmt = sqlite::Statement::prepare(read.conn(), "PRAGMA foreign_keys").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.get_i64(0).value(), 1);
}

TEST_F(Schema, UniqueNamesAndKeys) {
  // Lays down one row for every key that the cases try to repeat. Mounts 'm1' and 'm2' share the
  // path '/p' and both go in, because 'm1' has removed_at set. No member 'm' and no user with the
  // id 'u' is made, so agent_token.member_id and agent_invite.created_by accept ids that name no
  // row.
  ASSERT_TRUE(ok(
      "INSERT INTO task (id, title, status, origin, created_at, updated_at) VALUES ('t', 't', 'todo', 'me', 1, 1);"
      "INSERT INTO task (id, title, status, origin, created_at, updated_at) VALUES ('u', 't', 'todo', 'me', 1, 1);"
      "INSERT INTO file (id, task_id, name, created_at) VALUES ('f1', 't', 'a', 1);"
      "INSERT INTO doc (id, task_id, name, created_at) VALUES ('d1', 't', 'a', 1);"
      "INSERT INTO doc_version (id, doc_id, rev, blob_hash, size, created_at) VALUES ('v1', 'd1', 1, 'h', 1, 1);"
      "INSERT INTO mount (id, path, created_at, removed_at) VALUES ('m1', '/p', 1, 2);"
      "INSERT INTO mount (id, path, created_at) VALUES ('m2', '/p', 1);"
      "INSERT INTO user (id, email, display_name, password_hash, created_at) VALUES ('u1', 'Ann@X.org', 'A', 'h', 1);"
      "INSERT INTO agent_token (id, member_id, token_hash, label, scopes, created_at) VALUES ('a1', 'm', 'h', 'l', 'read', 1);"
      "INSERT INTO agent_invite (id, code_hash, label, scopes, created_by, created_at, expires_at) VALUES ('i1', 'h', 'l', 'read', 'u', 1, 2);"
      "INSERT INTO share_token (id, token, scope, created_at) VALUES ('s1', 'tok', 'all', 1);"));
  struct Case {
    const char* sql;
    bool accepted;
  };
  // Where a key has two parts, a refused and an accepted row mark its extent: the file name 'a' is
  // taken in task 't' but free in task 'u', and rev 1 is taken in doc 'd1' while rev 2 is free.
  // 'm3' meets the mount 'm2', which is not removed. The second user's email differs from the
  // first only in letter case. The share token is refused although its scope is another one.
  const Case cases[] = {
      {"INSERT INTO file (id, task_id, name, created_at) VALUES ('f2', 't', 'a', 1)", false},
      {"INSERT INTO file (id, task_id, name, created_at) VALUES ('f3', 'u', 'a', 1)", true},
      {"INSERT INTO doc (id, task_id, name, created_at) VALUES ('d2', 't', 'a', 1)", false},
      {"INSERT INTO doc_version (id, doc_id, rev, blob_hash, size, created_at) VALUES ('v2', 'd1', 1, 'h', 1, 1)", false},
      {"INSERT INTO doc_version (id, doc_id, rev, blob_hash, size, created_at) VALUES ('v3', 'd1', 2, 'h', 1, 1)", true},
      {"INSERT INTO mount (id, path, created_at) VALUES ('m3', '/p', 1)", false},
      {"INSERT INTO user (id, email, display_name, password_hash, created_at) VALUES ('u2', 'ann@x.ORG', 'B', 'h', 1)", false},
      {"INSERT INTO agent_token (id, member_id, token_hash, label, scopes, created_at) VALUES ('a2', 'm', 'h', 'l', 'read', 1)", false},
      {"INSERT INTO agent_invite (id, code_hash, label, scopes, created_by, created_at, expires_at) VALUES ('i2', 'h', 'l', 'read', 'u', 1, 2)", false},
      {"INSERT INTO share_token (id, token, scope, created_at) VALUES ('s2', 'tok', 'task', 1)", false},
  };
  // New ids in the cases keep the primary key out of it, so a refusal comes from the repeated
  // name, path, email, hash or token.
  for (const Case& c : cases) EXPECT_EQ(ok(c.sql), c.accepted) << c.sql;
  EXPECT_EQ(text("SELECT id FROM user WHERE email = 'ANN@x.org'"), "u1");
}

TEST_F(Schema, DeletingAUserEndsItsSessions) {
  // The session rows are given without column names, so their values follow the order token,
  // user_id, created_at, expires_at. Two rows show that the cascade takes more than the first.
  ASSERT_TRUE(ok("INSERT INTO user (id, email, display_name, password_hash, created_at) VALUES ('u', 'a@x', 'A', 'h', 1);"
                 "INSERT INTO session VALUES ('s1', 'u', 1, 2), ('s2', 'u', 1, 2);"));
  ASSERT_TRUE(ok("DELETE FROM user WHERE id = 'u';"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session"), 0);
}

}  // namespace
}  // namespace tamrisk::pool
