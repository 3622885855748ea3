/*
 * Keeps a task's named documents as database rows and their texts as blobs found by hash. For a
 * save, create_or_get supplies the document row, store_text turns the text into a hash and a size,
 * and add_version ties these to the document as a numbered revision. Reading goes the other way,
 * from the document to its revision rows and from a row's hash to the bytes. The latest revision
 * number and time are worked out from the revisions on each read, so no second figure has to be
 * kept in step with them.
 */
#include "store/doc.h"

#include <fmt/format.h>

#include "platform/fs.h"
#include "store/blob.h"
#include "store/clock.h"
#include "store/ids.h"
#include "store/content_rows.h"

namespace tamrisk::doc {

namespace {

using store::StoreError;

// Only a clash on (task_id, name) is passed over in silence; any other failed constraint is still
// an error.
constexpr std::string_view kCreate =
    "INSERT INTO doc (id, task_id, name, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(task_id, name) DO NOTHING";
constexpr std::string_view kByName =
    "SELECT id, task_id, name, created_at FROM doc WHERE task_id = ?1 AND name = ?2";
constexpr std::string_view kById = "SELECT id, task_id, name, created_at FROM doc WHERE id = ?1";
constexpr std::string_view kOfTask =
    "SELECT id, task_id, name, created_at FROM doc WHERE task_id = ?1 ORDER BY created_at";
// An aggregate without GROUP BY gives one row even when nothing matches, and COALESCE turns its
// nulls into 0: a document without revisions has latest revision 0 and time 0. The two maxima are
// taken separately, so after a clock set back they may come from different revisions.
constexpr std::string_view kHead =
    "SELECT COALESCE(MAX(rev), 0), COALESCE(MAX(created_at), 0) FROM doc_version WHERE doc_id = ?1";
// Latest means the highest rev, not the newest time, so a clock set back does not change which
// text add_version compares with.
constexpr std::string_view kLatestBlob =
    "SELECT blob_hash FROM doc_version WHERE doc_id = ?1 ORDER BY rev DESC LIMIT 1";
// No revisions give 0 + 1 = 1; revisions 1, 2 and 3 give 4.
constexpr std::string_view kNextRev =
    "SELECT COALESCE(MAX(rev), 0) + 1 FROM doc_version WHERE doc_id = ?1";
constexpr std::string_view kInsertVersion =
    "INSERT INTO doc_version (id, doc_id, rev, parent_version_id, blob_hash, size, note, "
    "created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
const std::string kVersionsOfDoc =
    fmt::format("SELECT {} FROM doc_version WHERE doc_id = ?1 ORDER BY rev DESC", kVersionColumns);
const std::string kOneVersion = fmt::format("SELECT {} FROM doc_version WHERE id = ?1", kVersionColumns);

// A missing row is an error here, unlike in query_doc_by_id: create_or_get calls this right after
// its insert, when the row must exist.
Result<domain::Doc> query_doc_by_name(sqlite::Connection& conn, std::string_view task_id,
                                      std::string_view name) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, kByName));
  TRY_STATUS(stmt.bind_all(task_id, name));
  if (!TRY(stmt.step()))
    return std::unexpected(StoreError::database(SQLITE_DONE, "Query returned no rows"));
  return map_doc_row(stmt);
}

Result<std::optional<domain::Doc>> query_doc_by_id(sqlite::Connection& conn,
                                                   std::string_view doc_id) {
  return content_rows::query_first(conn, kById, map_doc_row, doc_id);
}

Result<std::pair<int64_t, int64_t>> query_doc_head(sqlite::Connection& conn,
                                                   std::string_view doc_id) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, kHead));
  TRY_STATUS(stmt.bind_all(doc_id));
  if (!TRY(stmt.step()))
    return std::unexpected(StoreError::database(SQLITE_DONE, "Query returned no rows"));
  // The revision number comes first and the time second; both are int64_t, so a swap would still
  // compile.
  return std::pair{TRY(stmt.get_i64(0)), TRY(stmt.get_i64(1))};
}

Result<std::optional<std::string>> query_latest_blob(sqlite::Connection& conn,
                                                     std::string_view doc_id) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, kLatestBlob));
  TRY_STATUS(stmt.bind_all(doc_id));
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(stmt.get_text(0));
}

Result<int64_t> query_next_rev(sqlite::Connection& conn, std::string_view doc_id) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, kNextRev));
  TRY_STATUS(stmt.bind_all(doc_id));
  if (!TRY(stmt.step())) return int64_t{1};
  return TRY(stmt.get_i64(0));
}

}  // namespace

