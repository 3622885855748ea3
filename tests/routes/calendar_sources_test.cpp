// Subscribed calendars end to end: the routes over a temporary store, with a
// feed server of our own on 127.0.0.1. The address rule refuses loopback, so
// the syncs that reach the feed server go through the handlers' `_with` forms
// with a policy that allows exactly 127.0.0.1; the route table's handlers keep
// the real policy (one test shows they refuse the same address).
#include "routes/calendar_sources.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "support/loopback_server.h"
#include "json/writer.h"
#include "store/tasks.h"
#include "support/api_fixture.h"
#include "support/test_sql.h"

namespace tamrisk::routes {
namespace {

using ics::IpAddress;
using testing::ApiFixture;
using testing::LoopbackServer;

// The end is the first nine characters of the start, date and T, plus a fixed time, so
// "20251201T090000Z" ends at "20251201T235900Z". The start must have that UTC form, and uid and
// title go in unescaped.
std::string vevent(const std::string& uid, const std::string& title, const std::string& start) {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title + "\r\nDTSTART:" + start +
         "\r\nDTEND:" + start.substr(0, 9) + "235900Z\r\nEND:VEVENT\r\n";
}

// An empty events string still gives a complete calendar, which is how a feed that has lost all
// its events is served.
std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//feed//EN\r\n" + events +
         "END:VCALENDAR\r\n";
}

// The feed server's answers by path, changeable between syncs.
class Feeds {
 public:
  // Takes the whole HTTP answer, status line included, and replaces what the path gave before.
  void set(const std::string& path, std::string raw_answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(raw_answer);
  }
  // Takes no lock itself: set() locks the same mutex, which is not recursive.
  void set_calendar(const std::string& path, const std::string& events) {
    set(path, LoopbackServer::answer("200 OK", calendar(events), "Content-Type: text/calendar\r\n"));
  }
  // Returns a copy made under the lock, so a later set() cannot alter an answer still being sent.
  std::string answer(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(path);
    // A path never set answers 404; the tests use this for a feed that is missing or not there
    // yet.
    if (it == answers_.end()) return LoopbackServer::answer("404 Not Found", "nothing here");
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> answers_;
};

class CalendarSourcesTest : public ::testing::Test {
 protected:
  // The server's callback reads feeds through this, so feeds has to exist before the server and
  // outlive it.
  CalendarSourcesTest() : server([this](const std::string& path) { return feeds.answer(path); }) {
    owner = api.sign_up("owner@example.com", true);
    options.rules.forbidden = [](const IpAddress& ip) {
      return ip != IpAddress::v4(127, 0, 0, 1) && ics::is_forbidden_address(ip);
    };
  }

  // Requests made here go straight to a handler and skip the router, so the id capture a route
  // would fill in is set by hand.
  server::Request request(const std::string& body = {}, const std::string& id = {}) {
    server::Request r;
    r.method = "POST";
    r.body = body;
    if (!body.empty()) r.headers.set("Content-Type", "application/json");
    if (!id.empty()) r.captures = {{"id", id}};
    return r;
  }

  // A source on the feed server, created past the loopback refusal.
  std::string add_loopback_source(const std::string& path) {
    auto r = request("{\"url\":\"" + server.url(path) + "\"}");
    // Uses the same rules as the later syncs; the route itself would refuse the server's address
    // with 400.
    auto answer = create_calendar_source_with(api.state, r, options.rules);
    // EXPECT rather than ASSERT, because ASSERT macros only compile in functions returning void.
    EXPECT_EQ(answer.status, 200) << answer.body;
    return ApiFixture::body_json(answer)["id"].as_string();
  }

  // Leaves the status unchecked, so the failure tests can look at a 502 themselves.
  server::Response sync(const std::string& id) {
    auto r = request({}, id);
    return sync_calendar_source_with(api.state, r, options);
  }

  // For syncs that must succeed; the parsed answer goes to expect_stats.
  json::Value stats(const std::string& id) {
    auto answer = sync(id);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return ApiFixture::body_json(answer);
  }

