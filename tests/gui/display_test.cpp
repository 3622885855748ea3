// The window, its bridge and the tray on a real display (Xvfb through the
// gui_under_xvfb_* runs; skipped without one).
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "appconfig/app_context.h"
#include "appconfig/embedded.h"
#include "desktop/day_images.h"
#include "desktop/gui/main_window.h"
#include "desktop/gui/setup.h"
#include "desktop/gui/tray.h"
#include "gui/gtk_fixture.h"
#include "gui/page_server.h"

namespace tamrisk::main {
namespace {

namespace fs = std::filesystem;
using testing::loop_until;
using testing::page_title;
using testing::run_page_script;

// The context is static, built on the first call and kept until the process ends, so the pointer
// each App stores stays valid.
const appconfig::Authority& authority() {
  static auto context = generate_context(embedded::web_assets());
  return context.value().authority;
}

// The title doubles as the mark by which tests recognise a loaded page. It goes into the markup
// unescaped, so it must be plain text.
std::string page(const std::string& title) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + title + "</title></head><body>" + title +
         "</body></html>";
}

// The App of one test. Windows are destroyed at its end; the App itself
// outlives them because GTK's destroy handlers still reach it.
struct TestApp {
  App* app = new App();
  TestApp() { app->authority = &authority(); }
  ~TestApp() {
    if (GtkWindow* window = app->window(kMainWindowLabel)) gtk_widget_destroy(GTK_WIDGET(window));
    // Handles what the destruction left pending, without blocking, so those events do not run in
    // the next test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  WebKitWebView* view() const { return app->main_view; }
  bool shows(const std::string& title) {
    // The view is tested on every turn because it can be null, and page_title needs a real one.
    return loop_until([&] { return app->main_view && page_title(app->main_view) == title; });
  }
};

// The arguments are pasted in as JavaScript source, so unquoted keys work. The command sits
// between single quotes and must not contain one. The answer is JSON text, so a string keeps its
// quotes, and a rejection starts with "ERROR:".
std::string invoke(WebKitWebView* view, const std::string& command, const std::string& args = "{}") {
  return run_page_script(view, "return await window.__TAMRISK_SHELL__.invoke('" + command + "', " + args + ");");
}

bool same_pixels(GdkPixbuf* pixbuf, const RgbaImage& image) {
  // Alpha is required because the comparison counts four bytes per pixel; a pixbuf without it
  // would have three.
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != static_cast<int>(image.width) ||
      gdk_pixbuf_get_height(pixbuf) != static_cast<int>(image.height) || !gdk_pixbuf_get_has_alpha(pixbuf))
    return false;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Pixbuf rows may be padded, so they are a stride apart, while the image's rows are packed at
  // width * 4 bytes. Comparing row by row leaves the padding out.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (uint32_t row = 0; row < image.height; ++row)
    if (std::memcmp(pixels + row * stride, image.rgba.data() + row * image.width * 4, image.width * 4) != 0)
      return false;
  return true;
}

TEST(DisplayWindow, OpensAtTheSizeForTheScreenWithTheDayIconAndTheLocalPage) {
  TAMRISK_NEED_DISPLAY();
  // The rows fit a preferred size of 1280x800 that keeps 60 pixels of width and 90 of height free
  // but never drops below 900x600: 1024 - 60 = 964 and 768 - 90 = 678, while 800 - 60 = 740 is
  // raised to 900.
  struct Screen {
    uint32_t width, height;
    int window_width, window_height;
  } screens[] = {{1920, 1080, 1280, 800}, {1366, 768, 1280, 678}, {1024, 600, 964, 600}, {800, 600, 900, 600}};
  auto monitor = primary_monitor_geometry();
  ASSERT_TRUE(monitor.has_value());
  const Screen* screen = nullptr;
  // The expected sizes hold at scale 1 only, so any other screen skips the test instead of failing
  // it.
  for (const auto& s : screens)
    if (s.width == monitor->width_px && s.height == monitor->height_px && monitor->scale == 1) screen = &s;
  if (!screen) GTEST_SKIP() << "no expected size for a " << monitor->width_px << "x" << monitor->height_px << " screen";

  // Declared before the TestApp and so destroyed after it: the server outlives the window that
  // loads from it. The other tests keep the same order.
  testing::PageServer local("127.0.0.1", page("local page"));
  TestApp test;
  ASSERT_TRUE(build_main_window(*test.app, local.url()).has_value());
  ASSERT_TRUE(test.shows("local page"));

  GtkWindow* window = test.app->window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Tamrisk");
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, screen->window_width);
  EXPECT_EQ(height, screen->window_height);
  EXPECT_GE(local.requests(), 1);

