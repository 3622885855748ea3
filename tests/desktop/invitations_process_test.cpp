// Task invitations and join requests through the real program on
// 127.0.0.1: answered in the application, on the public pages fetched with
// an HTTP client, and in headless Chromium with scripts on and off. The
// senders' rows (the task, the invitation, the join request) are written
// through a second store handle on the program's file, as the sender would.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "domain/clock.h"
#include "domain/ids.h"
#include "json/reader.h"
#include "json/writer.h"
#include "process_support.h"
#include "program_store.h"
#include "store/join_request.h"
#include "store/pool.h"
#include "store/task_invite.h"
#include "store/tasks.h"
#include "support/http_client.h"

namespace {

namespace fs = std::filesystem;
using tamrisk::json::Value;
using tamrisk::testing::http_call;
using tamrisk::testing::http_json;

constexpr const char* kChromium = "/usr/bin/chromium";
const std::string kTitle = "<img src=x onerror=alert(1)>野餐 & \"茶\"";
// The title as a server-made page must carry it: angle brackets, ampersand and double quotes as
// entities, so that it can neither open an element nor end an attribute. The raw form is what the
// store and the JSON answers hold.
const std::string kTitleEscaped = "&lt;img src=x onerror=alert(1)&gt;野餐 &amp; &quot;茶&quot;";
const std::string kOwnerName = "<b>老'王</b>";
const std::string kOwnerEscaped = "&lt;b&gt;老&#39;王&lt;/b&gt;";

// A text that does not parse is recorded as a failure and yields a default Value, so the test
// carries on with the offending text already in the report.
Value parse(const std::string& text) {
  auto value = tamrisk::json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every test starts a fresh program, makes the owner through bootstrap and the guest through an
// invite code, and then opens a second store handle on the same data. Tests write the sender's
// rows through that handle, answer over HTTP or in the browser, and read the rows back through the
// handle to see what the program really stored.
class InvitationsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    run.start_and_wait();
    address = run.bound_address();
    ASSERT_FALSE(address.empty()) << run.log();
    auto boot = http_json(address, "POST", "/api/auth/bootstrap",
                          tamrisk::json::to_text(Value::object()
                                                     .set("email", "owner@x.cn")
                                                     .set("displayName", kOwnerName)
                                                     .set("password", "password1")));
    // A failed assertion here ends SetUp, and GoogleTest then skips the test body but still runs
    // TearDown, so the program is stopped in that case too.
    ASSERT_EQ(boot.status, 200) << boot.body;
    Value owner_answer = parse(boot.body);
    owner = owner_answer["token"].as_string();
    owner_id = owner_answer["user"]["id"].as_string();
    // The guest's name is markup as well, because the page shown after accepting repeats it and
    // must escape it.
    std::tie(guest, guest_id) = join("guest@x.cn", "<script>客人</script>");

    // Opened after both accounts exist, since the rows written through this handle refer to their
    // ids.
    auto opened = process_test::open_program_store(run, "side.key");
    ASSERT_TRUE(opened.has_value());
    store = *opened;
  }
  void TearDown() override { run.stop(); }

  // An account signed up through an invite code: its token and id.
  std::pair<std::string, std::string> join(const std::string& email, const std::string& name) {
    // The owner's token authorises making the code, so bootstrap must have filled it before the
    // first join. Each account uses a code of its own.
    auto code = parse(http_json(address, "POST", "/api/invites", "{}", owner).body)["code"].as_string();
    auto r = http_json(address, "POST", "/api/auth/accept",
                       tamrisk::json::to_text(Value::object()
                                                  .set("code", code)
                                                  .set("email", email)
                                                  .set("displayName", name)
                                                  .set("password", "password1")));
    EXPECT_EQ(r.status, 200) << r.body;
    Value v = parse(r.body);
    return {v["token"].as_string(), v["user"]["id"].as_string()};
  }

