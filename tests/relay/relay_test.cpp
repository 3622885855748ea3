// The relay on both of its engines: every case runs once on a SQLite data
// folder and once on a PostgreSQL database of its own. The store cases call
// the store; the program cases start the relay program on 127.0.0.1 and
// speak its protocol over HTTP.
#include <gtest/gtest.h>

#include <thread>

#include "domain/hex.h"
#include "domain/tokens.h"
#include "json/reader.h"
#include "relay_service.h"
#include "relay_support.h"
#include "support/envelope_text.h"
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

  // On the engine's own clock, or on the test's.
  std::unique_ptr<RelayStore> open(const RelayLimits& limits = {},
                                   std::optional<domain::Clock> clock = std::nullopt) {
    auto store = relay_service::open_store(url_, folder_.string(), limits, clock);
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
  return store.entries(group, 0, "").value().entries;
}

TEST_P(RelayEngines, ListsInReceiptOrderFromSinceWithoutTheAskingDevice) {
  auto store = open();
  ASSERT_TRUE(store);
  for (const auto& [device, body] : std::vector<std::pair<std::string, std::string>>{
           {"d1", "one"}, {"d2", "two"}, {"d3", std::string("th\0ree", 6)}})
    ASSERT_EQ(put(*store, "g", device, body).value(), PutOutcome::Stored);
  ASSERT_EQ(put(*store, "other", "d1", "elsewhere").value(), PutOutcome::Stored);

  auto everything = all(*store, "g");
  ASSERT_EQ(everything.size(), 3u);
  EXPECT_LT(everything[0].received_at, everything[1].received_at);
  EXPECT_LT(everything[1].received_at, everything[2].received_at);
  EXPECT_EQ(everything[2].bytes(), std::string("th\0ree", 6)) << "bodies are bytes";
  EXPECT_EQ(listed(store->entries("g", 0, "d2").value().entries), listed({everything[0], everything[2]}));
  EXPECT_EQ(listed(store->entries("g", everything[1].received_at, "").value().entries),
            listed({everything[1], everything[2]}));
  EXPECT_TRUE(store->entries("g", everything[2].received_at + 1, "").value().entries.empty());
  EXPECT_TRUE(store->entries("unknown", 0, "").value().entries.empty());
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
    ASSERT_EQ(put(*store, "g", "d", body).value(), PutOutcome::Stored);
    auto entries = all(*store, "g");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].bytes() == body)
        << "a body of " << body.size() << " bytes came back as " << entries[0].bytes().size();
  }
}

TEST_P(RelayEngines, ADevicesNewEntryReplacesItsOlderOnes) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_EQ(put(*store, "g", "a", "a1").value(), PutOutcome::Stored);
  ASSERT_EQ(put(*store, "g", "b", "b1").value(), PutOutcome::Stored);
  ASSERT_EQ(put(*store, "g", "a", "a2").value(), PutOutcome::Stored);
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
    auto outcome = put(*store, step.group, step.device, step.body);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, step.outcome) << step.group << "/" << step.device << " " << step.body;
    EXPECT_EQ(listed(all(*store, "g")), step.group_then) << step.body;
  }
  EXPECT_TRUE(all(*store, "i").empty());
}

// The store's clock is the test's: an idle time is reached when the test
// moves the clock there, however long the puts take on a busy machine.
TEST_P(RelayEngines, IdleGroupsExpireAndFreeTheirPlace) {
  RelayLimits limits;
  limits.max_groups = 2;
  domain::ManualClock clock(1'700'000'000'000);
  auto store = open(limits, clock);
  ASSERT_TRUE(store);
  ASSERT_EQ(put(*store, "old", "a", "x").value(), PutOutcome::Stored);
  clock.advance(300);
  ASSERT_EQ(put(*store, "new", "a", "y").value(), PutOutcome::Stored);
  EXPECT_EQ(put(*store, "third", "a", "z").value(), PutOutcome::TooManyGroups);
  EXPECT_EQ(store->expire_idle(std::chrono::milliseconds(150)).value(), 1);
  EXPECT_TRUE(all(*store, "old").empty());
  EXPECT_EQ(listed(all(*store, "new")), "a=y");
  EXPECT_EQ(put(*store, "third", "a", "z").value(), PutOutcome::Stored);
  EXPECT_EQ(store->expire_idle(std::chrono::hours(1)).value(), 0);
}

