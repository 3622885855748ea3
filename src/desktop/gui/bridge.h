// The page-to-shell bridge of the main window. A user script gives the page
// the shell's call interface (window.__TAMRISK_SHELL__ with invoke,
// transformCallback and runCallback, and a Notification that
// goes through the shell); each call arrives through one WebKit script
// message handler and is answered only when
//   - it comes from a page of the window address's own origin (in join mode
//     another installation's pages get nothing from this machine), and
//   - the permission authority allows its command key for the window "main"
//     and the page's address.
// The answer is the command's JSON result, or the promise is rejected with
// a message. Main thread only.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/gui/app.h"
#include "json/value.h"

namespace tamrisk::main {

void install_bridge(App& app, WebKitUserContentManager* content);

// Decides and runs one call of the page at `page_url`; the result as JSON
// text, or the refusal. Exposed for tests.
std::expected<std::string, std::string> answer_page_call(App& app, std::string_view page_url,
                                                         std::string_view command, const json::Value& args);

// Sends an application event to every page listener of it; false when there
// is no page to send it to.
std::expected<void, std::string> emit_app_event(App& app, std::string_view event, std::string_view payload_json);

// Shows a system notification through libnotify; without a notification
// service it fails with the reason (logged by the caller, nothing breaks).
std::expected<void, std::string> show_notification(const std::string& title, const std::string& body);

}  // namespace tamrisk::main
