// A local midnight under libfaketime: the refresher moves the tray icon, the
// window icon and the launcher's Icon= to the new day. The parent test runs
// this binary again with libfaketime preloaded and a time file it rewrites
// to jump the clock, so nothing waits for real time to pass.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "desktop/day_images.h"
#include "desktop/gui/main_window.h"
#include "desktop/gui/refresher.h"
#include "desktop/gui/tray.h"
#include "gui/gtk_fixture.h"
#include "support/file_bytes.h"

// Splits the check over two processes: the parent test starts this binary again under a false
// clock, and the child test does the checking. They share a temporary directory, whose path
// travels in TAMRISK_TEST_ROLLOVER_DIR, and the time file inside it, which the parent creates and
// the child later rewrites. The child makes one refresher pass on day 14, moves the clock past
// midnight, makes a second pass and compares the icons. Its exit status carries the result back.
extern char** environ;

namespace tamrisk::main {
namespace {

namespace fs = std::filesystem;
using tamrisk::testing::file_bytes;

// Replaces what the file held. The temporary stream is closed at the end of its statement, so the
// new text can be read as soon as this returns.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(Rollover, MidnightMovesEveryIconToTheNewDay) {
  const char* faketime = std::getenv("TAMRISK_TEST_FAKETIME_LIB");
  if (!faketime) GTEST_SKIP() << "libfaketime not given (the gui_midnight_rollover run gives it)";
  fs::path dir = fs::temp_directory_path() / ("tamrisk-rollover-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file(dir / "now", "@2026-03-14 23:59:40\n");

  std::string self = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> env_text;
  // The parent's whole environment goes along, so the child reaches the same display.
  for (char** entry = environ; *entry; ++entry) env_text.push_back(*entry);
  env_text.push_back(std::string("LD_PRELOAD=") + faketime);
  env_text.push_back("FAKETIME_TIMESTAMP_FILE=" + (dir / "now").string());
  // Keeps libfaketime from going on with a time it read earlier; the child's rewrite of the file
  // has to count at once.
  env_text.push_back("FAKETIME_NO_CACHE=1");
  env_text.push_back("TZ=UTC");
  env_text.push_back("TAMRISK_TEST_ROLLOVER_DIR=" + dir.string());
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  // Matches the child test alone, so the second run does not start a third.
  std::string filter = "--gtest_filter=RolloverChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash fails here too: a child ended by a signal has not exited in the sense of WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run under libfaketime failed";
  fs::remove_all(dir);
}

TEST(RolloverChild, UnderFaketime) {
  const char* dir_text = std::getenv("TAMRISK_TEST_ROLLOVER_DIR");
  if (!dir_text) GTEST_SKIP() << "runs only as the child of Rollover";
  TAMRISK_NEED_DISPLAY();
  fs::path dir = dir_text;
  // Proves that the false clock is in force before anything is built on it.
  ASSERT_EQ(today_day_of_month(), 14u);

  fs::path data = dir / "data";
  write_file(data / "applications" / "tamrisk.desktop",
             "[Desktop Entry]\nType=Application\nName=Tamrisk\nExec=tamrisk\nIcon=tamrisk\n");
  auto* app = new App();
  // Points both folders into the test directory and reports every other name as unset, so lookups
  // through env do not see the real home.
  app->env = [dir, data](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return data.string();
    if (name == "HOME") return (dir / "home").string();
    return std::nullopt;
  };
  app->tray_icon_folder = dir / "tray";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  app->windows["main"] = GTK_WINDOW(window);
  ASSERT_TRUE(build_tray(*app).has_value());
  set_window_day_icon(*app, 14);
  // Sets the state as if day 14 had been applied already, so the first pass has no new day to
  // handle.
  remembered_day() = 14;

  GtkTrayShell shell(*app);
  TrayRefresher refresher(shell);
  refresher.pass();
  EXPECT_STREQ(app_indicator_get_icon(app->tray), "day-14");
  EXPECT_EQ(file_bytes(data / "applications" / "tamrisk.desktop").find("day-15"), std::string::npos);

  // Thirty seconds on from the first time, but across midnight.
  write_file(dir / "now", "@2026-03-15 00:00:10\n");
  ASSERT_EQ(today_day_of_month(), 15u);
  refresher.pass();
  EXPECT_EQ(remembered_day().load(), 15u);
  EXPECT_STREQ(app_indicator_get_icon(app->tray), "day-15");
  EXPECT_TRUE(fs::exists(dir / "tray" / "day-15.png"));
  std::string launcher = file_bytes(data / "applications" / "tamrisk.desktop");
  EXPECT_NE(launcher.find("Icon=" + (data / "tamrisk" / "day" / "day-15.png").string()), std::string::npos)
      << launcher;
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
  ASSERT_NE(icon, nullptr);
  // 32 pixels of 4 bytes give rows of 128 bytes without padding; only then can the rows be
  // compared as one block below.
  ASSERT_EQ(gdk_pixbuf_get_rowstride(icon), 32 * 4);
  auto pixels = [&](uint32_t day) {
    RgbaImage image = decode_small_day_image(day);
    return std::memcmp(gdk_pixbuf_read_pixels(icon), image.rgba.data(), image.rgba.size()) == 0;
  };
  EXPECT_TRUE(pixels(15));
  // Shows that the comparison can tell two days apart, so the match above means something.
  EXPECT_FALSE(pixels(14));
}

}  // namespace
}  // namespace tamrisk::main