// Each write renews its group: written more often than the idle time, a
// group outlives many idle times while one left alone beside it goes.
TEST_P(RelayEngines, AGroupWhoseDevicesKeepWritingIsNeverExpired) {
  domain::ManualClock clock(1'700'000'000'000);
  auto store = open({}, clock);
  ASSERT_TRUE(store);
  const auto idle = std::chrono::hours(24 * 90);
  ASSERT_EQ(put(*store, "left", "a", "once").value(), PutOutcome::Stored);
  for (int day = 0; day < 400; day += 30) {
    ASSERT_EQ(put(*store, "busy", day % 60 ? "a" : "b", "day " + std::to_string(day)).value(),
              PutOutcome::Stored);
    clock.advance(30ll * 86'400'000);
    ASSERT_TRUE(store->expire_idle(idle));
  }
  EXPECT_EQ(all(*store, "busy").size(), 2u);
  EXPECT_TRUE(all(*store, "left").empty());
}

// A new group counts against the client address that made it for an hour;
// writing to a group that exists is not limited.
TEST_P(RelayEngines, OneAddressMakesOnlySoManyGroupsAnHour) {
  RelayLimits limits;
  limits.new_groups_per_address_per_hour = 2;
  domain::ManualClock clock(1'700'000'000'000);
  auto store = open(limits, clock);
  ASSERT_TRUE(store);
  const std::string squatter = "198.51.100.7", team = "2001:db8::1";
  struct Step {
    const char* group;
    const std::string& maker;
    int64_t advance_ms;  // before the put
    PutOutcome outcome;
  };
  const Step steps[] = {
      {"s1", squatter, 0, PutOutcome::Stored},
      {"s2", squatter, 1000, PutOutcome::Stored},
      {"s3", squatter, 1000, PutOutcome::AddressMadeEnoughGroups},
      {"s1", squatter, 0, PutOutcome::Stored},  // a group it made already
      {"t1", team, 0, PutOutcome::Stored},
      {"s3", squatter, 3'600'000 - 2001, PutOutcome::AddressMadeEnoughGroups},
      {"s3", squatter, 1, PutOutcome::Stored},  // s1's hour is over
      {"s4", squatter, 0, PutOutcome::AddressMadeEnoughGroups},
  };
  for (const Step& step : steps) {
    clock.advance(step.advance_ms);
    EXPECT_EQ(put(*store, step.group, "d", "x", step.maker).value(), step.outcome)
        << step.group << " by " << step.maker;
  }
  EXPECT_TRUE(all(*store, "s4").empty()) << "a refused put makes no group";
  EXPECT_EQ(listed(all(*store, "s3")), "d=x");
}