  // The day is read once for both setting and comparing, so midnight cannot fall between the two.
  uint32_t day = today_day_of_month();
  set_window_day_icon(*test.app, day);
  EXPECT_TRUE(same_pixels(gtk_window_get_icon(window), decode_small_day_image(day)));
}

TEST(DisplayWindow, RejectsAnUnusableAddressWithoutAWindow) {
  TAMRISK_NEED_DISPLAY();
  TestApp test;
  auto built = build_main_window(*test.app, "http://");
  ASSERT_FALSE(built.has_value());
  EXPECT_TRUE(built.error().starts_with("窗口 URL 不合法")) << built.error();
  // A failed build must leave no window registered under the label.
  EXPECT_EQ(test.app->window("main"), nullptr);
}

TEST(DisplayWindow, BridgeAnswersOnlyGrantedCommands) {
  TAMRISK_NEED_DISPLAY();
  testing::PageServer local("127.0.0.1", page("local page"));
  TestApp test;
  ASSERT_TRUE(build_main_window(*test.app, local.url()).has_value());
  ASSERT_TRUE(test.shows("local page"));

  // Answers are compared by their start, so a row can give the whole reply or just the part that
  // matters. The first three commands are granted and return JSON; the rest are refused with an
  // error text.
  struct Call {
    std::string command;
    std::string answer_start;
  } calls[] = {
      {"plugin:window|is_maximized", "false"},
      {"plugin:app|version", "\"0.1.0\""},
      {"plugin:notification|is_permission_granted", "true"},
      {"plugin:window|set_title", "ERROR:不允许调用 plugin:window|set_title"},
      {"plugin:window|maximize", "ERROR:不允许调用"},
      {"plugin:process|exit", "ERROR:不允许调用"},
      {"plugin:updater|install", "ERROR:"},
  };
  for (const auto& call : calls) {
    std::string answer = invoke(test.view(), call.command);
    EXPECT_TRUE(answer.starts_with(call.answer_start)) << call.command << " answered " << answer;
  }
  // Without a notification service the call fails in the page; the shell
  // goes on.
  std::string note = invoke(test.view(), "plugin:notification|notify", "{options:{title:'t',body:'b'}}");
  EXPECT_TRUE(note == "null" || note.starts_with("ERROR:系统通知发不出去")) << note;
  // One more granted call shows that the bridge still answers after the notification, whichever
  // way that went.
  EXPECT_EQ(invoke(test.view(), "plugin:window|is_maximized"), "false");
}

TEST(DisplayWindow, TraySettingsItemTellsThePageTwice) {
  TAMRISK_NEED_DISPLAY();
  testing::PageServer local("127.0.0.1", page("local page"));
  TestApp test;
  ASSERT_TRUE(build_main_window(*test.app, local.url()).has_value());
  ASSERT_TRUE(test.shows("local page"));
  // Both listeners must be in place before the menu item is used, or its messages would be missed.
  // One global records the DOM event's detail and the other the name of the shell's event; the
  // script returns only once the listen call has been answered.
  std::string listening = run_page_script(test.view(), R"JS(
    window.__dom = null; window.__app = null;
    window.addEventListener('tamrisk:open', function (e) { window.__dom = e.detail; });
    var t = window.__TAMRISK_SHELL__;
    return await t.invoke('plugin:event|listen', {event: 'tamrisk-open-settings', target: {kind: 'Any'},
      handler: t.transformCallback(function (e) { window.__app = e.event; })});)JS");
  ASSERT_FALSE(listening.starts_with("ERROR")) << listening;

  gtk_window_iconify(test.app->window("main"));
  // The menu handler is called directly with the item's id, so no tray host is needed.
  on_tray_menu(*test.app, "settings");
  std::string seen;
  ASSERT_TRUE(loop_until([&] {
    // The messages reach the page asynchronously, so its globals are polled. They start as
    // [null,null], and both must be filled before the wait ends; on failure the last state seen is
    // printed.
    seen = run_page_script(test.view(), "return [window.__app, window.__dom];");
    return seen == R"(["tamrisk-open-settings","settings"])";
  })) << seen;
}

