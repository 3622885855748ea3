// Share links and the inbox through the real program: the data folder is
// prepared through the store (an owner with a session, a task, an invitation
// sent by mail), then the program is started headless and spoken to over
// HTTP only, as a browser, a calendar program and the simulator's caller do.
#include <gtest/gtest.h>

#include <map>

#include "domain/clock.h"
#include "domain/ids.h"
#include "json/reader.h"
#include "process_support.h"
#include "program_store.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "store/pool.h"
#include "store/task_invite.h"
#include "store/tasks.h"

using namespace process_test;
namespace tk = tamrisk;

namespace {

// What one HTTP exchange gave back. A status of 0 means that no reply arrived; the headers and the
// body are empty then.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

Answer request(const std::string& address, const std::string& method, const std::string& path,
               const std::string& body = {}, const std::string& token = {}) {
  auto reply = tk::testing::http_json(address, method, path, body, token);
  if (reply.status == 0) return Answer{};
  return Answer{reply.status, tk::testing::header_fields(reply.head), std::move(reply.body)};
}

// Reads a body as JSON. A function that returns a value cannot use ASSERT, so a body that does not
// parse records a failure and an empty value goes back to the caller.
tk::json::Value parsed(const Answer& answer) {
  auto value = tk::json::parse(answer.body);
  EXPECT_TRUE(value.has_value()) << answer.body;
  return value ? std::move(*value) : tk::json::Value{};
}

struct Prepared {
  std::string session;
  std::string task_id;
  std::string invite_token;
};

// The store of the run's data folder, as the program will find it.
Prepared prepare(const ProgramRun& run) {
  // The store and its connection are locals, so this handle is gone before the test starts the
  // program on the same folder.
  auto store = open_program_store(run, "protect.key");
  EXPECT_TRUE(store) << store.error().full_text();
  auto conn = tk::pool::write_conn(*store).value();
  const int64_t now = tk::domain::Clock::system().now_ms();
  auto owner = tk::auth::create_user(conn, "owner@example.com", "主人", "password1", true, now).value();
  // The guest has an account, so the invitation below carries both its address and its user id.
  // The simulated mail later names the same address as its sender.
  auto guest = tk::auth::create_user(conn, "guest@example.com", "客人", "password1", false, now).value();
  Prepared prepared;
  prepared.session = tk::auth::create_session(conn, owner.id, now, 86'400'000).value();
  tk::domain::Task task;
  task.id = tk::domain::new_id();
  task.title = "产品评审";
  // From one hour to two hours ahead, which lies well within the seven days of the link made for
  // all tasks.
  task.start_at = now + 3'600'000;
  task.end_at = now + 7'200'000;
  task.visibility = tk::domain::Visibility::Shared;
  task.created_by = owner.id;
  task.created_at = task.updated_at = now;
  EXPECT_TRUE(tk::tasks::insert(conn, task));
  prepared.task_id = task.id;
  prepared.invite_token =
      tk::task_invite::create(conn, task.id, guest.email, guest.id, owner.id, now).value().token;
  return prepared;
}

}  // namespace

