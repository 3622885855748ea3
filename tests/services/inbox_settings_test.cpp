// The poller's settings (environment, stored secrets, key files), its cursor
// file, the sender address and the loop's scheduling through a fake runtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/credentials_folder.h"
#include "server/router.h"
#include "services/inbox/poller.h"
#include "store/keys.h"
#include "support/loopback.h"
#include "support/test_store.h"

namespace tamrisk::inbox {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

using Variables = std::map<std::string, std::string, std::less<>>;

// The returned lambda owns its copy of the map, so the reader stays valid after the caller's map
// is gone. A missing name gives nullopt while an empty value comes back as an empty string, and
// several tests below depend on that difference.
platform::EnvReader reader(Variables variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

TEST(CredentialsFolder, AbsoluteXdgElseHome) {
  EXPECT_EQ(platform::credentials_folder(reader({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/h"}})),
            fs::path("/cfg/tamrisk/credentials"));
  // A relative XDG_CONFIG_HOME counts as unset, so the folder comes from HOME instead of depending
  // on the working directory.
  EXPECT_EQ(platform::credentials_folder(reader({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})),
            fs::path("/h/.config/tamrisk/credentials"));
  EXPECT_EQ(platform::credentials_folder(reader({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}})),
            fs::path("/h/.config/tamrisk/credentials"));
  // With neither variable the result is a bare relative path, not an error or an empty path.
  EXPECT_EQ(platform::credentials_folder(reader({})), fs::path("credentials"));
  EXPECT_EQ(default_key_file(reader({{"HOME", "/h"}})), fs::path("/h/.config/tamrisk/credentials/imap-163.txt"));
}

// The text must be digits after at most one plus, and blanks are not trimmed. 65535 is the largest
// uint16_t; 65536 has to be refused, because a plain narrowing would turn it into port 0, which is
// itself an accepted value.
TEST(ImapPort, DigitsWithAnOptionalPlus) {
  struct Case {
    std::string text;
    std::optional<uint16_t> port;
  } cases[] = {
      {"995", 995}, {"+995", 995}, {"0", 0}, {"65535", 65535}, {"65536", std::nullopt},
      {"abc", std::nullopt}, {" 995", std::nullopt}, {"995 ", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"-1", std::nullopt}, {"++1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << c.text;
}

class Settings : public ::testing::Test {
 protected:
  // HOME points into the temporary folder, so key files are looked up there and not in the home of
  // whoever runs the tests.
  Variables base() { return {{"HOME", home.path().string()}}; }
  fs::path folder() { return home.path() / ".config" / "tamrisk" / "credentials"; }
  // Binary mode keeps carriage returns and invalid bytes exactly as the test wrote them.
  void key_file(const std::string& name, const std::string& content) {
    fs::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary) << content;
  }
  std::optional<ImapSettings> read(Variables variables) { return settings(reader(std::move(variables)), secrets); }

  TempDir home;
  keys::AppSecrets secrets;
};

TEST_F(Settings, NothingConfiguredIsOff) { EXPECT_FALSE(read(base())); }

TEST_F(Settings, EnvironmentFirstWithHostPortAndMailbox) {
  Variables v = base();
  v["TAMRISK_IMAP_USER"] = " me@163.com ";
  v["TAMRISK_IMAP_PASS"] = "secret";
  secrets.put("imap.user", "stored");
  secrets.put("imap.pass", "stored-pass");
  auto found = read(v);
  ASSERT_TRUE(found);
  // Host, port and mailbox take their defaults when the variables are absent. The user name keeps
  // its outer blanks here, whereas lines from a key file are trimmed. The stored secrets lose
  // because the environment has both user and password.
  EXPECT_EQ(*found, (ImapSettings{"imap.163.com", 993, "INBOX", " me@163.com ", "secret"}));

  // Set but empty is not the same as absent: the host becomes the empty string and not the
  // default.
  v["TAMRISK_IMAP_HOST"] = "";
  v["TAMRISK_IMAP_PORT"] = "+995";
  v["TAMRISK_IMAP_MAILBOX"] = "Replies";
  EXPECT_EQ(*read(v), (ImapSettings{"", 995, "Replies", " me@163.com ", "secret"}));
  // 70000 does not fit a port, so the default is used and the rest of the settings still hold.
  v["TAMRISK_IMAP_PORT"] = "70000";
  EXPECT_EQ(read(v)->port, 993);
}

// User and password are taken together from one source. The empty password disqualifies the whole
// environment pair, so the user is "stored" and not "me", and the key file is not reached while
// both secrets exist.
TEST_F(Settings, EmptyPasswordInTheEnvironmentFallsToStoredSecrets) {
  Variables v = base();
  v["TAMRISK_IMAP_USER"] = "me";
  v["TAMRISK_IMAP_PASS"] = "";
  secrets.put("imap.user", "stored");
  secrets.put("imap.pass", "stored-pass");
  key_file("imap-163.txt", "file-user\nfile-pass\n");
  auto found = read(v);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->user, "stored");
  EXPECT_EQ(found->password, "stored-pass");

  secrets.erase("imap.pass");  // one stored secret is not enough
  EXPECT_EQ(read(v)->user, "file-user");
}

TEST_F(Settings, KeyFileLines) {
  struct Case {
    std::string first;   // content of imap-163.txt; "<none>" for no file
    std::string second;  // content of imap.txt
    // nullopt means that no settings are found at all. Blank lines are skipped and the first two
    // remaining lines are trimmed: "\r\n u \r\n\r\n p \r\nthird\n" gives u and p and ignores the
    // third. Blanks inside a password stay, and the ideographic space U+3000 is trimmed like an
    // ordinary one.
    std::optional<std::pair<std::string, std::string>> credentials;
  } cases[] = {
      {"user@163.com\n\n  pass word \n", "", std::pair{"user@163.com", "pass word"}},
      {"\r\n u \r\n\r\n p \r\nthird\n", "", std::pair{"u", "p"}},
      {"only-one-line\n", "u2\np2\n", std::nullopt},  // the second file is not tried
      {"<none>", "u2\np2", std::pair{"u2", "p2"}},
      {"\xff\xfe not text\n", "u2\np2", std::pair{"u2", "p2"}},
      {"<none>", "<none>", std::nullopt},
      {"\u3000u\u3000\np", "", std::pair{"u", "p"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder());
    if (c.first != "<none>") key_file("imap-163.txt", c.first);
    if (c.second != "<none>") key_file("imap.txt", c.second);
    auto found = read(base());
    // This has to stop the test on a mismatch, since the lines below dereference c.credentials
    // whenever settings were found.
    ASSERT_EQ(found.has_value(), c.credentials.has_value()) << c.first;
    if (found) {
      EXPECT_EQ(found->user, c.credentials->first) << c.first;
      EXPECT_EQ(found->password, c.credentials->second) << c.first;
    }
  }
}

// A first key file that cannot be read passes the search on to imap.txt, unlike one that is
// readable but has too few lines, which ends it.
TEST_F(Settings, AFolderWhereTheFirstKeyFileShouldBeIsUnreadable) {
  fs::create_directories(folder() / "imap-163.txt");
  key_file("imap.txt", "u\np\n");
  ASSERT_TRUE(read(base()));
  EXPECT_EQ(read(base())->user, "u");
}

TEST(Cursor, FileContentTable) {
  struct Case {
    std::string text;
    // 0 stands both for a stored zero and for content that cannot be used. 4294967295 is the
    // largest uint32_t, and one more gives 0 through refusal. Unlike the port, outer blanks are
    // allowed here.
    uint32_t cursor;
  } cases[] = {
      {"42", 42}, {" 42\n", 42}, {"+42", 42}, {"0", 0}, {"", 0}, {"-3", 0}, {"abc", 0},
      {"4294967295", 4294967295u}, {"4294967296", 0}, {"4 2", 0}, {"42x", 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // read_cursor opens the file.
    std::ofstream(dir / ".imap-uid", std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(read_cursor(dir.path()), c.cursor) << c.text;
  }
  fs::remove(dir / ".imap-uid");
  EXPECT_EQ(read_cursor(dir.path()), 0u);
}

TEST(Cursor, SavedWholeAndFailureNamed) {
  TempDir dir;
  // The old content is longer than the new one on purpose: writing over it without truncating
  // would leave "773456789 and more".
  std::ofstream(dir / ".imap-uid") << "123456789 and more";
  ASSERT_TRUE(save_cursor(dir.path(), 77));
  std::ifstream in(dir / ".imap-uid", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "77");

  // Saving does not create the folder; the error is returned to the caller.
  auto failed = save_cursor(dir / "missing-folder", 5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().short_text(), "写 IMAP 游标失败");
  EXPECT_NE(failed.error().full_text(), failed.error().short_text());  // the cause follows
}

TEST(SenderAddress, AngleBracketsElseTheWholeValue) {
  struct Case {
    std::string from;
    // Blanks are trimmed inside the brackets and around a bare value. An unclosed bracket leaves
    // the whole value as the address, and in "a> b <c@x>" the early closing bracket must not end
    // the search.
    std::string address;
  } cases[] = {
      {"张三 <zhang@example.com>", "zhang@example.com"},
      {"< spaced@x >", "spaced@x"},
      {"  bare@x  ", "bare@x"},
      {"Broken <a@x", "Broken <a@x"},
      {"a> b <c@x>", "c@x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sender_address(c.from), c.address) << c.from;
}

// Records what is scheduled instead of waiting.
struct FakeRuntime final : server::Runtime {
  // Nothing runs by itself: the test calls the stored work, so it decides when a pass happens and
  // needs no real waiting.
  void run_after(std::chrono::milliseconds delay, std::function<void()> work) override {
    scheduled.push_back({delay, std::move(work)});
  }
  struct Entry {
    std::chrono::milliseconds delay;
    std::function<void()> work;
  };
  std::vector<Entry> scheduled;
};

// A port that refuses connections: bound, never listened on.
int closed_port() {
  int port = 0;
  static std::vector<int> kept;  // stays bound, so nobody else takes it during the test
  // bind_loopback fills in port, and the value it returns is kept for the life of the process.
  kept.push_back(testing::bind_loopback(port));
  return port;
}

TEST(Start, WithoutSettingsOnlyLogsAndAddsNoTask) {
  TempDir home;
  testing::TempStore db;
  LogCapture log;
  server::Router router;
  start(db.store, db.data_dir, router, reader({{"HOME", home.path().string()}}));
  // Without credentials no start task is registered, so the server has nothing to run for this
  // feature.
  EXPECT_TRUE(router.start_tasks().empty());
  EXPECT_EQ(log.count("没配置 IMAP（TAMRISK_IMAP_USER/PASS 或 " +
                      (home.path() / ".config/tamrisk/credentials/imap-163.txt").string() +
                      "）—— 邮件回复功能关闭"),
            1u);
}

TEST(Start, WithSettingsTheLoopWaitsForTheServerThenRepeatsAfterEachPass) {
  TempDir home;
  testing::TempStore db;
  LogCapture log;
  server::Router router;
  // Connecting to this port fails, which gives every pass a known outcome without a mail server.
  const int port = closed_port();
  Variables v{{"HOME", home.path().string()},
              {"TAMRISK_IMAP_USER", "me@x"},
              {"TAMRISK_IMAP_PASS", "do-not-log-me"},
              {"TAMRISK_IMAP_HOST", "127.0.0.1"},
              {"TAMRISK_IMAP_PORT", std::to_string(port)}};
  start(db.store, db.data_dir, router, reader(v));
  EXPECT_EQ(log.count("邮件回复已启用：127.0.0.1:" + std::to_string(port) + " / me@x"), 1u);
  ASSERT_EQ(router.start_tasks().size(), 1u);

  FakeRuntime runtime;
  // Calling the start task by hand plays the part of the server once it is running. The task may
  // only schedule the first pass, with no delay, and must not read the mailbox itself.
  router.start_tasks().front()(runtime);
  ASSERT_EQ(runtime.scheduled.size(), 1u);
  EXPECT_EQ(runtime.scheduled[0].delay, std::chrono::milliseconds(0));
  EXPECT_EQ(log.count("读邮箱失败"), 0u);  // nothing ran on the I/O thread

  for (size_t pass = 1; pass <= 2; ++pass) {
    runtime.scheduled.back().work();
    ASSERT_EQ(runtime.scheduled.size(), pass + 1);
    // A failed pass still schedules the next one a minute later, so an unreachable mailbox does
    // not end the loop. Each pass adds one entry and one log line: after pass 2 there are three
    // entries and two failures.
    EXPECT_EQ(runtime.scheduled.back().delay, std::chrono::milliseconds(60'000));
    EXPECT_EQ(log.count("读邮箱失败：连不上 IMAP："), pass);
  }
  // The password must stay out of both the line that announces the feature and the failure lines.
  EXPECT_EQ(log.count("do-not-log-me"), 0u);
}

}  // namespace
}  // namespace tamrisk::inbox
