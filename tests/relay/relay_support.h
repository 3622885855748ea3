// What the relay's tests run against: Debian's PostgreSQL server started in
// a temporary folder (as the postgres user when the tests run as root, since
// the server refuses root), listening only on a unix socket in that folder;
// the relay program itself, started on 127.0.0.1:0; and devices with keys of
// their own, whose envelopes are those an installation sends.
#pragma once

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/sync_envelope.h"
#include "domain/hex.h"
#include "domain/tokens.h"
#include "relay_store.h"
#include "store/sync.h"

extern char** environ;

namespace tamrisk::testing {

namespace fs = std::filesystem;

// A store's put from one client address, as the relay makes it.
inline relay_service::StoreValue<relay_service::PutOutcome> put(
    relay_service::RelayStore& store, std::string_view group, std::string_view device,
    std::string_view body, std::string_view maker = "192.0.2.1") {
  return store.put(group, device, body, maker);
}

// A device with an Ed25519 key of its own. Its envelopes are signed as an
// installation signs a sealed pack (sync::ed25519_sign_drawing_nonce_from,
// the nonce drawn from fresh random bytes); the relay cannot tell any
// bytes from a sealed pack, so the test's bytes stand in for one.
class TestDevice {
 public:
  TestDevice() : seed_(random_text(32)) {
    public_key_ = sync::ed25519_public_key(seed_);
    identity_.pubkey = domain::to_hex(public_key_);
    identity_.id = sync::device_id_for_pubkey(identity_.pubkey);
  }
  const std::string& id() const { return identity_.id; }
  const std::string& pubkey() const { return identity_.pubkey; }

  std::string signature(std::string_view sealed) const {
    return sync::ed25519_sign_drawing_nonce_from(seed_, public_key_, random_text(32), sealed);
  }
  std::string envelope(std::string_view sealed) const {
    return sync_envelope::write(identity_, sealed, signature(sealed));
  }
  // An envelope whose blob is `size` bytes of `fill`.
  std::string envelope_of_size(size_t size, char fill) const { return envelope(std::string(size, fill)); }

 private:
  static std::string random_text(size_t size) {
    std::string out(size, '\0');
    domain::random_bytes({reinterpret_cast<uint8_t*>(out.data()), out.size()});
    return out;
  }

  std::string seed_;
  std::string public_key_;
  domain::DeviceIdentity identity_;
};

inline fs::path make_temp_folder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data());
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a program to its end; answers its exit status (-1 when it could not
// start). Output goes to `log`.
inline int run_program(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One PostgreSQL server for the whole test program; each test takes a new
// database of its own from it.
class PostgresServer {
 public:
  static PostgresServer& shared() {
    static PostgresServer server;
    return server;
  }

  // Empty when the server did not start; error() says why.
  std::string new_database() {
    if (!error_.empty()) return {};
    const std::string name = "relay_" + std::to_string(::getpid()) + "_" + std::to_string(next_++);
    PGconn* conn = PQconnectdb(url_of("postgres").c_str());
    PGresult* made = PQexec(conn, ("CREATE DATABASE " + name).c_str());
    const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
    if (!ok) error_ = PQerrorMessage(conn);
    PQclear(made);
    PQfinish(conn);
    return ok ? url_of(name) : std::string();
  }
  const std::string& error() const { return error_; }
  const fs::path& folder() const { return folder_; }

  ~PostgresServer() {
    if (started_) run_as_owner({bin_ + "/pg_ctl", "-D", (folder_ / "data").string(), "-m", "immediate", "stop"});
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  PostgresServer() : folder_(make_temp_folder("relay-pg")) {
    for (const char* version : {"17", "16", "15", "14", "13"}) {
      const std::string bin = std::string("/usr/lib/postgresql/") + version + "/bin";
      if (fs::exists(bin + "/initdb")) {
        bin_ = bin;
        break;
      }
    }
    if (bin_.empty()) {
      error_ = "no PostgreSQL server installed (scripts/setup installs it)";
      return;
    }
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      if (!user) user = ::getpwnam("nobody");
      owner_ = user->pw_name;
      ::chown(folder_.c_str(), user->pw_uid, user->pw_gid);
    }
    const fs::path data = folder_ / "data";
    if (run_as_owner({bin_ + "/initdb", "-D", data.string(), "-U", "relay", "--auth=trust",
                      "--no-sync", "-E", "UTF8"}) != 0) {
      error_ = "initdb failed: " + read_file(folder_ / "commands.log");
      return;
    }
    const std::string settings = "-k " + folder_.string() +
                                 " -c listen_addresses='' -c fsync=off -c max_connections=200";
    if (run_as_owner({bin_ + "/pg_ctl", "-D", data.string(), "-o", settings, "-l",
                      (folder_ / "server.log").string(), "-w", "start"}) != 0) {
      error_ = "the PostgreSQL server did not start: " + read_file(folder_ / "commands.log") +
               read_file(folder_ / "server.log");
      return;
    }
    started_ = true;
  }

  int run_as_owner(std::vector<std::string> args) const {
    if (!owner_.empty()) args.insert(args.begin(), {"runuser", "-u", owner_, "--"});
    return run_program(args, folder_ / "commands.log");
  }

  std::string url_of(const std::string& database) const {
    return "postgresql://relay@/" + database + "?host=" + folder_.string();
  }

  fs::path folder_;
  std::string bin_;
  std::string owner_;
  std::string error_;
  bool started_ = false;
  std::atomic<int> next_{0};
};

// The relay program with the given options on 127.0.0.1:0.
class RelayRun {
 public:
  explicit RelayRun(std::vector<std::string> options) : options_(std::move(options)) {}
  ~RelayRun() {
    kill(SIGKILL);
    if (log_.empty()) return;
    std::error_code ec;
    fs::remove_all(log_.parent_path(), ec);
  }

  // Starts and waits for the listening line; false when it never came.
  bool start() {
    if (log_.empty()) log_ = make_temp_folder("relay-run") / "stderr.txt";
    std::vector<std::string> args = {TAMRISK_RELAY_PROGRAM, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), options_.begin(), options_.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    const std::string marker = "relay listening on ";
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
      const std::string text = read_file(log_);
      if (auto at = text.find(marker); at != std::string::npos && text.find('\n', at) != std::string::npos) {
        const size_t from = at + marker.size();
        address_ = text.substr(from, text.find(',', from) - from);
        return true;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const std::string& address() const { return address_; }
  std::string log() const { return read_file(log_); }

 private:
  std::vector<std::string> options_;
  fs::path log_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace tamrisk::testing
