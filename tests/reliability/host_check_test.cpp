// The real program answers only Host values it goes by: a page on another
// site's name that resolves to this machine (DNS rebinding) is refused with
// 421, also before any body it sends is read, while addresses, localhost
// names and names the owner listed are answered.
#include <gtest/gtest.h>

#include <string>

#include "desktop/process_support.h"
#include "support/test_server.h"

namespace tamrisk::testing {
namespace {

TEST(HostCheck, OnlyHostsTheServerGoesByAreAnswered) {
  process_test::ProgramRun run;
  run.set_env("TAMRISK_ALLOWED_HOSTS", "calendar.team.lan");
  run.start_and_wait();
  const std::string address = run.bound_address();
  ASSERT_FALSE(address.empty()) << run.log();
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  const std::string at_port = ":" + std::to_string(port);
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1" + at_port, 200},
      {"localhost" + at_port, 200},
      {"[::1]" + at_port, 200},
      {"192.168.7.9" + at_port, 200},
      {"Calendar.Team.LAN" + at_port, 200},
      {"rebound.example" + at_port, 421},
      {"rebound.example", 421},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/api/health", "/"}) {
      Client client(port);
      RawResponse answer = client.request("GET " + std::string(path) + " HTTP/1.1\r\nHost: " + c.host +
                                          "\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(answer.status, c.status) << c.host << " " << path;
      if (c.status == 421) {
        EXPECT_NE(answer.body.find("TAMRISK_ALLOWED_HOSTS"), std::string::npos);
      }
    }
  }
  // A write from a rebound page is refused on its head; its body is never
  // waited for.
  Client writer(port);
  writer.send("POST /api/auth/bootstrap HTTP/1.1\r\nHost: rebound.example\r\n"
              "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n");
  EXPECT_EQ(writer.read().status, 421);
  // The workspace is still without owner: the first account is still to make.
  auto made = http_json(address, "POST", "/api/auth/bootstrap",
                        R"({"email":"owner@x.cn","displayName":"Owner","password":"password1"})");
  EXPECT_EQ(made.status, 200) << made.body;
}

}  // namespace
}  // namespace tamrisk::testing
