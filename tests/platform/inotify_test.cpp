// The real inotify source, bounded: every wait has a limit, and a test fails
// rather than hangs when an expected notification never comes.
#include "platform/inotify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

namespace tamrisk::platform {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

class Folder {
 public:
  Folder() {
    std::string pattern = (stdfs::temp_directory_path() / "tamrisk-inotify-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() { stdfs::remove_all(path_); }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

void write(const stdfs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Paths seen until `want` shows up or the source stays silent for 5 s.
std::set<stdfs::path> collect_until(ChangeSource& source, const stdfs::path& want) {
  std::set<stdfs::path> seen;
  while (!seen.contains(want)) {
    Received r = source.next(5s);
    if (r.kind != Received::Kind::Event) break;
    for (const auto& p : r.event.paths) seen.insert(p);
  }
  return seen;
}

TEST(Inotify, ReportsFilesAtEveryDepthAndInNewFolders) {
  Folder root;
  stdfs::create_directories(root.path() / "old" / "deep");
  auto source = InotifyChangeSource::watch(root.path());
  ASSERT_TRUE(source) << source.error();

  write(root.path() / "old" / "deep" / "a.txt", "a");
  auto seen = collect_until(**source, root.path() / "old" / "deep" / "a.txt");
  EXPECT_TRUE(seen.contains(root.path() / "old" / "deep" / "a.txt"));

  // A folder made and filled at once: the file may land before its watch.
  stdfs::create_directories(root.path() / "new");
  write(root.path() / "new" / "b.txt", "b");
  seen = collect_until(**source, root.path() / "new" / "b.txt");
  EXPECT_TRUE(seen.contains(root.path() / "new" / "b.txt"));

  // And the new folder is watched from now on.
  write(root.path() / "new" / "c.txt", "c");
  seen = collect_until(**source, root.path() / "new" / "c.txt");
  EXPECT_TRUE(seen.contains(root.path() / "new" / "c.txt"));
}

TEST(Inotify, QuietSourceTimesOutAndCloseEndsIt) {
  Folder root;
  auto source = InotifyChangeSource::watch(root.path());
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)->next(10ms).kind, Received::Kind::TimedOut);
  std::thread closer([&] { (*source)->close(); });
  EXPECT_EQ((*source)->next(10s).kind, Received::Kind::Closed);
  closer.join();
  EXPECT_EQ((*source)->next(std::nullopt).kind, Received::Kind::Closed);
}

TEST(Inotify, MissingRootFailsWithTheSystemText) {
  Folder root;
  auto source = InotifyChangeSource::watch(root.path() / "missing");
  ASSERT_FALSE(source);
  EXPECT_FALSE(source.error().empty());
}

}  // namespace
}  // namespace tamrisk::platform
