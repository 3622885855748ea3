#include "desktop/folder_picker.h"

#include <exception>
#include <system_error>
#include <thread>

#include "platform/spawn.h"

namespace tamrisk::main {
namespace {

constexpr std::string_view kCannotShow = "打不开系统文件夹对话框：";

// The well-formed UTF-8 sequence at the start of `text`: its length, or 0
// with `invalid` set to the bytes that one replacement character stands for
// (the longest start of a valid sequence, at least one byte), as lossy
// decoders commonly do.
size_t utf8_sequence_length(std::string_view text, size_t& invalid) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  invalid = 1;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return 0;
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (byte(i) < lo || byte(i) > hi) return 0;
    invalid = i + 1;
  }
  return length;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string dialog_answer_text(std::string_view output) {
  std::string text;
  text.reserve(output.size());
  while (!output.empty()) {
    size_t invalid = 1;
    size_t length = utf8_sequence_length(output, invalid);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      length = invalid;
    } else {
      text.append(output.substr(0, length));
    }
    output.remove_prefix(length);
  }
  size_t first = 0;
  while (first < text.size() && is_space(text[first])) ++first;
  size_t last = text.size();
  while (last > first && is_space(text[last - 1])) --last;
  return text.substr(first, last - first);
}

PickResult pick_folder(const FolderDialog& dialog) {
  if (dialog.display_available && !dialog.display_available())
    return std::unexpected(std::string(kCannotShow) + "这台电脑上没有图形界面");
  auto run = platform::run_captured({dialog.program, "--file-selection", "--directory",
                                "--title=" + std::string(kFolderDialogTitle)});
  if (!run) return std::unexpected(std::string(kCannotShow) + run.error());
  // Like the dialog it stands for, only the printed path counts: the exit
  // status and standard error are not examined.
  std::string answer = dialog_answer_text(run->standard_output);
  if (answer.empty()) return std::nullopt;
  return std::filesystem::path(answer);
}

PickResult pick_folder_on_thread(const FolderDialog& dialog) {
  std::optional<PickResult> result;
  try {
    std::thread picker([&] {
      try {
        result = pick_folder(dialog);
      } catch (...) {
        result.reset();
      }
    });
    picker.join();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("选文件夹的线程起不来：") + error.what());
  }
  if (!result) return std::unexpected(std::string("选文件夹的线程崩了"));
  return std::move(*result);
}

server::FolderPicker spawn_folder_picker(FolderDialog dialog) {
  return [dialog = std::move(dialog)]() { return pick_folder_on_thread(dialog); };
}

}  // namespace tamrisk::main