TEST(ShareProgram, LinksPagesFeedsAndTheSimulatedReplyLoop) {
  ProgramRun run;
  const Prepared prepared = prepare(run);
  // Set before the start, because the program receives its environment when it is launched.
  run.set_env("TAMRISK_MAIL_SIM", "1");
  run.start_and_wait();
  const std::string address = run.bound_address();
  ASSERT_FALSE(address.empty()) << run.log();
  const std::string& session = prepared.session;

  // One link of each scope; their pages and feeds.
  auto all = parsed(request(address, "POST", "/api/share", R"({"scope":"all","days":7})", session));
  auto one = parsed(request(address, "POST", "/api/share",
                            "{\"scope\":\"task\",\"taskId\":\"" + prepared.task_id + "\"}", session));
  ASSERT_TRUE(all.find("token") && one.find("token"));
  // The same request without a session is refused. Only making a link needs the sign-in here: the
  // pages and feeds below are fetched without a token.
  EXPECT_EQ(request(address, "POST", "/api/share", R"({"scope":"all"})").status, 401);
  for (const auto* link : {&all, &one}) {
    auto page = request(address, "GET", link->find("webPath")->as_string());
    EXPECT_EQ(page.status, 200);
    // A header that was not sent reads as an empty string through the map's operator[], so its
    // absence fails the comparison instead of throwing.
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("产品评审"), std::string::npos) << page.body;
    const std::string ics = link->find("icsPath")->as_string();
    auto feed = request(address, "GET", ics);
    EXPECT_EQ(feed.status, 200);
    EXPECT_EQ(feed.headers["content-type"], "text/calendar; charset=utf-8");
    EXPECT_NE(feed.body.find("SUMMARY:产品评审"), std::string::npos);
    // Without the last four characters of icsPath, the path must still serve the same bytes.
    EXPECT_EQ(request(address, "GET", ics.substr(0, ics.size() - 4)).body, feed.body);
  }
  auto listed = parsed(request(address, "GET", "/api/share", {}, session));
  // Two links and no third: the request refused with 401 left nothing behind.
  ASSERT_EQ(listed.find("shares")->as_array().size(), 2u);

  // Revoked: the page says so, the feed is gone.
  const std::string one_id = one.find("id")->as_string();
  // Revoking works once. The second DELETE of the same id gets 404 and not another ok.
  EXPECT_EQ(request(address, "DELETE", "/api/share/" + one_id, {}, session).body, "{\"ok\":true}");
  EXPECT_EQ(request(address, "DELETE", "/api/share/" + one_id, {}, session).status, 404);
  auto dead = request(address, "GET", one.find("webPath")->as_string());
  EXPECT_EQ(dead.status, 200);
  EXPECT_NE(dead.body.find("链接已失效"), std::string::npos);
  EXPECT_EQ(request(address, "GET", one.find("icsPath")->as_string()).status, 404);
  auto events = parsed(request(address, "GET", "/api/share/events", {}, session));
  // The revocation comes first in the list, although both links were created before it and the
  // dead link was requested after it.
  EXPECT_EQ(events.find("events")->as_array()[0].find("action")->as_string(), "revoke");

  // The invitee's simulated mail reply decides the invitation; the sender's
  // inbox then shows the decision and the reply.
  const std::string mail = "{\"from\":\"guest@example.com\",\"body\":\"好的，准时到。\\n回执编号 [tamrisk:" +
                           tk::task_invite::token_short(prepared.invite_token) + "]\"}";
  // The mail body has an agreeing line, an escaped line break, and then the tag with the shortened
  // invitation token. From these the program must reach the action "accept".
  auto simulated = parsed(request(address, "POST", "/api/mail/simulate", mail, session));
  EXPECT_EQ(simulated.find("action")->as_string(), "accept");
  // The reply is kept as a record of its own, which is why the inbox shows two entries for one
  // mail.
  EXPECT_FALSE(simulated.find("replyId")->is_null());
  auto inbox = parsed(request(address, "GET", "/api/inbox/events?since=0", {}, session));
  const auto& entries = inbox.find("events")->as_array();
  // Stops the test on another count, since the checks below index entries 0 and 1.
  ASSERT_EQ(entries.size(), 2u) << inbox.find("events");
  EXPECT_EQ(entries[0].find("kind")->as_string(), "taskDecided");
  EXPECT_EQ(entries[0].find("status")->as_string(), "accepted");
  EXPECT_EQ(entries[1].find("kind")->as_string(), "reply");
  EXPECT_EQ(entries[1].find("title")->as_string(), "产品评审");
  // The program's own "now" serves as the starting point of the next poll, so entries already
  // delivered must not come a second time.
  const int64_t now = *inbox.find("now")->integer();
  auto later = parsed(request(address, "GET", "/api/inbox/events?since=" + std::to_string(now), {}, session));
  EXPECT_TRUE(later.find("events")->as_array().empty());
  EXPECT_EQ(run.stop(), 0);
}
