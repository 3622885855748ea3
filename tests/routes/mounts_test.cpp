// Mounted folders: mounting (by path or through the folder dialog), browsing
// inside a mount without leaving it, and unmounting.
#include <gtest/gtest.h>

#include <fstream>

#include "json/writer.h"
#include "support/sync_instance.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

// The path goes through the JSON writer so that quotes and backslashes in it are escaped. The
// extra text is pasted in as it stands, so it has to be valid JSON and begin with its own comma.
std::string path_body(const fs::path& path, const std::string& extra = {}) {
  std::string out = "{\"path\":";
  json::write_string(out, path.string());
  return out + extra + "}";
}

// Each test gets a fresh folder tree in a temporary directory. The folder to mount holds a link to
// a sibling folder outside it, which the counting and browsing tests use to check that links are
// not followed.
class Mounts : public ::testing::Test {
 protected:
  Mounts() {
    fs::create_directories(root / "Sub" / "deeper");
    fs::create_directories(root / "alpha");
    std::ofstream(root / "b.txt") << "12345";
    std::ofstream(root / "Sub" / "inner.txt") << "x";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "s";
    fs::create_directory_symlink(outside, root / "link-out");
  }

  // The router again, with a folder dialog that answers as told.
  void use_picker(server::FolderPicker picker) {
    // The picker goes into the state before the router is rebuilt, because the router is made from
    // that state.
    here.fx.state.pick_folder = std::make_shared<const server::FolderPicker>(std::move(picker));
    here.fx.router = std::make_unique<server::Router>(
        lib::build_router(here.fx.state, here.fx.db.dir / "web"));
  }
  // Mounts as the owner and returns the new mount's id, for tests where mounting is just the
  // preparation.
  std::string mount(const fs::path& path) {
    json::Value made = here.ok(here.post("/api/mounts", path_body(path)));
    return made.find("id")->as_string();
  }

  SyncInstance here;
  // Declared before root and outside, whose initialisers use it; members are initialised in the
  // order of their declaration.
  TempDir folders;
  fs::path root = folders / "Shared Drive";
  fs::path outside = folders / "outside";
};

TEST_F(Mounts, MountListAndUnmount) {
  // A label of blanks counts as no label, so the mount takes the folder's own name.
  auto made = here.post("/api/mounts", path_body(root, R"(,"label":"  "  )"));
  json::Value record = here.ok(made);
  EXPECT_EQ(record.find("label")->as_string(), "Shared Drive");
  EXPECT_EQ(record.find("path")->as_string(), root.string());
  EXPECT_EQ(record.find("fingerprint")->as_string().size(), 16u);
  // Sub, deeper, alpha, b.txt, inner.txt, link-out
  EXPECT_EQ(record.find("fileCount")->integer(), 6);
  EXPECT_TRUE(made.body.starts_with("{\"id\":")) << made.body;
  // The answer describes the mount without listing what is in it; that is left to the entries
  // route.
  EXPECT_EQ(made.body.find("entries"), std::string::npos);

  // The same folder cannot be mounted twice at once, and the refusal names the path.
  auto again = here.post("/api/mounts", path_body(root));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(error_of(again), "这个文件夹已经挂上了：" + root.string());

  json::Value list = here.ok(here.get("/api/mounts"));
  ASSERT_EQ(list.as_array().size(), 1u);
  const std::string id = record.find("id")->as_string();
  EXPECT_EQ(here.ok(here.fx.call("DELETE", "/api/mounts/" + id, {}, here.owner_token)).find("ok")->as_bool(),
            true);
  auto twice = here.fx.call("DELETE", "/api/mounts/" + id, {}, here.owner_token);
  EXPECT_EQ(twice.status, 404);
  EXPECT_EQ(error_of(twice), "没有这个挂载点：" + id);
  // Browsing looks the mount up again on each call, so an id that worked before the unmount is a
  // 404 after it.
  auto browse = here.get("/api/mounts/" + id + "/entries");
  EXPECT_EQ(browse.status, 404);
  EXPECT_EQ(here.get("/api/mounts").body, "[]");
  mount(root);  // the same folder may be mounted again
}

TEST_F(Mounts, BadPathsAndWhoMayMount) {
  // The message ends right after its colon: the path was trimmed to nothing before it was put
  // there.
  auto spaces = here.post("/api/mounts", R"({"path":"   "})");
  EXPECT_EQ(spaces.status, 400);
  EXPECT_EQ(error_of(spaces), "这个路径不是一个存在的文件夹：");
  auto file = here.post("/api/mounts", path_body(root / "b.txt"));
  EXPECT_EQ(error_of(file), "这个路径不是一个存在的文件夹：" + (root / "b.txt").string());
  std::string editor = here.fx.sign_up("editor@example.com", false, "editor");
  // The folder dialog is held to the same owner rule as mounting, so an editor cannot open it
  // either.
  for (const char* path : {"/api/mounts", "/api/mounts/pick"}) {
    auto refused = here.fx.call("POST", path, path_body(root), editor);
    EXPECT_EQ(refused.status, 403) << path;
    EXPECT_EQ(error_of(refused), "只有工作区的主人能做这件事");
  }
}

