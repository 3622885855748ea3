// Two relay programs on one PostgreSQL database, as behind a load balancer:
// puts to one group through both keep the receipt order and the group's
// cap, and a device that pulls with "since" never passes over an entry that
// the other process commits late.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "domain/clock.h"
#include "json/reader.h"
#include "relay_support.h"
#include "support/http_client.h"

namespace tamrisk::testing {
namespace {

class SharedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = PostgresServer::shared().new_database();
    ASSERT_FALSE(url_.empty()) << PostgresServer::shared().error();
  }
  std::unique_ptr<RelayRun> relay(std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"--store", url_};
    options.insert(options.end(), extra.begin(), extra.end());
    auto run = std::make_unique<RelayRun>(options);
    EXPECT_TRUE(run->start()) << run->log();
    return run;
  }
  std::string url_;
};

// The devices of a listing, in its order, with their bodies' sizes.
std::vector<std::pair<std::string, size_t>> devices_of(const std::string& listing) {
  std::vector<std::pair<std::string, size_t>> out;
  auto value = json::parse(listing);
  if (!value || !value->find("packs")) return out;
  for (const json::Value& entry : value->find("packs")->as_array())
    out.emplace_back(entry.find("deviceId")->as_string(), entry.find("hex")->as_string().size() / 2);
  return out;
}

TEST_F(SharedDatabase, ConcurrentPutsKeepOrderAndCapAndPullsMissNothing) {
  auto first = relay({"--max-group-mb", "1"});
  auto second = relay({"--max-group-mb", "1"});
  ASSERT_FALSE(first->address().empty());
  ASSERT_FALSE(second->address().empty());
  constexpr int kWriters = 8, kPuts = 4;
  // Each put is a device of its own, named after its writer and put.
  std::vector<TestDevice> devices(kWriters * kPuts);
  std::map<std::string, std::string> name_of;
  std::vector<std::string> bodies;
  for (int n = 0; n < kWriters * kPuts; ++n) {
    name_of[devices[n].id()] = "w" + std::to_string(n / kPuts) + "p" + std::to_string(n % kPuts);
    // Ten fit under the cap, not eleven.
    bodies.push_back(devices[n].envelope_of_size(50 * 1024, 'p'));
  }
  std::mutex mutex;
  std::set<std::string> acknowledged, refused;
  std::atomic<bool> writing{true};
  std::set<std::string> pulled;
  std::thread reader([&] {
    int64_t since = 0;
    for (bool last = false; !last;) {
      last = !writing;
      const int64_t cursor = domain::Clock::system().now_ms();
      HttpReply reply = http_call(second->address(), "GET",
                                  "/g/team?since=" + std::to_string(since), "", {});
      for (const auto& [device, size] : devices_of(reply.body)) pulled.insert(name_of.at(device));
      since = cursor;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPuts; ++i) {
        const TestDevice& put = devices[w * kPuts + i];
        const std::string device = name_of.at(put.id());
        const std::string& at = (w + i) % 2 ? first->address() : second->address();
        HttpReply reply = http_call(at, "PUT", "/g/team/" + put.id(), bodies[w * kPuts + i], {});
        std::lock_guard lock(mutex);
        (reply.status == 200 ? acknowledged : refused).insert(device);
        EXPECT_TRUE(reply.status == 200 || reply.status == 413) << reply.status << " " << reply.body;
      }
    });
  for (std::thread& writer : writers) writer.join();
  writing = false;
  reader.join();

  const auto final_listing =
      devices_of(http_call(first->address(), "GET", "/g/team?since=0", "", {}).body);
  std::set<std::string> listed;
  size_t bytes = 0;
  std::map<int, int> last_put_of_writer;
  for (const auto& [id, size] : final_listing) {
    const std::string device = name_of.at(id);
    listed.insert(device);
    bytes += size;
    // One writer's puts follow one another, so they are listed in that order.
    const int writer = device[1] - '0', put = device[3] - '0';
    EXPECT_GT(put, last_put_of_writer.count(writer) ? last_put_of_writer[writer] : -1) << device;
    last_put_of_writer[writer] = put;
  }
  EXPECT_EQ(listed, acknowledged) << "every 200 is kept, no 413 is";
  EXPECT_LE(bytes, 1024u * 1024u);
  EXPECT_EQ(acknowledged.size(), 10u) << "the cap holds ten of these, and both processes filled it";
  EXPECT_EQ(pulled, acknowledged) << "a pull with since missed an entry";
}

TEST_F(SharedDatabase, AnEntryCommittedLateIsNotPassedOver) {
  auto first = relay();
  auto second = relay();
  const TestDevice early, latecomer;
  ASSERT_EQ(http_call(first->address(), "PUT", "/g/team/" + early.id(), early.envelope("e"), {}).status,
            200);
  // Holding this lock lets a put take its stamp and then wait before its
  // commit, as a slow disk or a busy database would make it.
  PGconn* blocker = PQconnectdb(url_.c_str());
  ASSERT_EQ(PQstatus(blocker), CONNECTION_OK) << PQerrorMessage(blocker);
  PQclear(PQexec(blocker, "BEGIN"));
  PGresult* locked = PQexec(blocker, "LOCK TABLE relay_entry IN SHARE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(blocker);
  PQclear(locked);

  std::thread late([&] {
    EXPECT_EQ(http_call(first->address(), "PUT", "/g/team/" + latecomer.id(), latecomer.envelope("l"), {}).status,
              200);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int64_t cursor = domain::Clock::system().now_ms();
  std::string during;
  std::thread pull([&] {
    during = http_call(second->address(), "GET", "/g/team?since=0&except=" + early.id(), "", {}).body;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  PQclear(PQexec(blocker, "COMMIT"));
  late.join();
  pull.join();
  PQfinish(blocker);

  const std::string after =
      http_call(second->address(), "GET", "/g/team?since=" + std::to_string(cursor), "", {}).body;
  const bool seen = !devices_of(during).empty() || !devices_of(after).empty();
  EXPECT_TRUE(seen) << "during: " << during << " after: " << after;
}

}  // namespace
}  // namespace tamrisk::testing