TEST(DisplayWindow, JoinModeShowsTheOtherInstanceWhileTheLocalServerRuns) {
  TAMRISK_NEED_DISPLAY();
  testing::PageServer local("127.0.0.1", page("local page"));
  // The other installation is reached by name, so its origin differs from
  // the local server's even on this one machine.
  testing::PageServer other("127.0.0.1", page("other installation"));
  std::string other_url = "http://localhost" + other.url().substr(other.url().rfind(':'));
  TestApp test;
  ASSERT_TRUE(build_main_window(*test.app, other_url).has_value());
  ASSERT_TRUE(test.shows("other installation"));
  EXPECT_TRUE(std::string(webkit_web_view_get_uri(test.view())).starts_with(other_url));
  int local_port = std::stoi(local.url().substr(local.url().rfind(':') + 1));
  EXPECT_TRUE(testing::answers("127.0.0.1", local_port));
  // This count has to be taken before the window moves to the local page below, which adds
  // requests.
  EXPECT_EQ(local.requests(), 1);  // the probe above, nothing from the window
  // The window's own origin is answered ...
  EXPECT_EQ(invoke(test.view(), "plugin:window|is_maximized"), "false");
  // ... a page of another origin the window moved to is not.
  run_page_script(test.view(), "location.href = '" + local.url() + "'; return 1;");
  // Waiting for the new title matters: a call made too early could still run in the old page,
  // whose origin is answered.
  ASSERT_TRUE(test.shows("local page"));
  EXPECT_EQ(invoke(test.view(), "plugin:window|is_maximized"), "ERROR:这个页面不能调用桌面壳");
}

