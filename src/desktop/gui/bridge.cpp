/*
 * Carries calls from the page's script into the shell and events back to the page. install_bridge
 * puts one nonce into the injected script and connects on_message, which drops messages without
 * that nonce and passes the rest to answer_page_call. Once the checks there pass, run_command
 * picks a handler by the command's plugin prefix, and its result travels back as JSON text for the
 * script to parse. In the other direction, a listen call stores the page's callback id in
 * App::listeners, and emit_app_event evaluates a runCallback script for each listener of the
 * event.
 */
#include "desktop/gui/bridge.h"

#include <fcntl.h>
#include <libnotify/notify.h>
#include <sodium.h>
#include <unistd.h>

#include <dirent.h>
#include <spdlog/spdlog.h>

#include <filesystem>

#include "appconfig/app_context.h"
#include "desktop/gui/main_window.h"
#include "desktop/tray_menu.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tamrisk::main {
namespace {

// The script's messageHandlers lookup and the signal detail in install_bridge spell out this same
// name, so all three must change together or calls stop arriving.
constexpr const char* kHandlerName = "tamrisk";

// The page's side. The nonce lives only in this closure of the top frame, so
// a frame of another origin inside the page cannot forge calls through the
// shared message handler.
constexpr std::string_view kBridgeScript = R"JS((function () {
  if (window.__TAMRISK_SHELL__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.tamrisk) return;
  var channel = window.webkit.messageHandlers.tamrisk;
  var nonce = "@NONCE@";
  var callbacks = new Map();
  var nextId = 1;
  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try { if (typeof entry.fn === 'function') entry.fn(data); } catch (e) { console.error(e); }
  }
  function invoke(cmd, args) {
    var message = JSON.stringify({ nonce: nonce, cmd: String(cmd), args: args === undefined ? {} : args });
    return channel.postMessage(message).then(function (text) { return JSON.parse(text); });
  }
  Object.defineProperty(window, '__TAMRISK_SHELL__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      runCallback: runCallback,
      unregisterCallback: function (id) { callbacks.delete(id); },
      metadata: { currentWindow: { label: 'main' }, currentWebview: { windowLabel: 'main', label: 'main' } }
    }),
    configurable: false, writable: false
  });
  var permission = 'default';
  function ShellNotification(title, options) {
    options = options || {};
    var note = { title: String(title) };
    if (options.body != null) note.body = String(options.body);
    invoke('plugin:notification|notify', { options: note }).catch(function (e) { console.warn(e); });
  }
  Object.defineProperty(ShellNotification, 'permission', { get: function () { return permission; } });
  ShellNotification.requestPermission = function (done) {
    var asked = invoke('plugin:notification|request_permission', {}).then(function (answer) {
      permission = answer; return answer;
    });
    if (typeof done === 'function') asked.then(done);
    return asked;
  };
  window.Notification = ShellNotification;
})();)JS";

// Turns 16 random bytes into 32 hex digits, high half first: 0x3f becomes "3f". Hex digits need no
// escaping inside the script's quoted string.
std::string make_nonce() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  std::string text;
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Made on first use and then fixed for the life of the process, so the value install_bridge writes
// into the script is the one on_message compares with, also after the page reloads.
std::string& bridge_nonce() {
  static std::string nonce = make_nonce();
  return nonce;
}

std::string json_text(const json::Value& value) {
  std::string out;
  json::write_value(out, value);
  return out;
}

// The pointer reaches into args and is valid only as long as args is. Null covers both a missing
// key and args that are not an object, so callers need no type check of their own.
const json::Value* member(const json::Value& args, std::string_view key) {
  return args.is_object() ? args.find(key) : nullptr;
}

