// FakeOutside: the outside services (mail, maps, weather, Feishu and the API
// proxy in front of them) as one small program of our own,
// tools/fake_outside/fake_outside.py, started on 127.0.0.1 for one test or
// suite. It answers every proxy path and every direct path the clients use,
// with a default answer per path or with what the test scripts, and it logs
// every request raw, so a test can check what was sent (method, path, raw
// query, headers, body).
//
//   auto fake = FakeOutside::start();            // or start({.tls = true})
//   fake->script("POST", "/emails", {.status = 422, .body = "bad"});
//   ... run the code under test against fake->base() ...
//   auto sent = fake->requests_to("/emails");
//
// With TLS the certificate names localhost and 127.0.0.1 and is signed by a
// CA made for this start (ca_file(); point SSL_CERT_FILE at it). Scripted
// answers can be gzipped, delayed, dropped (the connection closes without
// an answer) or led by megabytes of spaces. The process ends with the object. Control requests go to a
// second, plain-HTTP port; a failure there fails the calling test.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/file_bytes.h"
#include "support/header_lines.h"
#include "support/test_server.h"
#include "support/test_store.h"

extern char** environ;

namespace tamrisk::testing {

class FakeOutside {
 public:
  // The bound of a wait on the fake itself (its start, a control answer),
  // which only a stuck fake reaches: on a machine running many suites at
  // once a Python start-up alone has been seen to take a minute.
  static constexpr std::chrono::seconds kGiveUp{180};

  struct Options {
    bool tls = false;
  };

  struct Answer {
    int status = 200;
    std::string body{};
    // That many spaces before the body: an answer of megabytes without
    // megabytes of script for the fake to read on a loaded machine.
    size_t leading_spaces = 0;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
    bool gzip = false;
    int delay_ms = 0;
    bool drop = false;
    int times = 0;  // 0: every time; else used up after that many answers
  };

  struct Seen : HeaderLines {
    std::string method, path, query, body;
  };

  // Null (with the test failed) when it cannot start.
  static std::unique_ptr<FakeOutside> start() { return start(Options{}); }
  static std::unique_ptr<FakeOutside> start(Options options) {
    auto fake = std::unique_ptr<FakeOutside>(new FakeOutside(options));
    if (!fake->launch()) return nullptr;
    return fake;
  }