domain::Doc latest_rev_and_time(sqlite::Connection& conn, domain::Doc doc) {
  if (auto head = query_doc_head(conn, doc.id)) {
    doc.latest_rev = head->first;
    doc.latest_at = head->second;
  }
  return doc;
}

Result<domain::Doc> create_or_get(sqlite::Connection& conn, std::string_view task_id,
                                  std::string_view name,
                                  const std::optional<std::string>& created_by) {
  std::string id = store::new_id();
  int64_t now = store::now_ms(conn);
  // When the document already exists this writes nothing, and the new id and time are dropped. The
  // row is therefore read back by task and name, not by the id made above.
  TRY(sqlite::run(conn, kCreate, id, task_id, name, now, created_by));
  domain::Doc doc = TRY(query_doc_by_name(conn, task_id, name));
  return latest_rev_and_time(conn, std::move(doc));
}

Result<StoredText> store_text(const std::filesystem::path& data_dir, std::string_view text) {
  std::string hash = TRY(files::put_blob(data_dir, text));
  // The size counts bytes, not characters: a text of one "é" in UTF-8 has size 2.
  return StoredText{std::move(hash), static_cast<int64_t>(text.size())};
}

Result<std::optional<domain::DocVersion>> add_version(
    sqlite::Connection& conn, std::string_view doc_id, const StoredText& text,
    std::string_view note, const std::optional<std::string>& parent_version_id,
    const std::optional<std::string>& created_by) {
  // The revision number and the time are still open here; they are filled in inside the
  // transaction.
  domain::DocVersion version{
      .id = store::new_id(),
      .doc_id = std::string(doc_id),
      .parent_version_id = parent_version_id,
      .blob_hash = text.hash,
      .size = text.size,
      .note = std::string(note),
      .created_by = created_by,
  };
  // Comparing, numbering and inserting share one transaction, so no other writer can add a
  // revision with the same number in between.
  auto tx = TRY(sqlite::Transaction::begin(conn));
  // A failed read counts as no latest revision: at worst one revision too many.
  auto latest = query_latest_blob(conn, doc_id);
  // Only the latest revision is compared: saving A, A gives one revision, but A, B, A gives three.
  // Nothing has been written yet, so returning without a commit loses nothing.
  if (latest && *latest && **latest == text.hash) return std::nullopt;
  version.rev = TRY(query_next_rev(conn, doc_id));
  version.created_at = store::now_ms(conn);
  TRY(sqlite::run(conn, kInsertVersion, version.id, version.doc_id, version.rev,
                  version.parent_version_id, version.blob_hash, version.size, version.note,
                  version.created_at, version.created_by));
  TRY_STATUS(tx.commit());
  return version;
}

Result<std::vector<domain::Doc>> list_for_task(sqlite::Connection& conn, std::string_view task_id) {
  std::vector<domain::Doc> docs;
  {
    // The inner block ends this statement before the loop below runs its own queries on the same
    // connection.
    auto stmt = TRY(sqlite::Statement::prepare(conn, kOfTask));
    TRY_STATUS(stmt.bind_all(task_id));
    docs = TRY(content_rows::collect(stmt, map_doc_row));
  }
  // One more query for each document: a task with five documents costs six.
  for (domain::Doc& d : docs) d = latest_rev_and_time(conn, std::move(d));
  return docs;
}

bool exists(sqlite::Connection& conn, std::string_view doc_id) {
  auto doc = query_doc_by_id(conn, doc_id);
  // The first test is for a lookup that worked, the second for a row that was found.
  return doc && *doc;
}

Result<std::vector<domain::DocVersion>> list_versions(sqlite::Connection& conn,
                                                      std::string_view doc_id) {
  return content_rows::query_all(conn, kVersionsOfDoc, read_version_row, doc_id);
}

Result<std::optional<domain::DocVersion>> get_version(sqlite::Connection& conn,
                                                      std::string_view version_id) {
  return content_rows::query_first(conn, kOneVersion, read_version_row, version_id);
}

Result<std::optional<std::string>> version_text(const std::filesystem::path& data_dir,
                                                const domain::DocVersion& version) {
  // A failed read is passed on as an error, while a blob that is not there gives none; callers can
  // tell the two apart.
  std::optional<std::string> bytes = TRY(files::read_blob(data_dir, version.blob_hash));
  if (!bytes) return std::nullopt;
  return platform::fs::lossy_utf8(*bytes);
}

}  // namespace tamrisk::doc
