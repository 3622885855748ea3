/*
 * Exercises named documents attached to a task and their numbered revisions. Saving takes two
 * steps: store_text puts the text into the blob store under the data folder, then add_version
 * records a row that refers to it. A document carries the number and time of its latest revision,
 * and reading a text goes from the revision row back to the blob. The tests move a manual clock to
 * control the recorded times.
 */
#include "store/doc.h"

#include <gtest/gtest.h>

#include "domain/clock.h"
#include "store/blob.h"
#include "store/content_db_util.h"

namespace tamrisk::doc {
namespace {

namespace stdfs = std::filesystem;
using testing_content::count_rows;
using testing_content::insert_task;

class DocTest : public ::testing::Test {
 protected:
  void SetUp() override { insert_task(conn.conn(), "task-1"); }

  domain::Doc make(const std::string& name) {
    auto d = create_or_get(conn.conn(), "task-1", name, "user-1");
    if (!d) throw std::runtime_error(d.error().full_text());
    return *d;
  }
  // An empty result means that the text equals the latest revision, or that a step failed; a
  // failure is also recorded against the test, so the two cannot be confused.
  std::optional<domain::DocVersion> add(const domain::Doc& d, const std::string& text,
                                        std::optional<std::string> parent = std::nullopt) {
    auto stored = store_text(db.data_dir, text);
    if (!stored) ADD_FAILURE() << stored.error().full_text();
    if (!stored) return std::nullopt;
    auto v = add_version(conn.conn(), d.id, *stored, "n", parent, "user-1");
    if (!v) ADD_FAILURE() << v.error().full_text();
    return v ? *v : std::nullopt;
  }

  // Declaration order matters: the store is built on the clock and the connection comes from the
  // store. Destruction runs in reverse, so the connection goes first.
  domain::ManualClock clock{1'700'000'000'000};
  testing::TempStore db{clock};
  pool::PooledConn conn = db.write();
};

TEST_F(DocTest, NewDocumentHasNoRevisionYet) {
  domain::Doc d = make("说明");
  EXPECT_EQ(d.task_id, "task-1");
  EXPECT_EQ(d.name, "说明");
  EXPECT_EQ(d.created_at, 1'700'000'000'000);
  // 0 stands for no revision, since real ones count from 1.
  EXPECT_EQ(d.latest_rev, 0);
  EXPECT_EQ(d.latest_at, 0);
  EXPECT_EQ(list_for_task(conn.conn(), "task-1").value(), std::vector{d});
  EXPECT_TRUE(exists(conn.conn(), d.id));
  EXPECT_FALSE(exists(conn.conn(), "nope"));
}

TEST_F(DocTest, RevisionsNumberFromOneAndSkipTheLatestText) {
  domain::Doc d = make("notes");
  auto r1 = add(d, "alpha");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->rev, 1);
  EXPECT_EQ(r1->size, 5);
  EXPECT_EQ(r1->note, "n");
  EXPECT_EQ(r1->created_at, 1'700'000'000'000);
  EXPECT_EQ(r1->created_by, "user-1");
  EXPECT_EQ(r1->parent_version_id, std::nullopt);

  EXPECT_EQ(add(d, "alpha"), std::nullopt);
  EXPECT_EQ(count_rows(conn.conn(), "doc_version"), 1);

  clock.set(1'700'000'000'500);
  // The parent id is stored as given, without a check that such a revision exists.
  auto r2 = add(d, "beta", "not-a-revision");
  // "alpha" is accepted again because the comparison is with the latest text, now "beta". The new
  // row shares its blob with the first revision.
  auto r3 = add(d, "alpha", r2->id);
  ASSERT_TRUE(r2 && r3);
  EXPECT_EQ(r2->rev, 2);
  EXPECT_EQ(r2->parent_version_id, "not-a-revision");
  EXPECT_EQ(r3->rev, 3);
  EXPECT_EQ(r3->blob_hash, r1->blob_hash);

  auto revisions = list_versions(conn.conn(), d.id).value();
  ASSERT_EQ(revisions.size(), 3u);
  // Revisions come newest first, while the documents of a task come oldest first.
  EXPECT_EQ(revisions[0], *r3);
  EXPECT_EQ(revisions[2], *r1);
  const std::vector<domain::Doc> docs = list_for_task(conn.conn(), "task-1").value();
  ASSERT_EQ(docs.size(), 1u);
  const domain::Doc& head = docs[0];
  EXPECT_EQ(head.latest_rev, 3);
  EXPECT_EQ(head.latest_at, 1'700'000'000'500);
}

TEST_F(DocTest, SameNameAnswersTheExistingDocument) {
  domain::Doc first = make("说明");
  add(first, "text");
  auto again = create_or_get(conn.conn(), "task-1", "说明", "someone-else").value();
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.latest_rev, 1);
  EXPECT_EQ(count_rows(conn.conn(), "doc"), 1);
}

TEST_F(DocTest, TaskListIsOldestFirstWithHeads) {
  domain::Doc a = make("a");
  // Moving the clock gives the two documents distinct creation times, which settles their order.
  clock.set(1'700'000'000'100);
  domain::Doc b = make("b");
  add(b, "1");
  add(b, "2");
  auto docs = list_for_task(conn.conn(), "task-1").value();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].id, a.id);
  EXPECT_EQ(docs[0].latest_rev, 0);
  EXPECT_EQ(docs[1].latest_rev, 2);
  EXPECT_EQ(docs[1].latest_at, 1'700'000'000'100);
  EXPECT_TRUE(list_for_task(conn.conn(), "other").value().empty());
}

TEST_F(DocTest, TextsReadBackLossilyAndMissingBlobsAsNone) {
  domain::Doc d = make("bin");
  // An empty first text still makes a revision; it is not mistaken for having none.
  auto empty = add(d, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0);
  EXPECT_EQ(version_text(db.data_dir, *empty).value(), "");
  auto broken = add(d, "ok\xFF!");
  // The byte 0xFF is not valid UTF-8 and reads back as U+FFFD, the three bytes EF BF BD, so the
  // text returned can differ from the one saved.
  EXPECT_EQ(version_text(db.data_dir, *broken).value(), "ok\xEF\xBF\xBD!");
  std::filesystem::remove(*files::blob_path(db.data_dir, broken->blob_hash));
  EXPECT_EQ(version_text(db.data_dir, *broken).value(), std::nullopt);
  // The row outlives its blob: the revision is still found although its text is gone.
  EXPECT_EQ(get_version(conn.conn(), broken->id).value(), broken);
  EXPECT_EQ(get_version(conn.conn(), "nope").value(), std::nullopt);
}

TEST_F(DocTest, RevisionOfAMissingDocumentLeavesNoRowButItsBlob) {
  auto stored = store_text(db.data_dir, "orphan");
  ASSERT_TRUE(stored);
  // The blob is written before this call and outside its transaction, so the failed insert cannot
  // take it back.
  auto v = add_version(conn.conn(), "no-doc", *stored, "", std::nullopt, std::nullopt);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().cause(), store::StoreError::Cause::Database);
  // The failed call has to end its own transaction, or the connection would stay stuck in it.
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(count_rows(conn.conn(), "doc_version"), 0);
  EXPECT_TRUE(files::read_blob(db.data_dir, files::sha256_hex("orphan")).value());
}

}  // namespace
}  // namespace tamrisk::doc
