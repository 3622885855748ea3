// A Dovecot of a test's own on 127.0.0.1: implicit TLS with a certificate
// for "localhost" from a CA made at start, kUsers mailbox users with the
// password kPassword, and delivery straight into their Maildirs. Skip the
// test when dovecot_binary() finds nothing; start() fails the calling test
// with the reason when the server cannot start.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/file_bytes.h"
#include "support/loopback.h"
#include "support/test_store.h"

// Runs a real IMAP server as a child process for a test to talk to over TLS. start() builds the
// whole setup inside one temporary folder: certificates, a password file, one Maildir per user and
// the configuration, then spawns the binary and polls until its port accepts a connection. Tests
// then put mail into a mailbox through the file system with deliver() and read it back over IMAP
// with ca_file(), port() and user(). The destructor stops the child, so the server lives exactly
// as long as the object.
extern char** environ;

namespace tamrisk::testing {

namespace dovecot_files {
namespace fs = std::filesystem;
inline constexpr const char* kPassword = "right-pass";
// Users are numbered from 1, so user(n) and deliver(n, ...) have a mailbox behind them for n from
// 1 to 8.
inline constexpr int kUsers = 8;

inline std::optional<fs::path> dovecot_binary() {
  for (const char* candidate : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"})
    if (::access(candidate, X_OK) == 0) return fs::path(candidate);
  return std::nullopt;
}

// Closing the bound socket leaves the number free for Dovecot to listen on.
inline int free_port() {
  int port = 0;
  ::close(bind_loopback(port));
  return port;
}

// A bare TCP connect, closed without a TLS handshake, is enough to tell that the listener is up.
inline bool accepts(int port) {
  int fd = connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// The temporary stream is closed at the end of the statement, so the content is on file before the
// caller moves it or starts a program that reads it.
inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The server and everything it needs, under one temporary folder.
class Dovecot {
 public:
  // Fails the calling test with the reason when it cannot start.
  static std::unique_ptr<Dovecot> start(const fs::path& binary) {
    auto server = std::unique_ptr<Dovecot>(new Dovecot());
    // On failure the object is destroyed here, which also stops a child that was spawned but never
    // listened.
    if (!server->launch(binary)) return nullptr;
    return server;
  }

  // The pid must be positive, since kill() with -1 would signal every process we may reach.
  // Waiting for the exit reaps the child, and dir_ is destroyed only after this body, when the
  // server no longer uses it.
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
    // The counter keeps names distinct within this server: the first message is
    // "1.M1P<pid>.tamrisk-test", the second starts with "2.M2P".
    const int number = ++delivered_;
    std::string name = std::to_string(number) + ".M" + std::to_string(number) + "P" +
                       std::to_string(::getpid()) + ".tamrisk-test";
    write_file(maildir / "tmp" / name, message);
    // Ownership is settled before the rename, because the server may pick the message up as soon
    // as it is in new/.
    own(maildir / "tmp" / name);
    fs::rename(maildir / "tmp" / name, maildir / "new" / name);
  }

  // Joins Dovecot's own log with its captured stdout and stderr, where complaints from before the
  // log is open end up, such as a configuration error.
  std::string log() const { return file_bytes(dir_.path() / "dovecot.log") + file_bytes(dir_.path() / "dovecot.out"); }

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

  // Makes a self-signed CA, then a server key and request, then signs the request with the CA; the
  // chain stops at the first failing step. The host name goes into subjectAltName through ext.cnf,
  // since that is where TLS clients look for it.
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
    // Copied because the later getpwnam() calls may overwrite the static record that `me` points
    // to; the uid and gid are read before them for the same reason.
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
      // Gives lines such as "user1@x:{PLAIN}right-pass::::::". The uid, gid and home fields stay
      // empty because the static userdb in the configuration supplies them.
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
    // Port 0 turns the plain IMAP listener off, leaving only the TLS one. The home "/mail/%u" with
    // "~/Maildir" must resolve to the folders created above, which deliver() also writes to. The
    // empty chroot settings let the services start without root.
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
    // -F keeps Dovecot in the foreground, so pid_ is the server itself and can be waited for and
    // signalled.
    char* argv[] = {bin.data(), const_cast<char*>("-F"), const_cast<char*>("-c"), const_cast<char*>(conf.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Stderr follows stdout into the file, so this must come after the open.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int spawned = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return ADD_FAILURE() << "cannot start " << bin, false;

    // Bounded wait for the listener; a server that exits early fails at once.
    for (int i = 0; i < 400; ++i) {
      if (accepts(port_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is already reaped, so the destructor must not signal a pid the system may have
        // given to another process.
        pid_ = -1;
        return ADD_FAILURE() << "Dovecot exited:\n" << log(), false;
      }
      // 400 rounds of 50 ms bound the wait at roughly 20 seconds.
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

// The arguments go in unencoded: the caller supplies UTF-8 text, and the empty line before the
// body ends the headers.
inline std::string reply_mail(const std::string& from, const std::string& subject, const std::string& body) {
  return "From: " + from + "\r\nTo: invites@tamrisk.test\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" + body;
}
}  // namespace dovecot_files

using dovecot_files::Dovecot;
using dovecot_files::dovecot_binary;
using dovecot_files::kPassword;
using dovecot_files::kUsers;
using dovecot_files::reply_mail;

}  // namespace tamrisk::testing
