/*
 * Checks how the day's icon reaches the desktop: folders are worked out from environment
 * variables, launcher files are found in them, their Icon key is rewritten and the image is stored
 * under a name for the day. The pure steps run on tables of text, while the steps that touch files
 * run in a scratch home folder made for each test. The environment is passed in as a lookup
 * function, so the real HOME and XDG variables play no part. Later tests run the whole sequence,
 * including failures that must leave launchers as they were and the log line for each outcome.
 */
#include "desktop/launcher_icon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "desktop/day_images.h"
#include "support/test_store.h"
#include "support/file_bytes.h"

namespace tamrisk::main {
namespace {

namespace fs = std::filesystem;
using tamrisk::testing::file_bytes;

// The lookup owns its map, so it can outlive the caller's arguments. A name that is not listed
// gives nullopt, standing for an unset variable as opposed to an empty one.
EnvLookup fixed_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

void spit(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file replaced by renaming a new one over it gets another inode, so equal numbers before and
// after a call show that it was not replaced. A failed stat is recorded as a test failure.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tamrisk-launcher-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The apostrophe and the space in the home path make each test also cover paths that careless
    // quoting would break.
    home_ = root_ / "home" / "o'brien user";
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(root_); }

  EnvLookup env() const { return fixed_env({{"HOME", home_.string()}}); }