  std::string add_task(tamrisk::domain::Visibility visibility = tamrisk::domain::Visibility::Shared) {
    tamrisk::domain::Task t;
    t.id = tamrisk::domain::new_id();
    t.title = kTitle;
    t.visibility = visibility;
    t.created_by = owner_id;
    t.start_at = 1'781'000'000'000;
    t.created_at = t.updated_at = tamrisk::domain::Clock::system().now_ms();
    // The write connection is local to the helper and is given back on return, before the test
    // turns to the program, which works on the same file.
    auto conn = tamrisk::pool::write_conn(store).value();
    EXPECT_TRUE(tamrisk::tasks::insert(conn, t));
    return t.id;
  }

  tamrisk::domain::CreatedTaskInvite invite(const std::string& task) {
    auto conn = tamrisk::pool::write_conn(store).value();
    return tamrisk::task_invite::create(conn, task, "guest@x.cn", guest_id, owner_id, tamrisk::domain::Clock::system().now_ms())
        .value();
  }

  std::string invite_status(const std::string& token) {
    auto conn = tamrisk::pool::read_conn(store).value();
    auto found = tamrisk::task_invite::find_by_token(conn, token).value();
    return found ? found->status : "<none>";
  }

  std::vector<std::string> participants(const std::string& task) {
    auto conn = tamrisk::pool::read_conn(store).value();
    return tamrisk::tasks::get(conn, task).value()->participants;
  }

  // The page's DOM after headless Chromium has loaded it (and followed what
  // its script does), with scripts on or off. Every host but 127.0.0.1 fails
  // to resolve, and the browser's own background traffic is off.
  std::string browse(const std::string& path, bool scripts) {
    // Scripts on and scripts off use separate profiles; with a shared one, the preference written
    // below would also switch scripts off for later runs that need them.
    const fs::path profile = run.home() / (scripts ? "chrome-js" : "chrome-nojs");
    fs::create_directories(profile / "Default");
    // The preference has to be on disk before the browser starts. The stream is a temporary, so it
    // is flushed and closed at the end of this statement.
    if (!scripts)
      std::ofstream(profile / "Default" / "Preferences")
          << R"({"profile":{"default_content_setting_values":{"javascript":2}}})";
    // The dumped DOM arrives on standard output, and the browser's own messages on standard error
    // are dropped. The virtual time budget lets the page's timers and navigation play out before
    // the dump. The profile folder and the URL stand inside single quotes, so neither may contain
    // one.
    const std::string command = std::string(kChromium) +
                                " --headless --no-sandbox --disable-gpu --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                " --disable-extensions --disable-default-apps --metrics-recording-only"
                                " --host-resolver-rules='MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'"
                                " --virtual-time-budget=5000 --user-data-dir='" +
                                profile.string() + "' --dump-dom 'http://" + address + path + "' 2>/dev/null";
    std::string out;
    // If the command cannot be started the result stays empty, and the callers' checks for
    // expected text then fail and print it.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }

  process_test::ProgramRun run;
  std::string address, owner, owner_id, guest, guest_id;
  // Declared after the run, so this handle is destroyed before the object that looks after the
  // program.
  tamrisk::pool::Store store;
};

TEST_F(InvitationsProcess, AnsweredInTheApplication) {
  const std::string task = add_task();
  auto sent = invite(task);
  // The two lists differ in what they keep: the guest's holds invitations still waiting for an
  // answer and is empty after accepting, while the owner's keeps the same entry and shows its new
  // status.
  auto mine = parse(http_json(address, "GET", "/api/me/task-invites", {}, guest).body)["invites"].as_array();
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["title"].as_string(), kTitle);  // JSON carries the text as it is
  EXPECT_EQ(mine[0]["invitedBy"].as_string(), kOwnerName);
  auto theirs = parse(http_json(address, "GET", "/api/tasks/" + task + "/invites", {}, owner).body)["invites"].as_array();
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0]["status"].as_string(), "pending");

  auto answer = http_json(address, "POST", "/api/me/task-invites/" + sent.id + "/accept", {}, guest);
  EXPECT_EQ(answer.body, R"({"ok":true,"status":"accepted"})");
  EXPECT_EQ(participants(task).size(), 1u);
  // Fetched again, since the earlier array is a copy taken while the invitation was pending.
  theirs = parse(http_json(address, "GET", "/api/tasks/" + task + "/invites", {}, owner).body)["invites"].as_array();
  EXPECT_EQ(theirs[0]["status"].as_string(), "accepted");
  EXPECT_EQ(parse(http_json(address, "GET", "/api/me/task-invites", {}, guest).body)["invites"], Value::array());
}

