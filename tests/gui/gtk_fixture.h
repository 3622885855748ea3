// Helpers of the display tests: GTK started once per process (the tests
// skip without a display), the main loop run until a condition holds
// (bounded, so a broken window fails instead of hanging), and page scripts
// run in a web view with their answer as JSON.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace tamrisk::testing {

inline bool gtk_available() {
  static bool available = gtk_init_check(nullptr, nullptr);
  return available;
}

#define TAMRISK_NEED_DISPLAY() \
  if (!::tamrisk::testing::gtk_available()) GTEST_SKIP() << "no display (run under xvfb-run)"

// Runs the main loop until `done` holds or the bound passes. The bound is
// for a broken window only: on a machine loaded many times over a web
// view's first page has been seen to take tens of seconds.
inline bool loop_until(const std::function<bool()>& done, int bound_ms = 120000) {
  gint64 give_up = g_get_monotonic_time() + static_cast<gint64>(bound_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > give_up) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

inline std::string page_title(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title ? title : "";
}

// The awaited result of an async function body as JSON, or "ERROR:" and the
// rejection's message.
inline std::string run_page_script(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* target = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string message = error ? error->message : "?";
          // The page's rejection arrives as the text of a JS Error.
          if (message.starts_with("Error: ")) message.erase(0, 7);
          target->text = "ERROR:" + message;
          if (error) g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          target->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        target->done = true;
      },
      &outcome);
  if (!loop_until([&] { return outcome.done; })) return "ERROR:timed out";
  return outcome.text;
}

}  // namespace tamrisk::testing
