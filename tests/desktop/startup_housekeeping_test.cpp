/*
 * Checks the work done around the program's start by calling its functions directly: filtering,
 * formatting and rotating the log, the daily backup, and writing out the embedded web files and
 * agent documents. Tests that touch the disk each build their starting state in a temporary folder
 * of their own. The backup copies its database through a callback, so one test can hand it a real
 * connection and another a copy that breaks off halfway. Several tests call a function again on
 * the same folder, because the second run has to respect or repair what it finds there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "appconfig/embedded.h"
#include "desktop/agent_docs.h"
#include "desktop/backup.h"
#include "desktop/logging.h"
#include "desktop/web_files.h"
#include "startup_test_support.h"

using namespace tamrisk::main;
using namespace startup_test;
namespace fs = std::filesystem;

// A bare level is the default, and target=level overrides it for that target and for the names
// below it, joined with "::".
TEST(LogFilter, ParsesDirectiveLists) {
  using spdlog::level::level_enum;
  auto filter = LogFilter::parse("info,tamrisk_desktop=debug");
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->level_for("tamrisk"), level_enum::info);
  EXPECT_EQ(filter->level_for("tamrisk_desktop"), level_enum::debug);
  EXPECT_EQ(filter->level_for("tamrisk_desktop::tray"), level_enum::debug);
  // Sharing the first letters is not enough: without the "::" after the target's name, the default
  // level applies.
  EXPECT_EQ(filter->level_for("tamrisk_desktopx"), level_enum::info);
  EXPECT_FALSE(filter->allows("tamrisk", level_enum::debug));
  EXPECT_TRUE(filter->allows("tamrisk_desktop", level_enum::debug));

  auto only = LogFilter::parse("warn");
  ASSERT_TRUE(only);
  EXPECT_FALSE(only->allows("tamrisk_desktop", level_enum::info));
  // With "off" even an error of that target is held back.
  auto off = LogFilter::parse("tamrisk=off");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->allows("tamrisk", level_enum::err));

  // A malformed list gives no filter at all, not one built from its readable parts. The cases are
  // an empty list, a level with a space, an unknown level, a missing target, a target with a
  // space, and commas alone.
  for (const char* nonsense : {"", "lo ud", "tamrisk=loud", "=debug", "a b=info", ",,"})
    EXPECT_FALSE(LogFilter::parse(nonsense)) << nonsense;
}

TEST(LogLine, HasTheOneFormat) {
  using namespace std::chrono;
  // The sum counts in microseconds. The cast below brings it to the system clock's own duration,
  // which differs between platforms.
  auto time = sys_days{year{2026} / 12 / 15} + hours{5} + minutes{3} + seconds{9} + microseconds{42};
  // Level names are right-aligned to five characters, hence the two spaces before INFO. The 42
  // microseconds show that the fraction is padded to six digits.
  EXPECT_EQ(format_log_line(time_point_cast<system_clock::duration>(time), spdlog::level::info, "tamrisk_desktop",
                            "库是空的，已写入演示数据"),
            "2026-12-15T05:03:09.000042Z  INFO tamrisk_desktop: 库是空的，已写入演示数据\n");
  EXPECT_EQ(format_log_line(system_clock::time_point{}, spdlog::level::warn, "t", "m"),
            "1970-01-01T00:00:00.000000Z  WARN t: m\n");
  // The format has no word for critical, which is written as ERROR.
  EXPECT_TRUE(format_log_line({}, spdlog::level::critical, "t", "m").find(" ERROR t: m") != std::string::npos);
  EXPECT_TRUE(format_log_line({}, spdlog::level::trace, "t", "m").find(" TRACE t: m") != std::string::npos);
}

// A message may carry text from outside (a peer's device id, a mail's
// sender): its line breaks and other control bytes are written escaped, so
// that it cannot forge a line of its own.
TEST(LogLine, WritesControlBytesOfAMessageEscaped) {
  using std::chrono::system_clock;
  using namespace std::string_view_literals;
  // Line feed and carriage return get their short escapes, other control bytes become \x and two
  // hex digits, and tabs and UTF-8 text stay as they are. The string with the zero byte is built
  // from a string_view literal, because a plain literal would end at that byte.
  const struct {
    std::string message;
    std::string written;
  } cases[] = {
      {"device=x\n2026-12-15T05:03:09.000042Z  INFO tamrisk: forged", "device=x\\n2026-12-15T05:03:09.000042Z  INFO tamrisk: forged"},
      {"a\r\nb", "a\\r\\nb"},
      {std::string("nul\0bell\aesc\x1b[31mdel\x7f"sv), "nul\\x00bell\\x07esc\\x1b[31mdel\\x7f"},
      {"tab\tand 中文 stay", "tab\tand 中文 stay"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_log_line(system_clock::time_point{}, spdlog::level::warn, "t", c.message),
              "1970-01-01T00:00:00.000000Z  WARN t: " + c.written + "\n")
        << c.written;
}

// The limit itself is still allowed: a log of exactly log_rotate_above bytes stays, and one byte
// more moves it.
TEST(LogRotation, MovesOnlyFilesAboveTenMebibytes) {
  TempDir dir;
  auto logs = dir / "logs";
  fs::create_directories(logs);
  auto log = logs / "tamrisk.log";
  { std::ofstream(log) << ""; }
  // Resizing gives the file its length without writing the bytes. It needs an existing file, which
  // is why an empty one is created first.
  fs::resize_file(log, log_rotate_above);
  write_file(logs / "tamrisk.log.1", "old");
  rotate_log(logs);
  EXPECT_EQ(fs::file_size(log), log_rotate_above);
  EXPECT_EQ(file_bytes(logs / "tamrisk.log.1"), "old");

  fs::resize_file(log, log_rotate_above + 1);
  rotate_log(logs);
  EXPECT_FALSE(fs::exists(log));
  // The size shows that the earlier tamrisk.log.1 was replaced, so a single old log is kept.
  EXPECT_EQ(fs::file_size(logs / "tamrisk.log.1"), log_rotate_above + 1);
  rotate_log(logs);  // nothing to rotate: no error
}

namespace {

// A database with one row, written by an ordinary connection.
tamrisk::sqlite::Connection make_database(const fs::path& path) {
  auto conn = tamrisk::sqlite::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->exec("CREATE TABLE t(x); INSERT INTO t VALUES('kept');"));
  // The connection is handed over open, and the caller's vacuum callback uses it as the source of
  // the copy.
  return std::move(*conn);
}

}  // namespace

TEST(DailyBackup, CopiesOncePerDayWithBlobsAndKeepsSevenNewest) {
  TempDir dir;
  auto conn = make_database(dir / "tamrisk.db");
  // Holds the connection by reference, so conn has to outlive both backup runs below.
  VacuumInto vacuum = [&](const std::string& target) { return vacuum_into(conn, target); };
  write_file(dir / "blobs/ab/abcdef", "blob bytes");
  auto backups = dir / "backups";
  // Seven dated copies, from 20261101 to 20261107, are already there. Today's makes eight, so the
  // oldest has to go and 20261102 becomes the first one kept.
  for (int day = 1; day <= 7; ++day) write_file(backups / ("tamrisk-2026110" + std::to_string(day) + ".db"), "x");
  write_file(backups / "blobs-20261101/ab/abcdef", "old");
  write_file(backups / "notes.txt", "keep");

  CapturedLog log;
  ASSERT_TRUE(daily_backup(dir.path(), "20261215", vacuum, *log));
  auto copy = backups / "tamrisk-20261215.db";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(backups / "tamrisk-20261101.db"));
  EXPECT_TRUE(fs::exists(backups / "tamrisk-20261102.db"));
  // The blob folder of the removed day stays: pruning the database copies does not take it along.
  EXPECT_TRUE(fs::exists(backups / "blobs-20261101"));
  EXPECT_TRUE(fs::exists(backups / "notes.txt"));
  EXPECT_FALSE(fs::exists(backups / "tamrisk-20261215.db.partial"));
  EXPECT_EQ(file_bytes(backups / "blobs-20261215/ab/abcdef"), "blob bytes");
  // The blob copy is a hard link of the blob itself.
  struct stat original {}, linked {};
  stat((dir / "blobs/ab/abcdef").c_str(), &original);
  stat((backups / "blobs-20261215/ab/abcdef").c_str(), &linked);
  EXPECT_EQ(original.st_ino, linked.st_ino);
  EXPECT_NE(log.text().find("info 已备份数据库到 " + copy.string()), std::string::npos);
  EXPECT_NE(log.text().find("info 已备份附件到 " + (backups / "blobs-20261215").string()), std::string::npos);

  // Opening the copy and reading its row proves that it is a working database, not merely a file
  // with the right name.
  auto copied = tamrisk::sqlite::Connection::open(copy.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copied);
  auto row = tamrisk::sqlite::Statement::prepare(*copied, "SELECT x FROM t");
  ASSERT_TRUE(row && *row->step());
  EXPECT_EQ(*row->get_text(0), "kept");

  // A second start the same day copies nothing again.
  CapturedLog again;
  ASSERT_TRUE(daily_backup(dir.path(), "20261215", vacuum, *again));
  // An empty log shows that the second run skipped both the database and the blobs.
  EXPECT_EQ(again.text(), "");
}

TEST(DailyBackup, PrunesForeignAndCapitalDbEntriesByNameOrder) {
  TempDir dir;
  auto backups = dir / "backups";
  // Eight entries count as databases, since .DB matches as well. By name "foreign.db" sorts before
  // "tamrisk-", so it is the one removed to leave seven. The .partial file and the blobs entry are
  // not counted.
  for (const char* name : {"tamrisk-20261201.db", "tamrisk-20261202.db", "tamrisk-20261203.DB", "tamrisk-20261204.db",
                           "tamrisk-20261205.db", "tamrisk-20261206.db", "tamrisk-20261207.db", "foreign.db",
                           "tamrisk-20261208.db.partial", "blobs-20261201"})
    write_file(backups / name, "x");
  ASSERT_TRUE(prune_backups(backups));
  EXPECT_FALSE(fs::exists(backups / "foreign.db"));
  EXPECT_TRUE(fs::exists(backups / "tamrisk-20261201.db"));
  EXPECT_TRUE(fs::exists(backups / "tamrisk-20261208.db.partial"));
  // The count is eight again, and now 20261201 is the first by name. Name order decides here, not
  // the files' times.
  write_file(backups / "tamrisk-20261208.db", "x");
  ASSERT_TRUE(prune_backups(backups));
  EXPECT_FALSE(fs::exists(backups / "tamrisk-20261201.db"));
  EXPECT_TRUE(fs::exists(backups / "tamrisk-20261203.DB"));
  EXPECT_TRUE(fs::exists(backups / "blobs-20261201"));
}

TEST(DailyBackup, AFailedCopyLeavesNoTodaysFileAndNamesTheCause) {
  TempDir dir;
  CapturedLog log;
  VacuumInto failing = [](const std::string& target) -> tamrisk::store::Status {
    // Leaves half a file before failing, so the checks below show that the backup clears up after
    // the callback.
    write_file(target, "half a copy");
    return std::unexpected(tamrisk::store::StoreError::database(13, "database or disk is full").context("VACUUM INTO 备份失败"));
  };
  auto result = daily_backup(dir.path(), "20261215", failing, *log);
  ASSERT_FALSE(result);
  // The context stands before the cause, and the numeric code is not part of the text.
  EXPECT_EQ(result.error().full_text(), "VACUUM INTO 备份失败: database or disk is full");
  EXPECT_FALSE(fs::exists(dir / "backups/tamrisk-20261215.db"));
  EXPECT_FALSE(fs::exists(dir / "backups/tamrisk-20261215.db.partial"));
  EXPECT_FALSE(fs::exists(dir / "backups/blobs-20261215"));  // no blobs folder: no copy
}

TEST(WebFiles, WritesOnlyMissingOrChangedFiles) {
  TempDir dir;
  const tamrisk::embedded::File table[] = {{"/index.html", "<p>hi</p>"}, {"/assets/app.js", "js"}};
  FixedEnvironment env;
  auto web = write_web_assets(env, dir.path(), table);
  ASSERT_TRUE(web);
  EXPECT_EQ(web->path, (dir / "web").string());
  EXPECT_EQ(file_bytes(dir / "web/index.html"), "<p>hi</p>");
  EXPECT_EQ(file_bytes(dir / "web/assets/app.js"), "js");

  auto stamp = fs::last_write_time(dir / "web/assets/app.js");
  // Moved back an hour so that a rewrite would show even on a file system with coarse times. The
  // stamp is then read again, because the file system may have rounded it.
  fs::last_write_time(dir / "web/assets/app.js", stamp - std::chrono::hours(1));
  stamp = fs::last_write_time(dir / "web/assets/app.js");
  write_file(dir / "web/index.html", "edited");
  write_file(dir / "web/extra.txt", "mine");
  ASSERT_TRUE(write_web_assets(env, dir.path(), table));
  // The edited file is restored from the table, the unchanged one keeps its time, and a file the
  // table does not know is left alone.
  EXPECT_EQ(file_bytes(dir / "web/index.html"), "<p>hi</p>");
  EXPECT_EQ(fs::last_write_time(dir / "web/assets/app.js"), stamp);
  EXPECT_EQ(file_bytes(dir / "web/extra.txt"), "mine");
}

// A value from the environment is returned as it stands, and the table is not written to the data
// folder.
TEST(WebFiles, TamriskWebIsUsedUnchangedEvenWhenEmpty) {
  TempDir dir;
  const tamrisk::embedded::File table[] = {{"/index.html", "x"}};
  for (const char* value : {"", "/srv/web"}) {
    auto web = write_web_assets(FixedEnvironment({{"TAMRISK_WEB", value}}), dir.path(), table);
    ASSERT_TRUE(web);
    EXPECT_EQ(web->path, value);
    EXPECT_FALSE(fs::exists(dir / "web"));
  }
}

TEST(WebFiles, AnUnwritableFolderIsAnError) {
  TempDir dir;
  // A plain file at this path makes creating web/assets fail for root too, which removing write
  // permission would not ensure.
  write_file(dir / "web", "a file where the folder should be");
  const tamrisk::embedded::File table[] = {{"/assets/a.js", "x"}};
  auto web = write_web_assets(FixedEnvironment(), dir.path(), table);
  ASSERT_FALSE(web);
  EXPECT_TRUE(web.error().starts_with("创建前端资源目录失败 ")) << web.error();
}

// Looks at the table built into the program, unlike the small ones made up in the tests above.
TEST(WebFiles, TheProgramCarriesAnIndexPage) {
  auto files = tamrisk::embedded::web_assets();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& f) { return f.path == "/index.html"; }));
}

TEST(AgentDocs, GoBesideTheProgramOrToTheFallbackFolder) {
  auto documents = tamrisk::embedded::agent_documents();
  // The order matters as well as the count: the checks below take entry 0 to be AGENTS.md.
  ASSERT_EQ(documents.size(), 3u);
  TempDir dir;
  auto program = dir / "program";
  auto fallback = dir / "fallback";
  fs::create_directories(program);
  // The return value is the folder that was used. While the program's own folder works, the
  // fallback is not even created.
  EXPECT_EQ(write_agent_docs(program, fallback, documents), program);
  EXPECT_EQ(file_bytes(program / "AGENTS.md"), std::string(documents[0].bytes));
  EXPECT_TRUE(fs::exists(program / "docs/agent-api.md"));
  EXPECT_TRUE(fs::exists(program / "docs/agent-guide.md"));
  EXPECT_FALSE(fs::exists(fallback));

  // Changes made by hand do not last: the next run writes the embedded text again.
  write_file(program / "AGENTS.md", "edited by hand");
  EXPECT_EQ(write_agent_docs(program, fallback, documents), program);
  EXPECT_EQ(file_bytes(program / "AGENTS.md"), std::string(documents[0].bytes));

  // The guide failing alone still counts as the program folder.
  fs::remove(program / "docs/agent-guide.md");
  // A folder with something in it cannot be replaced by a file, so writing this one document fails
  // whatever the user's rights are.
  fs::create_directories(program / "docs/agent-guide.md/blocked");
  EXPECT_EQ(write_agent_docs(program, fallback, documents), program);
  EXPECT_FALSE(fs::exists(fallback));

  // AGENTS.md cannot be written there: everything goes to the fallback.
  auto blocked = dir / "blocked";
  // The same obstacle at AGENTS.md, the document that decides whether a folder counts as usable.
  fs::create_directories(blocked / "AGENTS.md/inside");
  EXPECT_EQ(write_agent_docs(blocked, fallback, documents), fallback);
  EXPECT_TRUE(fs::exists(fallback / "AGENTS.md"));
  EXPECT_TRUE(fs::exists(fallback / "docs/agent-api.md"));
  EXPECT_TRUE(fs::exists(fallback / "docs/agent-guide.md"));

  write_file(dir / "file", "x");
  // The fallback's parent is a plain file, so that folder cannot be created either. With both
  // places failing, the answer is no folder.
  EXPECT_EQ(write_agent_docs(blocked, dir / "file/sub", documents), std::nullopt);
  EXPECT_EQ(write_agent_docs(std::nullopt, std::nullopt, documents), std::nullopt);
}

TEST(AgentDocs, AnInstalledProgramLeavesItsPrefixAloneEvenWhereItMayWrite) {
  // <prefix>/bin is shared with every other program of the prefix; root may
  // write there, but an installed program writes nothing under its prefix.
  auto documents = tamrisk::embedded::agent_documents();
  TempDir dir;
  auto bin = dir / "usr" / "bin";
  auto fallback = dir / "home/.local/share/tamrisk-desktop";
  fs::create_directories(bin);
  // The bin folder exists and could be written, so the fallback is chosen because of where the
  // program lies and not after a failed write.
  EXPECT_EQ(write_agent_docs(bin, fallback, documents), fallback);
  EXPECT_EQ(file_bytes(fallback / "AGENTS.md"), std::string(documents[0].bytes));
  EXPECT_TRUE(fs::is_empty(bin));
  // Without a fallback the documents are given up, and bin still stays empty.
  EXPECT_EQ(write_agent_docs(bin, std::nullopt, documents), std::nullopt);
  EXPECT_TRUE(fs::is_empty(bin));
}
