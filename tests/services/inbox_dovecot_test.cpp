// One pass of the reply poller against a real IMAP server: a Dovecot of the
// test's own on 127.0.0.1, implicit TLS with a certificate for "localhost"
// from a CA the test makes, one mailbox user per test. Skipped only when
// Dovecot is not installed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "services/inbox/poller.h"
#include "store/join_request.h"
#include "store/members.h"
#include "store/task_invite.h"
#include "store/tasks.h"
#include "support/dovecot.h"
#include "support/loopback.h"
#include "support/sample_people.h"
#include "support/test_sql.h"
#include "support/test_store.h"
#include "store/tasks_fixture.h"

extern char** environ;

namespace tamrisk::inbox {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;
using testing::TempStore;
using testing::file_bytes;
using testing::scalar_i64;
using testing::scalar_text;
using testing::Dovecot;
using testing::dovecot_binary;
using testing::kPassword;
using testing::reply_mail;
using testing::dovecot_files::free_port;
using testing::dovecot_files::write_file;

// Runs the poller against one Dovecot shared by the suite, while the store and its data directory
// are new for each test. The tests keep apart by using different mailbox users, 1 to 4; a new test
// that delivers mail needs a user of its own, or the UIDs and counts expected here shift.
class Poller : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto binary = dovecot_binary();
    if (!binary) return;
    // The suite keeps a raw static pointer, so ownership is given up here and TearDownTestSuite
    // deletes the server.
    server_ = Dovecot::start(*binary).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // The order matters: with no binary the server pointer is null as well, and that must end as a
    // skip. A null pointer with the binary present means that the start failed, which is an error.
    if (!dovecot_binary()) GTEST_SKIP() << "dovecot is not installed";
    ASSERT_NE(server_, nullptr) << "Dovecot did not start";
    auto conn = db.write();
    people = testing::two_users(conn, testing::kNow);
    ASSERT_TRUE(tasks::insert(conn, testing::make_task("task-1", "Dinner")));
    // Leaves one invitation and one join request in the store, both for b@x, so a mail can answer
    // either of them by its code. The star unwraps the result; the token below needs two, as it is
    // an optional inside a result.
    invite = *task_invite::create(conn, "task-1", "b@x", people.invitee, people.inviter, testing::kNow);
    auto join_id = *join_request::create(conn, "b@x", people.invitee, people.inviter, testing::kNow);
    join_token = **join_request::token_of(conn, join_id);
  }

  // Defaults to settings that should work, and each failure test then spoils one of them. The host
  // must stay "localhost" to match the certificate.
  ImapSettings settings_for(int user, std::string password = kPassword) {
    ImapSettings s;
    s.host = "localhost";
    s.port = static_cast<uint16_t>(server_->port());
    s.user = server_->user(user);
    s.password = std::move(password);
    return s;
  }
  // Names the test's own CA; the certificate test passes empty options instead.
  TlsOptions tls() const { return {server_->ca_file()}; }
  Result<size_t> pass(const ImapSettings& s) { return poll_once(db.store, s, db.data_dir, tls()); }

  // The default condition "1" is true for every row, so a bare call counts the whole table.
  int64_t rows(const std::string& where = "1") {
    auto conn = db.read();
    return scalar_i64(conn, "SELECT COUNT(*) FROM mail_reply WHERE " + where);
  }
  std::string invite_status() {
    auto conn = db.read();
    return (*task_invite::find_by_token(conn, invite.token))->status;
  }
  // Returns the raw bytes, so a test can tell "4" from "4\n" and with that whether the file was
  // written again.
  std::string cursor_file() { return file_bytes(db.data_dir / ".imap-uid"); }

  static Dovecot* server_;
  TempStore db;
  testing::People people;
  domain::CreatedTaskInvite invite;
  std::string join_token;
};

Dovecot* Poller::server_ = nullptr;