  // Looks the source up in the list route, so the tests see the stored state as a client would,
  // not the handler's own answer.
  json::Value source(const std::string& id) {
    auto list = ApiFixture::body_json(api.call("GET", "/api/calendar-sources", {}, owner));
    for (const auto& s : list.as_array())
      if (s.find("id")->as_string() == id) return s;
    ADD_FAILURE() << "no source " << id;
    return {};
  }

  // The source's task id by uid, "" when none; deleted rows count when asked.
  std::string task_of(const std::string& source_id, const std::string& uid, bool live_only) {
    // With live_only false a row marked deleted is found too, so an empty result then means that
    // the row itself is gone. With it true, a deleted task and one never imported look the same.
    auto conn = api.db.write();
    auto stmt = sqlite::Statement::prepare(
        conn.conn(), std::string("SELECT id FROM task WHERE calendar_source_id = ?1 AND "
                                 "external_uid = ?2") +
                         (live_only ? " AND deleted_at IS NULL" : ""));
    (void)stmt->bind_all(source_id, uid);
    if (!*stmt->step()) return {};
    return stmt->get_text(0).value_or("");
  }

  ApiFixture api;
  // Declared before server on purpose: members are destroyed in reverse order, so the server goes
  // first and its callback never meets a destroyed map.
  Feeds feeds;
  LoopbackServer server;
  ics::FetchOptions options;
  std::string owner;
};

// Compares the whole JSON text, so an extra or missing field fails as well. Arguments 3, 1, 2, 1
// expect {"inserted":1,"removed":1,"seen":3,"updated":2}.
void expect_stats(const json::Value& s, int64_t seen, int64_t inserted, int64_t updated,
                  int64_t removed) {
  EXPECT_EQ(json::to_text(s), "{\"inserted\":" + std::to_string(inserted) +
                                  ",\"removed\":" + std::to_string(removed) +
                                  ",\"seen\":" + std::to_string(seen) +
                                  ",\"updated\":" + std::to_string(updated) + "}");
}

TEST_F(CalendarSourcesTest, CreationChecksTheAddressAndFillsDefaults) {
  struct Case {
    std::string body;
    int status;
    std::string expect;  // the error, or the stored url|name|color
  } cases[] = {
      {R"({"url":"  http://192.168.1.20/a.ics  "})", 200, "http://192.168.1.20/a.ics|订阅日历|#9A9CFE"},
      {R"({"url":"https://10.0.0.8/c","name":"  ","color":""})", 200, "https://10.0.0.8/c|订阅日历|"},
      {R"({"url":"https://10.0.0.8/c","name":" 家 ","color":"red"})", 200, "https://10.0.0.8/c|家|red"},
      {R"({"url":"HTTP://192.168.1.20/a.ics"})", 400, "订阅地址必须以 http:// 或 https:// 开头"},
      {R"({"url":"webcal://192.168.1.20/a.ics"})", 400, "订阅地址必须以 http:// 或 https:// 开头"},
      {R"({"url":"ftp://192.168.1.20/a.ics"})", 400, "订阅地址必须以 http:// 或 https:// 开头"},
      {R"({"url":"http://"})", 400, "订阅地址不合法：http://: empty host"},
      {R"({"url":"http://127.0.0.1/a.ics"})", 400, "不允许订阅本机 / 链路本地地址：127.0.0.1"},
      {R"({"url":"http://0.0.0.0/a.ics"})", 400, "不允许订阅本机 / 链路本地地址：0.0.0.0"},
      {R"({"url":"http://169.254.1.1/a.ics"})", 400, "不允许订阅本机 / 链路本地地址：169.254.1.1"},
      {R"({"url":"http://224.0.0.1/a.ics"})", 400, "不允许订阅本机 / 链路本地地址：224.0.0.1"},
  };
  for (const auto& c : cases) {
    auto answer = api.call("POST", "/api/calendar-sources", c.body, owner);
    ASSERT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    auto body = ApiFixture::body_json(answer);
    if (c.status != 200) {
      EXPECT_EQ(body["error"].as_string(), c.expect) << c.body;
      continue;
    }
    EXPECT_EQ(body["url"].as_string() + "|" + body["name"].as_string() + "|" +
                  body["color"].as_string(),
              c.expect);
    EXPECT_TRUE(body["enabled"].as_bool());
    // Creating a source does not count as a sync, so neither a time nor an error is recorded yet.
    EXPECT_TRUE(body["lastSyncAt"].is_null());
    EXPECT_TRUE(body["lastError"].is_null());
  }
  // "http://" alone passes the prefix and is refused by the address rule.
  auto bare = api.call("POST", "/api/calendar-sources", R"({"url":"http://"})", owner);
  EXPECT_EQ(bare.status, 400) << bare.body;
  auto list = ApiFixture::body_json(api.call("GET", "/api/calendar-sources", {}, owner));
  // The three accepted cases and nothing from the refused ones. Two of them share one url, so
  // equal addresses are not merged.
  ASSERT_EQ(list.as_array().size(), 3u);
  EXPECT_EQ(list.as_array()[0]["url"].as_string(), "http://192.168.1.20/a.ics");
  // Without a url the request has to fail, but the exact error status is left open.
  EXPECT_TRUE(api.call("POST", "/api/calendar-sources", R"({"name":"x"})", owner).status >= 400);
}

// Answers from a fixed table, so the test depends on no real DNS. The port plays no part.
class FixedResolver final : public ics::Resolver {
 public:
  std::expected<std::vector<IpAddress>, std::string> resolve(const std::string& host,
                                                             uint16_t) const override {
    if (host == "home.example") return std::vector<IpAddress>{IpAddress::v4(127, 0, 0, 1)};
    if (host == "lan.example") return std::vector<IpAddress>{IpAddress::v4(192, 168, 1, 20)};
    // This text comes back to the caller after the host name, as "gone.example: no such name".
    return std::unexpected(std::string("no such name"));
  }
};

TEST_F(CalendarSourcesTest, NamesAreResolvedAndJudgedAtCreation) {
  // The rules hold only a pointer to the resolver, so it must live as long as they are used.
  FixedResolver resolver;
  // The forbidden rule keeps its default here; only name resolution is replaced. A name is judged
  // by the address it resolves to, while the error shows the name.
  ics::AddressRules rules;
  rules.resolver = &resolver;
  struct Case {
    std::string url;
    int status;
    std::string error;
  } cases[] = {
      {"http://lan.example/cal.ics", 200, ""},
      {"http://home.example/cal.ics", 400, "不允许订阅本机 / 链路本地地址：home.example"},
      {"http://gone.example/cal.ics", 400, "解析域名失败：gone.example: no such name"},
  };
  for (const auto& c : cases) {
    auto r = request("{\"url\":\"" + c.url + "\"}");
    auto answer = create_calendar_source_with(api.state, r, rules);
    EXPECT_EQ(answer.status, c.status) << c.url << " " << answer.body;
    if (c.status != 200) {
      EXPECT_EQ(ApiFixture::body_json(answer)["error"].as_string(), c.error);
    }
  }
}

TEST_F(CalendarSourcesTest, SyncsFollowTheFeedAsItChanges) {
  feeds.set_calendar("/cal.ics", vevent("a", "Alpha", "20251201T090000Z") +
                                     vevent("b", "Beta", "20251202T090000Z") +
                                     vevent("c", "Gamma", "20251203T090000Z"));
  const std::string id = add_loopback_source("/cal.ics");
  expect_stats(stats(id), 3, 3, 0, 0);
  // Kept to prove later that a returning event revives this task and does not create another.
  const std::string gamma = task_of(id, "c", true);
  ASSERT_FALSE(gamma.empty());
  EXPECT_NE(source(id)["lastSyncAt"].type(), json::Value::Type::Null);

  // Alpha renamed, Gamma gone, Delta new.
  feeds.set_calendar("/cal.ics", vevent("a", "Alpha 2", "20251201T100000Z") +
                                     vevent("b", "Beta", "20251202T090000Z") +
                                     vevent("d", "Delta", "20251204T090000Z"));
  // Beta did not change but counts as updated, because every uid already known does: a and b
  // updated, d inserted, c removed.
  expect_stats(stats(id), 3, 1, 2, 1);
  EXPECT_TRUE(task_of(id, "c", true).empty());
  {
    // The inner scope gives the read connection back before the next sync writes.
    auto conn = api.db.read();
    auto alpha = tasks::get(conn, task_of(id, "a", true)).value();
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->title, "Alpha 2");
    EXPECT_EQ(alpha->version, 2);
    EXPECT_EQ(alpha->visibility, domain::Visibility::Shared);
    EXPECT_EQ(alpha->origin, domain::TaskOrigin::Contact);
  }

  // Gamma comes back as the same task; an unchanged feed updates every uid.
  feeds.set_calendar("/cal.ics", vevent("a", "Alpha 2", "20251201T100000Z") +
                                     vevent("b", "Beta", "20251202T090000Z") +
                                     vevent("c", "Gamma", "20251203T090000Z") +
                                     vevent("d", "Delta", "20251204T090000Z"));
  // Gamma's return counts as an update, not an insert, since its deleted row still exists.
  expect_stats(stats(id), 4, 0, 4, 0);
  EXPECT_EQ(task_of(id, "c", true), gamma);
  expect_stats(stats(id), 4, 0, 4, 0);

  // A feed without events removes every live task of the source.
  feeds.set_calendar("/cal.ics", "");
  expect_stats(stats(id), 0, 0, 0, 4);

  auto removed = api.call("DELETE", "/api/calendar-sources/" + id, {}, owner);
  // All four tasks were already marked deleted by the empty feed, yet they count here: the number
  // is of rows removed, not of live tasks.
  EXPECT_EQ(removed.body, R"({"ok":true,"removedTasks":4})");
  // Asks for deleted rows too, so this shows the rows are really gone.
  EXPECT_TRUE(task_of(id, "a", false).empty());
  // Deleting an unknown source is no error; it answers ok with zero tasks.
  EXPECT_EQ(api.call("DELETE", "/api/calendar-sources/" + id, {}, owner).body,
            R"({"ok":true,"removedTasks":0})");
}

TEST_F(CalendarSourcesTest, ADuplicateUidIsInsertedThenUpdatedWithTheLaterEvent) {
  feeds.set_calendar("/dup.ics", vevent("x", "First", "20251201T090000Z") +
                                     vevent("x", "Second", "20251202T090000Z"));
  const std::string id = add_loopback_source("/dup.ics");
  // Both events count as seen; the first inserts the row and the second updates it within the same
  // sync.
  expect_stats(stats(id), 2, 1, 1, 0);
  auto conn = api.db.read();
  EXPECT_EQ(tasks::get(conn, task_of(id, "x", true)).value()->title, "Second");
}

TEST_F(CalendarSourcesTest, FailedFetchesAreRecordedAndTheNextSuccessClearsThem) {
  // One byte over the limit: 16 * 1024 * 1024 + 1 = 16777217, the number in the expected error.
  std::string big(ics::kMaxFeedBytes + 1, 'x');
  feeds.set("/page.html", LoopbackServer::answer("200 OK", "<html>hello</html>"));
  feeds.set("/big.ics", LoopbackServer::answer("200 OK", big));
  // The chain runs hop1, hop2, hop3, hop4, ok.ics. Entering at hop1 takes four redirects, entering
  // at hop2 three, so the two entries sit on either side of the limit.
  feeds.set("/hop1", LoopbackServer::redirect(server.url("/hop2")));
  feeds.set("/hop2", LoopbackServer::redirect(server.url("/hop3")));
  feeds.set("/hop3", LoopbackServer::redirect(server.url("/hop4")));
  feeds.set("/hop4", LoopbackServer::redirect(server.url("/ok.ics")));
  feeds.set("/hop3b", LoopbackServer::redirect(server.url("/ok.ics")));
  feeds.set_calendar("/ok.ics", vevent("k", "Kept", "20251201T090000Z"));
  struct Case {
    std::string path;
    // Only the beginning is compared. An empty string matches any error, so for /hop1 the status
    // and the stored error are what is tested.
    std::string error_start;
  } cases[] = {
      {"/missing.ics", "服务端返回 404 Not Found。"},
      {"/page.html", "这个地址返回的不是 iCalendar 内容（没有 BEGIN:VCALENDAR）"},
      {"/big.ics", "订阅内容太大（16777217 字节，上限 16 MB）"},
      {"/hop1", ""},  // four redirects: one too many
  };
  for (const auto& c : cases) {
    const std::string id = add_loopback_source(c.path);
    auto answer = sync(id);
    EXPECT_EQ(answer.status, 502) << c.path << " " << answer.body;
    const std::string error = ApiFixture::body_json(answer)["error"].as_string();
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.path << ": " << error;
    auto stored = source(id);
    // The source stores the very text the caller got, and a failed sync leaves lastSyncAt unset.
    EXPECT_EQ(stored["lastError"].as_string(), error);
    EXPECT_TRUE(stored["lastSyncAt"].is_null());
  }

  // Three redirects are followed.
  expect_stats(stats(add_loopback_source("/hop2")), 1, 1, 0, 0);

  // The failure stays until a sync succeeds.
  const std::string id = add_loopback_source("/later.ics");
  // Nothing is set for this path yet, so the feed server answers 404 and the sync 502.
  EXPECT_EQ(sync(id).status, 502);
  EXPECT_FALSE(source(id)["lastError"].is_null());
  feeds.set_calendar("/later.ics", vevent("k", "Kept", "20251201T090000Z"));
  expect_stats(stats(id), 1, 1, 0, 0);
  EXPECT_TRUE(source(id)["lastError"].is_null());
  EXPECT_FALSE(source(id)["lastSyncAt"].is_null());
}

TEST_F(CalendarSourcesTest, TheRoutesKeepTheRealAddressRuleAndTheGuard) {
  feeds.set_calendar("/cal.ics", vevent("a", "Alpha", "20251201T090000Z"));
  // Created under the relaxed rules, so the source exists with an address the real policy refuses.
  const std::string id = add_loopback_source("/cal.ics");
  auto refused = api.call("POST", "/api/calendar-sources/" + id + "/sync", {}, owner);
  // The address is judged again at sync time, not only at creation. Here the refusal is a failed
  // fetch, 502, where creation answers 400.
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(ApiFixture::body_json(refused)["error"].as_string(),
            "不允许订阅本机 / 链路本地地址：127.0.0.1");
  // No request reached the feed server: the refusal comes before anything is fetched.
  EXPECT_TRUE(server.paths().empty());

  auto unknown = api.call("POST", "/api/calendar-sources/nope/sync", {}, owner);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(ApiFixture::body_json(unknown)["error"].as_string(), "订阅不存在：nope");

  const std::string viewer = api.sign_up("viewer@example.com", false, "viewer");
  EXPECT_EQ(api.call("GET", "/api/calendar-sources", {}, viewer).status, 200);
  // The source exists, so 403 comes from the viewer's role; viewers may list sources but not sync
  // or delete them.
  EXPECT_EQ(api.call("POST", "/api/calendar-sources/" + id + "/sync", {}, viewer).status, 403);
  EXPECT_EQ(api.call("DELETE", "/api/calendar-sources/" + id, {}, viewer).status, 403);
  EXPECT_EQ(api.call("GET", "/api/calendar-sources").status, 401);
}

}  // namespace
}  // namespace tamrisk::routes