// The cursor of a listing is of the relay's own stamps: asked from it, the
// next listing has every entry stored since and none of those listed
// before, also when the relay's clock steps back between the puts.
TEST_P(RelayEngines, AListingsCursorMissesNothingAndRepeatsNothing) {
  domain::ManualClock clock(1'700'000'000'000);
  auto store = open({}, clock);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->entries("g", 0, "").value().cursor, 0) << "a group the relay does not hold";
  ASSERT_EQ(put(*store, "g", "a", "a1").value(), PutOutcome::Stored);
  ASSERT_EQ(put(*store, "g", "b", "b1").value(), PutOutcome::Stored);
  auto first = store->entries("g", 0, "").value();
  EXPECT_EQ(listed(first.entries), "a=a1 b=b1");
  EXPECT_GT(first.cursor, first.entries.back().received_at);
  EXPECT_TRUE(store->entries("g", first.cursor, "").value().entries.empty());
  clock.advance(-600'000);
  ASSERT_EQ(put(*store, "g", "a", "a2").value(), PutOutcome::Stored);
  clock.advance(600'000 * 2);
  ASSERT_EQ(put(*store, "g", "c", "c1").value(), PutOutcome::Stored);
  auto second = store->entries("g", first.cursor, "").value();
  EXPECT_EQ(listed(second.entries), "a=a2 c=c1");
  EXPECT_GT(second.cursor, first.cursor);
  EXPECT_EQ(store->entries("g", second.cursor, "b").value().cursor, second.cursor);
  EXPECT_TRUE(store->entries("g", second.cursor, "").value().entries.empty());
}

TEST_P(RelayEngines, ARestartServesWhatWasAcknowledged) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_EQ(put(*store, "g", "a", "kept").value(), PutOutcome::Stored);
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

// A listing as the relay answers it, its cursor taken out ("<no cursor>"
// when it has none).
std::string without_cursor(const std::string& answer) {
  const size_t at = answer.rfind(R"(],"cursor":)");
  if (at == std::string::npos || !answer.ends_with('}')) return "<no cursor>";
  for (size_t i = at + 11; i + 1 < answer.size(); ++i)
    if (answer[i] < '0' || answer[i] > '9') return "<no cursor>";
  return answer.substr(0, at) + "]}";
}

// An envelope of the device exactly `length` bytes long, or one byte less.
std::string envelope_of_length(const TestDevice& device, size_t length) {
  const size_t around = device.envelope("").size();
  return device.envelope(std::string((length - around) / 2, 'e'));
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
  const size_t mib = 1024 * 1024;
  const TestDevice one, two, three, four, five;
  const std::string hello = one.envelope("hello"), world = two.envelope("world");
  struct Call {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string answer;  // empty: not compared; a listing's without its cursor
  };
  const std::vector<Call> calls = {
      {"GET", "/health", "", 200, R"({"ok":true})"},
      {"GET", "/g/grp", "", 200, R"({"packs":[],"cursor":0})"},
      {"PUT", "/g/grp/" + one.id(), hello, 200, "stored\n"},
      {"PUT", "/g/grp/" + two.id(), world, 200, "stored\n"},
      {"GET", "/g/grp?since=0&except=" + two.id(), "", 200, listing_of({{one.id(), hello}})},
      {"GET", "/g/grp?since=0", "", 200, listing_of({{one.id(), hello}, {two.id(), world}})},
      {"GET", "/g/grp?since=x", "", 400, "bad since\n"},
      {"PUT", "/g/bad.name/" + one.id(), hello, 400, "bad group or device\n"},
      {"PUT", "/g/grp/" + three.id(), envelope_of_length(three, mib + 2), 413, ""},
      {"PUT", "/g/grp/" + three.id(), envelope_of_length(three, mib), 200, "stored\n"},
      {"PUT", "/g/grp/" + four.id(), envelope_of_length(four, mib), 413, "the group's store is full\n"},
      {"PUT", "/g/second/" + five.id(), five.envelope("x"), 200, "stored\n"},
      {"PUT", "/g/third/" + five.id(), five.envelope("x"), 507,
       "the relay holds as many groups as it may\n"},
      {"GET", "/nothing", "", 404, "not found\n"},
  };
  for (const Call& call : calls) {
    HttpReply reply = http_call(at, call.method, call.target, call.body, {});
    EXPECT_EQ(reply.status, call.status) << call.method << " " << call.target;
    if (call.answer.empty()) continue;
    if (call.answer.starts_with(R"({"packs":[{)")) {
      EXPECT_EQ(without_cursor(reply.body), call.answer) << call.method << " " << call.target;
    } else {
      EXPECT_EQ(reply.body, call.answer) << call.method << " " << call.target;
    }
  }
}

// Only the holder of a device's key replaces its entry: every other body
// is refused with its reason, and the device's entry is served as it was.
TEST_P(RelayEngines, APutThatIsNotTheDevicesOwnEnvelopeIsRefused) {
  RelayRun relay(store_options());
  ASSERT_TRUE(relay.start()) << relay.log();
  const TestDevice device, other;
  const std::string sealed = "the device's sealed pack";
  const std::string real = device.envelope(sealed);
  const std::string path = "/g/team/" + device.id();
  ASSERT_EQ(http_call(relay.address(), "PUT", path, real, {}).status, 200);
  const std::string before = http_call(relay.address(), "GET", "/g/team?since=0", "", {}).body;
  const std::string entry =
      R"({"deviceId":")" + device.id() + R"(","hex":")" + domain::to_hex(real) + R"("})";
  ASSERT_TRUE(before.starts_with(R"({"packs":[)" + entry + "]")) << before.substr(0, 200);

  // The device's id beside another key, and the other way round.
  auto envelope_with = [&](const std::string& device_id, const std::string& pubkey,
                           const std::string& signature, std::string_view blob = {}) {
    return envelope_text(domain::to_hex(blob.empty() ? sealed : blob), device_id, pubkey,
                         domain::to_hex(signature));
  };
  std::string random(4096, '\0');
  domain::random_bytes({reinterpret_cast<uint8_t*>(random.data()), random.size()});
  auto with_before_v = [](std::string envelope, const std::string& members) {
    return envelope.insert(envelope.rfind("\"v\":"), members);
  };
  std::string version_one = real;
  version_one.replace(version_one.rfind("\"v\":2"), 5, "\"v\":1");
  struct Case {
    const char* name;
    std::string body;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"random bytes", random, "the body is not JSON"},
      {"empty", "", "the body is not JSON"},
      {"an array", "[" + real + "]", "not a signed envelope of version 2"},
      {"version 1", version_one, "not a signed envelope of version 2"},
      {"another device's own envelope", other.envelope(sealed),
       "the envelope's deviceId is not the path's device"},
      {"the device's id on another key", envelope_with(device.id(), other.pubkey(), other.signature(sealed)),
       "the envelope's deviceId is not its key's"},
      {"another device's id on the device's key",
       envelope_with(other.id(), device.pubkey(), device.signature(sealed)),
       "the envelope's deviceId is not its key's"},
      {"signed over other bytes", envelope_with(device.id(), device.pubkey(), device.signature("forged")),
       "the envelope's signature does not verify"},
      {"signed by another key", envelope_with(device.id(), device.pubkey(), other.signature(sealed)),
       "the envelope's signature does not verify"},
      {"a blob not of hex", R"({"blob":"xyz","deviceId":")" + device.id() + R"(","pubkey":")" +
                                device.pubkey() + R"(","sig":"00","v":2})",
       "the envelope's blob or sig is not hex"},
      // The last of a repeated key counts, as in the installations' reader.
      {"another blob after the signed one", with_before_v(real, R"("blob":"00",)"),
       "the envelope's signature does not verify"},
      {"an empty blob after the signed one", with_before_v(real, R"("blob":"",)"),
       "the envelope's signature does not verify"},
      {"a blob cut short", real.substr(0, 30), "the body is not JSON"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = http_call(relay.address(), "PUT", path, c.body, {});
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.body, c.refusal + "\n") << c.name;
  }
  EXPECT_EQ(http_call(relay.address(), "GET", "/g/team?since=0", "", {}).body, before)
      << "the device's entry, byte for byte, and its cursor";
  // The same envelope with an escape in its blob's text is the same JSON
  // to the installations' reader, and kept as it came.
  std::string escaped = real;
  const size_t first_digit = escaped.find(R"("blob":")") + 8;
  escaped.replace(first_digit, 1, "\\u00" + domain::to_hex(escaped.substr(first_digit, 1)));
  ASSERT_EQ(http_call(relay.address(), "PUT", path, escaped, {}).status, 200);
  EXPECT_NE(http_call(relay.address(), "GET", "/g/team?since=0", "", {}).body.find(domain::to_hex(escaped)),
            std::string::npos);
  EXPECT_EQ(http_call(relay.address(), "GET", "/g/nobody?since=0", "", {}).body,
            R"({"packs":[],"cursor":0})")
      << "a refused put makes no group";
}

