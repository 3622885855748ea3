/*
 * Checks where start-up settings come from and which source wins: environment variables, the
 * desktop.json beside the program, the per-user one, then built-in defaults. Environments are
 * passed in as fixed maps and files live in temporary folders, so the outcome does not hang on the
 * settings of the machine. The path found by the file search is what the listen, host name and
 * join readers take, and a listen text must still pass the strict address parser tested at the
 * end.
 */
#include <gtest/gtest.h>

#include "desktop/data_folder.h"
#include "desktop/listen_address.h"
#include "desktop/settings.h"
#include "startup_test_support.h"

using namespace tamrisk::main;
using namespace startup_test;

TEST(DataFolder, FollowsTamriskDataThenXdgThenHome) {
  EXPECT_EQ(data_dir(FixedEnvironment({{"TAMRISK_DATA", "/srv/t"}, {"HOME", "/home/a"}})), "/srv/t");
  // A variable that is set but empty still counts as set: the answer is an empty path, not the
  // folder under HOME.
  EXPECT_EQ(data_dir(FixedEnvironment({{"TAMRISK_DATA", ""}, {"HOME", "/home/a"}})), "");
  EXPECT_EQ(data_dir(FixedEnvironment({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/a"}})), "/x/data/Tamrisk");
  // A relative XDG_DATA_HOME is ignored and the search goes on to HOME.
  EXPECT_EQ(data_dir(FixedEnvironment({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/a"}})),
            "/home/a/.local/share/Tamrisk");
  EXPECT_EQ(data_dir(FixedEnvironment({{"HOME", "/home/a"}})), "/home/a/.local/share/Tamrisk");
  // With no variable to go by, the folder is relative to the current directory.
  EXPECT_EQ(data_dir(FixedEnvironment()), "./Tamrisk");
  // The byte 0xFF never occurs in UTF-8, so this value is passed over as if the variable were not
  // set.
  EXPECT_EQ(data_dir(FixedEnvironment({{"TAMRISK_DATA", "/bad\xff"}, {"HOME", "/h"}})), "/h/.local/share/Tamrisk");
  EXPECT_EQ(local_app_data_dir(FixedEnvironment({{"HOME", "/home/a"}})), "/home/a/.local/share/tamrisk-desktop");
  EXPECT_EQ(user_config_dir(FixedEnvironment({{"XDG_CONFIG_HOME", "/c"}})), "/c/tamrisk");
}

TEST(DataFolder, IsCreatedPrivate) {
  TempDir dir;
  auto target = dir / "a/b/Tamrisk";
  ASSERT_TRUE(create_private_dir(target));
  auto perms = std::filesystem::status(target).permissions();
  // The mask keeps just the nine read, write and execute bits, so set-id or sticky bits cannot
  // upset the comparison. What remains must be 0700.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // A folder that already exists is a success, as on every start after the first.
  EXPECT_TRUE(create_private_dir(target));
}

TEST(DesktopJson, BesideTheProgramHidesThePerUserFile) {
  TempDir dir;
  FixedEnvironment env({{"XDG_CONFIG_HOME", (dir / "config").string()}});
  auto program = dir / "program";
  std::filesystem::create_directories(program);
  EXPECT_FALSE(desktop_json_path(program, env));

  write_file(dir / "config/tamrisk/desktop.json", R"({"listen":"127.0.0.1:9000"})");
  EXPECT_EQ(desktop_json_path(program, env), dir / "config/tamrisk/desktop.json");

  // A folder of that name is no settings file.
  std::filesystem::create_directories(program / "desktop.json");
  EXPECT_EQ(desktop_json_path(program, env), dir / "config/tamrisk/desktop.json");
  // The folder has to go before a file of the same name can be written.
  std::filesystem::remove(program / "desktop.json");

  write_file(program / "desktop.json", R"({"join":"https://x"})");
  auto found = desktop_json_path(program, env);
  EXPECT_EQ(found, program / "desktop.json");
  CapturedLog log;
  // The file beside the program replaces the per-user one as a whole; the two are not merged. It
  // has no listen key, so the default comes back and not port 9000 from the other file.
  EXPECT_EQ(listen_addr(FixedEnvironment(), found, *log), "127.0.0.1:8787");
}

TEST(DesktopJson, ListenAddressCases) {
  struct Case {
    const char* file;
    const char* expected;
    bool logged;
  };
  // Repeated byte order marks are skipped, and the ideographic space (E3 80 80) is trimmed like
  // ASCII blanks. That literal is split in two because the digits of the address would otherwise
  // be read as part of the \x80 escape. A blank, non-text or absent listen, a top level that is no
  // object and broken JSON all give the default, without the info line.
  const Case cases[] = {
      {R"({"listen":"0.0.0.0:9000"})", "0.0.0.0:9000", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"listen\":\"127.0.0.1:9001\"}", "127.0.0.1:9001", true},
      {R"({"listen":"  127.0.0.1:9002 \n"})", "127.0.0.1:9002", true},
      {"{\"listen\":\"\xE3\x80\x80" "127.0.0.1:9003\"}", "127.0.0.1:9003", true},
      {R"({"listen":""})", "127.0.0.1:8787", false},
      {R"({"listen":"   "})", "127.0.0.1:8787", false},
      {R"({"listen":9000})", "127.0.0.1:8787", false},
      {R"({"other":"x"})", "127.0.0.1:8787", false},
      {R"(["listen"])", "127.0.0.1:8787", false},
      {"not json", "127.0.0.1:8787", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "desktop.json", c.file);
    CapturedLog log;
    EXPECT_EQ(listen_addr(FixedEnvironment(), dir / "desktop.json", *log), c.expected) << c.file;
    // Both sides are booleans: the info line must be there when the file supplied the address and
    // absent when the default was used.
    EXPECT_EQ(log.text().find(std::string("info desktop.json 指定监听地址：") + c.expected) != std::string::npos,
              c.logged)
        << c.file << " -> " << log.text();
  }
}

TEST(DesktopJson, TamriskListenWinsUntrimmed) {
  TempDir dir;
  write_file(dir / "desktop.json", R"({"listen":"127.0.0.1:9000"})");
  CapturedLog log;
  // The variable is handed on exactly as written, blanks included, although the same blanks in the
  // file would be trimmed. The address parser refuses them later.
  EXPECT_EQ(listen_addr(FixedEnvironment({{"TAMRISK_LISTEN", " 127.0.0.1:1 "}}), dir / "desktop.json", *log),
            " 127.0.0.1:1 ");
  // Set but empty wins here too, and the file's port 9000 is not used.
  EXPECT_EQ(listen_addr(FixedEnvironment({{"TAMRISK_LISTEN", ""}}), dir / "desktop.json", *log), "");
  EXPECT_EQ(listen_addr(FixedEnvironment(), std::nullopt, *log), "127.0.0.1:8787");
  // The file does hold an address, but none of the three calls took it from there, so nothing is
  // logged.
  EXPECT_EQ(log.text(), "");
}

TEST(DesktopJson, AllowedHostNamesFromTheEnvironmentElseTheFile) {
  TempDir dir;
  // Text entries are trimmed, lower-cased and stripped of their port, so " cal.example:8787 "
  // becomes "cal.example". The number and the empty text are dropped without spoiling the rest.
  write_file(dir / "desktop.json", R"({"allowedHosts":["Calendar.Team.LAN", " cal.example:8787 ", 7, ""]})");
  CapturedLog log;
  auto from_file = allowed_host_names(FixedEnvironment(), dir / "desktop.json", *log);
  // This machine's own names come first, whatever the settings say.
  ASSERT_GE(from_file.size(), 5u);
  EXPECT_EQ(from_file[1] + ".local", from_file[2]);
  // The configured names are compared from the end because the names before them differ from
  // machine to machine.
  EXPECT_EQ(std::vector(from_file.end() - 2, from_file.end()),
            (std::vector<std::string>{"calendar.team.lan", "cal.example"}));
  EXPECT_NE(log.text().find("info desktop.json 允许的主机名：calendar.team.lan, cal.example"), std::string::npos)
      << log.text();

  // One text with commas is accepted in place of an array.
  write_file(dir / "desktop.json", R"({"allowedHosts":"a.lan, b.lan"})");
  auto text = allowed_host_names(FixedEnvironment(), dir / "desktop.json", *log);
  EXPECT_EQ(std::vector(text.end() - 2, text.end()), (std::vector<std::string>{"a.lan", "b.lan"}));

  // The variable replaces the file's list.
  auto from_env =
      allowed_host_names(FixedEnvironment({{"TAMRISK_ALLOWED_HOSTS", "x.lan,,Y.LAN."}}), dir / "desktop.json", *log);
  EXPECT_EQ(std::vector(from_env.end() - 2, from_env.end()), (std::vector<std::string>{"x.lan", "y.lan"}));
  // Three names of the machine plus two from the variable; adding the file's two would make seven.
  // The empty item between the commas is dropped, and "Y.LAN." loses its final dot.
  EXPECT_EQ(from_env.size(), 5u);
}

TEST(DesktopJson, JoinAddressCases) {
  struct Case {
    const char* file;
    std::optional<std::string> join;
    const char* error;  // start of the standard-error line, or ""
  };
  const Case cases[] = {
      {R"({"join":"http://192.168.1.5:8787///"})", "http://192.168.1.5:8787", ""},
      {R"({"join":" https://team.example/ "})", "https://team.example", ""},
      {R"({"join":"HTTP://x"})", std::nullopt, "desktop.json 里的 join 不是 http/https，忽略：HTTP://x\n"},
      {R"({"join":"ftp://x"})", std::nullopt, "desktop.json 里的 join 不是 http/https，忽略：ftp://x\n"},
      {R"({"join":""})", std::nullopt, ""},
      {R"({"join":3})", std::nullopt, ""},
      {R"({"listen":"x"})", std::nullopt, ""},
      {"{oops", std::nullopt, "desktop.json 解析失败，按「我是主人」启动："},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "desktop.json", c.file);
    std::ostringstream errors;
    EXPECT_EQ(read_join_url(dir / "desktop.json", errors), c.join) << c.file;
    std::string text = errors.str();
    if (std::string(c.error).empty()) {
      EXPECT_EQ(text, "") << c.file;
    } else if (std::string(c.error).starts_with("desktop.json 解析")) {
      // This message starts with the file's path, which is new for each temporary folder, so it is
      // checked in parts. The case's own text serves only to select this branch.
      EXPECT_NE(text.find(" 解析失败，按「我是主人」启动："), std::string::npos) << text;
      EXPECT_TRUE(text.starts_with((dir / "desktop.json").string())) << text;
      EXPECT_TRUE(text.ends_with("\n"));
    } else {
      EXPECT_EQ(text, c.error);
    }
  }
  std::ostringstream errors;
  EXPECT_EQ(read_join_url(std::nullopt, errors), std::nullopt);
}

TEST(ListenAddress, ParsesOnlySocketAddresses) {
  struct Case {
    const char* text;
    const char* written;  // nullptr when it must not parse
  };
  // Nothing is trimmed or looked up: a blank on either side or a host name is an error. The port
  // is required and ends at 65535, and an IPv6 address needs brackets to keep its colons apart
  // from the port's.
  const Case cases[] = {
      {"127.0.0.1:8787", "127.0.0.1:8787"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"[::1]:8787", "[::1]:8787"},
      {"[::]:65535", "[::]:65535"},
      {"localhost:8787", nullptr},
      {"", nullptr},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"127.0.0.1:80 ", nullptr},
      {" 127.0.0.1:80", nullptr},
      {"::1:8787", nullptr},
      {"[::1]", nullptr},
      {"1.2.3:80", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_socket_address(c.text);
    if (c.written) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->to_string(), c.written);
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
  EXPECT_TRUE(parse_socket_address("127.0.0.5:1")->is_loopback());
  EXPECT_TRUE(parse_socket_address("[::1]:1")->is_loopback());
  // The wildcard address listens on every interface, so it must not pass for loopback.
  EXPECT_FALSE(parse_socket_address("0.0.0.0:1")->is_loopback());
  EXPECT_FALSE(parse_socket_address("192.168.1.2:1")->is_loopback());
}