// Another account's private task is hidden from its invitation routes as it
// is from every other route of the task: they answer as for a missing task,
// and revoking changes nothing.
TEST_F(InvitationsProcess, InvitationsOfAPrivateTaskAreHiddenLikeTheTask) {
  const std::string task = add_task(tamrisk::domain::Visibility::Private);
  // The guest is the very person invited here, which makes the case strict: holding an invitation
  // does not open the private task's routes.
  const auto created = invite(task);
  // The answer of another route of the same task serves as the reference. Comparing whole bodies
  // with it shows that the invitation routes give no hint that the task exists.
  const auto hidden = http_json(address, "GET", "/api/tasks/" + task + "/session", "", guest);
  ASSERT_EQ(hidden.status, 404) << hidden.body;

  const auto listed = http_json(address, "GET", "/api/tasks/" + task + "/invites", "", guest);
  EXPECT_EQ(listed.status, 404);
  EXPECT_EQ(listed.body, hidden.body);
  const auto revoked =
      http_json(address, "DELETE", "/api/tasks/" + task + "/invites/" + created.id, "", guest);
  EXPECT_EQ(revoked.status, 404);
  EXPECT_EQ(revoked.body, hidden.body);
  EXPECT_EQ(invite_status(created.token), "pending");

  // The owner's successful call is the control: the same path works for someone who may see the
  // task, so the guest's 404 does not come from a mistyped route.
  const auto own = http_json(address, "GET", "/api/tasks/" + task + "/invites", "", owner);
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_TRUE(has(own.body, created.id)) << own.body;
}

TEST_F(InvitationsProcess, ThePublicPageWithAnHttpClient) {
  const std::string task = add_task();
  auto sent = invite(task);
  // The act=accept query is what makes the page's script press the button. This client runs no
  // scripts, so the page has to come back with the invitation still unanswered.
  auto page = http_call(address, "GET", "/e/" + sent.token + "?act=accept");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.head, "text/html; charset=utf-8"));
  EXPECT_TRUE(has(page.body, kTitleEscaped));
  EXPECT_TRUE(has(page.body, kOwnerEscaped + " 邀请你参加"));
  EXPECT_FALSE(has(page.body, "<img"));
  EXPECT_FALSE(has(page.body, "<b>"));
  EXPECT_TRUE(has(page.body, "action=\"/e/" + sent.token + "/accept\""));
  EXPECT_EQ(invite_status(sent.token), "pending");  // opening the link answers nothing

  auto declined = http_call(address, "POST", "/e/" + sent.token + "/decline");
  EXPECT_TRUE(has(declined.body, "好的，已经回复「这次去不了」"));
  EXPECT_TRUE(has(http_call(address, "GET", "/e/" + sent.token).body, "这条邀请已经婉拒了"));
  // The first answer stands: accepting after a decline is turned away with a message, the stored
  // status stays declined and nobody is added to the task.
  EXPECT_TRUE(has(http_call(address, "POST", "/e/" + sent.token + "/accept").body, "这条邀请已经处理过了"));
  EXPECT_EQ(invite_status(sent.token), "declined");
  EXPECT_TRUE(participants(task).empty());

  // A declined guest can be invited to the same task again; the new invitation has a token of its
  // own and is answered independently.
  auto accepted = invite(task);
  auto result = http_call(address, "POST", "/e/" + accepted.token + "/accept");
  EXPECT_TRUE(has(result.body, "好，&lt;script&gt;客人&lt;/script&gt; 会去"));
  EXPECT_FALSE(has(result.body, "<script>"));
  EXPECT_EQ(participants(task).size(), 1u);
  EXPECT_TRUE(has(http_call(address, "GET", "/e/unknown").body, "这个链接不对"));
  // Tokens reach the log by their first 12 characters at most.
  EXPECT_FALSE(has(run.log(), sent.token));
  // Checked at the end, after the tokens have been used in page and form requests, so the log has
  // had every chance to contain them.
  EXPECT_FALSE(has(run.log(), accepted.token));
}

