/*
 * Builds small folder trees and checks the two ways of reading them. scan_folder counts the whole
 * tree and fingerprints the names at its top, while list_entries resolves a relative path inside a
 * mount and lists that one folder in display order. Both meet symbolic links, and the rule
 * differs: a scan never enters one, a listing follows it as long as the target stays inside the
 * mount.
 */
#include <gtest/gtest.h>

#include "store/content_test_util.h"
#include "store/mount.h"

namespace tamrisk::mount {
namespace {

namespace stdfs = std::filesystem;
using domain::DirEntry;
using testing_content::TempDir;
using testing_content::write_text;

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::string error_of(const store::Result<domain::MountListing>& r) {
  return r ? std::string("ok") : r.error().full_text();
}

TEST(MountScan, EmptyFolderHasTheOffsetBasisAsFingerprint) {
  TempDir dir;
  auto scan = scan_folder(dir.path());
  ASSERT_TRUE(scan);
  // FNV-1a starts from this value and changes it with each byte, so with no names to hash it comes
  // out as it was.
  EXPECT_EQ(scan->fingerprint, "cbf29ce484222325");
  EXPECT_EQ(scan->file_count, 0u);
  EXPECT_TRUE(scan->entries.empty());
}

TEST(MountScan, FingerprintCoversTopLevelNamesOnly) {
  TempDir dir;
  write_text(dir / "b", "1");
  stdfs::create_directory(dir / "a");
  auto before = scan_folder(dir.path()).value();
  EXPECT_EQ(before.fingerprint, fingerprint({"a", "b"}));
  // The order in which names are handed over does not matter, so the order the file system gives
  // them in cannot change the fingerprint.
  EXPECT_EQ(fingerprint({"b", "a"}), fingerprint({"a", "b"}));
  // The FNV-1a of the bytes "a", 0x01, "b".
  uint64_t h = 0xcbf29ce484222325ULL;
  // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would be
  // read as one character. The 0x01 keeps two names apart from one name made of both.
  for (unsigned char c : std::string("a\x01" "b")) h = (h ^ c) * 0x100000001b3ULL;
  // Sixteen hex digits and the closing zero.
  char want[17];
  std::snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(before.fingerprint, want);

  write_text(dir / "a" / "deep.txt", "x");
  write_text(dir / "b", "changed content");
  auto after = scan_folder(dir.path()).value();
  // A new file further down and new content in b leave the fingerprint alone, but the count goes
  // to 3 with a/deep.txt.
  EXPECT_EQ(after.fingerprint, before.fingerprint);
  EXPECT_EQ(after.file_count, 3u);
}

TEST(MountScan, CountsEveryEntryAtEveryDepthButNeverEntersLinks) {
  TempDir dir, outside;
  stdfs::create_directories(dir / "a" / "b");
  write_text(dir / "a" / "b" / "f1", "");
  write_text(dir / "a" / "f2", "");
  for (int i = 0; i < 5; ++i) write_text(outside / ("o" + std::to_string(i)), "");
  // The link counts as one entry, and the five files behind it do not count.
  stdfs::create_directory_symlink(outside.path(), dir / "link");
  auto scan = scan_folder(dir.path()).value();
  // a, a/b, a/b/f1, a/f2, link
  EXPECT_EQ(scan.file_count, 5u);
  EXPECT_EQ(names(scan.entries), (std::vector<std::string>{"a", "link"}));
  EXPECT_FALSE(scan.entries[1].dir);
}

TEST(MountScan, LargeTreeCountStopsAt20000) {
  TempDir dir;
  // 25 folders of 999 files are 25 + 24,975 = 25,000 entries, well above the limit.
  for (int d = 0; d < 25; ++d) {
    stdfs::path sub = dir / ("d" + std::to_string(d));
    stdfs::create_directory(sub);
    for (int f = 0; f < 999; ++f) write_text(sub / std::to_string(f), "");
  }
  EXPECT_EQ(scan_folder(dir.path()).value().file_count, 20'000u);
}

TEST(MountScan, UnreadableFolderNamesItsPath) {
  TempDir dir;
  auto scan = scan_folder(dir / "missing");
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().short_text(), "读不到目录：" + (dir / "missing").string());
}

TEST(MountOrder, FoldersFirstThenCaseInsensitiveNamesStable) {
  // Names in mixed case, since plain byte order would put B before a and Y-folder before z-folder
  // for the wrong reason.
  TempDir dir;
  for (const char* f : {"c", "B", "a"}) write_text(dir / f, "");
  stdfs::create_directory(dir / "z-folder");
  stdfs::create_directory(dir / "Y-folder");
  auto listing = list_entries(dir.path().string(), "").value();
  EXPECT_EQ(names(listing.entries),
            (std::vector<std::string>{"Y-folder", "z-folder", "a", "B", "c"}));
  EXPECT_TRUE(listing.entries[0].dir);
  EXPECT_EQ(listing.path, "");

  // Being a folder weighs more than the name.
  EXPECT_TRUE(entry_is_less({"z", true, 0}, {"a", false, 0}));
  // In lower case "ab" is the start of "abc" and so comes first; byte order would put the capital
  // A first.
  EXPECT_TRUE(entry_is_less({"ab", false, 0}, {"ABC", false, 0}));
  // Neither is less than the other, so names that differ only in case are equal for the sort and
  // keep the order they came in.
  EXPECT_FALSE(entry_is_less({"A", false, 0}, {"a", false, 0}));
  EXPECT_FALSE(entry_is_less({"a", false, 0}, {"A", false, 0}));
  // Lower-casing beyond ASCII: Ä sorts as ä, after z in byte order.
  EXPECT_TRUE(entry_is_less({"z", false, 0}, {"\xC3\x84", false, 0}));
  EXPECT_FALSE(entry_is_less({"\xC3\xA4", false, 0}, {"\xC3\x84", false, 0}));
}

TEST(MountOrder, SizesAreTheEntriesOwn) {
  TempDir dir;
  write_text(dir / "five", "12345");
  stdfs::create_directory(dir / "sub");
  write_text(dir / "sub" / "big", std::string(100, 'x'));
  auto listing = list_entries(dir.path().string(), "").value();
  ASSERT_EQ(listing.entries.size(), 2u);
  // A folder shows size 0, whatever lies in it, here a file of 100 bytes.
  EXPECT_EQ(listing.entries[0], (DirEntry{"sub", true, 0}));
  EXPECT_EQ(listing.entries[1], (DirEntry{"five", false, 5}));
}

TEST(MountListing, RelativePathForms) {
  TempDir dir;
  stdfs::create_directories(dir / "a" / "b");
  write_text(dir / "a" / "b" / "x.txt", "x");
  stdfs::create_directories(dir / "..." );
  // Backslashes separate like slashes, and empty parts and "." drop out. Only the exact part ".."
  // is special, so "..." is an ordinary folder name. The answer carries the cleaned path.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"/", ""},        {"a\\b", "a/b"}, {"/a/b/", "a/b"},
      {"a/./b", "a/b"}, {"a//b", "a/b"},  {"...", "..."},  {"\\a\\", "a"},
  };
  for (const auto& [rel, want] : cases) {
    auto listing = list_entries(dir.path().string(), rel);
    ASSERT_TRUE(listing) << rel << ": " << listing.error().full_text();
    EXPECT_EQ(listing->path, want) << rel;
  }
}

TEST(MountListing, RefusesWaysOut) {
  TempDir dir, outside;
  stdfs::create_directories(dir / "mount" / "a");
  write_text(dir / "mount" / "file.txt", "x");
  stdfs::create_directory_symlink(outside.path(), dir / "mount" / "out");
  // A sibling whose name starts with the mount's name is outside it.
  stdfs::create_directory(dir / "mount-other");
  stdfs::create_directory_symlink(dir / "mount-other", dir / "mount" / "sibling");
  std::string root = (dir / "mount").string();
  // Any ".." part is refused by the text alone: "a/.." would end inside the mount, and "a/../b"
  // gets this message although b does not exist. Links are judged by where they lead. The target
  // of "sibling" begins with the text of the root path, so the comparison has to go by whole path
  // parts.
  const std::pair<const char*, std::string> cases[] = {
      {"..", "不许用 .. 跳出挂载的文件夹"},
      {"a/../b", "不许用 .. 跳出挂载的文件夹"},
      {"..\\x", "不许用 .. 跳出挂载的文件夹"},
      {"a/..", "不许用 .. 跳出挂载的文件夹"},
      {"out", "这个路径不在挂载的文件夹里"},
      {"sibling", "这个路径不在挂载的文件夹里"},
      {"file.txt", "这不是一个文件夹"},
  };
  for (const auto& [rel, want] : cases) EXPECT_EQ(error_of(list_entries(root, rel)), want) << rel;

  auto missing = list_entries(root, "/nope/");
  ASSERT_FALSE(missing);
  // The message shows the cleaned path, without the slashes. A mount folder that is itself gone
  // gets a message of its own, with the full path.
  EXPECT_EQ(missing.error().short_text(), "这个文件夹打不开：nope");
  auto gone = list_entries((dir / "gone").string(), "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().short_text(), "挂载的文件夹打不开了：" + (dir / "gone").string());

  // As an entry of its parent a link is no folder.
  auto top = list_entries(root, "").value();
  for (const DirEntry& e : top.entries) {
    if (e.name == "out" || e.name == "sibling") {
      EXPECT_FALSE(e.dir) << e.name;
    }
  }
}

TEST(MountListing, LinkInsideTheMountIsFollowed) {
  TempDir dir;
  stdfs::create_directories(dir / "real" / "inner");
  stdfs::create_directory_symlink(dir / "real", dir / "alias");
  auto listing = list_entries(dir.path().string(), "alias");
  ASSERT_TRUE(listing) << listing.error().full_text();
  // The path answered is the resolved one, not the alias that was asked for.
  EXPECT_EQ(listing->path, "real");
  EXPECT_EQ(names(listing->entries), (std::vector<std::string>{"inner"}));
}

}  // namespace
}  // namespace tamrisk::mount

namespace tamrisk::mount {
namespace {

TEST(MountListing, NamesThatAreNotUtf8ShowReplacementCharacters) {
  testing_content::TempDir dir;
  // The byte E9 alone is not valid UTF-8, so the name is shown with U+FFFD in its place. The
  // fingerprint is taken over that shown form, not over the raw bytes. The file system must accept
  // such names.
  testing_content::write_text(dir / "caf\xE9.txt", "x");
  auto listing = list_entries(dir.path().string(), "").value();
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].name, "caf\xEF\xBF\xBD.txt");
  EXPECT_EQ(scan_folder(dir.path()).value().fingerprint, fingerprint({"caf\xEF\xBF\xBD.txt"}));
}

}  // namespace
}  // namespace tamrisk::mount