  fs::path root_, home_;
};

TEST(UserDirs, ReadsTheDesktopEntryInItsTwoAllowedForms) {
  struct Case {
    const char* content;
    std::optional<std::string> value;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/h/Desktop"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n", "/h/桌面"},
      {"XDG_DESKTOP_DIR=\"/data/desk\"", "/data/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"", "/h"},
      {"XDG_DESKTOP_DIR=\"Desktop\"", std::nullopt},          // relative: not allowed
      {"XDG_DESKTOP_DIR=\"$(rm -rf ~)\"", std::nullopt},      // never run through a shell
      {"XDG_DESKTOP_DIR=$HOME/Desktop", std::nullopt},        // unquoted
      {"#XDG_DESKTOP_DIR=\"$HOME/x\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/a \\\"b\\\"\"", "/h/a \"b\""},
      {"", std::nullopt},
  };
  // Values must be quoted and start with $HOME or a slash; with /h as home, "$HOME/Desktop" gives
  // /h/Desktop. Backslash escapes inside the quotes are undone, and anything else, a command
  // substitution included, gives no value.
  for (const Case& c : cases) EXPECT_EQ(user_dirs_value(c.content, "XDG_DESKTOP_DIR", "/h"), c.value) << c.content;
}

TEST_F(LauncherTest, PlacesFollowTheBaseDirectoryRules) {
  // No user-dirs.dirs exists yet, so the desktop folder falls back to Desktop under the home
  // folder.
  auto places = launcher_places(env());
  ASSERT_TRUE(places);
  EXPECT_EQ(places->icon_folder, home_ / ".local/share/tamrisk/day");
  EXPECT_EQ(places->launcher_folders,
            (std::vector<fs::path>{home_ / "Desktop", home_ / ".local/share/applications"}));

  spit(root_ / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  places = launcher_places(fixed_env({{"HOME", home_.string()},
                                      {"XDG_CONFIG_HOME", (root_ / "cfg").string()},
                                      {"XDG_DATA_HOME", (root_ / "data").string()}}));
  ASSERT_TRUE(places);
  EXPECT_EQ(places->icon_folder, root_ / "data/tamrisk/day");
  EXPECT_EQ(places->launcher_folders, (std::vector<fs::path>{home_ / "桌面", root_ / "data/applications"}));

  // A relative XDG_DATA_HOME is ignored; without HOME as well there is nowhere.
  places = launcher_places(fixed_env({{"HOME", home_.string()}, {"XDG_DATA_HOME", "rel"}}));
  ASSERT_TRUE(places);
  EXPECT_EQ(places->icon_folder, home_ / ".local/share/tamrisk/day");
  EXPECT_FALSE(launcher_places(fixed_env({})));
  EXPECT_FALSE(launcher_places(fixed_env({{"XDG_DATA_HOME", "rel"}})));
}

TEST_F(LauncherTest, FindsTamriskLaunchersOncePerPathAndSkipsLinksAndOthers) {
  const fs::path desk = home_ / "Desktop";
  const fs::path apps = home_ / ".local/share/applications";
  for (const char* name : {"tamrisk.desktop", "Tamrisk (2).DESKTOP", "my-TamRisk-app.desktop", "other.desktop",
                           "tamrisk.txt", "tamrisk.desktop.bak"})
    spit(desk / name, "[Desktop Entry]\n");
  spit(apps / "tamrisk.desktop", "[Desktop Entry]\n");
  spit(root_ / "system" / "tamrisk.desktop", "[Desktop Entry]\n");
  fs::create_symlink(root_ / "system" / "tamrisk.desktop", apps / "tamrisk-linked.desktop");
  fs::create_directories(desk / "tamrisk-folder.desktop");

  // The extension and the word tamrisk match in any letter case. Passing desk twice adds nothing,
  // a missing folder is no error, and links and directories are left out. Folders keep the order
  // given; within one, names sort by byte value, so the capital T comes before m and t.
  EXPECT_EQ(find_launchers({desk, apps, desk, root_ / "missing"}),
            (std::vector<fs::path>{desk / "Tamrisk (2).DESKTOP", desk / "my-TamRisk-app.desktop",
                                   desk / "tamrisk.desktop", apps / "tamrisk.desktop"}));
}

TEST(RewriteIconKey, ChangesOnlyTheIconOfTheMainGroup) {
  using Outcome = IconRewrite::Outcome;
  struct Case {
    const char* name;
    std::string content;
    Outcome outcome;
    std::string result;
  } cases[] = {
      {"different icon is replaced, CR LF kept",
       "# mine\r\n[Desktop Entry]\r\nName=Tamrisk\r\nIcon=tamrisk\r\nExec=tamrisk\r\n", Outcome::Rewritten,
       "# mine\r\n[Desktop Entry]\r\nName=Tamrisk\r\nIcon=/i/day-05.png\r\nExec=tamrisk\r\n"},
      {"same icon is left", "[Desktop Entry]\nIcon = /i/day-05.png\n", Outcome::Unchanged, ""},
      {"missing icon is added under the header", "[Desktop Entry]\nName=T", Outcome::Rewritten,
       "[Desktop Entry]\nIcon=/i/day-05.png\nName=T"},
      {"header as the last line", "[Desktop Entry]", Outcome::Rewritten, "[Desktop Entry]\nIcon=/i/day-05.png"},
      {"other groups and localised keys stay",
       "[Desktop Entry]\nIcon[zh_CN]=x\nIcon=old\n[Desktop Action New]\nIcon=action\n", Outcome::Rewritten,
       "[Desktop Entry]\nIcon[zh_CN]=x\nIcon=/i/day-05.png\n[Desktop Action New]\nIcon=action\n"},
      {"icon only in another group counts as missing", "[Desktop Action A]\nIcon=a\n[Desktop Entry]\nName=T\n",
       Outcome::Rewritten, "[Desktop Action A]\nIcon=a\n[Desktop Entry]\nIcon=/i/day-05.png\nName=T\n"},
      {"not a desktop entry", "Name=T\nIcon=x\n", Outcome::NotADesktopEntry, ""},
  };
  for (const Case& c : cases) {
    const IconRewrite r = rewrite_icon_key(c.content, "/i/day-05.png");
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    // The content is empty unless the outcome is Rewritten, so a caller must look at the outcome
    // before writing anything; otherwise an unchanged launcher would be emptied.
    EXPECT_EQ(r.content, c.result) << c.name;
  }
  // A leading space is written as \s because spaces after the equals sign are not part of a value.
  // The backslash itself is doubled, so the escapes can be told from plain text.
  EXPECT_EQ(desktop_entry_escape(" a\\b\nc\td"), "\\sa\\\\b\\nc\\td");
}

TEST_F(LauncherTest, WritesTheDayIconAndPointsLaunchersAtIt) {
  const fs::path launcher = home_ / "Desktop" / "tamrisk.desktop";
  spit(launcher, "[Desktop Entry]\nType=Application\nName=Tamrisk\nIcon=tamrisk\nExec=tamrisk\n");
  // Many desktops start a launcher only if it is executable, so replacing the file must carry its
  // mode over; this is checked after the rewrite.
  fs::permissions(launcher, fs::perms(0755));
  const fs::path system_file = root_ / "system" / "tamrisk.desktop";
  const std::string system_text = "[Desktop Entry]\nIcon=tamrisk\n";
  spit(system_file, system_text);
  fs::create_directories(home_ / ".local/share/applications");
  fs::create_symlink(system_file, home_ / ".local/share/applications" / "tamrisk.desktop");

  auto outcome = apply_day_icon(5, large_day_png(5), env());
  ASSERT_TRUE(outcome) << outcome.error();
  const fs::path icon = home_ / ".local/share/tamrisk/day/day-05.png";
  EXPECT_EQ(outcome->icon_path, icon);
  // Two launchers are in place, but the one in the applications folder is a link and is not
  // counted.
  EXPECT_EQ(outcome->launchers, 1u);
  const auto png = large_day_png(5);
  EXPECT_EQ(file_bytes(icon), std::string(reinterpret_cast<const char*>(png.data()), png.size()));
  EXPECT_EQ(file_bytes(launcher),
            "[Desktop Entry]\nType=Application\nName=Tamrisk\nIcon=" + icon.string() + "\nExec=tamrisk\n");
  EXPECT_EQ(fs::status(launcher).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(file_bytes(system_file), system_text);  // reached only through a link: untouched

  // The same day again: neither the icon nor the launcher is rewritten.
  const ino_t icon_inode = inode_of(icon), launcher_inode = inode_of(launcher);
  outcome = apply_day_icon(5, large_day_png(5), env());
  ASSERT_TRUE(outcome);
  // The count covers launchers that already point at the right icon, so it stays 1 although
  // nothing was written.
  EXPECT_EQ(outcome->launchers, 1u);
  EXPECT_EQ(inode_of(icon), icon_inode);
  EXPECT_EQ(inode_of(launcher), launcher_inode);

  // The next day gets a file of its own; yesterday's stays.
  outcome = apply_day_icon(6, large_day_png(6), env());
  ASSERT_TRUE(outcome);
  EXPECT_NE(file_bytes(launcher).find("day-06.png"), std::string::npos);
  EXPECT_TRUE(fs::exists(icon));
  // A temporary file left beside the launcher would show up on the user's desktop, so the folder
  // may hold nothing but the launcher.
  for (const auto& entry : fs::directory_iterator(home_ / "Desktop"))
    EXPECT_EQ(entry.path().filename(), "tamrisk.desktop") << "left a temporary file";
}

TEST_F(LauncherTest, NoLauncherStillWritesTheIcon) {
  auto outcome = apply_day_icon(31, large_day_png(31), env());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->launchers, 0u);
  EXPECT_TRUE(fs::exists(home_ / ".local/share/tamrisk/day/day-31.png"));
}

TEST_F(LauncherTest, NowhereToPutTheIconFailsBeforeAnyLauncherIsTouched) {
  EXPECT_FALSE(apply_day_icon(5, large_day_png(5), fixed_env({})));
  // With a regular file in the place of the data folder, the icon's folders cannot be created. The
  // launcher must keep its old icon then, or it would point at an image that does not exist.
  spit(root_ / "data", "a file where the folder should be");
  const fs::path launcher = home_ / "Desktop" / "tamrisk.desktop";
  spit(launcher, "[Desktop Entry]\nIcon=tamrisk\n");
  EXPECT_FALSE(apply_day_icon(
      5, large_day_png(5), fixed_env({{"HOME", home_.string()}, {"XDG_DATA_HOME", (root_ / "data").string()}})));
  EXPECT_EQ(file_bytes(launcher), "[Desktop Entry]\nIcon=tamrisk\n");
}

TEST_F(LauncherTest, SyncLogsTheOutcomeAtItsLevel) {
  tamrisk::testing::LogCapture log;
  sync_desktop_icon(7, env());
  EXPECT_EQ(log.count("debug 桌面图标写好了，但没有找到 Tamrisk 快捷方式（可能没装/改名了）"), 1u);
  spit(home_ / "Desktop" / "Tamrisk.desktop", "[Desktop Entry]\nIcon=tamrisk\n");
  sync_desktop_icon(7, env());
  EXPECT_EQ(log.count("info 桌面图标已更新到 7 号（改了 1 个快捷方式）"), 1u);
  // Without HOME there is no place for the icon. The failure ends as a warning in the log, and the
  // call returns normally.
  sync_desktop_icon(7, fixed_env({}));
  EXPECT_EQ(log.count("warning 桌面图标同步失败（写文件或改快捷方式失败）"), 1u);
}

}  // namespace
}  // namespace tamrisk::main