TEST_F(InvitationsProcess, ThePublicPageInChromium) {
  // A missing browser fails the test instead of skipping it, so a machine without one cannot pass
  // unnoticed.
  ASSERT_TRUE(fs::exists(kChromium)) << "scripts/setup installs chromium";
  const std::string task = add_task();
  auto with_scripts = invite(task);
  std::string dom = browse("/e/" + with_scripts.token + "?act=accept", true);
  EXPECT_TRUE(has(dom, "会去")) << dom;  // the script pressed the button: the result page
  EXPECT_EQ(invite_status(with_scripts.token), "accepted");

  // A second task keeps this half apart from the first, where the guest already takes part.
  auto without_scripts = invite(add_task());
  dom = browse("/e/" + without_scripts.token + "?act=accept", false);
  EXPECT_TRUE(has(dom, "上面两个按钮点一下即可。")) << dom;
  // The browser's own serialisation of the title's text node: still text.
  EXPECT_TRUE(has(dom, "&lt;img src=x onerror=alert(1)&gt;野餐 &amp; \"茶\"")) << dom;
  EXPECT_FALSE(has(dom, "<img")) << dom;
  EXPECT_EQ(invite_status(without_scripts.token), "pending");  // nothing pressed the button
  // Pressing it is an ordinary form post.
  EXPECT_TRUE(has(http_call(address, "POST", "/e/" + without_scripts.token + "/accept").body, "会去"));
  EXPECT_EQ(invite_status(without_scripts.token), "accepted");
}

TEST_F(InvitationsProcess, JoinRequestsAnsweredOnBothSides) {
  auto [other, other_id] = join("other@x.cn", "Other");
  std::string in_app, by_link, by_link_token;
  {
    auto conn = tamrisk::pool::write_conn(store).value();
    const int64_t now = tamrisk::domain::Clock::system().now_ms();
    // Both requests go straight into the store, where the token for the link can be looked up by
    // request id. The enclosing block gives the connection back before the program is called.
    in_app = tamrisk::join_request::create(conn, "guest@x.cn", guest_id, owner_id, now).value();
    by_link = tamrisk::join_request::create(conn, "other@x.cn", other_id, owner_id, now).value();
    by_link_token = tamrisk::join_request::token_of(conn, by_link).value().value();
  }
  auto waiting = parse(http_json(address, "GET", "/api/join-requests", {}, guest).body)["requests"].as_array();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["requestedByName"].as_string(), kOwnerName);
  // In the application the request is answered by its id with the guest's sign-in; below, the
  // other person answers by the link's token with no sign-in at all.
  auto accepted = http_json(address, "POST", "/api/join-requests/" + in_app + "/accept", {}, guest);
  EXPECT_EQ(parse(accepted.body)["memberName"].as_string(), "<script>客人</script>");

  auto page = http_call(address, "GET", "/r/" + by_link_token);
  EXPECT_TRUE(has(page.body, "「" + kOwnerEscaped + "」邀请你加入「Tamrisk」"));
  EXPECT_FALSE(has(page.body, "<b>"));
  EXPECT_TRUE(has(http_call(address, "POST", "/r/" + by_link_token + "/decline").body, "好的，已经婉拒了"));
  EXPECT_TRUE(has(http_call(address, "GET", "/r/" + by_link_token).body, "这封邀请已经婉拒了"));

  auto sent = parse(http_json(address, "GET", "/api/join-requests/sent", {}, owner).body)["requests"].as_array();
  ASSERT_EQ(sent.size(), 2u);
  // The order of the sent list is not assumed: the id decides which status is expected, accepted
  // for the one answered in the application and declined for the one answered by link.
  for (auto& r : sent) {
    EXPECT_EQ(r["status"].as_string(), r["id"].as_string() == in_app ? "accepted" : "declined");
    EXPECT_EQ(r["replies"], Value::array());
  }
  EXPECT_FALSE(has(run.log(), by_link_token));
}

}  // namespace
