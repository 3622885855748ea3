// An upload sent chunked (no Content-Length) through the real program: its
// body goes to the spool file as chunks arrive, reaches the store whole, and
// the program serves on afterwards. The body may come in the same packet as
// the head or after it.
#include <gtest/gtest.h>

#include <cstdio>

#include "json/reader.h"
#include "process_support.h"
#include "support/test_server.h"

using namespace process_test;

namespace {

std::string text_of(const std::string& json, const char* key) {
  auto value = tamrisk::json::parse(json);
  if (!value || !value->find(key)) return {};
  return value->find(key)->as_string();
}

std::string chunked_upload(const std::string& target, const std::string& token,
                           const std::vector<std::string>& chunks) {
  std::string r = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                  "\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& c : chunks) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", c.size());
    r += std::string(size) + "\r\n" + c + "\r\n";
  }
  return r + "0\r\n\r\n";
}

TEST(ChunkedUpload, ReachesTheStoreWholeAndTheProgramServesOn) {
  ProgramRun run;
  run.start_and_wait();
  const std::string address = run.bound_address();
  ASSERT_FALSE(address.empty()) << run.log();
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  auto made = tamrisk::testing::http_json(address, "POST", "/api/auth/bootstrap",
                                          R"({"email":"o@x.cn","displayName":"O","password":"password1"})");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string token = text_of(made.body, "token");
  auto task = tamrisk::testing::http_json(address, "POST", "/api/tasks", R"({"title":"t"})", token);
  ASSERT_EQ(task.status, 200) << task.body;
  const std::string upload = "/api/tasks/" + text_of(task.body, "id") + "/files?name=c.bin";

  std::vector<std::string> chunks;
  std::string whole;
  for (int i = 0; i < 40; ++i) {
    chunks.push_back(std::string(10'000 + i, static_cast<char>('a' + i % 26)));
    whole += chunks.back();
  }
  const std::string request = chunked_upload(upload, token, chunks);
  // Sent at once, the body is at hand with the head; sent after a pause, it
  // is still to come when the head is read.
  for (bool pause : {false, true}) {
    tamrisk::testing::Client client(port);
    const size_t head_end = request.find("\r\n\r\n") + 4;
    if (pause) {
      ASSERT_TRUE(client.send(request.substr(0, head_end)));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_TRUE(client.send(request.substr(head_end)));
    } else {
      ASSERT_TRUE(client.send(request));
    }
    auto answer = client.read();
    ASSERT_EQ(answer.status, 200) << "pause " << pause << ": " << answer.body << run.errors();
    if (pause) continue;  // the same bytes again: no new version
    auto content = tamrisk::testing::http_call(
        address, "GET", "/api/files/versions/" + text_of(answer.body, "id") + "/content", {},
        {"Authorization: Bearer " + token});
    EXPECT_EQ(content.status, 200);
    EXPECT_TRUE(content.body == whole) << content.body.size() << " bytes";
  }
  EXPECT_EQ(run.stop(), 0) << run.errors();
}

}  // namespace
