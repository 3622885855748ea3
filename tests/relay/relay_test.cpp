// The relay on both of its engines: every case runs once on a SQLite data
// folder and once on a PostgreSQL database of its own. The store cases call
// the store; the program cases start the relay program on 127.0.0.1 and
// speak its protocol over HTTP.
#include <gtest/gtest.h>

#include <thread>

#include "domain/hex.h"
#include "relay_service.h"
#include "relay_support.h"
#include "support/http_client.h"

namespace tamrisk::testing {
namespace {

using relay_service::PutOutcome;
using relay_service::RelayLimits;
using relay_service::RelayStore;
using relay_service::StoredEntry;

enum class Engine { Sqlite, Postgres };

class RelayEngines : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::Postgres) {
      url_ = PostgresServer::shared().new_database();
      ASSERT_FALSE(url_.empty()) << PostgresServer::shared().error();
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::unique_ptr<RelayStore> open(const RelayLimits& limits = {}) {
    auto store = relay_service::open_store(url_, folder_.string(), limits);
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return store ? std::move(*store) : nullptr;
  }
  // The program's options that name this engine's store.
  std::vector<std::string> store_options() const {
    if (url_.empty()) return {"--data", folder_.string()};
    return {"--store", url_};
  }

  fs::path folder_ = make_temp_folder("relay-data");
  std::string url_;
};

std::string listed(const std::vector<StoredEntry>& entries) {
  std::string out;
  for (const StoredEntry& e : entries) out += (out.empty() ? "" : " ") + e.device + "=" + std::string(e.bytes());
  return out;
}

std::vector<StoredEntry> all(RelayStore& store, const std::string& group) {
  return store.entries(group, 0, "").value();
}

TEST_P(RelayEngines, ListsInReceiptOrderFromSinceWithoutTheAskingDevice) {
  auto store = open();
  ASSERT_TRUE(store);
  for (const auto& [device, body] : std::vector<std::pair<std::string, std::string>>{
           {"d1", "one"}, {"d2", "two"}, {"d3", std::string("th\0ree", 6)}})
    ASSERT_EQ(store->put("g", device, body).value(), PutOutcome::Stored);
  ASSERT_EQ(store->put("other", "d1", "elsewhere").value(), PutOutcome::Stored);

  auto everything = all(*store, "g");
  ASSERT_EQ(everything.size(), 3u);
  EXPECT_LT(everything[0].received_at, everything[1].received_at);
  EXPECT_LT(everything[1].received_at, everything[2].received_at);
  EXPECT_EQ(everything[2].bytes(), std::string("th\0ree", 6)) << "bodies are bytes";
  EXPECT_EQ(listed(store->entries("g", 0, "d2").value()), listed({everything[0], everything[2]}));
  EXPECT_EQ(listed(store->entries("g", everything[1].received_at, "").value()),
            listed({everything[1], everything[2]}));
  EXPECT_TRUE(store->entries("g", everything[2].received_at + 1, "").value().empty());
  EXPECT_TRUE(store->entries("unknown", 0, "").value().empty());
}

// A pack runs to megabytes: a body over many of the store's pages, and an
// empty one, come back byte for byte, also when stored over an older entry.
TEST_P(RelayEngines, BodiesOfAnySizeComeBackByteForByte) {
  auto store = open();
  ASSERT_TRUE(store);
  std::string large(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  for (const std::string& body : {large, std::string(), large.substr(1000)}) {
    ASSERT_EQ(store->put("g", "d", body).value(), PutOutcome::Stored);
    auto entries = all(*store, "g");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].bytes() == body)
        << "a body of " << body.size() << " bytes came back as " << entries[0].bytes().size();
  }
}

TEST_P(RelayEngines, ADevicesNewEntryReplacesItsOlderOnes) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_EQ(store->put("g", "a", "a1").value(), PutOutcome::Stored);
  ASSERT_EQ(store->put("g", "b", "b1").value(), PutOutcome::Stored);
  ASSERT_EQ(store->put("g", "a", "a2").value(), PutOutcome::Stored);
  EXPECT_EQ(listed(all(*store, "g")), "b=b1 a=a2");
}

TEST_P(RelayEngines, CapsRefuseAndARefusalChangesNothing) {
  RelayLimits limits;
  limits.max_group_bytes = 10;
  limits.max_groups = 2;
  auto store = open(limits);
  ASSERT_TRUE(store);
  struct Step {
    const char* group;
    const char* device;
    std::string body;
    PutOutcome outcome;
    const char* group_then;  // the group's listing after the step
  };
  const Step steps[] = {
      {"g", "a", std::string(11, 'x'), PutOutcome::EntryOverGroupCap, ""},
      {"g", "a", "aaaaaa", PutOutcome::Stored, "a=aaaaaa"},
      {"g", "b", "bbbbb", PutOutcome::GroupFull, "a=aaaaaa"},
      // The device's own older entry does not count against its new one.
      {"g", "a", "AAAAAAAAA", PutOutcome::Stored, "a=AAAAAAAAA"},
      {"g", "b", "b", PutOutcome::Stored, "a=AAAAAAAAA b=b"},
      {"h", "a", "in h", PutOutcome::Stored, "a=AAAAAAAAA b=b"},
      {"i", "a", "i", PutOutcome::TooManyGroups, "a=AAAAAAAAA b=b"},
      {"g", "c", "c", PutOutcome::GroupFull, "a=AAAAAAAAA b=b"},
  };
  for (const Step& step : steps) {
    auto outcome = store->put(step.group, step.device, step.body);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, step.outcome) << step.group << "/" << step.device << " " << step.body;
    EXPECT_EQ(listed(all(*store, "g")), step.group_then) << step.body;
  }
  EXPECT_TRUE(all(*store, "i").empty());
}