// Behind a trusted front, the client is the address the front appends to
// X-Forwarded-For; an untrusted peer's header counts for nothing.
TEST_P(RelayEngines, AnAddressPastItsAllowanceIsRefusedWhileAnotherStillCan) {
  std::vector<std::string> options = store_options();
  options.insert(options.end(), {"--new-groups-per-hour", "2", "--trusted-front", "127.0.0.1"});
  RelayRun relay(options);
  ASSERT_TRUE(relay.start()) << relay.log();
  const TestDevice device;
  const std::string body = device.envelope("pack");
  auto put_from = [&](const std::string& group, const std::string& forwarded) {
    return http_call(relay.address(), "PUT", "/g/" + group + "/" + device.id(), body,
                     {"X-Forwarded-For: " + forwarded});
  };
  const std::string refusal =
      "this address made as many new groups in the last hour as it may; try again later\n";
  struct Step {
    const char* group;
    const char* forwarded;
    int status;
  };
  const Step steps[] = {
      {"s1", "198.51.100.7", 200},
      {"s2", "10.1.1.1, 198.51.100.7", 200},
      {"s3", "198.51.100.7", 429},
      {"s3", "198.51.100.66, 198.51.100.7", 429},  // what the client wrote itself counts not
      {"s1", "198.51.100.7", 200},                  // its own group: writing is not limited
      {"s3", "198.51.100.8", 200},
  };
  for (const Step& step : steps) {
    const HttpReply reply = put_from(step.group, step.forwarded);
    EXPECT_EQ(reply.status, step.status) << step.group << " from " << step.forwarded;
    if (step.status == 429) {
      EXPECT_EQ(reply.body, refusal);
    }
  }
  relay.kill(SIGKILL);

  // Without a trusted front, the header is the client's own and ignored:
  // every request here comes from 127.0.0.1.
  std::vector<std::string> direct = store_options();
  direct.insert(direct.end(), {"--new-groups-per-hour", "1"});
  RelayRun untrusting(direct);
  ASSERT_TRUE(untrusting.start()) << untrusting.log();
  auto put_direct = [&](const std::string& group, const std::string& forwarded) {
    return http_call(untrusting.address(), "PUT", "/g/" + group + "/" + device.id(), body,
                     {"X-Forwarded-For: " + forwarded});
  };
  EXPECT_EQ(put_direct("d1", "203.0.113.1").status, 200);
  EXPECT_EQ(put_direct("d2", "203.0.113.2").status, 429);
}

