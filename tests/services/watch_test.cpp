/*
 * Drives the folder watcher's loop with scripted change notifications and judges it by the rows it
 * leaves in the database and the lines it logs. A typical test writes files below the work folder,
 * queues steps in a ScriptedSource and calls WatchTest::run, which returns once the script is used
 * up. Loop and test share one thread there, so all steps must be queued before run, and a step's
 * callback is the way to change a file between two batches. One test uses real notifications
 * instead, with the loop on its own thread. The last two check a failed start and the rule for
 * paths directly.
 */
#include "services/watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "platform/inotify.h"
#include "store/blob.h"
#include "store/content_db_util.h"
#include "store/content_test_util.h"
#include "store/files.h"

namespace tamrisk::watch {
namespace {

namespace stdfs = std::filesystem;
using platform::ChangeKind;
using platform::Received;
using testing_content::count_rows;
using testing_content::insert_task;
using testing_content::write_text;
using namespace std::chrono_literals;

// A scripted change source. A Quiet step stands for a pause longer than any
// gathering wait: a wait with a limit sees it as a time-out, a wait without
// one sleeps through it. After the script the source is closed.
class ScriptedSource final : public platform::ChangeSource {
 public:
  // Only Event steps carry paths or a callback, and only Error steps carry a text.
  struct Step {
    enum Kind { Event, Error, Quiet } kind;
    std::vector<stdfs::path> paths;
    std::string error;
    std::function<void()> before;  // runs when the step is reached
  };

  void event(std::vector<stdfs::path> paths, std::function<void()> before = {}) {
    steps_.push_back({Step::Event, std::move(paths), "", std::move(before)});
  }
  void error(std::string text) { steps_.push_back({Step::Error, {}, std::move(text), {}}); }
  void quiet() { steps_.push_back({Step::Quiet, {}, "", {}}); }

  // For the script event, quiet, event, the loop's first wait has no limit and takes the event,
  // the gathering wait gets the time-out that closes the batch, the next wait without a limit
  // takes the second event, and the gathering wait after it finds the script at its end.
  Received next(std::optional<std::chrono::milliseconds> limit) override {
    limits.push_back(limit);
    while (!steps_.empty()) {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      // Runs before the notification is handed over, so the loop finds the change already on disk
      // when it hears of it.
      if (step.before) step.before();
      Received r;
      switch (step.kind) {
        case Step::Quiet:
          // Goes on with the enclosing while loop, so the same call answers with the step after
          // the pause.
          if (!limit) continue;
          r.kind = Received::Kind::TimedOut;
          return r;
        case Step::Error:
          r.kind = Received::Kind::Error;
          r.error = step.error;
          return r;
        case Step::Event:
          r.kind = Received::Kind::Event;
          r.event = {ChangeKind::Modify, step.paths};
          return r;
      }
    }
    return Received{};
  }

  // Holds the limit of each call in order, including calls that find the script empty. A call that
  // sleeps through a Quiet step still adds one entry.
  std::vector<std::optional<std::chrono::milliseconds>> limits;

 private:
  std::deque<Step> steps_;
};

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(work);
    auto conn = db.write();
    insert_task(conn.conn(), "task-1");
  }

  // The clock is pinned to 42 so that stored times can be compared exactly. The quiet period is
  // left at its default.
  void run(ScriptedSource& source) {
    WatcherOptions options;
    options.now = [] { return int64_t{42}; };
    options.max_file_bytes = max_bytes;
    run_watch_loop(source, db.store, work, db.data_dir, options);
  }
  int64_t versions() { return count_rows(db.read().conn(), "file_version"); }
  std::vector<domain::TaskFile> task_files() {
    auto conn = db.read();
    return files::list_for_task(conn.conn(), "task-1").value();
  }

  // Must stay ahead of work and file: members are initialised in the order of declaration, and
  // both are built from db.data_dir.
  testing::TempStore db;
  stdfs::path work = db.data_dir / "work";
  stdfs::path file = work / "task-1" / "notes.txt";
  // A test that lowers this must do so before run, which copies it into the options.
  uint64_t max_bytes = files::kMaxFileBytes;
  testing::LogCapture log;
};