TEST_F(Mounts, BrowsingStaysInsideTheMount) {
  const std::string id = mount(root);
  const std::string base = "/api/mounts/" + id + "/entries";
  json::Value top = here.ok(here.get(base));
  EXPECT_EQ(top.find("path")->as_string(), "");
  const json::Array& entries = top.find("entries")->as_array();
  // The top level alone is listed: inner.txt and deeper sit further down and do not appear.
  ASSERT_EQ(entries.size(), 4u);
  // Plain byte order would put Sub before alpha, since capitals sort first in ASCII. Folders
  // report a size of 0, the file its five bytes.
  EXPECT_EQ(json::to_text(entries[0]) + json::to_text(entries[1]) + json::to_text(entries[2]),
            R"({"dir":true,"name":"alpha","size":0}{"dir":true,"name":"Sub","size":0})"
            R"({"dir":false,"name":"b.txt","size":5})")
      << "folders first, then by lower-cased name";
  EXPECT_EQ(entries[3].find("name")->as_string(), "link-out");
  EXPECT_FALSE(entries[3].find("dir")->as_bool()) << "a link is no folder";
  for (const char* query : {"?path=", "?path=%2F"})
    EXPECT_EQ(here.ok(here.get(base + query)).find("path")->as_string(), "") << query;
  // Backslashes, slashes at either end and "." steps are accepted, and the answer gives back the
  // tidied path.
  for (const char* query : {"?path=Sub%5Cdeeper", "?path=/Sub/deeper/", "?path=Sub/./deeper"})
    EXPECT_EQ(here.ok(here.get(base + query)).find("path")->as_string(), "Sub/deeper") << query;

  // "Sub/../Sub" would end up inside the mount and is refused all the same: the rule is on the
  // ".." itself, not on where it leads. The link has no ".." in its path and is refused for where
  // it points.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"?path=Sub/../Sub", "不许用 .. 跳出挂载的文件夹"},
      {"?path=..", "不许用 .. 跳出挂载的文件夹"},
      {"?path=link-out", "这个路径不在挂载的文件夹里"},
      {"?path=b.txt", "这不是一个文件夹"},
  };
  for (const auto& [query, message] : refusals) {
    auto refused = here.get(base + query);
    EXPECT_EQ(refused.status, 400) << query;
    EXPECT_EQ(error_of(refused), message) << query;
  }
  // Only the beginning is compared, so the rest of the message may vary.
  auto missing = here.get(base + "?path=nowhere");
  EXPECT_TRUE(error_of(missing).starts_with("这个文件夹打不开：nowhere")) << missing.body;
}

TEST_F(Mounts, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  // A lone E9 byte is not valid UTF-8. Left alone it would make the JSON answer invalid, so it is
  // replaced by U+FFFD, the bytes EF BF BD below.
  std::ofstream(root / "caf\xe9.txt") << "x";
  const std::string id = mount(root);
  auto listing = here.get("/api/mounts/" + id + "/entries");
  ASSERT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("caf\xEF\xBF\xBD.txt"), std::string::npos) << listing.body;
}

// A picker has three outcomes: a path, an empty optional when the user cancels, and an error text
// when the dialog cannot be opened. Each is tried on the pick route, the first two on mounting as
// well.
TEST_F(Mounts, TheFolderDialogChosenCancelledOrFailed) {
  const fs::path chosen = root / "Sub";
  use_picker([&] { return std::expected<std::optional<fs::path>, std::string>(chosen); });
  json::Value picked = here.ok(here.post("/api/mounts/pick"));
  EXPECT_EQ(picked.find("path")->as_string(), chosen.string());
  // With "pick" true the dialog's answer replaces the path in the body, so "/ignored" never has to
  // exist.
  json::Value made = here.ok(here.post("/api/mounts", R"({"path":"/ignored","pick":true})"));
  EXPECT_EQ(made.find("path")->as_string(), chosen.string());
  EXPECT_EQ(made.find("label")->as_string(), "Sub");

  use_picker([] { return std::expected<std::optional<fs::path>, std::string>(std::nullopt); });
  EXPECT_EQ(here.post("/api/mounts/pick").body, R"({"path":null})");
  // Cancelling is a plain null for the pick route but a 400 here, where a folder is needed to go
  // on. The valid path sent along is not used instead.
  auto cancelled = here.post("/api/mounts", path_body(root, R"(,"pick":true)"));
  EXPECT_EQ(cancelled.status, 400);
  EXPECT_EQ(error_of(cancelled), "没有选文件夹（取消了）");

  use_picker([] {
    return std::expected<std::optional<fs::path>, std::string>(
        std::unexpected("打不开系统文件夹对话框：no display"));
  });
  auto failed = here.post("/api/mounts/pick");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(error_of(failed), "打不开系统文件夹对话框：no display");
  // The single mount is the one made from the chosen folder: picking alone, cancelling and failing
  // mounted nothing.
  EXPECT_EQ(here.ok(here.get("/api/mounts")).as_array().size(), 1u);
}

}  // namespace
}  // namespace tamrisk::testing