TEST_F(Poller, FirstPassThenNothingNewThenOneMoreMessage) {
  // The mails carry the short form of the token, so the pass also has to find the invitation from
  // it. The quoted part holds "不参加" and "去不了"; if it were not stripped, the acceptance above it
  // would no longer read as one.
  const std::string code = task_invite::token_short(invite.token);
  const std::string quoted = "\r\n\r\n在 2026年12月15日 Tamrisk 写道：\r\n> 回执编号 [tamrisk:" + code +
                             "]\r\n> 不参加的话回复「去不了」\r\n";
  server_->deliver(1, reply_mail("Bo <b@x>", "=?UTF-8?B?5Zue5aSN?=", "好的，我会去" + quoted));
  // A second acceptance of the same invitation: it is recorded like the first, but applying it
  // only logs that the invitation is already accepted.
  server_->deliver(1, reply_mail("b@x", "Re: again", "没问题" + quoted));
  // Says "OK" but bears no code, so there is nothing to accept and the row is stored as unknown.
  server_->deliver(1, reply_mail("Stranger <s@x>", "hello", "OK"));
  server_->deliver(1, "garbage without a colon\r\n");

  LogCapture log;
  auto first = pass(settings_for(1));
  ASSERT_TRUE(first) << first.error().full_text() << "\n" << server_->log();
  EXPECT_EQ(*first, 3u);  // the unreadable message is skipped, not recorded
  // Four messages were delivered, and the cursor moves past the unreadable fourth one too.
  // Stopping at 3 would bring the same message, and its log line, back on the next pass.
  EXPECT_EQ(cursor_file(), "4");
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(rows("kind = 'task' AND from_email = 'b@x' AND action = 'accept'"), 2);
  EXPECT_EQ(rows("kind = 'unknown' AND token = '' AND from_email = 's@x'"), 1);
  EXPECT_EQ(rows("subject = '回复' AND body = '好的，我会去'"), 1);
  EXPECT_EQ(invite_status(), "accepted");
  EXPECT_EQ(log.count("「Bo」通过邮件回复参加了活动"), 1u);
  EXPECT_EQ(log.count("已经是 accepted 状态，未重复处理"), 1u);
  EXPECT_EQ(log.count("解析邮件失败："), 1u);

  // Nothing new: the range "5:*" still answers the last message, which is
  // skipped; the cursor file is left exactly as it was.
  write_file(db.data_dir / ".imap-uid", "4\n");
  auto idle = pass(settings_for(1));
  ASSERT_TRUE(idle) << idle.error().full_text();
  EXPECT_EQ(*idle, 0u);
  // A rewrite would have left "4" without the line break, as the first pass did. The pass also
  // shows that a cursor with a trailing line break is understood.
  EXPECT_EQ(cursor_file(), "4\n");
  EXPECT_EQ(rows(), 3);

  // This time the code stands in the subject and the body has only the words. The first 12
  // characters of the token are enough to find the join request.
  server_->deliver(1, reply_mail("Bo <b@x>", "Re: 加入 [tamrisk:" + join_token.substr(0, 12) + "]",
                                 "抱歉，这次去不了"));
  auto next = pass(settings_for(1));
  ASSERT_TRUE(next) << next.error().full_text();
  EXPECT_EQ(*next, 1u);
  // The cursor now names the fifth message, although the pass began from a file that ended in a
  // line break.
  EXPECT_EQ(cursor_file(), "5");
  auto conn = db.read();
  EXPECT_EQ(scalar_text(conn, "SELECT status FROM join_request"), "declined");
  EXPECT_EQ(rows("kind = 'join' AND action = 'decline'"), 1);
}

TEST_F(Poller, EmptyMailboxWithoutCursorIsAQuietPass) {
  auto done = pass(settings_for(2));
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_EQ(*done, 0u);
  // With no message seen there is no UID to remember, so no cursor file appears.
  EXPECT_FALSE(fs::exists(db.data_dir / ".imap-uid"));
}

TEST_F(Poller, SelectLoginAndConnectionFailuresAreNamed) {
  ImapSettings nowhere = settings_for(3);
  // Login succeeds with these settings, so the failure belongs to SELECT alone.
  nowhere.mailbox = "Nope";
  auto missing = pass(nowhere);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().full_text().starts_with("IMAP 服务器拒绝了 SELECT：NO")) << missing.error().full_text();

  ImapSettings closed = settings_for(3);
  // Takes a port from free_port() in place of the server's, so the attempt ends before TLS or
  // login.
  closed.port = static_cast<uint16_t>(free_port());
  auto unreachable = pass(closed);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().full_text().starts_with("连不上 IMAP：")) << unreachable.error().full_text();

  // Last: Dovecot slows down later logins from an address that failed one.
  auto wrong = pass(settings_for(3, "wrong-pass"));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().full_text().starts_with("IMAP 登录失败（163 要用授权码，不是登录密码）："))
      << wrong.error().full_text();
  // The error text may end up in logs or on a screen, so the password that was tried must not be
  // part of it.
  EXPECT_EQ(wrong.error().full_text().find("wrong-pass"), std::string::npos);
  // None of the three failed passes may leave a cursor behind, or a later pass would start from a
  // point never reached.
  EXPECT_FALSE(fs::exists(db.data_dir / ".imap-uid"));
}

TEST_F(Poller, TheCertificateAndTheHostNameAreChecked) {
  // The test CA is not among the platform's.
  auto untrusted = poll_once(db.store, settings_for(4), db.data_dir, TlsOptions{});
  // Everything but the CA is correct here, so the failure comes from trust in the certificate.
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().full_text().starts_with("连不上 IMAP：")) << untrusted.error().full_text();

  // The certificate names "localhost" only.
  ImapSettings by_address = settings_for(4);
  // Reaches the same server with the right CA, since Dovecot listens on this address; only the
  // name to compare with the certificate has changed.
  by_address.host = "127.0.0.1";
  auto mismatch = pass(by_address);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().full_text().starts_with("连不上 IMAP：")) << mismatch.error().full_text();
  // Neither attempt got as far as storing a reply.
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace tamrisk::inbox
