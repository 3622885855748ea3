// The Linux change source: inotify on a folder and every folder below it.
// Folders that appear later are watched as they appear, and the files already
// inside them when their watch is registered are reported as created, so a
// folder made and filled at once loses no file. Links are never followed.
#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/file_watch.h"

namespace tamrisk::platform {

class InotifyChangeSource final : public ChangeSource {
 public:
  // Registers `root` and everything below it; the error is the system's text.
  static std::expected<std::unique_ptr<InotifyChangeSource>, std::string> watch(
      const std::filesystem::path& root);
  ~InotifyChangeSource() override;
  InotifyChangeSource(const InotifyChangeSource&) = delete;
  InotifyChangeSource& operator=(const InotifyChangeSource&) = delete;

  Received next(std::optional<std::chrono::milliseconds> limit) override;

  // Makes every later wait answer Closed. Any thread.
  void close();

 private:
  InotifyChangeSource(int inotify_fd, int wake_fd) : inotify_fd_(inotify_fd), wake_fd_(wake_fd) {}
  // Watches `folder` and its subfolders; queues Create events for entries
  // found when `report_contents` is set.
  void add_tree(const std::filesystem::path& folder, bool report_contents, std::string* error);
  void read_events();

  int inotify_fd_;
  int wake_fd_;
  bool closed_ = false;
  std::unordered_map<int, std::filesystem::path> folders_;
  std::deque<Received> queue_;
};

}  // namespace tamrisk::platform