TEST_F(WatchTest, BurstOfNotificationsMakesOneVersion) {
  write_text(file, "draft");
  ScriptedSource source;
  // No Quiet step lies between the six events, so they fall into one batch. They repeat the same
  // two paths, yet a single processing line is expected below: repeats are folded and the folder
  // itself gets no line.
  for (int i = 0; i < 6; ++i) source.event({file, work / "task-1"});
  source.quiet();
  run(source);
  EXPECT_EQ(versions(), 1);
  auto listed = task_files();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "notes.txt");
  // The pinned clock's value. An automatic version names no author.
  EXPECT_EQ(listed[0].latest_at, 42);
  EXPECT_EQ(listed[0].latest_by, std::nullopt);
  EXPECT_EQ(log.count("攒到一批，开始处理："), 1u);
  EXPECT_EQ(log.count("自动出版本：notes.txt → "), 1u);
  EXPECT_EQ(log.count("（5 字节）"), 1u);
  // The first wait has no limit, every gathering wait the quiet period.
  ASSERT_GE(source.limits.size(), 2u);
  EXPECT_EQ(source.limits[0], std::nullopt);
  EXPECT_EQ(source.limits[1], 800ms);

  auto conn = db.read();
  auto v = files::list_versions(conn.conn(), listed[0].id).value();
  EXPECT_EQ(v[0].note, "存盘自动");
}

TEST_F(WatchTest, NewestBytesWrittenBackAddNothing) {
  write_text(file, "same");
  ScriptedSource source;
  source.event({file});
  source.quiet();
  // The file is reported again with its bytes unchanged. The second batch is handled as well, but
  // it finds the newest version equal and adds none.
  source.event({file});
  source.quiet();
  run(source);
  EXPECT_EQ(versions(), 1);
  EXPECT_EQ(log.count("攒到一批，开始处理："), 2u);
  EXPECT_EQ(log.count("自动出版本："), 1u);
}

// The copy of a stored name is named by its last component, which may differ
// from the name (a folder part, blanks the name's trim would drop): the
// copy's own write adds nothing, and an edit of the copy is a version of the
// file it is the copy of.
TEST_F(WatchTest, ACopyNamedOtherwiseThanItsFileStaysThatFile) {
  // A backslash separates folders here just as a slash does, so the second name's copy is "
  // memo.txt" with its leading blank. Looking files up by the trimmed name of the copy alone would
  // make two new files.
  const std::string stored_names[] = {"drafts/plan.txt", "notes\\ memo.txt"};
  const stdfs::path copies[] = {work / "task-1" / "plan.txt", work / "task-1" / " memo.txt"};
  {
    // The block gives the write connection back before the loop has to store anything.
    auto conn = db.write();
    int64_t now = 1;
    for (const std::string& name : stored_names)
      ASSERT_TRUE(files::save_version(conn.conn(), db.data_dir, "task-1", name, "first " + name, "",
                                      std::nullopt, now++));
    ASSERT_EQ(files::export_to_work_dir(conn.conn(), db.data_dir, "task-1").value(), 2);
  }
  ScriptedSource source;
  // The first batch reports the copies as exported, with the bytes already stored. The second
  // comes after the edit, which makes two versions for each file: the saved one and the edited
  // one.
  source.event({copies[0], copies[1]});
  source.quiet();
  source.event({copies[0], copies[1]}, [&] {
    for (const stdfs::path& copy : copies) write_text(copy, "edited");
  });
  run(source);
  auto listed = task_files();
  ASSERT_EQ(listed.size(), 2u);
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].name, stored_names[i]);
    EXPECT_EQ(listed[i].version_count, 2) << listed[i].name;
  }
}