  ~FakeOutside() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", or "https://localhost:<port>" with TLS.
  std::string base() const {
    return (options_.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  std::filesystem::path ca_file() const { return dir_.path() / "ca.crt"; }

  // Answers requests of that method ("*" for any) and path (a trailing "*"
  // matches a prefix); the newest matching script wins.
  void script(const std::string& method, const std::string& path, const Answer& answer) {
    std::string rule = "{\"method\":";
    json::write_string(rule, method);
    rule += ",\"path\":";
    json::write_string(rule, path);
    // As hex, so bodies that are not UTF-8 arrive byte for byte.
    rule += ",\"status\":" + std::to_string(answer.status) + ",\"body_hex\":\"";
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char c : answer.body) {
      rule += kHex[c >> 4];
      rule += kHex[c & 15];
    }
    rule += '"';
    rule += ",\"content_type\":";
    json::write_string(rule, answer.content_type);
    rule += ",\"headers\":{";
    for (size_t i = 0; i < answer.headers.size(); ++i) {
      if (i) rule += ',';
      json::write_string(rule, answer.headers[i].first);
      rule += ':';
      json::write_string(rule, answer.headers[i].second);
    }
    rule += "},\"leading_spaces\":" + std::to_string(answer.leading_spaces);
    rule += ",\"gzip\":" + std::string(answer.gzip ? "true" : "false");
    rule += ",\"delay_ms\":" + std::to_string(answer.delay_ms);
    rule += ",\"drop\":" + std::string(answer.drop ? "true" : "false");
    if (answer.times > 0) rule += ",\"times\":" + std::to_string(answer.times);
    rule += '}';
    control("POST", "/script", rule);
  }

  // Forgets every script and the log.
  void reset() { control("POST", "/reset", "{}"); }

  std::vector<Seen> requests() const {
    std::vector<Seen> out;
    auto log = json::parse(control("GET", "/log", ""));
    if (!log || !log->is_array()) {
      ADD_FAILURE() << "fake_outside: unreadable log";
      return out;
    }
    for (const json::Value& entry : log->as_array()) {
      Seen seen;
      auto text = [&](std::string_view key) {
        const json::Value* v = entry.find(key);
        return v && v->is_string() ? v->as_string() : std::string();
      };
      seen.method = text("method");
      seen.path = text("path");
      seen.query = text("query");
      seen.body = text("body");
      if (const json::Value* headers = entry.find("headers"); headers && headers->is_array())
        for (const json::Value& pair : headers->as_array())
          if (pair.is_array() && pair.as_array().size() == 2)
            seen.headers.emplace_back(pair.as_array()[0].as_string(), pair.as_array()[1].as_string());
      out.push_back(std::move(seen));
    }
    return out;
  }

  std::vector<Seen> requests_to(std::string_view path) const {
    std::vector<Seen> out;
    for (Seen& seen : requests())
      if (seen.path == path) out.push_back(std::move(seen));
    return out;
  }

  std::string output() const { return file_bytes(dir_.path() / "fake.out"); }

 private:
  explicit FakeOutside(Options options) : options_(options) {}

  static std::filesystem::path program() {
    return std::filesystem::path(TAMRISK_SOURCE_DIR) / "tools" / "fake_outside" / "fake_outside.py";
  }

  bool run(const std::string& command) {
    if (std::system(command.c_str()) == 0) return true;
    ADD_FAILURE() << "failed: " << command;
    return false;
  }

  bool make_certificates() {
    const std::string d = dir_.path().string();
    std::ofstream(dir_.path() / "ext.cnf")
        << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
           "extendedKeyUsage=serverAuth\n";
    return run("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt "
               "-days 2 -subj '/CN=Tamrisk Fake Outside CA' -addext 'basicConstraints=critical,CA:TRUE' "
               "-addext 'keyUsage=critical,keyCertSign' >/dev/null 2>&1") &&
           run("cd '" + d + "' && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
               "-subj '/CN=localhost' >/dev/null 2>&1") &&
           run("cd '" + d + "' && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key "
               "-CAcreateserial -out server.crt -days 2 -extfile ext.cnf >/dev/null 2>&1");
  }

  bool launch() {
    if (options_.tls && !make_certificates()) return false;
    const std::filesystem::path port_file = dir_.path() / "ports";
    std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string script = program().string();
    std::string port_arg = port_file.string();
    std::string cert = (dir_.path() / "server.crt").string();
    std::string key = (dir_.path() / "server.key").string();
    std::vector<char*> argv = {python.data(), script.data(), const_cast<char*>("--port-file"),
                               port_arg.data()};
    if (options_.tls) {
      argv.push_back(const_cast<char*>("--tls-cert"));
      argv.push_back(cert.data());
      argv.push_back(const_cast<char*>("--tls-key"));
      argv.push_back(key.data());
    }
    argv.push_back(nullptr);
    const std::string out = (dir_.path() / "fake.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int spawned = ::posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return ADD_FAILURE() << "cannot start " << python, false;
    // Until both listen, or an early exit, which fails at once.
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    while (std::chrono::steady_clock::now() < give_up) {
      std::ifstream in(port_file);
      if (in >> port_ >> control_port_) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return ADD_FAILURE() << "fake_outside exited:\n" << output(), false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return ADD_FAILURE() << "fake_outside did not listen:\n" << output(), false;
  }

  std::string control(const std::string& method, const std::string& path, const std::string& body) const {
    Client client(control_port_);
    // A script of megabytes is parsed before it is answered.
    client.set_read_wait(kGiveUp);
    RawResponse answer = method == "GET"
                             ? client.request(get(path, "Connection: close\r\n"))
                             : client.request(with_body(method, path, body, "application/json",
                                                        "Connection: close\r\n"));
    if (answer.status != 200) ADD_FAILURE() << "fake_outside " << path << ": " << answer.status << " " << answer.body;
    return answer.body;
  }

  Options options_;
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int control_port_ = 0;
};

}  // namespace tamrisk::testing
