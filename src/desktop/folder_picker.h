// The folder picker the server offers the web interface (the folder-picker
// callback of server::AppState): the system's folder dialog, here zenity,
// shown in a process of its own on a thread of its own, so the calling
// server thread only waits. Several calls may run at once, each with its
// own dialog; nothing is kept between calls and nothing is logged (the
// mount handlers decide what the user sees).
//
// Answers: the chosen folder; nothing when the user cancelled or the dialog
// printed nothing; or an error text beginning "打不开系统文件夹对话框：" when
// the dialog cannot be shown at all (no display, zenity missing).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/app_state.h"

namespace tamrisk::main {

inline constexpr std::string_view kFolderDialogTitle = "选一个文件夹作为共享工作区（挂载任务库）";

using PickResult = std::expected<std::optional<std::filesystem::path>, std::string>;

struct FolderDialog {
  std::string program = "zenity";  // found through the search path
  // Whether a display can show the dialog now; a headless run says no.
  std::function<bool()> display_available;
};

// Runs the dialog on the calling thread.
PickResult pick_folder(const FolderDialog& dialog);

// Runs pick_folder on a new thread and waits for it.
PickResult pick_folder_on_thread(const FolderDialog& dialog);

server::FolderPicker spawn_folder_picker(FolderDialog dialog);

// The dialog's standard output as text: invalid UTF-8 becomes U+FFFD and
// white space at both ends is dropped.
std::string dialog_answer_text(std::string_view output);

}  // namespace tamrisk::main