// The copy passes over a file without versions (an upload that failed on
// its blob leaves one), so its name never takes the copy of another file.
TEST_F(WatchTest, AFileWithoutVersionsHasNoCopy) {
  {
    auto conn = db.write();
    // This row's name also ends in notes.txt, so both files would lay claim to the same copy. The
    // export counts 1 because only the file with a version is written out.
    testing_content::exec(conn.conn(),
                          "INSERT INTO file (id, task_id, name, created_at) "
                          "VALUES ('bare', 'task-1', 'old/notes.txt', 1)");
    ASSERT_TRUE(files::save_version(conn.conn(), db.data_dir, "task-1", "notes.txt", "v1", "",
                                    std::nullopt, 2));
    ASSERT_EQ(files::export_to_work_dir(conn.conn(), db.data_dir, "task-1").value(), 1);
  }
  ScriptedSource source;
  source.event({file});
  run(source);
  auto listed = task_files();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].version_count, 0);
  EXPECT_EQ(listed[1].version_count, 1);
}

TEST_F(WatchTest, ChangeDuringProcessingIsTheNextBatch) {
  write_text(file, "one");
  ScriptedSource source;
  source.event({file});
  source.quiet();
  // The first batch is finished when this step is reached, so "one" is already stored. No Quiet
  // step follows: a batch still being gathered when the source closes is handled before the loop
  // ends.
  source.event({file}, [&] { write_text(file, "two"); });
  run(source);
  EXPECT_EQ(versions(), 2);
}

TEST_F(WatchTest, PathsOfTheWrongShapeAreSkippedSilently) {
  write_text(work / "loose.txt", "x");
  write_text(work / "task-1" / "sub" / "deep.txt", "x");
  write_text(work / ".hidden" / "a.txt", "x");
  write_text(work / "with space" / "a.txt", "x");
  ScriptedSource source;
  // In order: a file outside any task folder, one a level too deep, folder names with a dot and
  // with a blank, and a well-formed path whose file does not exist.
  source.event({work / "loose.txt", work / "task-1" / "sub" / "deep.txt",
                work / ".hidden" / "a.txt", work / "with space" / "a.txt",
                work / "task-1" / "deleted.txt"});
  run(source);
  EXPECT_EQ(versions(), 0);
  EXPECT_EQ(log.count("warn"), 0u);
  // One event leaves five of these lines, so the line is written for each path, whether or not its
  // shape is accepted.
  EXPECT_EQ(log.count("攒到一批，开始处理："), 5u);
}

TEST_F(WatchTest, PathOutsideTheWorkFolderIsWarnedAbout) {
  ScriptedSource source;
  // Unlike a misshapen path inside the work folder, one outside it is reported, with its full
  // path. The file is never created, so the location alone decides.
  source.event({db.dir / "elsewhere.txt"});
  run(source);
  EXPECT_EQ(log.count("监听到不属于工作目录的路径，已跳过：" + (db.dir / "elsewhere.txt").string()), 1u);
}

TEST_F(WatchTest, UnknownTaskFolderFailsWithoutRowOrBlob) {
  // The folder name has a valid form but no task row belongs to it, so the failure comes only when
  // the version is stored. Neither the file row nor the content, which is looked up by its
  // SHA-256, may stay behind.
  stdfs::path stray = work / "0000-no-task" / "a.txt";
  write_text(stray, "stray content");
  ScriptedSource source;
  source.event({stray});
  run(source);
  EXPECT_EQ(log.count("处理 " + stray.string() + " 失败："), 1u);
  EXPECT_EQ(count_rows(db.read().conn(), "file"), 0);
  EXPECT_FALSE(files::read_blob(db.data_dir, files::sha256_hex("stray content")).value());
}

TEST_F(WatchTest, NamesAreTrimmedAndBlankNamesFail) {
  write_text(work / "task-1" / " padded.txt ", "p");
  write_text(work / "task-1" / "   ", "b");
  ScriptedSource source;
  // The blank name is empty after trimming and fails, while the other path of the same batch is
  // still stored: one failure does not end the batch.
  source.event({work / "task-1" / " padded.txt ", work / "task-1" / "   "});
  run(source);
  auto listed = task_files();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "padded.txt");
  EXPECT_EQ(log.count("失败：文件名不能为空"), 1u);
}

