#include "desktop/gui/main_window.h"

#include <spdlog/spdlog.h>

#include "appconfig/origin_pattern.h"
#include "desktop/day_images.h"
#include "desktop/gui/bridge.h"
#include "platform/spawn.h"
#include "desktop/navigation.h"
#include "desktop/tray_menu.h"

namespace tamrisk::main {
namespace {

// Closing the main window ends the program, as the desktop framework does
// when its last window closes: a desktop without a tray host would
// otherwise keep an invisible process that nothing can quit.
void forget_window(GtkWidget* widget, gpointer data) {
  auto* app = static_cast<App*>(data);
  for (auto it = app->windows.begin(); it != app->windows.end(); ++it) {
    if (GTK_WIDGET(it->second) == widget) {
      app->windows.erase(it);
      break;
    }
  }
  app->main_view = nullptr;
  app->quit(0);
}

// Closing the window first lets the page finish what it must not lose: the
// program ends with its window, and the server with it, so the page's last
// saves (the workspace's typing within its autosave pause) must have
// arrived before. The page is sent "tamrisk:window-closing", whose listeners
// hand their work to waitUntil; the window goes once that work has ended,
// or after kCloseWaitMs, whichever comes first. A second close while the
// page works goes at once.
constexpr guint kCloseWaitMs = 3000;
constexpr const char* kClosingKey = "tamrisk-closing";
constexpr std::string_view kWindowClosingScript = R"JS(
const waits = [];
window.dispatchEvent(new CustomEvent("tamrisk:window-closing", { detail: { waitUntil: (work) => waits.push(work) } }));
await Promise.allSettled(waits);
)JS";

// One close waiting for the page; held by the page's answer and the timer.
struct PendingClose {
  GtkWidget* window;  // a reference of its own
  guint timer = 0;
  bool gone = false;
  int holders = 2;
};

void let_window_go(PendingClose* pending) {
  if (pending->gone) return;
  pending->gone = true;
  gtk_widget_destroy(pending->window);
}

void release(PendingClose* pending) {
  if (--pending->holders > 0) return;
  g_object_unref(pending->window);
  delete pending;
}

gboolean page_took_too_long(gpointer data) {
  auto* pending = static_cast<PendingClose*>(data);
  pending->timer = 0;
  spdlog::warn("页面 {} 毫秒内没收好尾，窗口照样关闭", kCloseWaitMs);
  let_window_go(pending);
  release(pending);
  return G_SOURCE_REMOVE;
}

void page_done_closing(GObject* view, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingClose*>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) {
    spdlog::debug("页面收尾出错：{}", error->message);
    g_error_free(error);
  }
  if (pending->timer != 0) {
    g_source_remove(pending->timer);
    pending->timer = 0;
    release(pending);
  }
  let_window_go(pending);
  release(pending);
}

gboolean ask_page_before_closing(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (!app->main_view || g_object_get_data(G_OBJECT(window), kClosingKey)) return FALSE;
  g_object_set_data(G_OBJECT(window), kClosingKey, GINT_TO_POINTER(1));
  auto* pending = new PendingClose{GTK_WIDGET(g_object_ref(window))};
  pending->timer = g_timeout_add(kCloseWaitMs, page_took_too_long, pending);
  webkit_web_view_call_async_javascript_function(app->main_view, kWindowClosingScript.data(),
                                                 static_cast<gssize>(kWindowClosingScript.size()), nullptr, nullptr,
                                                 nullptr, nullptr, page_done_closing, pending);
  return TRUE;
}

// Every load of the page passes here; refused addresses never reach the
// web view.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
  auto* app = static_cast<App*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string target = uri ? uri : "";
  if (navigation_allowed(target, app->window_host)) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // The shell keeps one window: an allowed link meant for a new window
      // opens in this one.
      webkit_policy_decision_ignore(decision);
      webkit_web_view_load_uri(view, target.c_str());
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  auto parsed = parse_web_address(target);
  if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) {
    spdlog::info("窗口外的地址交给系统打开：{}", target);
    open_externally(target);
  } else {
    spdlog::debug("窗口拒绝载入：{}", target);
  }
  return TRUE;
}

gboolean remember_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* app = static_cast<App*>(data);
  app->last_press = {static_cast<int>(event->button), static_cast<int>(event->x_root),
                     static_cast<int>(event->y_root), event->time};
  return FALSE;
}

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height),
                                                static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

std::optional<MonitorGeometry> primary_monitor_geometry() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  if (scale <= 0 || area.width <= 0 || area.height <= 0) return std::nullopt;
  // GDK gives the geometry in logical pixels; the size rule wants physical
  // ones and the scale.
  return MonitorGeometry{static_cast<uint32_t>(area.width * scale), static_cast<uint32_t>(area.height * scale),
                         static_cast<double>(scale)};
}

std::optional<std::string> web_origin(std::string_view address) {
  auto url = appconfig::parse_page_url(address);
  if (!url || url->host.empty()) return std::nullopt;
  uint16_t port = url->port ? *url->port : (url->scheme == "https" ? 443 : url->scheme == "http" ? 80 : 0);
  return url->scheme + "://" + url->host + ":" + std::to_string(port);
}

void open_externally(std::string_view address) {
  if (auto started = platform::open_link(std::string(address)); !started)
    spdlog::warn("打不开系统浏览器：{}", started.error());
}

std::expected<void, std::string> build_main_window(App& app, std::string_view window_address) {
  auto host = window_host(window_address);
  if (!host) return std::unexpected(host.error());
  app.window_host = *host;
  app.window_origin = web_origin(window_address).value_or("");

  LogicalSize size = main_window_size(primary_monitor_geometry());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tamrisk");
  gtk_window_set_role(GTK_WINDOW(window), std::string(kMainWindowLabel).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(size.width), static_cast<int>(size.height));
  GdkGeometry minimum{};
  minimum.min_width = static_cast<int>(kMainWindowMinSize.width);
  minimum.min_height = static_cast<int>(kMainWindowMinSize.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(app, content);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &app);
  g_signal_connect(view, "button-press-event", G_CALLBACK(remember_press), &app);
  gtk_container_add(GTK_CONTAINER(window), view);

  app.windows[std::string(kMainWindowLabel)] = GTK_WINDOW(window);
  app.main_view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(window, "delete-event", G_CALLBACK(ask_page_before_closing), &app);
  g_signal_connect(window, "destroy", G_CALLBACK(forget_window), &app);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), std::string(window_address).c_str());
  gtk_widget_show_all(window);
  return {};
}

void set_window_day_icon(App& app, uint32_t day) {
  GtkWindow* window = app.window(kMainWindowLabel);
  if (!window) return;
  RgbaImage image = decode_small_day_image(day);
  GdkPixbuf* pixbuf = pixbuf_of(image);
  if (!pixbuf) {
    spdlog::warn("换窗口图标失败：{}", "图像放不进 GdkPixbuf");
    return;
  }
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace tamrisk::main