// A value of another type counts as missing; nothing is converted, so a number under the key gives
// nothing.
std::optional<std::string> text_member(const json::Value& args, std::string_view key) {
  const json::Value* value = member(args, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// The parser may hand back a JSON number as signed, unsigned or floating, so each form is tried. A
// negative number gives nothing, and a fraction is cut: 3.7 becomes 3.
std::optional<uint64_t> number_member(const json::Value& args, std::string_view key) {
  const json::Value* value = member(args, key);
  if (!value) return std::nullopt;
  if (value->is_int() && value->as_int() >= 0) return static_cast<uint64_t>(value->as_int());
  if (value->is_uint()) return value->as_uint();
  if (value->is_float() && value->as_float() >= 0) return static_cast<uint64_t>(value->as_float());
  return std::nullopt;
}

// A restart runs the program afresh in this process: descriptors the new
// image must not inherit (the listening socket above all) are marked first.
[[noreturn]] void restart_program() {
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      int fd = atoi(entry->d_name);
      // Standard input, output and error stay open for the new image. The entries "." and ".."
      // turn into 0 through atoi and are passed over by the same test. Marking instead of closing
      // leaves the directory stream usable while it is being read.
      if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(fds);
  }
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  char* argv[] = {const_cast<char*>("tamrisk"), nullptr};
  execv(program.c_str(), argv);
  // execv returns only when it fails, so from here on the old image is still running and ends with
  // code 1.
  spdlog::error("重启失败：{}", std::strerror(errno));
  _exit(1);
}

using Answer = std::expected<json::Value, std::string>;

// Each command looks the window up afresh, so a call that comes after the window was destroyed
// gets an error instead of a dangling pointer.
Answer window_command(App& app, std::string_view name) {
  GtkWindow* window = app.window(kMainWindowLabel);
  if (!window) return std::unexpected("窗口不在了");
  if (name == "is_maximized") return json::Value(static_cast<bool>(gtk_window_is_maximized(window)));
  if (name == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return json::Value();
  }
  if (name == "minimize") {
    gtk_window_iconify(window);
    return json::Value();
  }
  if (name == "close") {
    // This raises the window's delete-event as a click on its close button would, so
    // ask_page_before_closing still gives the page time for its saves.
    gtk_window_close(window);
    return json::Value();
  }
  if (name == "start_dragging") {
    // The window manager wants the press that began the drag, but a script message carries no GTK
    // event. remember_press has stored the button, root position and time of the latest press for
    // this.
    gtk_window_begin_move_drag(window, app.last_press.button, app.last_press.root_x, app.last_press.root_y,
                               app.last_press.time);
    return json::Value();
  }
  if (name == "title") return json::Value(std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : ""));
  if (name == "is_visible") return json::Value(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window))));
  if (name == "is_focused") return json::Value(static_cast<bool>(gtk_window_is_active(window)));
  return std::unexpected("桌面壳没有这个窗口命令：" + std::string(name));
}

Answer event_command(App& app, std::string_view name, const json::Value& args) {
  if (name == "listen") {
    auto event = text_member(args, "event");
    auto handler = number_member(args, "handler");
    if (!event || !handler) return std::unexpected("listen 需要 event 和 handler");
    // Ids count up and are not reused, so a late unlisten cannot remove a newer listener. The id
    // is separate from the handler: a first listen with handler 7 answers 1, and unlisten must
    // then send 1.
    uint64_t id = app.next_listener_id++;
    app.listeners.push_back({id, *event, *handler});
    return json::Value(id);
  }
  if (name == "unlisten") {
    auto id = number_member(args, "eventId");
    if (!id) return std::unexpected("unlisten 需要 eventId");
    // An id that matches nothing removes nothing and still succeeds, so unlisten may be repeated.
    std::erase_if(app.listeners, [&](const PageListener& listener) { return listener.id == *id; });
    return json::Value();
  }
  if (name == "emit" || name == "emit_to") {
    auto event = text_member(args, "event");
    if (!event) return std::unexpected("emit 需要 event");
    const json::Value* payload = member(args, "payload");
    // The page's own events take the same path as the shell's, so its listeners hear what it emits
    // itself. An event without a payload arrives with null.
    if (auto sent = emit_app_event(app, *event, payload ? json_text(*payload) : "null"); !sent)
      return std::unexpected(sent.error());
    return json::Value();
  }
  return std::unexpected("桌面壳没有这个事件命令：" + std::string(name));
}

Answer notification_command(std::string_view name, const json::Value& args) {
  // The shell has no permission prompt: this and the requests below answer yes without asking the
  // user.
  if (name == "is_permission_granted") return json::Value(true);
  if (name == "request_permission" || name == "permission_state" || name == "check_permissions")
    return json::Value(std::string("granted"));
  if (name == "notify" || name == "show") {
    const json::Value* options = member(args, "options");
    // The injected Notification wraps title and body in options; a caller that puts them directly
    // into args is understood too.
    const json::Value& note = options ? *options : args;
    auto title = text_member(note, "title").value_or("Tamrisk");
    auto body = text_member(note, "body").value_or("");
    if (auto shown = show_notification(title, body); !shown) {
      spdlog::warn("系统通知发不出去：{}", shown.error());
      return std::unexpected("系统通知发不出去：" + shown.error());
    }
    return json::Value();
  }
  return std::unexpected("桌面壳没有这个通知命令：" + std::string(name));
}

Answer app_command(std::string_view name) {
  if (name == "version") return json::Value(std::string(appconfig::product_version));
  if (name == "name") return json::Value(std::string(appconfig::product_name));
  if (name == "identifier") return json::Value(std::string(appconfig::application_identifier));
  return std::unexpected("桌面壳没有这个应用命令：" + std::string(name));
}