TEST_P(RelayEngines, IdleGroupsExpireAndFreeTheirPlace) {
  RelayLimits limits;
  limits.max_groups = 2;
  auto store = open(limits);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->put("old", "a", "x").value(), PutOutcome::Stored);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(store->put("new", "a", "y").value(), PutOutcome::Stored);
  EXPECT_EQ(store->put("third", "a", "z").value(), PutOutcome::TooManyGroups);
  EXPECT_EQ(store->expire_idle(std::chrono::milliseconds(150)).value(), 1);
  EXPECT_TRUE(all(*store, "old").empty());
  EXPECT_EQ(listed(all(*store, "new")), "a=y");
  EXPECT_EQ(store->put("third", "a", "z").value(), PutOutcome::Stored);
  EXPECT_EQ(store->expire_idle(std::chrono::hours(1)).value(), 0);
}

TEST_P(RelayEngines, ARestartServesWhatWasAcknowledged) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->put("g", "a", "kept").value(), PutOutcome::Stored);
  }
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(listed(all(*again, "g")), "a=kept");
}

// --- the program ---

std::string listing_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = R"({"packs":[)";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ",";
    out += R"({"deviceId":")" + entries[i].first + R"(","hex":")" +
           domain::to_hex(entries[i].second) + R"("})";
  }
  return out + "]}";
}

TEST_P(RelayEngines, TheProgramSpeaksTheProtocol) {
  std::vector<std::string> options = store_options();
  options.insert(options.end(), {"--max-entry-mb", "1", "--max-group-mb", "2", "--max-groups", "2"});
  RelayRun relay(options);
  ASSERT_TRUE(relay.start()) << relay.log();
  EXPECT_NE(relay.log().find(url_.empty() ? ", store sqlite " + (folder_ / "relay.db").string()
                                          : ", store postgresql relay@"),
            std::string::npos)
      << relay.log();
  const std::string at = relay.address();
  const std::string mib(1024 * 1024, 'm');
  struct Call {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string answer;  // empty: not compared
  };
  const std::vector<Call> calls = {
      {"GET", "/health", "", 200, R"({"ok":true})"},
      {"GET", "/g/grp", "", 200, R"({"packs":[]})"},
      {"PUT", "/g/grp/dev1", "hello", 200, "stored\n"},
      {"PUT", "/g/grp/dev2", "world", 200, "stored\n"},
      {"GET", "/g/grp?since=0&except=dev2", "", 200, listing_of({{"dev1", "hello"}})},
      {"GET", "/g/grp?since=0", "", 200, listing_of({{"dev1", "hello"}, {"dev2", "world"}})},
      {"GET", "/g/grp?since=x", "", 400, "bad since\n"},
      {"PUT", "/g/bad.name/dev", "x", 400, "bad group or device\n"},
      {"PUT", "/g/grp/dev3", mib + "m", 413, ""},
      {"PUT", "/g/grp/dev3", mib, 200, "stored\n"},
      {"PUT", "/g/grp/dev4", mib, 413, "the group's store is full\n"},
      {"PUT", "/g/second/dev", "x", 200, "stored\n"},
      {"PUT", "/g/third/dev", "x", 507, "the relay holds as many groups as it may\n"},
      {"GET", "/nothing", "", 404, "not found\n"},
  };
  for (const Call& call : calls) {
    HttpReply reply = http_call(at, call.method, call.target, call.body, {});
    EXPECT_EQ(reply.status, call.status) << call.method << " " << call.target;
    if (!call.answer.empty()) {
      EXPECT_EQ(reply.body, call.answer) << call.method << " " << call.target;
    }
  }
}

TEST_P(RelayEngines, AKilledRelayLosesNoAcknowledgedEntry) {
  RelayRun first(store_options());
  ASSERT_TRUE(first.start()) << first.log();
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(http_call(first.address(), "PUT", "/g/grp/dev" + std::to_string(i % 5),
                        "body " + std::to_string(i), {})
                  .status,
              200);
  first.kill(SIGKILL);
  RelayRun second(store_options());
  ASSERT_TRUE(second.start()) << second.log();
  EXPECT_EQ(http_call(second.address(), "GET", "/g/grp?since=0", "", {}).body,
            listing_of({{"dev0", "body 15"},
                        {"dev1", "body 16"},
                        {"dev2", "body 17"},
                        {"dev3", "body 18"},
                        {"dev4", "body 19"}}));
}

INSTANTIATE_TEST_SUITE_P(Both, RelayEngines, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& info) {
                           return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST(RelayProgram, HelpAndBadOptions) {
  const fs::path out = make_temp_folder("relay-help") / "out.txt";
  EXPECT_EQ(run_program({TAMRISK_RELAY_PROGRAM, "--help"}, out), 0);
  const std::string help = read_file(out);
  for (const char* option : {"--listen", "--data", "--store", "--max-entry-mb", "--max-group-mb",
                             "--max-groups", "--expire-days"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_EQ(run_program({TAMRISK_RELAY_PROGRAM, "--max-groups", "many"}, out), 2);
  EXPECT_EQ(run_program({TAMRISK_RELAY_PROGRAM, "--colour", "blue"}, out), 2);
  EXPECT_EQ(run_program({TAMRISK_RELAY_PROGRAM, "--store", "mysql://x"}, out), 1);
  fs::remove_all(out.parent_path());
}

}  // namespace
}  // namespace tamrisk::testing
