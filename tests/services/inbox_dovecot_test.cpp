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
using testing::scalar_i64;
using testing::scalar_text;

constexpr const char* kPassword = "right-pass";
constexpr int kUsers = 8;

std::optional<fs::path> dovecot_binary() {
  for (const char* candidate : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"})
    if (::access(candidate, X_OK) == 0) return fs::path(candidate);
  return std::nullopt;
}

int free_port() {
  int port = 0;
  ::close(testing::bind_loopback(port));
  return port;
}

bool accepts(int port) {
  int fd = testing::connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The server and everything it needs, under one temporary folder.
class Dovecot {
 public:
  // Fails the calling test with the reason when it cannot start.
  static std::unique_ptr<Dovecot> start(const fs::path& binary) {
    auto server = std::unique_ptr<Dovecot>(new Dovecot());
    if (!server->launch(binary)) return nullptr;
    return server;
  }

  ~Dovecot() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  int port() const { return port_; }
  fs::path ca_file() const { return dir_.path() / "ca.crt"; }
  std::string user(int n) const { return "user" + std::to_string(n) + "@x"; }

  // Delivers a message into the user's mailbox, as a mail delivery agent
  // would: written into tmp/, then moved into new/.
  void deliver(int n, const std::string& message) {
    fs::path maildir = dir_.path() / "mail" / user(n) / "Maildir";
    const int number = ++delivered_;
    std::string name = std::to_string(number) + ".M" + std::to_string(number) + "P" +
                       std::to_string(::getpid()) + ".tamrisk-test";
    write_file(maildir / "tmp" / name, message);
    own(maildir / "tmp" / name);
    fs::rename(maildir / "tmp" / name, maildir / "new" / name);
  }

  std::string log() const { return read_all(dir_.path() / "dovecot.log") + read_all(dir_.path() / "dovecot.out"); }

 private:
  Dovecot() = default;

  // Chowns to the mail user when we are root (Dovecot refuses mail access as
  // uid 0); as a normal user everything is ours already.
  void own(const fs::path& path) const {
    if (mail_uid_ != ::geteuid()) (void)::chown(path.c_str(), mail_uid_, mail_gid_);
  }

  bool run(const std::string& command) {
    int status = std::system(command.c_str());
    if (status != 0) ADD_FAILURE() << "failed: " << command;
    return status == 0;
  }

  bool make_certificates() {
    const std::string d = dir_.path().string();
    write_file(dir_.path() / "ext.cnf",
               "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    return run("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt "
               "-days 2 -subj '/CN=Tamrisk Test CA' -addext 'basicConstraints=critical,CA:TRUE' "
               "-addext 'keyUsage=critical,keyCertSign' >/dev/null 2>&1") &&
           run("cd '" + d + "' && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
               "-subj '/CN=localhost' >/dev/null 2>&1") &&
           run("cd '" + d + "' && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key "
               "-CAcreateserial -out server.crt -days 2 -extfile ext.cnf >/dev/null 2>&1");
  }

  bool launch(const fs::path& binary) {
    const fs::path& d = dir_.path();
    ::chmod(d.c_str(), 0755);  // the mail user must reach its mailbox below
    if (!make_certificates()) return false;

    const passwd* me = ::getpwuid(::geteuid());
    if (!me) return ADD_FAILURE() << "no passwd entry for the current user", false;
    std::string internal_user = me->pw_name;
    const group* my_group = ::getgrgid(me->pw_gid);
    if (!my_group) return ADD_FAILURE() << "no group entry for the current user", false;
    const std::string group = my_group->gr_name;
    std::string login_user = internal_user;
    mail_uid_ = me->pw_uid;
    mail_gid_ = me->pw_gid;
    if (::geteuid() == 0) {
      // Dovecot runs neither its login processes nor mail access as root.
      const passwd* unprivileged = ::getpwnam("dovenull");
      if (!unprivileged) unprivileged = ::getpwnam("nobody");
      if (!unprivileged) return ADD_FAILURE() << "no unprivileged user for Dovecot", false;
      login_user = unprivileged->pw_name;
      mail_uid_ = unprivileged->pw_uid;
      mail_gid_ = unprivileged->pw_gid;
    }

    std::string users;
    for (int n = 1; n <= kUsers; ++n) {
      users += user(n) + ":{PLAIN}" + kPassword + "::::::\n";
      fs::path maildir = d / "mail" / user(n) / "Maildir";
      for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir / sub);
      for (const fs::path& p : {d / "mail" / user(n), maildir, maildir / "new", maildir / "cur", maildir / "tmp"})
        own(p);
    }
    own(d / "mail");
    write_file(d / "passwd", users);

    port_ = free_port();
    const std::string s = d.string();
    std::string config =
        "protocols = imap\n"
        "listen = 127.0.0.1\n"
        "base_dir = " + s + "/run\n"
        "state_dir = " + s + "/state\n"
        "log_path = " + s + "/dovecot.log\n"
        "ssl = required\n"
        "ssl_cert = <" + s + "/server.crt\n"
        "ssl_key = <" + s + "/server.key\n"
        "ssl_min_protocol = TLSv1.2\n"
        "default_internal_user = " + internal_user + "\n"
        "default_internal_group = " + group + "\n"
        "default_login_user = " + login_user + "\n"
        "first_valid_uid = 1\n"
        "auth_failure_delay = 0\n"
        "auth_mechanisms = plain login\n"
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + s + "/passwd\n}\n"
        "userdb {\n  driver = static\n  args = uid=" + std::to_string(mail_uid_) +
        " gid=" + std::to_string(mail_gid_) + " home=" + s + "/mail/%u\n}\n"
        "mail_location = maildir:~/Maildir\n"
        "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n"
        "  inet_listener imaps {\n    port = " + std::to_string(port_) + "\n    ssl = yes\n  }\n}\n"
        "service anvil {\n  chroot =\n}\n";
    write_file(d / "dovecot.conf", config);

    const std::string conf = (d / "dovecot.conf").string();
    const std::string out = (d / "dovecot.out").string();
    std::string bin = binary.string();
    char* argv[] = {bin.data(), const_cast<char*>("-F"), const_cast<char*>("-c"), const_cast<char*>(conf.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int spawned = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return ADD_FAILURE() << "cannot start " << bin, false;

    // Bounded wait for the listener; a server that exits early fails at once.
    for (int i = 0; i < 400; ++i) {
      if (accepts(port_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return ADD_FAILURE() << "Dovecot exited:\n" << log(), false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ADD_FAILURE() << "Dovecot did not listen:\n" << log(), false;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  uid_t mail_uid_ = 0;
  gid_t mail_gid_ = 0;
  int delivered_ = 0;
};

std::string reply_mail(const std::string& from, const std::string& subject, const std::string& body) {
  return "From: " + from + "\r\nTo: invites@tamrisk.test\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" + body;
}

class Poller : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto binary = dovecot_binary();
    if (!binary) return;
    server_ = Dovecot::start(*binary).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!dovecot_binary()) GTEST_SKIP() << "dovecot is not installed";
    ASSERT_NE(server_, nullptr) << "Dovecot did not start";
    auto conn = db.write();
    people = testing::two_users(conn, testing::kNow);
    ASSERT_TRUE(tasks::insert(conn, testing::make_task("task-1", "Dinner")));
    invite = *task_invite::create(conn, "task-1", "b@x", people.invitee, people.inviter, testing::kNow);
    auto join_id = *join_request::create(conn, "b@x", people.invitee, people.inviter, testing::kNow);
    join_token = **join_request::token_of(conn, join_id);
  }

  ImapSettings settings_for(int user, std::string password = kPassword) {
    ImapSettings s;
    s.host = "localhost";
    s.port = static_cast<uint16_t>(server_->port());
    s.user = server_->user(user);
    s.password = std::move(password);
    return s;
  }
  TlsOptions tls() const { return {server_->ca_file()}; }
  Result<size_t> pass(const ImapSettings& s) { return poll_once(db.store, s, db.data_dir, tls()); }

  int64_t rows(const std::string& where = "1") {
    auto conn = db.read();
    return scalar_i64(conn, "SELECT COUNT(*) FROM mail_reply WHERE " + where);
  }
  std::string invite_status() {
    auto conn = db.read();
    return (*task_invite::find_by_token(conn, invite.token))->status;
  }
  std::string cursor_file() { return read_all(db.data_dir / ".imap-uid"); }

  static Dovecot* server_;
  TempStore db;
  testing::People people;
  domain::CreatedTaskInvite invite;
  std::string join_token;
};

Dovecot* Poller::server_ = nullptr;

TEST_F(Poller, FirstPassThenNothingNewThenOneMoreMessage) {
  const std::string code = task_invite::token_short(invite.token);
  const std::string quoted = "\r\n\r\n在 2026年12月15日 Tamrisk 写道：\r\n> 回执编号 [tamrisk:" + code +
                             "]\r\n> 不参加的话回复「去不了」\r\n";
  server_->deliver(1, reply_mail("Bo <b@x>", "=?UTF-8?B?5Zue5aSN?=", "好的，我会去" + quoted));
  server_->deliver(1, reply_mail("b@x", "Re: again", "没问题" + quoted));
  server_->deliver(1, reply_mail("Stranger <s@x>", "hello", "OK"));
  server_->deliver(1, "garbage without a colon\r\n");

  LogCapture log;
  auto first = pass(settings_for(1));
  ASSERT_TRUE(first) << first.error().full_text() << "\n" << server_->log();
  EXPECT_EQ(*first, 3u);  // the unreadable message is skipped, not recorded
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
  EXPECT_EQ(cursor_file(), "4\n");
  EXPECT_EQ(rows(), 3);

  server_->deliver(1, reply_mail("Bo <b@x>", "Re: 加入 [tamrisk:" + join_token.substr(0, 12) + "]",
                                 "抱歉，这次去不了"));
  auto next = pass(settings_for(1));
  ASSERT_TRUE(next) << next.error().full_text();
  EXPECT_EQ(*next, 1u);
  EXPECT_EQ(cursor_file(), "5");
  auto conn = db.read();
  EXPECT_EQ(scalar_text(conn, "SELECT status FROM join_request"), "declined");
  EXPECT_EQ(rows("kind = 'join' AND action = 'decline'"), 1);
}

TEST_F(Poller, EmptyMailboxWithoutCursorIsAQuietPass) {
  auto done = pass(settings_for(2));
  ASSERT_TRUE(done) << done.error().full_text();
  EXPECT_EQ(*done, 0u);
  EXPECT_FALSE(fs::exists(db.data_dir / ".imap-uid"));
}

TEST_F(Poller, SelectLoginAndConnectionFailuresAreNamed) {
  ImapSettings nowhere = settings_for(3);
  nowhere.mailbox = "Nope";
  auto missing = pass(nowhere);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().full_text().starts_with("IMAP 服务器拒绝了 SELECT：NO")) << missing.error().full_text();

  ImapSettings closed = settings_for(3);
  closed.port = static_cast<uint16_t>(free_port());
  auto unreachable = pass(closed);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().full_text().starts_with("连不上 IMAP：")) << unreachable.error().full_text();

  // Last: Dovecot slows down later logins from an address that failed one.
  auto wrong = pass(settings_for(3, "wrong-pass"));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().full_text().starts_with("IMAP 登录失败（163 要用授权码，不是登录密码）："))
      << wrong.error().full_text();
  EXPECT_EQ(wrong.error().full_text().find("wrong-pass"), std::string::npos);
  EXPECT_FALSE(fs::exists(db.data_dir / ".imap-uid"));
}

TEST_F(Poller, TheCertificateAndTheHostNameAreChecked) {
  // The test CA is not among the platform's.
  auto untrusted = poll_once(db.store, settings_for(4), db.data_dir, TlsOptions{});
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().full_text().starts_with("连不上 IMAP：")) << untrusted.error().full_text();

  // The certificate names "localhost" only.
  ImapSettings by_address = settings_for(4);
  by_address.host = "127.0.0.1";
  auto mismatch = pass(by_address);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().full_text().starts_with("连不上 IMAP：")) << mismatch.error().full_text();
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace tamrisk::inbox