TEST(DisplayWindow, OtherSitesGoToTheSystemOpener) {
  TAMRISK_NEED_DISPLAY();
  // The process id keeps test processes that run side by side out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("tamrisk-opener-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The inner block closes the stream, so the script is complete on disk before it is made
    // executable and run.
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir / "opened").string() << ".tmp'\nmv '"
           << (dir / "opened").string() << ".tmp' '" << (dir / "opened").string() << "'\n";
  }
  ::chmod((dir / "xdg-open").c_str(), 0700);
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

  testing::PageServer local("127.0.0.1", page("local page"));
  TestApp test;
  ASSERT_TRUE(build_main_window(*test.app, local.url()).has_value());
  ASSERT_TRUE(test.shows("local page"));
  // The semicolon would end a command if the address passed through a shell unquoted, so the exact
  // match below shows that it arrived as one argument.
  run_page_script(test.view(), "location.href = 'https://example.com/x?a=1;b'; return 1;");
  // The result is kept and asserted only after PATH is restored, because a failed ASSERT leaves
  // the test at once.
  bool opened = loop_until([&] { return fs::exists(dir / "opened"); });
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened);
  std::ifstream in(dir / "opened");
  std::string address((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(address, "https://example.com/x?a=1;b");
  // The window itself must stay on the local page while the address goes to the opener.
  EXPECT_TRUE(std::string(webkit_web_view_get_uri(test.view())).starts_with(local.url()));
  fs::remove_all(dir);
}

// A page that, told the window is closing, hands over its last save: a
// request sent `delay_ms` later (never, when negative).
std::string page_saving_on_close(int delay_ms) {
  // With 300 the promise waits 300 ms and then becomes the fetch of /saved, so it settles only
  // once the server has replied. With a negative delay it never settles.
  std::string work = delay_ms < 0 ? "new Promise(function () {})"
                                   : "new Promise(function (r) { setTimeout(r, " + std::to_string(delay_ms) +
                                         "); }).then(function () { return fetch('/saved'); })";
  return "<!doctype html><html><head><meta charset=utf-8><title>saving page</title><script>"
         "window.addEventListener('tamrisk:window-closing', function (e) { e.detail.waitUntil(" +
         work + "); });</script></head><body>saving page</body></html>";
}

// Run once, under the gui_window_close run (not at every screen size): a
// page that never finishes holds the close for the shell's whole wait.
TEST(WindowClose, LetsThePageFinishItsLastSaveFirst) {
  TAMRISK_NEED_DISPLAY();
  testing::PageServer local("127.0.0.1", page_saving_on_close(300));
  TestApp test;
  ASSERT_TRUE(build_main_window(*test.app, local.url()).has_value());
  ASSERT_TRUE(test.shows("saving page"));
  // Counted after the page is shown and before the close, so that the difference below is the save
  // alone.
  int before = local.requests();
  gtk_window_close(test.app->window(kMainWindowLabel));
  ASSERT_TRUE(loop_until([&] { return test.app->window(kMainWindowLabel) == nullptr; }));
  EXPECT_EQ(local.requests(), before + 1) << "the save arrived before the window went";
  EXPECT_EQ(test.app->exit_code, 0);
}

// The page's own close button asks through the bridge; the page is answered
// first, and the window still goes when the page never finishes.
TEST(WindowClose, GoesOnWhenThePageNeverFinishes) {
  TAMRISK_NEED_DISPLAY();
  testing::PageServer local("127.0.0.1", page_saving_on_close(-1));
  TestApp test;
  ASSERT_TRUE(build_main_window(*test.app, local.url()).has_value());
  ASSERT_TRUE(test.shows("saving page"));
  // The answer "null" must come back while the view still exists; a window destroyed first could
  // not deliver it.
  EXPECT_EQ(invoke(test.view(), "plugin:window|close"), "null");
  // This wait relies on the default bound of loop_until, 120 seconds, which must stay longer than
  // the time the shell holds a close.
  EXPECT_TRUE(loop_until([&] { return test.app->window(kMainWindowLabel) == nullptr; }));
  EXPECT_EQ(test.app->exit_code, 0);
}

TEST(DisplayTray, RunsWithoutATrayHostAndLogsItsLiveSegment) {
  TAMRISK_NEED_DISPLAY();
  fs::path dir = fs::temp_directory_path() / ("tamrisk-tray-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, so the store starts empty, as
  // the log line and menu below expect.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto store = pool::open_store((dir / "tamrisk.db").string());
  ASSERT_TRUE(store.has_value()) << store.error().full_text();

  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  auto logger = std::make_shared<spdlog::logger>("tray-test", sink);
  auto previous = spdlog::default_logger();
  // The default logger is replaced for the build alone and put back before the next assertion, so
  // a failure cannot leave later tests logging into this sink.
  spdlog::set_default_logger(logger);

  TestApp test;
  test.app->store = std::make_shared<pool::Store>(std::move(*store));
  test.app->tray_icon_folder = dir / "tray";
  auto built = build_tray(*test.app);
  spdlog::set_default_logger(previous);
  ASSERT_TRUE(built.has_value()) << built.error();

  auto lines = sink->last_formatted();
  bool logged = false;
  // The sink's lines carry the logger's own prefix around the message, so the text is searched
  // for, not compared whole.
  for (const auto& line : lines) logged |= line.find("托盘动态段：今天没有进行中或即将开始的活动") != std::string::npos;
  EXPECT_TRUE(logged);

  uint32_t day = today_day_of_month();
  // The indicator reports an icon name without the file's extension, which is the first six
  // characters of the file name.
  std::string icon = day_png_name(day).substr(0, 6);
  EXPECT_EQ(app_indicator_get_icon(test.app->tray), icon);
  EXPECT_TRUE(fs::exists(dir / "tray" / day_png_name(day)));

  std::vector<std::string> labels;
  GList* items = gtk_container_get_children(GTK_CONTAINER(app_indicator_get_menu(test.app->tray)));
  for (GList* item = items; item; item = item->next) {
    // Separators have no label and are listed as "-", so the comparison below covers their
    // position too.
    const char* label = GTK_IS_SEPARATOR_MENU_ITEM(item->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
    labels.push_back(label ? label : "");
  }
  // The list belongs to the caller but the menu items do not, so only the list is freed.
  g_list_free(items);
  // With no events in the store the live segment adds no rows, which leaves just the fixed items
  // in this order.
  EXPECT_EQ(labels, (std::vector<std::string>{"显示 Tamrisk", "设置…", "-", "完全退出 Tamrisk"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tamrisk::main
