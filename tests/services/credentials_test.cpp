// Where every outside-service credential comes from: one table of the
// look-up order (proxy, environment, stored secret, key file, nothing), then
// the key-file layouts each look-up understands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "services/amap_keys.h"
#include "services/credentials.h"
#include "services/feishu_keys.h"
#include "services/mail_keys.h"
#include "services/qweather_keys.h"
#include "support/test_store.h"

namespace tamrisk::credentials {
namespace {

namespace fs = std::filesystem;

// An environment, secrets and a credentials folder of the test's own.
struct World {
  // Must stay above env, whose initializer reads this path; members are initialised in the order
  // they are declared.
  testing::TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path().string()}};
  keys::AppSecrets secrets;

  // The environment is copied into the reader, so a change to env shows only in a Sources made
  // afterwards; the tests call this again for each look-up. The secrets are passed by pointer, so
  // the World must outlive the result.
  Sources sources() const {
    Sources s;
    s.env = [values = env](std::string_view name) -> std::optional<std::string> {
      auto it = values.find(std::string(name));
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
    s.secrets = &secrets;
    return s;
  }
  // The look-ups reach this folder through HOME, so an environment without HOME would not lead
  // them to the files written here.
  fs::path folder() const { return home.path() / ".config" / "tamrisk" / "credentials"; }
  void write(std::string_view name, const std::string& text) {
    fs::create_directories(folder());
    // Binary mode keeps "\r\n" and "\n" exactly as the test gives them, since line endings are
    // part of what the key-file cases check.
    std::ofstream(folder() / std::string(name), std::ios::binary) << text;
  }
  void remove(std::string_view name) { fs::remove(folder() / std::string(name)); }
};

// Success and failure are both turned into one string, so a table can hold either as its expected
// value.
std::string shown(const store::Result<std::string>& r) { return r ? *r : "error: " + r.error().full_text(); }
std::string shown(const store::Result<std::pair<std::string, std::string>>& r) {
  return r ? r->first + "|" + r->second : "error: " + r.error().full_text();
}

// One look-up with a value for each source it may use. The from_ fields are the results expected
// as the sources are taken away one by one, in the order they are declared.
struct LookupRow {
  std::string lookup;
  std::function<std::string(const Sources&)> run;
  std::map<std::string, std::string> env;      // the environment source
  std::map<std::string, std::string> secrets;  // the stored-secret source
  std::string file_name, file_text;            // the key-file source
  std::string from_proxy, from_env, from_secret, from_file, from_nothing;
};

// The folder is needed only because some expected errors spell out the full path of the key file.
std::vector<LookupRow> lookup_rows(const fs::path& folder) {
  const std::string dir = folder.string();
  // Values from the environment are trimmed, while a stored secret comes back as it is: " re_env "
  // gives "re_env", but " re_secret" keeps its blank. Behind the proxy the mail look-up gives the
  // proxy's token, and the QWeather and AMap web look-ups give the word "proxy". The JS config and
  // the two Feishu look-ups ignore the proxy, so their first two results are equal.
  return {
      {"mail::api_key", [](const Sources& s) { return mail::api_key(s).value_or("(none)"); },
       {{"TAMRISK_RESEND_KEY", " re_env "}}, {{"resend.key", " re_secret"}}, "resend.txt",
       "API Key:\nre_file\n", "proxy-token", "re_env", " re_secret", "re_file", "(none)"},
      {"qweather::api_key", [](const Sources& s) { return shown(qweather::api_key(s)); },
       {{"TAMRISK_QWEATHER_KEY", "qk_env\t"}}, {{"qweather.key", "qk_secret"}}, "qweather.txt",
       "凭据\nAPI key\nqk_file\n", "proxy", "qk_env", "qk_secret", "qk_file",
       "error: 读不到和风天气凭据文件：" + dir + "/qweather.txt: No such file or directory"},
      {"qweather::api_host", [](const Sources& s) { return shown(qweather::api_host(s)); },
       {{"TAMRISK_QWEATHER_HOST", "https://env.qweatherapi.com/"}},
       {{"qweather.host", "http://secret.qweatherapi.com"}}, "qweather.txt",
       "API Host\nhttps://file.qweatherapi.com/\n", "proxy", "env.qweatherapi.com",
       "secret.qweatherapi.com", "file.qweatherapi.com",
       "error: 读不到和风天气凭据文件：" + dir + "/qweather.txt: No such file or directory"},
      {"amap::web_key", [](const Sources& s) { return shown(amap::web_key(s)); },
       {{"TAMRISK_AMAP_KEY", "ak_env"}}, {{"amap.web_key", "ak_secret"}}, "amap.txt",
       "Key 名称\nweb服务\nak_file\n", "proxy", "ak_env", "ak_secret", "ak_file",
       "error: 读不到高德 key 文件：" + dir + "/amap.txt: No such file or directory"},
      {"amap::js_config", [](const Sources& s) { return shown(amap::js_config(s)); }, {},
       {{"amap.js_key", "jk_secret"}, {"amap.js_secret", "js_secret"}}, "amap.txt",
       "Key 名称\ntamrisk-web\nKey\njk_file\n安全密钥\njs_file\n", "jk_secret|js_secret", "jk_secret|js_secret",
       "jk_secret|js_secret", "jk_file|js_file", "|"},
      {"feishu::app_credentials", [](const Sources& s) { return shown(feishu::app_credentials(s)); },
       {{"TAMRISK_FEISHU_APP_ID", " cli_env "}, {"TAMRISK_FEISHU_APP_SECRET", "sec_env"}},
       {{"feishu.app_id", "cli_secret"}, {"feishu.app_secret", "sec_secret"}}, "feishu.txt",
       "App ID\ncli_file\nApp Secret\nsec_file\n", "cli_env|sec_env", "cli_env|sec_env", "cli_secret|sec_secret",
       "cli_file|sec_file",
       "error: 找不到飞书密钥文件（找了：" + dir + "/feishu.txt / " + dir +
           "/feishu-app.txt）。可以设 TAMRISK_FEISHU_APP_ID / _APP_SECRET 覆盖"},
      {"feishu::owner_id",
       [](const Sources& s) {
         // The kind follows from the start of the id: "on_" gives union_id, "ou_" gives open_id,
         // and anything else, even an empty id, gives user_id.
         auto [id, kind] = feishu::owner_id(s);
         return id + "|" + kind;
       },
       {{"TAMRISK_FEISHU_OWNER_ID", "on_env"}}, {{"feishu.owner_id", "ou_secret"}}, "feishu.txt",
       "Owner ID\nou_file\n", "on_env|union_id", "on_env|union_id", "ou_secret|open_id", "ou_file|open_id",
       "|user_id"},
  };
}

TEST(Credentials, EachLookUpTakesTheFirstSourceThatGivesAValue) {
  // This first table is built only to be counted. Each pass builds it again, because the expected
  // errors must name the folder of that pass's own World.
  const size_t count = lookup_rows("").size();
  for (size_t i = 0; i < count; ++i) {
    World world;
    const LookupRow row = lookup_rows(world.folder())[i];
    SCOPED_TRACE(row.lookup);
    // All sources are filled before the first look-up, then removed from the strongest down. Each
    // check thus shows that a source wins while all the weaker ones still hold a value.
    for (const auto& [k, v] : row.env) world.env[k] = v;
    for (const auto& [k, v] : row.secrets) world.secrets.put(k, v);
    world.write(row.file_name, row.file_text);

    world.env["TAMRISK_API_PROXY"] = "https://proxy.test";
    world.env["TAMRISK_API_PROXY_TOKEN"] = "proxy-token";
    // The AMap key goes through the proxy only while neither AMap variable is set.
    if (row.lookup == "amap::web_key") {
      world.env.erase("TAMRISK_AMAP_KEY");
      EXPECT_EQ(row.run(world.sources()), row.from_proxy) << "proxy";
      // Put back so that the environment step below has a value to find.
      world.env["TAMRISK_AMAP_KEY"] = "ak_env";
    } else {
      EXPECT_EQ(row.run(world.sources()), row.from_proxy) << "proxy";
    }
    world.env["TAMRISK_API_PROXY"] = "off";
    EXPECT_EQ(row.run(world.sources()), row.from_env) << "environment";
    // Only the row's own variables are erased. HOME has to stay, or the key-file step would have
    // no folder to read.
    for (const auto& [k, v] : row.env) world.env.erase(k);
    EXPECT_EQ(row.run(world.sources()), row.from_secret) << "stored secret";
    world.secrets.replace_all({});
    EXPECT_EQ(row.run(world.sources()), row.from_file) << "key file";
    world.remove(row.file_name);
    EXPECT_EQ(row.run(world.sources()), row.from_nothing) << "nothing";
  }
}

TEST(Credentials, BlankVariablesAreNotTaken) {
  World world;
  // This replaces the whole map, so HOME must be given again.
  world.env = {{"HOME", world.home.path().string()},
               {"TAMRISK_API_PROXY", "https://proxy.test"},
               {"TAMRISK_AMAP_KEY", "  "},
               {"TAMRISK_RESEND_KEY", " "},
               {"TAMRISK_FEISHU_APP_ID", "only-one"}};
  world.secrets.put("feishu.app_id", "cli_s");
  world.secrets.put("feishu.app_secret", "sec_s");
  // A blank AMap key still keeps the proxy out of the AMap look-up.
  EXPECT_TRUE(amap::web_key(world.sources()).error().full_text().starts_with("读不到高德 key 文件："));
  world.env.erase("TAMRISK_API_PROXY");
  // A blank variable is passed over instead of being returned as a key. With no secret and no file
  // either, the result is nullopt.
  EXPECT_EQ(mail::api_key(world.sources()), std::nullopt);
  EXPECT_EQ(shown(feishu::app_credentials(world.sources())), "cli_s|sec_s");  // one variable alone is unused
  world.env["TAMRISK_FEISHU_OWNER_ID"] = " ou_spaced";
  // The owner id is not trimmed, unlike the app id. Its leading blank hides the "ou_" start, so
  // the kind falls back to user_id.
  EXPECT_EQ(feishu::owner_id(world.sources()), (std::pair<std::string, std::string>{" ou_spaced", "user_id"}));
}

// The expected text may contain {path}, which stands for the key file's full path and is filled in
// once the World exists.
struct FileCase {
  std::string text;
  std::string expected;
};

// Runs one look-up over each key-file text, with no other source.
template <class Lookup>
void check_files(std::string_view file_name, const std::vector<FileCase>& cases, Lookup lookup) {
  for (const FileCase& c : cases) {
    // A new World for each text has only HOME in its environment and no secrets, so the result can
    // come from nowhere but the file.
    World world;
    world.write(file_name, c.text);
    std::string path = (world.folder() / std::string(file_name)).string();
    std::string expected = c.expected;
    // Replaces the first {path} only, so an expected text can use it once. The 6 is the length of
    // that marker.
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
    EXPECT_EQ(lookup(world.sources()), expected) << c.text;
  }
}

TEST(KeyFiles, MailKey) {
  // A line holding a label and a colon is never taken as the key, not even "key: re_", while a
  // plain word such as "Resend" is. The wide space U+3000 counts as blank, so the last file has no
  // key.
  check_files("resend.txt",
              {{"API Key:\r\n  re_abc  \r\n", "re_abc"},
               {"Resend\nkey: re_\n", "Resend"},
               {"key: value\n", "(none)"},
               {"\n\u3000\n", "(none)"}},
              [](const Sources& s) { return mail::api_key(s).value_or("(none)"); });
}

TEST(KeyFiles, QweatherKeyAndHost) {
  // The label matches in any case and with or without its space, and the value is the line after
  // it. A full-width colon behind the label stops the match, and a label with no line after it
  // counts as not found.
  check_files("qweather.txt",
              {{"api KEY\nk1\n", "k1"},
               {"APIKEY\nk2\n", "k2"},
               {"API KEY：\nk3\n", "error: 和风天气凭据文件 {path} 里没找到「API key」那一项"},
               {"x\nAPI key\n", "error: 和风天气凭据文件 {path} 里没找到「API key」那一项"}},
              [](const Sources& s) { return shown(qweather::api_key(s)); });
  // The host is returned without scheme or trailing slash but keeps its port. In the second file
  // the line after the first label is a bare scheme with no host in it, and the result comes from
  // the later label.
  check_files("qweather.txt",
              {{"API Host\nhttps://abc.re.qweatherapi.com/\n", "abc.re.qweatherapi.com"},
               {"my APIHost:\nhttps://\napi host\nh2:8443\n", "h2:8443"},
               {"x\nAPI Host", "error: 和风天气凭据文件 {path} 里没找到「API Host」那一项。新版和风要用**专用 API "
                               "Host**（形如 abc1234xyz.re.qweatherapi.com），不能用公用的 devapi.qweather.com。也可以设 "
                               "TAMRISK_QWEATHER_HOST 覆盖"}},
              [](const Sources& s) { return shown(qweather::api_host(s)); });
  // Repeated schemes are all removed, not just the first, and so are all trailing slashes. The
  // path in the middle stays.
  EXPECT_EQ(qweather::normalize_host("https://https://http://h/x//"), "h/x");
}

TEST(KeyFiles, AmapWebKeyAndJsConfig) {
  // The key may stand on the line after its label or behind "=" on the same line. An "amap_key="
  // with nothing behind it is a success with an empty key, not an error, so a caller can receive
  // "".
  check_files("amap.txt",
              {{"Key 名称\nweb 服务\nk1\n", "k1"},
               {"web服务=  k2 \n", "k2"},
               {"amap_key=\n", ""},
               {"JS API\nkey\n",
                "error: 高德 key 文件 {path} 里没找到「web服务，纯key」那一项。注意要用 **Web 服务**的 key，不是 JS "
                "API 那个。也可以设 TAMRISK_AMAP_KEY 覆盖"}},
              [](const Sources& s) { return shown(amap::web_key(s)); });
  // Only a "key" after the "Key 名称" line counts, so k0 is skipped. From there the first value of
  // each kind wins, giving k1 and s1 over k2 and s2. Without that heading, or with nothing after
  // the secret's label, the look-up fails.
  check_files("amap.txt",
              {{"key\nk0\nKey 名称\nKEY\nk1\nkey\nk2\n安全密钥\ns1\n安全密钥\ns2\n", "k1|s1"},
               {"key\nk1\n安全密钥\ns1\n", "error: 高德 key 文件 {path} 里没解析出 JS API 的 key / 安全密钥"},
               {"Key 名称\nkey\nk1\n安全密钥", "error: 高德 key 文件 {path} 里没解析出 JS API 的 key / 安全密钥"}},
              [](const Sources& s) { return shown(amap::js_config(s)); });
}

TEST(KeyFiles, FeishuAppAndOwner) {
  // A label naming both id and secret is read as the secret's, so sec_2 is not mistaken for the
  // id. In the third file the later app_secret=s2 replaces the earlier s, the opposite of the AMap
  // JS config, where the first value wins.
  check_files("feishu.txt",
              {{"App ID\ncli_1\nApp Secret\nsec_1\n", "cli_1|sec_1"},
               {"app id and secret\nsec_2\napp_id= cli_2 \n", "cli_2|sec_2"},
               {"App Secret\ns\napp_secret=s2\napp_id=c\n", "c|s2"},
               {"App ID\ncli_3\nApp Secret", "error: 密钥文件 {path} 里没解析出 app_id / app_secret"}},
              [](const Sources& s) { return shown(feishu::app_credentials(s)); });
  auto owner = [](const Sources& s) {
    auto [id, kind] = feishu::owner_id(s);
    return id + "|" + kind;
  };
  // A following line beats the value behind "=": in the second file next_line is taken over ou_1.
  // The value behind "=" is used when no line follows. The next line is taken whole, so the last
  // file gives "owner_id=on_4" with kind user_id, as it does not start with "on_". A label that
  // mentions a secret is passed over.
  check_files("feishu.txt",
              {{"Owner_ID=  ou_1 ", "ou_1|open_id"},
               {"Owner_ID= ou_1\nnext_line", "next_line|user_id"},
               {"owner secret id\nx\nopen_id\nou_2\n", "ou_2|open_id"},
               {"open_id= on_3", "on_3|union_id"},
               {"open_id=\nowner_id=on_4\n", "owner_id=on_4|user_id"}},
              owner);
}

TEST(KeyFiles, AFeishuFolderIsNotAFile) {
  World world;
  // A folder bears the name of the first key file, so a test for mere existence would stop here.
  // The look-up has to move on to feishu-app.txt.
  fs::create_directories(world.folder() / "feishu.txt");
  world.write("feishu-app.txt", "app_id=a\napp_secret=b\n");
  EXPECT_EQ(shown(feishu::app_credentials(world.sources())), "a|b");
  // The variable replaces the default names instead of adding one. feishu-app.txt still holds a
  // good pair, yet it is not tried, and the error lists the one path only.
  world.env["TAMRISK_FEISHU_KEY_FILE"] = (world.folder() / "feishu.txt").string();
  EXPECT_EQ(shown(feishu::app_credentials(world.sources())),
            "error: 找不到飞书密钥文件（找了：" + (world.folder() / "feishu.txt").string() +
                "）。可以设 TAMRISK_FEISHU_APP_ID / _APP_SECRET 覆盖");
}

TEST(Credentials, UrlEncodeAndClock) {
  EXPECT_EQ(amap::url_encode("a b"), "a%20b");
  // Encoding works on the UTF-8 bytes, so one Chinese character becomes three escapes. A space
  // becomes %20 and never "+", and a real "+" is escaped.
  EXPECT_EQ(amap::url_encode("中"), "%E4%B8%AD");
  EXPECT_EQ(amap::url_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(amap::url_encode("&=/?+"), "%26%3D%2F%3F%2B");
  EXPECT_GT(feishu::now_secs(), 1'700'000'000);
}

}  // namespace
}  // namespace tamrisk::credentials