Answer run_command(App& app, std::string_view command, const json::Value& args) {
  auto bar = command.find('|');
  std::string_view plugin = command.substr(0, bar);
  // "plugin:window|minimize" splits into "plugin:window" and "minimize". Without a bar, find gives
  // npos, and npos + 1 wraps to 0, so both parts hold the whole command and it ends in one of the
  // unknown-command errors.
  std::string_view name = command.substr(bar + 1);
  if (plugin == "plugin:window") return window_command(app, name);
  if (plugin == "plugin:event") return event_command(app, name, args);
  if (plugin == "plugin:notification") return notification_command(name, args);
  if (plugin == "plugin:app") return app_command(name);
  // This does not return, so the page's promise for a restart is never settled by an answer.
  if (plugin == "plugin:process" && name == "restart") restart_program();
  if (plugin == "plugin:updater")
    return std::unexpected(std::string("Linux 版由系统的软件包更新，不在程序里自动更新"));
  return std::unexpected("桌面壳没有这个命令：" + std::string(command));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<App*>(data);
  // The address comes from the web view and not from the message, so the page cannot claim another
  // origin in what it sends.
  const char* uri = app->main_view ? webkit_web_view_get_uri(app->main_view) : nullptr;
  std::string page = uri ? uri : "";
  std::optional<json::Value> message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (auto parsed = json::parse(text); parsed && parsed->is_object()) message = std::move(*parsed);
    g_free(text);
  }
  auto nonce = message ? text_member(*message, "nonce") : std::nullopt;
  auto command = message ? text_member(*message, "cmd") : std::nullopt;
  // Text that is not a JSON object, a missing or wrong nonce and a missing command all end in the
  // same rejection, before the command reaches any handler.
  if (!nonce || *nonce != bridge_nonce() || !command) {
    webkit_script_message_reply_return_error_message(reply, "bridge: not a call of this page");
    return TRUE;
  }
  const json::Value* args = message->find("args");
  // A call without args gets an empty object, so a handler reports its own missing member.
  auto answer = answer_page_call(*app, page, *command, args ? *args : json::Value::object());
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(value);
  // The result crosses as one string, not as a script object; the script's invoke runs JSON.parse
  // on it, so even a plain true arrives as the text "true".
  JSCValue* result = jsc_value_new_string(context, answer->c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

}  // namespace

// App is handed to the signal as a bare pointer, so it must outlive the content manager. Call this
// before the page loads, because the script is injected only at the start of a document.
void install_bridge(App& app, WebKitUserContentManager* content) {
  std::string source(kBridgeScript);
  // 7 is the length of the placeholder, which must stay in the script: if find missed it, replace
  // would throw out_of_range.
  source.replace(source.find("@NONCE@"), 7, bridge_nonce());
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive while nobody listens.
  g_signal_connect(content, "script-message-with-reply-received::tamrisk", G_CALLBACK(on_message), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
}

std::expected<std::string, std::string> answer_page_call(App& app, std::string_view page_url,
                                                         std::string_view command, const json::Value& args) {
  auto origin = web_origin(page_url);
  if (!origin || app.window_origin.empty() || *origin != app.window_origin)
    return std::unexpected("这个页面不能调用桌面壳");
  // Without an authority every command is refused. The authority gets the full page address, not
  // just the origin compared above.
  if (!app.authority ||
      !app.authority->allowed(kMainWindowLabel, appconfig::CallOrigin::remote(std::string(page_url)), command))
    return std::unexpected("不允许调用 " + std::string(command));
  auto answer = run_command(app, command, args);
  if (!answer) return std::unexpected(answer.error());
  return json_text(*answer);
}

// An event nobody listens to succeeds without running anything; only a missing web view is an
// error.
std::expected<void, std::string> emit_app_event(App& app, std::string_view event, std::string_view payload_json) {
  if (!app.main_view) return std::unexpected("窗口不在了");
  uint64_t event_id = 0;
  for (const auto& listener : app.listeners) {
    if (listener.event != event) continue;
    std::string event_json;
    // The event name is escaped here, but payload_json goes into the script as it stands, so
    // callers must pass valid JSON text.
    json::write_string(event_json, event);
    // The guard makes the script do nothing in a document that lacks the shell object, and
    // runCallback ignores an id it no longer knows. The id sent along counts deliveries within
    // this one emit: three matching listeners get 1, 2 and 3, whatever their listener ids are.
    std::string script = "window.__TAMRISK_SHELL__&&window.__TAMRISK_SHELL__.runCallback(" +
                         std::to_string(listener.handler) + ",{event:" + event_json +
                         ",id:" + std::to_string(++event_id) + ",payload:" + std::string(payload_json) + "})";
    // Nothing waits for the script, so success means it was handed to the web view, not that the
    // callback ran.
    webkit_web_view_evaluate_javascript(app.main_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  return {};
}

std::expected<void, std::string> show_notification(const std::string& title, const std::string& body) {
  // libnotify is set up by the first notification and stays so; after a failure the next
  // notification tries again.
  if (!notify_is_initted() && !notify_init("Tamrisk")) return std::unexpected(std::string("libnotify 初始化失败"));
  NotifyNotification* note = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  GError* error = nullptr;
  bool shown = notify_notification_show(note, &error);
  // The error is separate from the notification, so its message can still be read below after this
  // reference is dropped.
  g_object_unref(note);
  if (!shown) {
    std::string reason = error ? error->message : "未知原因";
    if (error) g_error_free(error);
    return std::unexpected(reason);
  }
  return {};
}

}  // namespace tamrisk::main
