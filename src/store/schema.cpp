// The schema, one batch per version. A batch, once released, never changes:
// databases in the field were built by it. Later needs get a new version.
//
// Creates are conditional and column additions are not, so a version that is
// tried twice stops at its first ALTER TABLE instead of doubling anything.
// Text literals are in single quotes; SQLite would read double-quoted ones as
// identifiers.
#include <array>

#include "store/migrate.h"

namespace tamrisk::pool {
namespace {

// How long a live timed task lasts, as a class: the first column of
// idx_task_span (version 35) and of idx_task_feed (version 43), which the
// range reads (task_ranges.cpp) repeat term for term. Part of released
// batches: it never changes.
#define TAMRISK_TASK_SPAN_CLASS \
  "CASE\n" \
  "    WHEN COALESCE(end_at, start_at + 1800000) - start_at <= 3600000 THEN 0\n" \
  "    WHEN COALESCE(end_at, start_at + 1800000) - start_at <= 86400000 THEN 1\n" \
  "    WHEN COALESCE(end_at, start_at + 1800000) - start_at <= 604800000 THEN 2\n" \
  "    WHEN COALESCE(end_at, start_at + 1800000) - start_at <= 2678400000 THEN 3\n" \
  "    WHEN COALESCE(end_at, start_at + 1800000) - start_at <= 31622400000 THEN 4\n" \
  "    ELSE 5\n" \
  "  END"

constexpr std::array<Migration, 45> kMigrations{{
    {1, R"sql(
CREATE TABLE IF NOT EXISTS member (
  id           TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  kind         TEXT NOT NULL CHECK (kind IN ('human', 'agent')),
  color        TEXT NOT NULL DEFAULT '#2383E2',
  visible      INTEGER NOT NULL DEFAULT 1,
  created_at   INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS project (
  id          TEXT PRIMARY KEY,
  name        TEXT NOT NULL,
  color       TEXT NOT NULL DEFAULT '#2383E2',
  archived_at INTEGER,
  created_at  INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS task (
  id          TEXT PRIMARY KEY,
  project_id  TEXT REFERENCES project(id),
  title       TEXT NOT NULL,
  note        TEXT NOT NULL DEFAULT '',
  start_at    INTEGER,
  end_at      INTEGER,
  all_day     INTEGER NOT NULL DEFAULT 0,
  status      TEXT NOT NULL CHECK (status IN ('todo', 'doing', 'review', 'done')),
  kind        TEXT NOT NULL DEFAULT 'task',
  assignee_id TEXT REFERENCES member(id),
  origin      TEXT NOT NULL CHECK (origin IN ('me', 'agent', 'contact')),
  visibility  TEXT NOT NULL DEFAULT 'private' CHECK (visibility IN ('private', 'shared', 'public')),
  version     INTEGER NOT NULL DEFAULT 1,
  created_at  INTEGER NOT NULL,
  updated_at  INTEGER NOT NULL,
  deleted_at  INTEGER
);
CREATE INDEX IF NOT EXISTS idx_task_range ON task(start_at) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_task_status ON task(status) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_task_assignee ON task(assignee_id) WHERE deleted_at IS NULL;
)sql"},
    {2, R"sql(
CREATE TABLE IF NOT EXISTS calendar_source (
  id           TEXT PRIMARY KEY,
  name         TEXT NOT NULL,
  url          TEXT NOT NULL,
  color        TEXT NOT NULL DEFAULT '#9A9CFE',
  enabled      INTEGER NOT NULL DEFAULT 1,
  last_sync_at INTEGER,
  last_error   TEXT,
  created_at   INTEGER NOT NULL
);
ALTER TABLE task ADD COLUMN calendar_source_id TEXT REFERENCES calendar_source(id);
ALTER TABLE task ADD COLUMN external_uid TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS idx_task_external ON task(calendar_source_id, external_uid)
  WHERE calendar_source_id IS NOT NULL AND external_uid IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_task_source ON task(calendar_source_id) WHERE deleted_at IS NULL;
)sql"},
    {3, R"sql(
ALTER TABLE task ADD COLUMN color TEXT;
)sql"},
    {4, R"sql(
CREATE TABLE IF NOT EXISTS task_participant (
  task_id   TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL REFERENCES member(id) ON DELETE CASCADE,
  PRIMARY KEY (task_id, member_id)
);
CREATE INDEX IF NOT EXISTS idx_tp_member ON task_participant(member_id);
)sql"},
    {5, R"sql(
ALTER TABLE member ADD COLUMN deleted_at INTEGER;
)sql"},
    {6, R"sql(
CREATE TABLE IF NOT EXISTS user (
  id            TEXT PRIMARY KEY,
  email         TEXT NOT NULL COLLATE NOCASE UNIQUE,
  display_name  TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  is_owner      INTEGER NOT NULL DEFAULT 0,
  created_at    INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS session (
  token      TEXT PRIMARY KEY,
  user_id    TEXT NOT NULL REFERENCES user(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_session_user ON session(user_id);
CREATE TABLE IF NOT EXISTS invite (
  code       TEXT PRIMARY KEY,
  email      TEXT,
  note       TEXT NOT NULL DEFAULT '',
  created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER,
  used_by    TEXT,
  used_at    INTEGER
);
)sql"},
    {7, R"sql(
CREATE TABLE IF NOT EXISTS file (
  id         TEXT PRIMARY KEY,
  task_id    TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
  name       TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  created_by TEXT,
  UNIQUE (task_id, name)
);
CREATE INDEX IF NOT EXISTS idx_file_task ON file(task_id);
CREATE TABLE IF NOT EXISTS file_version (
  id         TEXT PRIMARY KEY,
  file_id    TEXT NOT NULL REFERENCES file(id) ON DELETE CASCADE,
  blob_hash  TEXT NOT NULL,
  size       INTEGER NOT NULL,
  note       TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  created_by TEXT
);
CREATE INDEX IF NOT EXISTS idx_fv_file ON file_version(file_id, created_at DESC);
)sql"},
    {8, R"sql(
ALTER TABLE task ADD COLUMN meeting_no TEXT;
ALTER TABLE task ADD COLUMN meeting_url TEXT;
)sql"},
    {9, R"sql(
ALTER TABLE task ADD COLUMN place TEXT;
ALTER TABLE task ADD COLUMN lng REAL;
ALTER TABLE task ADD COLUMN lat REAL;
)sql"},
    {10, R"sql(
ALTER TABLE task ADD COLUMN place_fuzzy INTEGER NOT NULL DEFAULT 0;
)sql"},
    {11, R"sql(
CREATE TABLE IF NOT EXISTS mount (
  id          TEXT PRIMARY KEY,
  path        TEXT NOT NULL,
  label       TEXT NOT NULL DEFAULT '',
  fingerprint TEXT NOT NULL DEFAULT '',
  file_count  INTEGER NOT NULL DEFAULT 0,
  created_at  INTEGER NOT NULL,
  created_by  TEXT,
  removed_at  INTEGER
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_mount_path ON mount(path) WHERE removed_at IS NULL;
)sql"},
    {12, R"sql(
CREATE TABLE IF NOT EXISTS doc (
  id         TEXT PRIMARY KEY,
  task_id    TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
  name       TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  created_by TEXT,
  UNIQUE (task_id, name)
);
CREATE INDEX IF NOT EXISTS idx_doc_task ON doc(task_id);
CREATE TABLE IF NOT EXISTS doc_version (
  id                TEXT PRIMARY KEY,
  doc_id            TEXT NOT NULL REFERENCES doc(id) ON DELETE CASCADE,
  rev               INTEGER NOT NULL,
  parent_version_id TEXT,
  blob_hash         TEXT NOT NULL,
  size              INTEGER NOT NULL,
  note              TEXT NOT NULL DEFAULT '',
  created_at        INTEGER NOT NULL,
  created_by        TEXT,
  UNIQUE (doc_id, rev)
);
CREATE INDEX IF NOT EXISTS idx_docver_doc ON doc_version(doc_id, rev);
)sql"},
    {13, R"sql(
ALTER TABLE task ADD COLUMN reserve_id TEXT;
)sql"},
    {14, R"sql(
CREATE TABLE IF NOT EXISTS join_request (
  id           TEXT PRIMARY KEY,
  email        TEXT NOT NULL,
  user_id      TEXT NOT NULL,
  requested_by TEXT NOT NULL,
  created_at   INTEGER NOT NULL,
  status       TEXT NOT NULL DEFAULT 'pending'
);
CREATE INDEX IF NOT EXISTS idx_join_request_user ON join_request(user_id, status);
)sql"},
    {15, R"sql(
ALTER TABLE join_request ADD COLUMN token TEXT;
ALTER TABLE join_request ADD COLUMN expires_at INTEGER;
)sql"},
    {16, R"sql(
CREATE TABLE IF NOT EXISTS task_invite (
  id         TEXT PRIMARY KEY,
  task_id    TEXT NOT NULL,
  email      TEXT NOT NULL,
  user_id    TEXT NOT NULL,
  invited_by TEXT NOT NULL,
  token      TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  status     TEXT NOT NULL DEFAULT 'pending'
);
CREATE INDEX IF NOT EXISTS idx_task_invite_task ON task_invite(task_id, status);
CREATE INDEX IF NOT EXISTS idx_task_invite_token ON task_invite(token);
)sql"},
    {17, R"sql(
CREATE TABLE IF NOT EXISTS mail_reply (
  id          TEXT PRIMARY KEY,
  token       TEXT NOT NULL,
  kind        TEXT NOT NULL,
  from_email  TEXT NOT NULL,
  subject     TEXT NOT NULL,
  body        TEXT NOT NULL,
  raw_body    TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  action      TEXT NOT NULL DEFAULT 'none',
  created_at  INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_mail_reply_token ON mail_reply(token);
CREATE INDEX IF NOT EXISTS idx_mail_reply_received ON mail_reply(received_at);
)sql"},
    {18, R"sql(
CREATE TABLE IF NOT EXISTS agent_token (
  id           TEXT PRIMARY KEY,
  member_id    TEXT NOT NULL,
  token_hash   TEXT NOT NULL UNIQUE,
  label        TEXT NOT NULL,
  scopes       TEXT NOT NULL,
  created_at   INTEGER NOT NULL,
  last_used_at INTEGER,
  revoked_at   INTEGER
);
CREATE INDEX IF NOT EXISTS idx_agent_token_member ON agent_token(member_id);
CREATE TABLE IF NOT EXISTS agent_audit (
  id        TEXT PRIMARY KEY,
  token_id  TEXT NOT NULL,
  member_id TEXT NOT NULL,
  action    TEXT NOT NULL,
  target    TEXT NOT NULL,
  ok        INTEGER NOT NULL,
  note      TEXT NOT NULL,
  at        INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_agent_audit_at ON agent_audit(at);
)sql"},
    {19, R"sql(
ALTER TABLE join_request ADD COLUMN decided_at INTEGER;
ALTER TABLE task_invite ADD COLUMN decided_at INTEGER;
)sql"},
    {20, R"sql(
ALTER TABLE task ADD COLUMN recurring_rule TEXT;
CREATE TABLE IF NOT EXISTS recurrence_exception (
  task_id          TEXT NOT NULL,
  occurrence_start INTEGER NOT NULL,
  created_at       INTEGER NOT NULL,
  PRIMARY KEY (task_id, occurrence_start)
);
)sql"},
    {21, R"sql(
ALTER TABLE user ADD COLUMN kind TEXT NOT NULL DEFAULT 'human';
CREATE TABLE IF NOT EXISTS agent_invite (
  id         TEXT PRIMARY KEY,
  code_hash  TEXT NOT NULL UNIQUE,
  label      TEXT NOT NULL,
  scopes     TEXT NOT NULL,
  created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at    INTEGER,
  used_by    TEXT
);
)sql"},
    {22, R"sql(
ALTER TABLE agent_token ADD COLUMN user_id TEXT;
)sql"},
    {23, R"sql(
ALTER TABLE task ADD COLUMN recurrence_parent TEXT;
ALTER TABLE task ADD COLUMN recurrence_occurrence INTEGER;
)sql"},
    {24, R"sql(
CREATE TABLE IF NOT EXISTS device (
  id         TEXT PRIMARY KEY,
  pubkey     TEXT NOT NULL,
  seckey     TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  hlc_last   TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sync_group (
  id           TEXT PRIMARY KEY,
  group_key    TEXT NOT NULL,
  relay_url    TEXT NOT NULL,
  joined_at    INTEGER NOT NULL,
  last_sync_at INTEGER
);
)sql"},
    {25, R"sql(
CREATE TABLE IF NOT EXISTS task_session (
  id          TEXT PRIMARY KEY,
  task_id     TEXT NOT NULL,
  author_kind TEXT NOT NULL,
  author_name TEXT NOT NULL,
  body        TEXT NOT NULL,
  created_at  INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_task_session_task ON task_session(task_id, created_at);
)sql"},
    {26, R"sql(
CREATE TABLE IF NOT EXISTS share_token (
  id         TEXT PRIMARY KEY,
  token      TEXT NOT NULL UNIQUE,
  scope      TEXT NOT NULL,
  task_id    TEXT,
  created_at INTEGER NOT NULL,
  expires_at INTEGER,
  revoked_at INTEGER
);
)sql"},
    // Rows made before creators were recorded are credited to the earliest
    // owner; with no owner they stay without one.
    {27, R"sql(
ALTER TABLE task ADD COLUMN created_by TEXT;
UPDATE task SET visibility = 'shared' WHERE visibility = 'private';
UPDATE task SET created_by =
  (SELECT id FROM user WHERE is_owner = 1 ORDER BY created_at LIMIT 1)
  WHERE created_by IS NULL;
)sql"},
    {28, R"sql(
CREATE TABLE IF NOT EXISTS share_event (
  id       TEXT PRIMARY KEY,
  share_id TEXT NOT NULL,
  action   TEXT NOT NULL,
  actor_id TEXT,
  at       INTEGER NOT NULL,
  note     TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_share_event_at ON share_event(at DESC);
)sql"},
    {29, R"sql(
DELETE FROM session;
)sql"},
    {30, R"sql(
CREATE TABLE IF NOT EXISTS app_secret (
  name       TEXT PRIMARY KEY,
  value      TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql"},
    {31, R"sql(
ALTER TABLE user ADD COLUMN recovery_hash TEXT;
)sql"},
    {32, R"sql(
ALTER TABLE user ADD COLUMN role TEXT NOT NULL DEFAULT 'editor';
UPDATE user SET role = 'owner' WHERE is_owner = 1;
)sql"},
    {33, R"sql(
CREATE TABLE IF NOT EXISTS booking_link (
  id           TEXT PRIMARY KEY,
  token        TEXT NOT NULL UNIQUE,
  title        TEXT NOT NULL,
  duration_min INTEGER NOT NULL,
  days_ahead   INTEGER NOT NULL,
  created_by   TEXT NOT NULL,
  created_at   INTEGER NOT NULL,
  revoked_at   INTEGER
);
CREATE TABLE IF NOT EXISTS booking (
  id         TEXT PRIMARY KEY,
  link_id    TEXT NOT NULL,
  start_at   INTEGER NOT NULL,
  end_at     INTEGER NOT NULL,
  name       TEXT NOT NULL,
  email      TEXT,
  note       TEXT,
  task_id    TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_booking_link ON booking(link_id, start_at);
)sql"},
    {34, R"sql(
CREATE TABLE IF NOT EXISTS day_plan (
  id          TEXT PRIMARY KEY,
  owner_id    TEXT NOT NULL,
  title       TEXT NOT NULL,
  items_json  TEXT NOT NULL,
  status      TEXT NOT NULL DEFAULT 'pending',
  created_by  TEXT,
  created_at  INTEGER NOT NULL,
  applied_at  INTEGER,
  applied_ids TEXT
);
CREATE INDEX IF NOT EXISTS idx_day_plan_owner ON day_plan(owner_id, status, created_at DESC);
)sql"},
    // Live timed tasks by how long they last (a task without an end lasts 30
    // minutes), then by start: a range query reads each class only from its
    // longest span before the range. Repeating tasks by start, so that the
    // series before a range are found without reading every task.
    {35, R"sql(
CREATE INDEX IF NOT EXISTS idx_task_span ON task(
  )sql" TAMRISK_TASK_SPAN_CLASS R"sql(,
  start_at) WHERE deleted_at IS NULL AND start_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_task_series ON task(start_at)
  WHERE deleted_at IS NULL AND recurring_rule <> '';
)sql"},
    // Each task's listing: its JSON text as the lists answer it, written by
    // the store from the committed row and dropped (set to NULL) by every
    // other write of the row or of its participants (tasks.h). A later batch
    // that changes task rows drops their listings too. The live rows without
    // a listing are found through their own index, on the column they lack
    // so that the planner sees what it serves.
    {36, R"sql(
ALTER TABLE task ADD COLUMN listing TEXT;
CREATE INDEX IF NOT EXISTS idx_task_unlisted ON task(listing)
  WHERE listing IS NULL AND deleted_at IS NULL;
)sql"},
    // Where the group's relay said the next pull takes up: a stamp of the
    // relay's clock, which the installation's own clock cannot stand in for.
    {37, R"sql(
ALTER TABLE sync_group ADD COLUMN relay_cursor INTEGER;
)sql"},
    // The live tasks' titles and notes by their three-character pieces, so
    // that a search of three characters or more reads the few rows holding
    // every piece instead of every row. Kept by the table's own triggers, in
    // the statement that writes the row, whichever module writes it; filled
    // here from the rows as they stand. Contentless: the texts stay in the
    // task table, and the index is only asked for rowids.
    {38, R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS task_text USING fts5(
  title, note, content = '', tokenize = 'trigram');
INSERT INTO task_text (task_text) VALUES ('delete-all');
INSERT INTO task_text (rowid, title, note)
  SELECT rowid, title, note FROM task WHERE deleted_at IS NULL;
CREATE TRIGGER IF NOT EXISTS task_text_insert AFTER INSERT ON task
  WHEN NEW.deleted_at IS NULL
BEGIN
  INSERT INTO task_text (rowid, title, note) VALUES (NEW.rowid, NEW.title, NEW.note);
END;
CREATE TRIGGER IF NOT EXISTS task_text_delete AFTER DELETE ON task
  WHEN OLD.deleted_at IS NULL
BEGIN
  INSERT INTO task_text (task_text, rowid, title, note)
    VALUES ('delete', OLD.rowid, OLD.title, OLD.note);
END;
CREATE TRIGGER IF NOT EXISTS task_text_update AFTER UPDATE OF title, note, deleted_at ON task
  WHEN (OLD.deleted_at IS NULL) <> (NEW.deleted_at IS NULL)
    OR (NEW.deleted_at IS NULL AND (OLD.title IS NOT NEW.title OR OLD.note IS NOT NEW.note))
BEGIN
  INSERT INTO task_text (task_text, rowid, title, note)
    SELECT 'delete', OLD.rowid, OLD.title, OLD.note WHERE OLD.deleted_at IS NULL;
  INSERT INTO task_text (rowid, title, note)
    SELECT NEW.rowid, NEW.title, NEW.note WHERE NEW.deleted_at IS NULL;
END;
)sql"},
    // The bytes the workspace stores (each blob once, at the largest size a
    // version gives it) as one figure, moved by the version table's own
    // triggers in the statement that writes a version, so that an upload
    // reads one row instead of every version while it holds the writer.
    // A version's blob is found among the others through its own index.
    // Filled here from the versions as they stand; the store checks it
    // against them whenever it opens.
    {39, R"sql(
CREATE INDEX IF NOT EXISTS idx_fv_blob ON file_version(blob_hash, size);
CREATE TABLE IF NOT EXISTS stored_bytes (
  id    INTEGER PRIMARY KEY CHECK (id = 1),
  bytes INTEGER NOT NULL
);
INSERT OR REPLACE INTO stored_bytes (id, bytes)
  SELECT 1, COALESCE(SUM(size), 0) FROM (
    SELECT MAX(size) AS size FROM file_version GROUP BY blob_hash);
CREATE TRIGGER IF NOT EXISTS stored_bytes_insert AFTER INSERT ON file_version
BEGIN
  UPDATE stored_bytes SET bytes = bytes + (
    SELECT CASE WHEN other IS NULL THEN NEW.size WHEN NEW.size > other THEN NEW.size - other
      ELSE 0 END
    FROM (SELECT MAX(size) AS other FROM file_version
          WHERE blob_hash = NEW.blob_hash AND rowid <> NEW.rowid))
  WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS stored_bytes_delete AFTER DELETE ON file_version
BEGIN
  UPDATE stored_bytes SET bytes = bytes - (
    SELECT CASE WHEN other IS NULL THEN OLD.size WHEN OLD.size > other THEN OLD.size - other
      ELSE 0 END
    FROM (SELECT MAX(size) AS other FROM file_version WHERE blob_hash = OLD.blob_hash))
  WHERE id = 1;
END;
CREATE TRIGGER IF NOT EXISTS stored_bytes_update AFTER UPDATE OF blob_hash, size ON file_version
BEGIN
  UPDATE stored_bytes SET bytes = bytes - (
    SELECT CASE WHEN other IS NULL THEN OLD.size WHEN OLD.size > other THEN OLD.size - other
      ELSE 0 END
    FROM (SELECT MAX(size) AS other FROM file_version
          WHERE blob_hash = OLD.blob_hash AND rowid <> NEW.rowid))
  WHERE id = 1;
  UPDATE stored_bytes SET bytes = bytes + (
    SELECT CASE WHEN other IS NULL THEN NEW.size WHEN NEW.size > other THEN NEW.size - other
      ELSE 0 END
    FROM (SELECT MAX(size) AS other FROM file_version
          WHERE blob_hash = NEW.blob_hash AND rowid <> NEW.rowid))
  WHERE id = 1;
END;
)sql"},
    // The live tasks in the order of the list without a range (no start
    // counts as 0, before a start at 0), so that it is read in order rather
    // than sorted whole in memory; the tasks longer than any class of
    // idx_task_span by their end, so that a range finds those still running
    // instead of reading every one that began before it; and the series
    // with their rules, so that a range tells those that ended long before
    // it without reading their rows (deleted_at, always NULL there, lets
    // the planner answer the live rows' condition from the index alone).
    {40, R"sql(
CREATE INDEX IF NOT EXISTS idx_task_by_start ON task(COALESCE(start_at, 0), start_at IS NOT NULL)
  WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_task_long ON task(COALESCE(end_at, start_at + 1800000))
  WHERE deleted_at IS NULL AND start_at IS NOT NULL
    AND COALESCE(end_at, start_at + 1800000) - start_at > 31622400000;
CREATE INDEX IF NOT EXISTS idx_task_series_rule ON task(start_at, recurring_rule, deleted_at)
  WHERE deleted_at IS NULL AND recurring_rule <> '';
)sql"},
    // The texts' index takes its changes a group of writes at a time: the
    // table's triggers queue each change, in the order it was made, and the
    // writer moves the queue into the index before the group commits
    // (tasks::index_queued_texts). Written by the triggers themselves, every
    // statement of a transaction wrote a segment of its own and the index
    // merged them soon after: more pages for the index than for the row. A
    // search names the rows still queued as well.
    {41, R"sql(
CREATE TABLE IF NOT EXISTS task_text_queue (
  seq        INTEGER PRIMARY KEY,
  command    TEXT,
  task_rowid INTEGER NOT NULL,
  title      TEXT,
  note       TEXT
);
DROP TRIGGER IF EXISTS task_text_insert;
DROP TRIGGER IF EXISTS task_text_delete;
DROP TRIGGER IF EXISTS task_text_update;
CREATE TRIGGER task_text_insert AFTER INSERT ON task
  WHEN NEW.deleted_at IS NULL
BEGIN
  INSERT INTO task_text_queue (command, task_rowid, title, note)
    VALUES (NULL, NEW.rowid, NEW.title, NEW.note);
END;
CREATE TRIGGER task_text_delete AFTER DELETE ON task
  WHEN OLD.deleted_at IS NULL
BEGIN
  INSERT INTO task_text_queue (command, task_rowid, title, note)
    VALUES ('delete', OLD.rowid, OLD.title, OLD.note);
END;
CREATE TRIGGER task_text_update AFTER UPDATE OF title, note, deleted_at ON task
  WHEN (OLD.deleted_at IS NULL) <> (NEW.deleted_at IS NULL)
    OR (NEW.deleted_at IS NULL AND (OLD.title IS NOT NEW.title OR OLD.note IS NOT NEW.note))
BEGIN
  INSERT INTO task_text_queue (command, task_rowid, title, note)
    SELECT 'delete', OLD.rowid, OLD.title, OLD.note WHERE OLD.deleted_at IS NULL;
  INSERT INTO task_text_queue (command, task_rowid, title, note)
    SELECT NULL, NEW.rowid, NEW.title, NEW.note WHERE NEW.deleted_at IS NULL;
END;
)sql"},
    // The live copies detached from a series, by the series and the
    // occurrence they stand in for, so that the occurrences taken out of a
    // feed's or a range's series are read from the copies alone instead of
    // from every live task.
    {42, R"sql(
CREATE INDEX IF NOT EXISTS idx_task_detached ON task(recurrence_parent, recurrence_occurrence)
  WHERE deleted_at IS NULL AND recurrence_parent IS NOT NULL AND recurrence_occurrence IS NOT NULL;
)sql"},
    // The live timed tasks by the classes and starts of idx_task_span, each
    // with what a feed writes of it, so that a feed reads its rows from the
    // index alone instead of looking up each in the table (deleted_at,
    // always NULL there, lets the planner answer the live rows' condition
    // from the index). A separate index: the columns that follow the start
    // order the rows that start together, which idx_task_span leaves in the
    // order they were stored for the lists read in that order.
    {43, R"sql(
CREATE INDEX IF NOT EXISTS idx_task_feed ON task(
  )sql" TAMRISK_TASK_SPAN_CLASS R"sql(,
  start_at, end_at, id, title, note, all_day, visibility, created_by, recurring_rule, deleted_at)
  WHERE deleted_at IS NULL AND start_at IS NOT NULL;
)sql"},
    // Each live series' reach: the latest start from which the page may show
    // one of its occurrences (tasks::repeat_reach), written by the store
    // from the row and found again after any change of its start or rule,
    // which the trigger marks by setting it to NULL, whoever writes the row.
    // A range reads only the series that reach it and those without a
    // reach, through their own index, instead of every series before it;
    // idx_task_series_rule, which it read them all through, goes.
    {44, R"sql(
ALTER TABLE task ADD COLUMN series_reach INTEGER;
DROP INDEX IF EXISTS idx_task_series_rule;
CREATE INDEX IF NOT EXISTS idx_task_series_reach ON task(
  series_reach, start_at, recurring_rule, deleted_at)
  WHERE deleted_at IS NULL AND recurring_rule <> '';
CREATE TRIGGER IF NOT EXISTS task_series_reach_changed AFTER UPDATE OF start_at, recurring_rule
  ON task WHEN NEW.series_reach IS NOT NULL
BEGIN
  UPDATE task SET series_reach = NULL WHERE rowid = NEW.rowid;
END;
)sql"},
    // The task invitations by the account invited and by their sender, and
    // the join requests by their sender and by their token: the lists every
    // open page polls (the pending invitations, the inbox's decisions) and
    // the join page an outside visitor opens read the rows they answer with
    // instead of every invitation and request ever sent, a table that grows
    // with each task's participants for as long as the workspace lives.
    {45, R"sql(
CREATE INDEX IF NOT EXISTS idx_task_invite_user ON task_invite(user_id, status);
CREATE INDEX IF NOT EXISTS idx_task_invite_sender ON task_invite(invited_by, decided_at);
CREATE INDEX IF NOT EXISTS idx_join_request_sender ON join_request(requested_by, decided_at);
CREATE INDEX IF NOT EXISTS idx_join_request_token ON join_request(token);
)sql"},
}};
#undef TAMRISK_TASK_SPAN_CLASS

static_assert(kMigrations.back().version == SCHEMA_VERSION);

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

}  // namespace tamrisk::pool
