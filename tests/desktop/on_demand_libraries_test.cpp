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
  run.start_and_wait();
  // Checking a subscription address parses it with the HTTP client's URL
  // parser; a loopback address is refused before anything is fetched.
  auto answer = http_call(run.bound_address(), "POST", "/api/calendar-sources",
                          {"Content-Type: application/json"}, R"({"url":"http://127.0.0.1/a.ics"})");
  EXPECT_EQ(answer.status, 400) << answer.body;
  EXPECT_NE(answer.body.find("不允许订阅本机 / 链路本地地址：127.0.0.1"), std::string::npos) << answer.body;
  EXPECT_NE(mapped_files(run.pid()).find("libcurl"), std::string::npos);
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}  // namespace process_test
