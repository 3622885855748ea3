/*
 * Finds windows by label, ends the GTK main loop with an exit code, and runs other threads' work
 * on the loop's thread, rethrowing to the caller whatever the work throws.
 */
#include "desktop/gui/app.h"

#include <future>

namespace tamrisk::main {

GtkWindow* App::window(std::string_view label) const {
  auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second;
}

void App::quit(int code) {
  exit_code = code;
  // Before the loop runs, only exit_code records the request.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void on_main_thread(std::function<void()> work) {
  std::packaged_task<void()> task(std::move(work));
  auto done = task.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::packaged_task<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &task, nullptr);
  done.get();
}

}  // namespace tamrisk::main