TEST_P(RelayEngines, AKilledRelayLosesNoAcknowledgedEntry) {
  RelayRun first(store_options());
  ASSERT_TRUE(first.start()) << first.log();
  std::vector<TestDevice> devices(5);
  std::vector<std::string> sent(20);
  for (int i = 0; i < 20; ++i) {
    sent[i] = devices[i % 5].envelope("body " + std::to_string(i));
    ASSERT_EQ(http_call(first.address(), "PUT", "/g/grp/" + devices[i % 5].id(), sent[i], {}).status,
              200);
  }
  first.kill(SIGKILL);
  RelayRun second(store_options());
  ASSERT_TRUE(second.start()) << second.log();
  std::vector<std::pair<std::string, std::string>> kept;
  for (int i = 15; i < 20; ++i) kept.emplace_back(devices[i % 5].id(), sent[i]);
  EXPECT_EQ(without_cursor(http_call(second.address(), "GET", "/g/grp?since=0", "", {}).body),
            listing_of(kept));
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
                             "--max-groups", "--new-groups-per-hour", "--trusted-front",
                             "--expire-days", "access rules"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_EQ(run_program({TAMRISK_RELAY_PROGRAM, "--max-groups", "many"}, out), 2);
  EXPECT_EQ(run_program({TAMRISK_RELAY_PROGRAM, "--colour", "blue"}, out), 2);
  EXPECT_EQ(run_program({TAMRISK_RELAY_PROGRAM, "--store", "mysql://x"}, out), 1);
  fs::remove_all(out.parent_path());
}

}  // namespace
}  // namespace tamrisk::testing