TEST_F(WatchTest, RenameMakesANewFileAndKeepsTheOld) {
  write_text(file, "v");
  ScriptedSource source;
  source.event({file});
  source.quiet();
  // When the loop sees this event the old path no longer exists, so that file keeps its one
  // version. The new name becomes a file of its own although its bytes equal those of the old one.
  source.event({file, work / "task-1" / "renamed.txt"},
               [&] { stdfs::rename(file, work / "task-1" / "renamed.txt"); });
  run(source);
  auto listed = task_files();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].version_count, 1);
  EXPECT_EQ(listed[1].name, "renamed.txt");
}

TEST_F(WatchTest, ErrorsAreLoggedWhenIdleAndEndAGathering) {
  write_text(file, "x");
  ScriptedSource source;
  // This error meets the wait without a limit, so it is logged and the loop goes on. The later one
  // arrives during gathering: it closes the batch, which is still stored, and its text is not
  // logged.
  source.error("queue overflow");
  source.event({file});
  source.error("dropped while gathering");
  run(source);
  EXPECT_EQ(log.count("监听报错：queue overflow"), 1u);
  EXPECT_EQ(log.count("dropped while gathering"), 0u);
  EXPECT_EQ(versions(), 1);
}

TEST_F(WatchTest, FilesAboveTheLimitAreSkippedWithAWarning) {
  // The limit itself is allowed: the 4 bytes of small.txt are stored, the 5 bytes of the other
  // file are not.
  max_bytes = 4;
  write_text(file, "12345");
  write_text(work / "task-1" / "small.txt", "1234");
  ScriptedSource source;
  source.event({file, work / "task-1" / "small.txt"});
  run(source);
  EXPECT_EQ(versions(), 1);
  EXPECT_EQ(log.count("不自动出版本：" + file.string()), 1u);
}

TEST_F(WatchTest, RealNotificationsBecomeAVersion) {
  // The watch must stand before the file is written, or the notification could be missed. The
  // task's folder appears only after that, so folders made later must be covered too.
  auto source = platform::InotifyChangeSource::watch(work);
  ASSERT_TRUE(source) << source.error();
  WatcherOptions options;
  options.quiet = 50ms;
  std::thread loop([&] { run_watch_loop(**source, db.store, work, db.data_dir, options); });
  write_text(file, "typed in an editor");
  // Bounded: give up after 10 s rather than hang.
  for (int i = 0; i < 200 && versions() == 0; ++i) std::this_thread::sleep_for(50ms);
  (*source)->close();
  // The source has to be closed first, since that is what ends the loop; otherwise this join would
  // wait forever.
  loop.join();
  EXPECT_EQ(versions(), 1);
}

}  // namespace
}  // namespace tamrisk::watch

namespace tamrisk::watch {
namespace {

TEST(WatcherStart, FailedPreparationIsLoggedAndEndsTheThread) {
  testing::TempStore db;
  // A regular file occupies the folder's name, so the work folder cannot be made. The thread's
  // main function is called directly here, so its plain return is part of what is checked.
  testing_content::write_text(db.data_dir / "work", "a file where the folder should be");
  testing::LogCapture log;
  watcher_thread_main(db.store, db.data_dir);
  EXPECT_EQ(log.count("文件监听起不来："), 1u);
  EXPECT_EQ(log.count("正在监听工作目录："), 0u);
}

// Works on the paths alone; none of them exists on disk.
TEST(WatchedFile, ExactlyTaskFolderAndName) {
  std::filesystem::path w = "/data/work";
  auto f = watched_file(w, w / "task_1-A" / "a.txt");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->task_id, "task_1-A");
  EXPECT_EQ(f->name, "a.txt");
  // The byte FF is never valid in UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(watched_file(w, w / "t" / "bad\xFF.txt")->name, "bad\xEF\xBF\xBD.txt");
  // /data/work2 begins with the same characters as the work folder, so the comparison must go by
  // path components and not by text.
  for (std::filesystem::path p : {w / "a.txt", w / "t" / "d" / "a.txt", w / "t.x" / "a.txt",
                                  std::filesystem::path("/data/work2/t/a.txt"), w})
    EXPECT_FALSE(watched_file(w, p)) << p;
}

}  // namespace
}  // namespace tamrisk::watch
