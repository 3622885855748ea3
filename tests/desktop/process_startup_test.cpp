/*
 * Starts the real program in a temporary folder for each case and judges the start-up from
 * outside: by its log, the files it leaves, its HTTP answers, its stderr and its exit status. A
 * case prepares files and environment first, because the program is given both at launch, then
 * usually calls start_and_wait, checks, and ends with stop. Cases whose start never logs the
 * headless line use plain start and wait for another sign. Log checks see the latest start alone,
 * since ProgramRun remembers the log's size at each launch.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "appconfig/embedded.h"
#include "desktop/backup.h"
#include "desktop/port_search.h"
#include "held_ports.h"
#include "process_support.h"
#include "store/migrate.h"
#include "store/sqlite.h"

using namespace process_test;
using tamrisk::main::local_date_text;

namespace {

// Answers -1 when the file does not open, the query does not prepare or no row comes back, so a
// missing or blank database fails the comparison with SCHEMA_VERSION. Opening read-only also keeps
// the check from creating the file it looks for.
int64_t schema_version(const fs::path& db) {
  auto conn = tamrisk::sqlite::Connection::open(db.string(), SQLITE_OPEN_READONLY);
  if (!conn) return -1;
  auto row = tamrisk::sqlite::Statement::prepare(*conn, "SELECT MAX(version) FROM schema_version");
  if (!row || !*row->step()) return -1;
  return *row->get_i64(0);
}

// The mask keeps the permission bits and drops the file type. The struct starts zeroed, so a path
// that cannot be examined gives 0, which matches none of the modes expected here.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

}  // namespace

TEST(ProcessStartup, AFirstStartDoesEveryStepAndServes) {
  ProgramRun run;
  run.start_and_wait();
  std::string log = run.log();
  std::string today = local_date_text(std::chrono::system_clock::now());

  // Every line has the one format.
  std::istringstream lines(log);
  std::string line;
  // Level names are padded to five characters, which is why INFO and WARN carry a leading space
  // here and in the searches below.
  std::regex format(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z_:]+: .*$)");
  while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, format)) << line;

  EXPECT_NE(log.find(" INFO tamrisk_desktop: 库是空的，已写入演示数据\n"), std::string::npos) << log;
  auto backup = run.data() / "backups" / ("tamrisk-" + today + ".db");
  EXPECT_NE(log.find(" INFO tamrisk_desktop: 已备份数据库到 " + backup.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO tamrisk_desktop: agent 文档已就位：" + run.program_dir().string() + "\n"),
            std::string::npos)
      << log;

  EXPECT_EQ(schema_version(run.data() / "tamrisk.db"), tamrisk::pool::SCHEMA_VERSION);
  // The copy must open as a database with the current schema too; a file that merely exists under
  // the right name would give -1.
  EXPECT_EQ(schema_version(backup), tamrisk::pool::SCHEMA_VERSION);
  EXPECT_EQ(mode_of(run.data()), 0700u);
  EXPECT_EQ(mode_of(run.data() / "tamrisk.db"), 0600u);
  EXPECT_EQ(mode_of(backup), 0600u);
  EXPECT_EQ(mode_of(run.log_file()), 0600u);

  // The first character of the asset path is cut because joining a path that starts with a slash
  // would discard the data folder and compare against the root of the file system.
  for (const auto& file : tamrisk::embedded::web_assets())
    EXPECT_EQ(file_bytes(run.data() / "web" / std::string(file.path.substr(1))), std::string(file.bytes)) << file.path;
  for (const auto& document : tamrisk::embedded::agent_documents())
    EXPECT_EQ(file_bytes(run.program_dir() / std::string(document.path)), std::string(document.bytes));

  std::string address = run.bound_address();
  ASSERT_TRUE(address.starts_with("127.0.0.1:")) << log;
  // The run asks for port 0, so the system picks one; the log has to name the port really bound,
  // or no client could find the service.
  EXPECT_NE(address, "127.0.0.1:0");
  auto health = http_get(address, "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"ok":true,"version":"0.0.0"})");
  EXPECT_EQ(http_get(address, "/").status, 200);

  // Zero means the program handled SIGTERM and exited by itself; being killed by the signal would
  // give 128 + 15 = 143.
  EXPECT_EQ(run.stop(), 0);
  EXPECT_EQ(run.errors(), "");
}

TEST(ProcessStartup, ASecondStartTheSameDayCopiesAndSeedsNothing) {
  ProgramRun run;
  run.start_and_wait();
  ASSERT_EQ(run.stop(), 0);
  run.start_and_wait();
  std::string log = run.log();
  EXPECT_EQ(log.find("已备份数据库到"), std::string::npos) << log;
  EXPECT_EQ(log.find("库是空的"), std::string::npos) << log;
  // Shows that the second start did write its log, so the two absences above are not just the
  // result of reading an empty text.
  EXPECT_NE(log.find("中心服务就绪"), std::string::npos);
  EXPECT_EQ(run.stop(), 0);
}

// Eight old copies plus today's make nine, so days 1 and 2 must go and days 3 to 8 stay beside the
// new one. The blob folder of day 1 stays although the database copy of that date is removed.
TEST(ProcessStartup, KeepsOnlyTheSevenNewestBackups) {
  ProgramRun run;
  for (int day = 1; day <= 8; ++day)
    write_file(run.data() / "backups" / ("tamrisk-2001010" + std::to_string(day) + ".db"), "old");
  write_file(run.data() / "backups/blobs-20010101/aa/aa", "old blob");
  run.start_and_wait();
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(run.data() / "backups"))
    if (entry.path().extension() == ".db") copies.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted; with the date written year first,
  // text order is also date order and today's copy comes last.
  std::sort(copies.begin(), copies.end());
  std::vector<std::string> expected;
  for (int day = 3; day <= 8; ++day) expected.push_back("tamrisk-2001010" + std::to_string(day) + ".db");
  expected.push_back("tamrisk-" + local_date_text(std::chrono::system_clock::now()) + ".db");
  EXPECT_EQ(copies, expected);
  EXPECT_TRUE(fs::exists(run.data() / "backups/blobs-20010101"));
  EXPECT_EQ(run.stop(), 0);
}

TEST(ProcessStartup, RotatesALogAboveTenMebibytes) {
  ProgramRun run;
  fs::create_directories(run.data() / "logs");
  { std::ofstream(run.log_file()) << ""; }
  // Exactly 10 * 1024 * 1024 bytes, the largest size that is not yet rotated. The first start
  // therefore appends and pushes the file over the limit, and the second one moves it aside.
  fs::resize_file(run.log_file(), 10'485'760);
  run.start_and_wait();
  ASSERT_EQ(run.stop(), 0);
  EXPECT_FALSE(fs::exists(run.data() / "logs/tamrisk.log.1"));
  EXPECT_GT(fs::file_size(run.log_file()), 10'485'760u);

  // After rotation the new log is shorter than the size remembered at launch; ProgramRun::log then
  // returns the whole file, which is how the wait still finds the headless line.
  run.start_and_wait();
  ASSERT_EQ(run.stop(), 0);
  EXPECT_GT(fs::file_size(run.data() / "logs/tamrisk.log.1"), 10'485'760u);
  EXPECT_LT(fs::file_size(run.log_file()), 1'000'000u);
}

TEST(ProcessStartup, SearchesPastATakenPort) {
  // Two free ports in a row; the test holds the first.
  using namespace tamrisk::main;
  std::vector<BoundListener> ports = startup_test::hold_consecutive_ports(2);
  ASSERT_EQ(ports.size(), 2u);
  ports.pop_back();  // the second stays free for the search to find
  // Refers into the vector, so ports must live until the end of the test: the listener it holds
  // keeps the first port taken.
  const BoundListener& held = ports.front();
  ProgramRun run;
  run.set_env("TAMRISK_LISTEN", held.address.to_string());
  run.start_and_wait();
  auto next = held.address.with_port(held.address.port() + 1).to_string();
  std::string log = run.log();
  EXPECT_NE(log.find(" WARN tamrisk_desktop: " + held.address.to_string() + " 被占用，改用 **" + next +
                     "**（不连别人的服务）"),
            std::string::npos)
      << log;
  // Only the text up to the colon is compared, leaving the system's own reason for the failure
  // open.
  EXPECT_NE(log.find("DEBUG tamrisk_desktop: 绑定 " + held.address.to_string() + " 失败："), std::string::npos);
  EXPECT_EQ(run.bound_address(), next);
  EXPECT_EQ(http_get(next, "/api/health").status, 200);
  EXPECT_EQ(run.stop(), 0);
}

// One refused document moves the whole set: all three files are expected in the folder under the
// run's home, and the log must name that folder.
TEST(ProcessStartup, AgentDocumentsFallBackWhenTheProgramFolderRefusesThem) {
  ProgramRun run;
  // A folder where the file should be refuses the write, even to root.
  fs::create_directories(run.program_dir() / "AGENTS.md" / "blocked");
  run.start_and_wait();
  auto fallback = run.home() / ".local/share/tamrisk-desktop";
  EXPECT_NE(run.log().find("agent 文档已就位：" + fallback.string() + "\n"), std::string::npos) << run.log();
  EXPECT_TRUE(fs::is_regular_file(fallback / "AGENTS.md"));
  EXPECT_TRUE(fs::is_regular_file(fallback / "docs/agent-api.md"));
  EXPECT_TRUE(fs::is_regular_file(fallback / "docs/agent-guide.md"));
  EXPECT_EQ(run.stop(), 0);
}

TEST(ProcessStartup, AWrongListenAddressEndsTheStartWithItsError) {
  for (const char* listen : {"", "localhost:8787"}) {
    ProgramRun run;
    run.set_env("TAMRISK_LISTEN", listen);
    // Plain start, because this run ends before the headless line; wait_exit then collects the
    // status without sending a signal.
    run.start();
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.errors(), "Error: 监听地址写错了: invalid socket address syntax\n");
  }
}

TEST(ProcessStartup, WarnsWhenTheNetworkCanReachAnUnclaimedWorkspace) {
  ProgramRun run;
  run.set_env("TAMRISK_LISTEN", "0.0.0.0:0");
  run.start_and_wait();
  EXPECT_NE(run.log().find(" WARN tamrisk_desktop: 服务监听在 0.0.0.0:"), std::string::npos) << run.log();
  EXPECT_EQ(run.stop(), 0);

  // The counterpart: a second run with its own data folder and the default loopback address must
  // not log the warning.
  ProgramRun local;
  local.start_and_wait();
  EXPECT_EQ(local.log().find("服务监听在"), std::string::npos);
  EXPECT_EQ(local.stop(), 0);
}

TEST(ProcessStartup, TamriskLogReplacesTheFilterAndTamriskWebWritesNothing) {
  ProgramRun run;
  run.set_env("TAMRISK_LOG", "warn");
  run.set_env("TAMRISK_WEB", (run.home() / "site").string());
  write_file(run.home() / "site/index.html", "my own page");
  run.start();
  // Nothing below warn reaches the log, so the end of the start-up shows as
  // the agent documents appearing.
  auto deadline = std::chrono::steady_clock::now() + give_up_after;
  while (!fs::exists(run.program_dir() / "docs/agent-guide.md") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(run.stop(), 0);
  EXPECT_EQ(run.log(), "");
  // With TAMRISK_WEB pointing at a folder of the user's own, the built-in pages are not unpacked
  // into the data folder.
  EXPECT_FALSE(fs::exists(run.data() / "web"));
}

TEST(ProcessStartup, ReadsListenAndJoinFromDesktopJsonBesideTheProgram) {
  ProgramRun run;
  // ProgramRun sets this variable by default; it is removed so that the address can come only from
  // desktop.json.
  run.unset_env("TAMRISK_LISTEN");
  // The file starts with a UTF-8 byte order mark, has spaces around the address and a slash after
  // the join URL. The log lines below expect all three to be tolerated, with the spaces and the
  // slash gone.
  write_file(run.program_dir() / "desktop.json",
             "\xEF\xBB\xBF{\"listen\": \" 127.0.0.1:0 \", \"join\": \"http://192.168.1.9:8787/\"}");
  run.start_and_wait();
  std::string log = run.log();
  EXPECT_NE(log.find(" INFO tamrisk_desktop: desktop.json 指定监听地址：127.0.0.1:0\n"), std::string::npos) << log;
  std::string address = run.bound_address();
  EXPECT_NE(log.find(" INFO tamrisk_desktop: 【加入模式】窗口连到 http://192.168.1.9:8787（本地服务仍在 http://" + address +
                     " 上跑着，只是不用它）\n"),
            std::string::npos)
      << log;
  // Join mode changes where the window connects, yet the local service must still answer.
  EXPECT_EQ(http_get(address, "/api/health").status, 200);
  EXPECT_EQ(run.stop(), 0);
}
