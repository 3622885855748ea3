/*
 * Checks how large the main window opens, which host is read from its URL, and which addresses it
 * may navigate to. The size and navigation checks run tables of inputs and expected answers,
 * naming the failing case. The navigation rule takes the window's host in the bare form
 * window_host gives, without scheme, user, port or path, so the two must keep agreeing on that
 * form.
 */
#include <gtest/gtest.h>

#include "desktop/navigation.h"
#include "desktop/window_size.h"

namespace tamrisk::main {
namespace {

TEST(MainWindowSize, FitsTheMonitorBetweenMinimumAndDefault) {
  // The monitor's pixels are divided by its scale, then 60 is taken off the width and 90 off the
  // height, and the result is held between 900x600 and 1280x800. For 1920x1200 at 1.5 that is
  // 1280x800, then 1220x710; for 800x600 both sides fall short and the minimum wins. No monitor,
  // or a scale of zero or less, gives the default.
  struct Case {
    std::optional<MonitorGeometry> monitor;
    LogicalSize size;
  } cases[] = {
      {MonitorGeometry{1920, 1080, 1}, {1280, 800}},
      {MonitorGeometry{1366, 768, 1}, {1280, 678}},
      {MonitorGeometry{1280, 720, 1}, {1220, 630}},
      {MonitorGeometry{2560, 1440, 2}, {1220, 630}},
      {MonitorGeometry{1024, 600, 1}, {964, 600}},
      {MonitorGeometry{800, 600, 1}, {900, 600}},
      {MonitorGeometry{1920, 1200, 1.5}, {1220, 710}},
      {std::nullopt, {1280, 800}},
      {MonitorGeometry{1920, 1080, 0}, {1280, 800}},
      {MonitorGeometry{1920, 1080, -1}, {1280, 800}},
  };
  for (const Case& c : cases) {
    const LogicalSize size = main_window_size(c.monitor);
    EXPECT_EQ(size, c.size) << (c.monitor ? c.monitor->width_px : 0) << "x"
                            << (c.monitor ? c.monitor->height_px : 0) << " → " << size.width << "x"
                            << size.height;
  }
}

TEST(WindowHost, KeepsTheHostOrFailsWithTheReason) {
  EXPECT_EQ(window_host("http://127.0.0.1:8787"), "127.0.0.1");
  EXPECT_EQ(window_host("https://User@Team.Example:443/x"), "team.example");
  EXPECT_EQ(window_host("http://[::1]:8787/"), "[::1]");
  EXPECT_EQ(window_host("http://"), std::unexpected<std::string>("窗口 URL 不合法：empty host"));
  // Without a scheme the text is no absolute URL: a scheme cannot begin with a digit.
  EXPECT_EQ(window_host("127.0.0.1:8787"),
            std::unexpected<std::string>("窗口 URL 不合法：relative URL without a base"));
  // Ports end at 65535.
  EXPECT_EQ(window_host("http://h:99999"), std::unexpected<std::string>("窗口 URL 不合法：invalid port number"));
  EXPECT_EQ(window_host("http://[::1/"), std::unexpected<std::string>("窗口 URL 不合法：invalid IPv6 address"));
}

TEST(NavigationRule, LoopbackAboutAndTheWindowsOwnHost) {
  struct Case {
    const char* target;
    // Compared without the port. An empty window host matches nothing, so then only loopback and
    // about:blank remain.
    const char* window_host;
    bool allowed;
  } cases[] = {
      {"about:blank", "127.0.0.1", true},
      {"http://127.0.0.1:5173/", "127.0.0.1", true},
      {"http://[::1]:8787/#/tasks", "127.0.0.1", true},
      {"https://localhost/x", "127.0.0.1", true},
      {"HTTP://LOCALHOST:1/", "127.0.0.1", true},
      {"https://example.com/", "127.0.0.1", false},
      {"file:///etc/passwd", "127.0.0.1", false},
      {"tamrisk://open", "127.0.0.1", false},
      {"javascript:alert(1)", "127.0.0.1", false},
      {"ws://127.0.0.1:8787/", "127.0.0.1", false},
      {"not an address", "127.0.0.1", false},
      // join mode: same host on another port, not a neighbour
      {"http://192.168.1.20:9000/", "192.168.1.20", true},
      {"http://192.168.1.21:8787/", "192.168.1.20", false},
      {"http://192.168.1.20:8787/", "", false},
      // crafted addresses must name the host the web view would load
      {"http://example.com\\@127.0.0.1/", "127.0.0.1", false},
      {"http://127.0.0.1@example.com/", "127.0.0.1", false},
      {"http://evil.com#@127.0.0.1/", "127.0.0.1", false},
      {"http://evil.com?@127.0.0.1/", "127.0.0.1", false},
      {"http://user:pw@127.0.0.1:1/", "127.0.0.1", true},
      {"http://evil.com\n@127.0.0.1/", "127.0.0.1", true},  // the line break is dropped
      {"http:\\\\example.com/", "127.0.0.1", false},
      {"http:127.0.0.1/", "127.0.0.1", true},
      {"  http://127.0.0.1/  ", "127.0.0.1", true},
      {"http://127.0.0.1.example.com/", "127.0.0.1", false},
      {"http://127.0.0.%31/", "127.0.0.1", false},
      {"http://localhost%2eexample.com/", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    // In the first crafted address the backslash counts as a slash, so the host ends at
    // example.com and the rest is path. A percent-encoded host is refused even where decoding it
    // would give 127.0.0.1.
    EXPECT_EQ(navigation_allowed(c.target, c.window_host), c.allowed) << c.target;
  }
}

}  // namespace
}  // namespace tamrisk::main
