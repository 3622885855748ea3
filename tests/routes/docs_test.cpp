// The documents of a task and their versions, through the assembled router.
#include <gtest/gtest.h>

#include <fstream>

#include "json/writer.h"
#include "store/blob.h"
#include "support/sync_instance.h"

namespace tamrisk::testing {
namespace {

// The text is escaped, but extra is pasted in as raw JSON and must begin with a comma: "A" with
// ,"note":"n1" gives {"text":"A","note":"n1"}.
std::string version_body(const std::string& text, const std::string& extra = {}) {
  std::string out = "{\"text\":";
  json::write_string(out, text);
  return out + extra + "}";
}

class Docs : public ::testing::Test {
 protected:
  Docs() { here.add_task(sync_task("t1", "task", domain::Clock::system().now_ms())); }

  std::string make_doc(const std::string& name_json) {
    json::Value doc = here.ok(here.post("/api/tasks/t1/docs", "{\"name\":" + name_json + "}"));
    return doc.find("id")->as_string();
  }
  // Gives JSON null when the text equals the latest version, so callers must test for that before
  // reading fields.
  json::Value save(const std::string& doc, const std::string& body) {
    return here.ok(here.post("/api/docs/" + doc + "/versions", body));
  }

  SyncInstance here;
};

TEST_F(Docs, CreatedOnceByTrimmedNameAndListed) {
  // In a raw string the escape reaches the JSON parser, which makes it an ideographic space; the
  // trim has to remove that as well as plain spaces.
  const std::string id = make_doc(R"("\u3000 说明 ")");
  EXPECT_EQ(make_doc(R"("说明")"), id);
  json::Value list = here.ok(here.get("/api/tasks/t1/docs"));
  ASSERT_EQ(list.as_array().size(), 1u);
  const json::Value& doc = list.as_array()[0];
  EXPECT_EQ(doc.find("name")->as_string(), "说明");
  // Revision 0 means that no version has been saved; the first save gets 1.
  EXPECT_EQ(*doc.find("latestRev")->integer(), 0);
  EXPECT_EQ(here.ok(here.get("/api/tasks/t1/docs")).as_array().size(), 1u);
}

TEST_F(Docs, VersionsNumberOnAndAnUnchangedTextAnswersNull) {
  const std::string doc = make_doc(R"("notes")");
  json::Value first = save(doc, version_body("A", R"(,"note":"n1")"));
  EXPECT_EQ(*first.find("rev")->integer(), 1);
  EXPECT_EQ(first.find("size")->integer(), 1);
  EXPECT_EQ(first.find("blobHash")->as_string(), files::sha256_hex("A"));
  EXPECT_EQ(first.find("createdBy")->as_string(), here.fx.user_ids["owner@example.com"]);
  EXPECT_TRUE(save(doc, version_body("A")).is_null());
  // The parent id is stored as sent, with no check that such a version exists.
  json::Value second = save(doc, version_body("B", R"(,"parentVersionId":"not-checked")"));
  EXPECT_EQ(second.find("parentVersionId")->as_string(), "not-checked");
  // Only the latest version is compared, so "A" after "B" is saved anew. It gets 3 because the
  // unchanged save above used up no number.
  EXPECT_EQ(*save(doc, version_body("A")).find("rev")->integer(), 3);
  // An empty text is a version like any other, here revision 4 with size 0.
  EXPECT_EQ(*save(doc, version_body("")).find("size")->integer(), 0);

  json::Value versions = here.ok(here.get("/api/docs/" + doc + "/versions"));
  ASSERT_EQ(versions.as_array().size(), 4u);
  EXPECT_EQ(*versions.as_array()[0].find("rev")->integer(), 4);
  // The list is newest first, 4, 3, 2, 1, so index 2 holds revision 2.
  const std::string rev2 = versions.as_array()[2].find("id")->as_string();
  EXPECT_EQ(here.ok(here.get("/api/doc-versions/" + rev2 + "/content")).find("text")->as_string(),
            "B");
  EXPECT_EQ(*here.ok(here.get("/api/tasks/t1/docs")).as_array()[0].find("latestRev")->integer(), 4);
}

// The blank name on an unknown task answers 400 and not 404, which fixes the order: the name is
// checked before the task.
TEST_F(Docs, Refusals) {
  const std::string doc = make_doc(R"("d")");
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/tasks/nope/docs", R"({"name":"  "})", 400, "文档名字不能是空的"},
      {"POST", "/api/tasks/nope/docs", R"({"name":"x"})", 404, "任务不存在：nope"},
      {"GET", "/api/tasks/nope/docs", "", 404, "任务不存在：nope"},
      {"POST", "/api/docs/nope/versions", version_body("x"), 404, "文档不存在：nope"},
      {"GET", "/api/doc-versions/nope/content", "", 404, "没有这一版：nope"},
  };
  for (const Case& c : cases) {
    auto response = here.fx.call(c.method, c.path, c.body, here.owner_token);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(ApiFixture::body_json(response).find("error")->as_string(), c.error) << c.path;
  }
  // Unlike the other routes, listing versions of an unknown document gives an empty list, not 404.
  EXPECT_EQ(here.get("/api/docs/nope/versions").body, "[]");
  auto anonymous = here.fx.call("GET", "/api/tasks/t1/docs");
  EXPECT_EQ(anonymous.status, 401);
}

TEST_F(Docs, ContentOfABrokenOrMissingBlob) {
  const std::string doc = make_doc(R"("d")");
  json::Value version = save(doc, version_body("good text"));
  const std::string id = version.find("id")->as_string();
  const std::string hash = version.find("blobHash")->as_string();
  auto path = *files::blob_path(here.fx.db.data_dir, hash);
  // Adds write permission first, since opening the file for rewriting would fail if the blob is
  // stored read-only.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next request. They no longer match the hash, yet the content is still served, with each
  // invalid byte, ff and fe, replaced by its own U+FFFD.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "bad \xff\xfe bytes";
  EXPECT_EQ(here.ok(here.get("/api/doc-versions/" + id + "/content")).find("text")->as_string(),
            "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  // The version's row stays while its blob is gone; the 404 names the hash, not the version.
  std::filesystem::remove(path);
  auto missing = here.get("/api/doc-versions/" + id + "/content");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(ApiFixture::body_json(missing).find("error")->as_string(), "blob 丢了：" + hash);
}

TEST(DocsWithoutAccounts, CreatorIsNull) {
  // Nobody signs up here, so the calls below pass without a token and there is no user to record
  // as creator.
  ApiFixture fx;
  {
    // The scope ends the write connection before the routes need the store.
    auto conn = fx.db.write();
    ASSERT_TRUE(tasks::insert(conn, sync_task("t", "x", domain::Clock::system().now_ms())));
  }
  auto doc = ApiFixture::body_json(fx.call("POST", "/api/tasks/t/docs", R"({"name":"n"})"));
  auto saved = fx.call("POST", "/api/docs/" + doc.find("id")->as_string() + "/versions",
                       R"({"text":"x"})");
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(ApiFixture::body_json(saved).find("createdBy")->is_null());
}

}  // namespace
}  // namespace tamrisk::testing
