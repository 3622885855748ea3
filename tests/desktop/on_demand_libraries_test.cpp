// The HTTP client library and the mail parser's library are opened only
// when first needed: a run that makes no outgoing request and reads no mail
// never maps them or what they pull in.
#include <gtest/gtest.h>

#include "process_support.h"

namespace process_test {
namespace {

// As they appear in /proc/<pid>/maps.
const char* const kHttpClientLibraries[] = {"libcurl", "libgnutls", "libssl", "libkrb5", "libldap", "libssh2"};
const char* const kMailLibraries[] = {"libgmime", "libglib-2.0", "libgobject-2.0", "libgio-2.0", "libgpgme"};

std::string mapped_files(pid_t pid) { return file_bytes("/proc/" + std::to_string(pid) + "/maps"); }

TEST(OnDemandLibraries, AHeadlessRunMapsNeitherTheHttpClientNorTheMailParser) {
  ProgramRun run;
  run.start_and_wait();
  auto maps = mapped_files(run.pid());
  ASSERT_NE(maps.find("libsqlite3"), std::string::npos);
  for (const char* library : kHttpClientLibraries) EXPECT_EQ(maps.find(library), std::string::npos) << library;
  for (const char* library : kMailLibraries) EXPECT_EQ(maps.find(library), std::string::npos) << library;
  EXPECT_EQ(run.stop(), 0);
}

TEST(OnDemandLibraries, TheHttpClientOpensOnFirstUseAndAnswersAsBefore) {
  ProgramRun run;
  // The map service's host is a loopback port nobody listens on.
  run.set_env("TAMRISK_AMAP_KEY", "k");
  run.set_env("TAMRISK_AMAP_BASE", "http://127.0.0.1:1");
  run.start_and_wait();
  // Checking a subscription address reads it without the HTTP client; a
  // loopback address is refused before anything is fetched.
  auto checked = http_call(run.bound_address(), "POST", "/api/calendar-sources",
                           {"Content-Type: application/json"}, R"({"url":"http://127.0.0.1/a.ics"})");
  EXPECT_EQ(checked.status, 400) << checked.body;
  EXPECT_NE(checked.body.find("不允许订阅本机 / 链路本地地址：127.0.0.1"), std::string::npos) << checked.body;
  EXPECT_EQ(mapped_files(run.pid()).find("libcurl"), std::string::npos);
  // The first outgoing request opens it, and fails as an unreachable service.
  auto located = http_call(run.bound_address(), "GET", "/api/geo/ip");
  EXPECT_EQ(located.status, 400) << located.body;
  EXPECT_NE(located.body.find("请求高德 IP 定位失败（网络不通？）"), std::string::npos) << located.body;
  EXPECT_NE(mapped_files(run.pid()).find("libcurl"), std::string::npos);
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace process_test
