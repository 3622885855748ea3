// A relay is not trusted, and neither is the length its answer announces:
// a pull takes memory for what arrives, not for what the header claims, and
// a relay that lies about it gets a failed pull, never a thrown exception
// out of the transfer or gigabytes of room committed up front.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "services/relay_client.h"
#include "support/loopback_server.h"

namespace tamrisk::relay {
namespace {

using testing::LoopbackServer;

// The process's resident size, or its peak since the last reset, in MiB.
double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024;
  return 0;
}

// How far the peak rose above the resident size while `work` ran, in MiB.
template <class Work>
double peak_rise_mib(Work work) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const double before = status_mib("VmRSS:");
  work();
  return status_mib("VmHWM:") - before;
}

std::string head(std::string_view status, std::string_view length) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::string(length) +
         "\r\nConnection: close\r\n\r\n";
}

TEST(RelayPull, AnAnnouncedLengthTakesNoRoomBeyondWhatArrives) {
  struct Case {
    const char* what;
    std::string answer;
    bool answered;  // the relay's status comes back; else the transfer failed
  };
  const Case cases[] = {
      {"a success of 1 GiB announced, one byte sent", head("200 OK", "1073741824") + "{", false},
      {"a success longer than memory announced", head("200 OK", "4000000000000000000") + "{",
       false},
      {"a refusal of 1 GiB announced", head("500 Internal Server Error", "1073741824") + "x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server([&](const std::string&) { return c.answer; });
    RelayResult result;
    sync_envelope::ListingReceiver listing;
    const double rise = peak_rise_mib([&] {
      EXPECT_NO_THROW(result = get_entries(server.url("/g/0123456789abcdef?since=0&except=x"),
                                           listing, std::chrono::seconds(10)));
    });
    EXPECT_LT(rise, 160.0);
    ASSERT_EQ(result.has_value(), c.answered);
    if (c.answered) {
      EXPECT_EQ(result->status, 500);
      EXPECT_TRUE(result->body.empty());
    }
  }
}

}  // namespace
}  // namespace tamrisk::relay
