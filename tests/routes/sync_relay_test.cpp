// The sync group's routes and the exchange of packs through a relay on
// 127.0.0.1: several installations, each with its own store, one relay.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "api/sync_envelope.h"
#include "api/sync_pack.h"
#include "domain/hex.h"
#include "domain/tokens.h"
#include "json/reader.h"
#include "json/writer.h"
#include "routes/sync.h"
#include "server/answer_buffers.h"
#include "store/pack.h"
#include "store/sync.h"
#include "support/envelope_text.h"
#include "support/sync_instance.h"
#include "support/http_client.h"
#include "support/relay_faults.h"
#include "support/test_server.h"

namespace tamrisk::testing {
namespace {

const std::string kGroup = "0123456789abcdef";
const std::string kKey(64, 'a');
const std::string kOtherKey(64, 'b');

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) previous_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

int64_t int_at(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found && found->integer() ? *found->integer() : -1;
}

std::string join_body(const std::string& code) {
  std::string out = "{\"code\":";
  json::write_string(out, code);
  return out + "}";
}

TEST(SyncCode, ParsesInOrderOfItsChecks) {
  const std::optional<std::string> fallback = "https://relay.example";
  const std::string id = kGroup;
  const std::string key = kKey;
  struct Case {
    std::string code;
    std::optional<std::string> default_relay;
    std::string error;   // empty: accepted
    std::string relay;   // when accepted
  };
  const std::vector<Case> cases = {
      {"  TK1." + id + "." + key + ".https://r.example:8443/a.b/c\n", fallback, "",
       "https://r.example:8443/a.b/c"},
      {"TK1." + id + "." + key, fallback, "", "https://relay.example"},
      {"TK1." + id + "." + key, std::nullopt,
       "没有配置同步中继：请在同步码里带上中继地址，或设置 TAMRISK_DEFAULT_RELAY", ""},
      {"TK1." + id + "." + key + ".", fallback, "", ""},
      {"", fallback, "这不是 Tamrisk 的同步码（应以 TK1. 开头）", ""},
      {"tk1." + id + "." + key, fallback, "这不是 Tamrisk 的同步码（应以 TK1. 开头）", ""},
      {"TK1", fallback, "同步码格式不对", ""},
      {"TK1." + id, fallback, "同步码缺少组密钥", ""},
      {"TK1.0123456789abcde." + std::string(63, 'a'), fallback, "同步码里的组 id 不对", ""},
      {"TK1.0123456789abcdeg." + key, fallback, "同步码里的组 id 不对", ""},
      {"TK1." + id + "." + std::string(63, 'a'), fallback, "同步码里的组密钥不对", ""},
      {"TK1.0123456789ABCDEF." + std::string(64, 'F'), fallback, "", "https://relay.example"},
  };
  for (const Case& c : cases) {
    auto parsed = routes::parse_sync_code(c.code, c.default_relay);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.code << ": " << parsed.error();
      EXPECT_EQ(parsed->relay_url, c.relay) << c.code;
    } else {
      ASSERT_FALSE(parsed) << c.code;
      EXPECT_EQ(parsed.error(), c.error) << c.code;
    }
  }
  auto upper = routes::parse_sync_code("TK1.0123456789ABCDEF." + std::string(64, 'F'), fallback);
  EXPECT_EQ(upper->group_id, "0123456789ABCDEF");
  EXPECT_EQ(routes::write_sync_code(*routes::parse_sync_code(cases[0].code, fallback)),
            "TK1." + id + "." + key + ".https://r.example:8443/a.b/c");
}

TEST(SyncEnvelope, OnlyTheSignedFormOfItsOwnDeviceIsTrusted) {
  TempStore db;
  auto conn = db.write();
  auto device = sync::ensure_device_identity(conn.conn(), *db.protector).value();
  const std::string blob = "sealed bytes";
  const std::string sig = sync::sign_with_device_key(*db.protector, device, blob).value();
  auto envelope = [&](json::Value v, std::string device_id) {
    return envelope_text(domain::to_hex(blob), std::move(device_id), device.pubkey,
                         domain::to_hex(sig), std::move(v));
  };
  struct Case {
    const char* name;
    std::optional<std::string_view> entry_device;
    std::string envelope;
    std::string signed_bytes;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"good", device.id, envelope(2, device.id), blob, true},
      {"v as float", device.id, envelope(2.0, device.id), blob, false},
      {"v as text", device.id, envelope("2", device.id), blob, false},
      {"v 1", device.id, envelope(1, device.id), blob, false},
      {"device not of key", "ffffffffffffffff", envelope(2, "ffffffffffffffff"), blob, false},
      {"entry of another device", "ffffffffffffffff", envelope(2, device.id), blob, false},
      {"entry without a device", std::nullopt, envelope(2, device.id), blob, false},
      {"signature over other bytes", device.id, envelope(2, device.id), "other", false},
      {"not an object", device.id, "[" + envelope(2, device.id) + "]", blob, false},
  };
  for (Case c : cases) {
    auto read = sync_envelope::read(c.envelope);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(routes::envelope_is_trusted(c.entry_device, *read, c.signed_bytes, sig), c.trusted)
        << c.name;
  }
}

TEST(SyncGroup, StatusInviteAndJoinOnOneInstallation) {
  ScopedEnv relay("TAMRISK_DEFAULT_RELAY", "https://relay.example");
  ScopedEnv allowed("TAMRISK_RELAY_ALLOWED_HOSTS", nullptr);
  SyncInstance here;
  json::Value status = here.ok(here.get("/api/sync/status"));
  const std::string device = status.find("deviceId")->as_string();
  EXPECT_EQ(device.size(), 16u);
  EXPECT_EQ(json::to_text(status),
            R"({"deviceId":")" + device + R"(","groupId":null,"lastSyncAt":null,"relay":null})");
  EXPECT_EQ(here.ok(here.get("/api/sync/status")).find("deviceId")->as_string(), device);

  json::Value invite = here.ok(here.post("/api/sync/invite"));
  const std::string code = invite.find("code")->as_string();
  EXPECT_TRUE(code.starts_with("TK1." + invite.find("groupId")->as_string() + "."));
  EXPECT_TRUE(code.ends_with(".https://relay.example"));
  EXPECT_EQ(here.ok(here.post("/api/sync/invite")).find("code")->as_string(), code);

  // Joining the same group with a new key keeps the group and its id.
  auto parsed = routes::parse_sync_code(code, std::nullopt).value();
  json::Value joined = here.ok(here.post(
      "/api/sync/join", join_body("TK1." + parsed.group_id + "." + kOtherKey + ".https://relay.example")));
  EXPECT_EQ(json::to_text(joined), R"({"groupId":")" + parsed.group_id +
                                       R"(","ok":true,"relay":"https://relay.example"})");
  EXPECT_EQ(here.ok(here.post("/api/sync/invite")).find("code")->as_string(),
            "TK1." + parsed.group_id + "." + kOtherKey + ".https://relay.example");
}

TEST(SyncGroup, JoinRefusals) {
  ScopedEnv relay("TAMRISK_DEFAULT_RELAY", "https://relay.example");
  ScopedEnv allowed("TAMRISK_RELAY_ALLOWED_HOSTS", "127.0.0.1");
  SyncInstance here;
  const std::string base = "TK1." + kGroup + "." + kKey;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TK1", "同步码格式不对"},
      {base + ".", "中继地址不合法：relative URL without a base"},
      {base + ".ftp://127.0.0.1/", "中继地址只能是 http/https"},
      {base + ".http://10.0.0.1:8787", "http 中继只允许本机（127.0.0.1 / localhost）；公网请用 https"},
      {base, "中继主机 relay.example 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里"},
  };
  for (const auto& [code, message] : cases) {
    auto response = here.post("/api/sync/join", join_body(code));
    EXPECT_EQ(response.status, 400) << code;
    EXPECT_EQ(ApiFixture::body_json(response).find("error")->as_string(), message) << code;
  }
  EXPECT_TRUE(here.ok(here.get("/api/sync/status")).find("groupId")->is_null());
  for (const char* path : {"/api/sync/push", "/api/sync/pull"}) {
    auto response = here.post(path);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, R"({"error":"还没加入同步组"})");
  }
}

TEST(SyncGroup, InviteWithoutAnyRelayConfiguredSaysSo) {
  ScopedEnv relay("TAMRISK_DEFAULT_RELAY", nullptr);
  SyncInstance here;
  if (routes::default_relay_address(platform::process_env)) GTEST_SKIP() << "this build has a default relay";
  auto response = here.post("/api/sync/invite");
  EXPECT_EQ(response.status, 400);
  EXPECT_NE(response.body.find("TAMRISK_DEFAULT_RELAY"), std::string::npos);
}

// Installations that share one loopback relay.
class SyncThroughRelay : public ::testing::Test {
 protected:
  SyncThroughRelay()
      : allowed_("TAMRISK_RELAY_ALLOWED_HOSTS", "127.0.0.1") {}

  std::string relay_url() const { return relay.url(); }
  void join(const SyncInstance& who, const std::string& key = kKey) {
    who.ok(who.post("/api/sync/join", join_body("TK1." + kGroup + "." + key + "." + relay_url())));
  }
  json::Value push(const SyncInstance& who) { return who.ok(who.post("/api/sync/push")); }
  json::Value pull(const SyncInstance& who) { return who.ok(who.post("/api/sync/pull")); }
  json::Value last_sync(const SyncInstance& who) {
    return *who.ok(who.get("/api/sync/status")).find("lastSyncAt");
  }
  std::string device_of(const SyncInstance& who) {
    return who.ok(who.get("/api/sync/status")).find("deviceId")->as_string();
  }

  ScopedEnv allowed_;
  LoopbackRelay relay;
  SyncInstance a;
  SyncInstance b;
};

TEST_F(SyncThroughRelay, EditsTravelBothWaysWithoutPlaceOrMeeting) {
  join(a);
  join(b);
  a.add_task(sync_task("t1", "from A", domain::Clock::system().now_ms()));
  {
    auto conn = a.fx.db.write();
    ASSERT_TRUE(tasks::set_place(conn, "t1", "Cafe", 1.0, 2.0, false));
    ASSERT_TRUE(tasks::set_meeting(conn, "t1", "42", "https://meet.example/x"));
  }
  a.add_task(sync_task("t2", "second", domain::Clock::system().now_ms()));
  json::Value pushed = push(a);
  const std::string sent = relay.faults().last_body(kGroup, device_of(a));
  EXPECT_EQ(int_at(pushed, "bytes"), static_cast<int64_t>(sent.size()));
  // The envelope is the JSON writer's compact form, its keys in byte order.
  EXPECT_EQ(json::to_text(*json::parse(sent)), sent);
  EXPECT_TRUE(sent.starts_with(R"({"blob":")")) << sent.substr(0, 20);
  for (const char* key : {R"(","deviceId":")", R"(","pubkey":")", R"(","sig":")", R"(","v":2})"})
    EXPECT_NE(sent.find(key), std::string::npos) << key;
  EXPECT_TRUE(last_sync(a).is_null()) << "a push does not move the pull cursor";

  json::Value pulled = pull(b);
  EXPECT_EQ(int_at(pulled, "packs"), 1);
  EXPECT_EQ(int_at(pulled, "inserted"), 2);
  EXPECT_EQ(int_at(pulled, "rejected"), 0);
  ASSERT_TRUE(b.task("t1"));
  EXPECT_EQ(b.task("t1")->title, "from A");
  EXPECT_FALSE(b.task("t1")->place);
  EXPECT_FALSE(b.task("t1")->meeting_url);
  EXPECT_TRUE(last_sync(b).is_int());

  b.retitle("t1", "edited on B");
  push(b);
  json::Value back = pull(a);
  EXPECT_EQ(int_at(back, "updated"), 1);
  EXPECT_EQ(a.task("t1")->title, "edited on B");
  EXPECT_EQ(a.task("t1")->place, "Cafe") << "the local place stays";

  // The first pull of each side asked from the start.
  auto log = relay.requests();
  ASSERT_FALSE(log.empty());
  bool first_get_from_zero = false;
  for (const auto& r : log)
    if (r.method == "GET") {
      first_get_from_zero = r.target.find("since=0&except=") != std::string::npos;
      break;
    }
  EXPECT_TRUE(first_get_from_zero);
}

TEST_F(SyncThroughRelay, DeletesWinAndAreNeverRevived) {
  join(a);
  join(b);
  a.add_task(sync_task("t", "shared", domain::Clock::system().now_ms()));
  push(a);
  pull(b);
  b.remove("t");
  push(b);
  EXPECT_EQ(int_at(pull(a), "deleted"), 1);
  EXPECT_TRUE(a.deleted("t"));
  // A stale copy that still carries the task cannot bring it back.
  api::SyncPack stale{{sync_task("t", "stale", domain::Clock::system().now_ms() + 60'000)}, {}, {}};
  json::Value stats = a.ok(a.post("/api/sync/import", json::to_text(json::to_value(stale))));
  EXPECT_EQ(int_at(stats, "skipped"), 1);
  EXPECT_TRUE(a.deleted("t"));
}

TEST_F(SyncThroughRelay, EachDeviceHandsOnItsNewestPackOnly) {
  SyncInstance c;
  join(a);
  join(b);
  join(c);
  a.add_task(sync_task("t", "v1", domain::Clock::system().now_ms()));
  push(a);
  pull(b);
  pull(c);
  a.retitle("t", "v2a");
  push(a);
  a.retitle("t", "v3a");
  push(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  c.retitle("t", "v4c");
  push(c);
  // A's second push replaced its first; both devices' packs apply in the
  // relay's order, the later edit last.
  json::Value stats = pull(b);
  EXPECT_EQ(int_at(stats, "packs"), 2);
  EXPECT_EQ(int_at(stats, "updated"), 2);
  ASSERT_EQ(stats.find("conflicts")->as_array().size(), 2u);
  EXPECT_EQ(stats.find("conflicts")->as_array()[0].find("title")->as_string(), "v3a");
  EXPECT_EQ(stats.find("conflicts")->as_array()[1].find("title")->as_string(), "v4c");
  EXPECT_EQ(b.task("t")->title, "v4c");
  EXPECT_EQ(b.task("t")->updated_at, c.task("t")->updated_at);
  // Equal stamps on the next pass: nothing new, nothing overwritten.
  push(c);
  json::Value again = pull(b);
  EXPECT_EQ(int_at(again, "packs"), 1);
  EXPECT_EQ(int_at(again, "updated"), 0);
  EXPECT_EQ(int_at(again, "skipped"), 1);
}

// A push writes its pack and envelope over the memory of the push before,
// which held more: the second pack carries its own tasks and nothing of
// the first's.
TEST_F(SyncThroughRelay, APackWrittenOverAnEarlierOnesMemoryHoldsOnlyItsOwn) {
  join(a);
  const int64_t now = domain::Clock::system().now_ms();
  const std::string note(400, 'n');
  for (int i = 0; i < 400; ++i) {
    domain::Task task = sync_task("t" + std::to_string(i), "task " + std::to_string(i), now);
    task.note = note;
    a.add_task(task);
  }
  server::drop_answer_buffers();
  push(a);
  ASSERT_EQ(server::kept_answer_buffers(), 2u) << "the pack and the envelope are kept";
  for (int i = 100; i < 400; ++i) a.remove("t" + std::to_string(i));
  a.retitle("t7", "renamed");
  push(a);
  join(b);
  json::Value pulled = pull(b);
  EXPECT_EQ(int_at(pulled, "packs"), 1);
  EXPECT_EQ(int_at(pulled, "inserted"), 100);
  EXPECT_EQ(int_at(pulled, "rejected"), 0);
  EXPECT_EQ(b.task("t7")->title, "renamed");
  EXPECT_FALSE(b.task("t100"));
}

TEST_F(SyncThroughRelay, AnotherKeyIsRejectedWithoutBlockingTheGroup) {
  SyncInstance c;
  join(a);
  join(b);
  join(c, kOtherKey);
  c.add_task(sync_task("from-c", "wrong key", domain::Clock::system().now_ms()));
  push(c);
  // Only the foreign pack: the user must learn the key does not fit.
  auto lone = b.post("/api/sync/pull");
  EXPECT_EQ(lone.status, 400);
  EXPECT_TRUE(ApiFixture::body_json(lone).find("error")->as_string().starts_with(
      "解密失败（组密钥不一致？）："))
      << lone.body;
  EXPECT_TRUE(last_sync(b).is_null());

  a.add_task(sync_task("from-a", "right key", domain::Clock::system().now_ms()));
  push(a);
  json::Value stats = pull(b);
  EXPECT_EQ(int_at(stats, "packs"), 2);
  EXPECT_EQ(int_at(stats, "rejected"), 1);
  EXPECT_EQ(int_at(stats, "inserted"), 1);
  EXPECT_TRUE(b.task("from-a"));
  EXPECT_FALSE(b.task("from-c"));
}

TEST_F(SyncThroughRelay, AlteredOrUnsignedEntriesAreCountedAndPassedOver) {
  join(a);
  join(b);
  a.add_task(sync_task("t", "x", domain::Clock::system().now_ms()));
  push(a);
  relay.faults().mutate_blobs(true);
  LogCapture log;
  json::Value mutated = pull(b);
  EXPECT_EQ(int_at(mutated, "rejected"), 1);
  EXPECT_EQ(int_at(mutated, "inserted"), 0);
  EXPECT_FALSE(b.task("t"));
  EXPECT_EQ(log.count("同步包签名校验失败，已跳过"), 1u);
  relay.faults().mutate_blobs(false);

  relay.faults().add_raw_entry(kGroup, R"({"deviceId":"x"})");
  relay.faults().add_raw_entry(kGroup, R"({"deviceId":"x","hex":")" + domain::to_hex("not json") + "\"}");
  json::Value stats = a.ok(a.post("/api/sync/pull"));
  EXPECT_EQ(int_at(stats, "packs"), 2);
  EXPECT_EQ(int_at(stats, "rejected"), 1);
  EXPECT_EQ(log.count("跳过旧格式同步包（未签名）"), 1u);
}

// An entry the relay garbled, or a pack a device of the group signed and
// sealed with the group's key that is no pack this installation reads (one
// of a newer version, say), fails the whole pull: passed over, its device's
// changes would be lost here without a word, the cursor moving past them.
// Nothing of the pull is merged, the good pack beside it neither, and the
// next pull asks from where this one did.
TEST_F(SyncThroughRelay, AnEntryThatCannotBeReadFailsThePullAndMergesNothing) {
  join(a);
  join(b);
  a.add_task(sync_task("t", "x", domain::Clock::system().now_ms()));
  push(a);
  TempStore keys;
  auto conn = keys.write();
  const domain::DeviceIdentity device =
      sync::ensure_device_identity(conn.conn(), *keys.protector).value();
  auto entry_of = [&](const std::string& envelope) {
    return R"({"deviceId":")" + device.id + R"(","hex":")" + domain::to_hex(envelope) + "\"}";
  };
  auto signed_entry = [&](std::string_view clear) {
    const std::string sealed = sync::encrypt_pack(kKey, clear).value();
    const std::string sig = sync::sign_with_device_key(*keys.protector, device, sealed).value();
    return entry_of(sync_envelope::write(device, sealed, sig));
  };
  auto envelope_with = [&](std::string blob_hex, std::string sig_hex) {
    return entry_of(envelope_text(std::move(blob_hex), device.id, device.pubkey, std::move(sig_hex)));
  };
  struct Case {
    const char* what;
    std::string entry;
    int status;
    std::string error;  // its beginning
  };
  const Case cases[] = {
      {"an entry's hex of odd length", R"({"deviceId":"x","hex":"abc"})", 500,
       "Odd number of digits"},
      {"an envelope whose blob is not hex", envelope_with("zz", std::string(128, '0')), 500,
       "Invalid character 'z' at position 0"},
      {"an envelope whose signature is not hex", envelope_with("00", "0"), 500,
       "Odd number of digits"},
      {"a signed pack that is not JSON", signed_entry("not json"), 400, "包内容不认识："},
      {"a signed pack that is no pack", signed_entry(R"({"tasks":[{"id":1}]})"), 400,
       "包内容不认识："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    relay.faults().add_raw_entry(kGroup, c.entry);
    auto pulled = b.post("/api/sync/pull");
    EXPECT_EQ(pulled.status, c.status) << pulled.body;
    const json::Value body = ApiFixture::body_json(pulled);
    const json::Value* error = body.find("error");
    ASSERT_NE(error, nullptr) << pulled.body;
    EXPECT_TRUE(error->as_string().starts_with(c.error)) << pulled.body;
    EXPECT_FALSE(b.task("t"));
    EXPECT_TRUE(last_sync(b).is_null());
    relay.faults().clear_raw_entries();
  }
  json::Value stats = pull(b);
  EXPECT_EQ(int_at(stats, "inserted"), 1);
  EXPECT_TRUE(b.task("t"));
}

TEST_F(SyncThroughRelay, ARelaysRefusalFailsPushAndPull) {
  join(a);
  pull(a);
  const json::Value cursor = last_sync(a);
  relay.faults().force_status("PUT", 403);
  auto pushed = a.post("/api/sync/push");
  EXPECT_EQ(pushed.status, 400);
  EXPECT_EQ(pushed.body, R"({"error":"中继拒绝了：403 Forbidden"})");
  relay.faults().force_status("GET", 403);
  auto pulled = a.post("/api/sync/pull");
  EXPECT_EQ(pulled.status, 400);
  EXPECT_EQ(pulled.body, R"({"error":"中继拒绝了：403 Forbidden"})");
  EXPECT_EQ(last_sync(a), cursor);
}

TEST_F(SyncThroughRelay, AnUnreachableRelayIsReported) {
  int port = 0;
  int fd = bind_loopback(port);  // bound, never listening: the connection is refused
  a.ok(a.post("/api/sync/join",
              join_body("TK1." + kGroup + "." + kKey + ".http://127.0.0.1:" + std::to_string(port))));
  auto pushed = a.post("/api/sync/push");
  EXPECT_EQ(pushed.status, 400);
  EXPECT_NE(pushed.body.find("推不上去（中继连不上？）："), std::string::npos) << pushed.body;
  auto pulled = a.post("/api/sync/pull");
  EXPECT_EQ(pulled.status, 400);
  EXPECT_NE(pulled.body.find("拉不下来（中继连不上？）："), std::string::npos) << pulled.body;
  ::close(fd);
}

// Read by the URL standard, "http://localhost:P\@127.0.0.1:R" is the host
// localhost (port P, path "/@127.0.0.1:R"), which the allow-list names; an
// HTTP client that reads the backslash as part of a user name connects to
// 127.0.0.1:R instead, a host the list does not name.
TEST_F(SyncThroughRelay, RequestsGoOnlyToTheHostTheAddressCheckAllowed) {
  ScopedEnv only_localhost("TAMRISK_RELAY_ALLOWED_HOSTS", "localhost");
  int port = 0;
  int fd = bind_loopback(port);  // where the allowed address leads: nothing listens
  const std::string relay_authority = relay_url().substr(std::string_view("http://").size());
  const std::string disguised =
      "http://localhost:" + std::to_string(port) + "\\@" + relay_authority;
  a.ok(a.post("/api/sync/join", join_body("TK1." + kGroup + "." + kKey + "." + disguised)));
  EXPECT_EQ(a.post("/api/sync/push").status, 400);
  EXPECT_EQ(a.post("/api/sync/pull").status, 400);
  EXPECT_TRUE(relay.requests().empty()) << "the relay on 127.0.0.1 was reached";
  ::close(fd);
}

// The relay keeps only a device's own signed envelope. A real push is
// stored and reaches the other installation; a forged PUT to the pushing
// device's path is refused and leaves its entry as the device sent it.
TEST_F(SyncThroughRelay, ARealPushIsKeptAndForgedPutsToItsPathAreRefused) {
  join(a);
  join(b);
  a.add_task(sync_task("t", "from A", domain::Clock::system().now_ms()));
  push(a);
  push(b);
  const std::string device = device_of(a);
  const std::string real = relay.faults().last_body(kGroup, device);
  const std::string other = relay.faults().last_body(kGroup, device_of(b));
  ASSERT_FALSE(real.empty());
  std::string flipped = real;
  const size_t digit = flipped.find(R"("blob":")") + 8 + 10;
  flipped[digit] = flipped[digit] == '0' ? '1' : '0';
  std::string random(2048, '\0');
  domain::random_bytes({reinterpret_cast<uint8_t*>(random.data()), random.size()});
  const std::string address = relay_url().substr(std::string_view("http://").size());
  const std::vector<std::pair<const char*, std::string>> forged = {
      {"random bytes", random},
      {"the other installation's envelope", other},
      {"the envelope with a digit of its blob changed", flipped},
  };
  for (const auto& [name, body] : forged) {
    HttpReply reply = http_call(address, "PUT", "/g/" + kGroup + "/" + device, body, {});
    EXPECT_EQ(reply.status, 400) << name;
  }
  const HttpReply listing =
      http_call(address, "GET", "/g/" + kGroup + "?since=0&except=" + device_of(b), "", {});
  auto packs = json::parse(listing.body);
  ASSERT_TRUE(packs) << listing.body.substr(0, 200);
  ASSERT_EQ(packs->find("packs")->as_array().size(), 1u);
  EXPECT_TRUE(packs->find("packs")->as_array()[0].find("hex")->as_string() == domain::to_hex(real))
      << "the device's entry byte for byte";

  json::Value pulled = pull(b);
  EXPECT_EQ(int_at(pulled, "rejected"), 0);
  EXPECT_EQ(int_at(pulled, "inserted"), 1);
  EXPECT_EQ(b.task("t")->title, "from A");
}

// The relay's stamps are of its own clock. A puller whose clock runs ten
// minutes ahead asks from the relay's cursor, so the pusher's last pack
// reaches it although the pusher pushes once and goes quiet; the status
// shows the puller's own time of the pull.
TEST_F(SyncThroughRelay, APullerWhoseClockRunsAheadMissesNoPack) {
  join(a);
  join(b);
  a.add_task(sync_task("t", "first", domain::Clock::system().now_ms()));
  push(a);
  const int64_t ahead = 10 * 60'000;
  b.fx.clock.set(domain::Clock::system().now_ms() + ahead);
  EXPECT_EQ(int_at(pull(b), "inserted"), 1);
  a.retitle("t", "last words");
  push(a);
  const int64_t pulled_at = domain::Clock::system().now_ms() + ahead;
  b.fx.clock.set(pulled_at);
  json::Value stats = pull(b);
  EXPECT_EQ(int_at(stats, "packs"), 1);
  EXPECT_EQ(int_at(stats, "updated"), 1);
  EXPECT_EQ(b.task("t")->title, "last words");
  EXPECT_EQ(last_sync(b), json::Value(pulled_at));
}

// A puller whose clock runs ten minutes behind is not handed the packs it
// merged already.
TEST_F(SyncThroughRelay, APullerWhoseClockRunsBehindMergesNothingTwice) {
  join(a);
  join(b);
  a.add_task(sync_task("t", "first", domain::Clock::system().now_ms()));
  push(a);
  const int64_t behind = -10 * 60'000;
  auto pull_behind = [&] {
    b.fx.clock.set(domain::Clock::system().now_ms() + behind);
    return pull(b);
  };
  EXPECT_EQ(int_at(pull_behind(), "inserted"), 1);
  json::Value again = pull_behind();
  EXPECT_EQ(int_at(again, "packs"), 0);
  EXPECT_EQ(int_at(again, "skipped"), 0);
  a.retitle("t", "second");
  push(a);
  json::Value changed = pull_behind();
  EXPECT_EQ(int_at(changed, "packs"), 1);
  EXPECT_EQ(int_at(changed, "updated"), 1);
  EXPECT_EQ(int_at(pull_behind(), "packs"), 0);
  EXPECT_EQ(b.task("t")->title, "second");
}

// The since of each of B's pulls, in order.
std::vector<std::string> sinces_of(const std::vector<LoggedRequest>& log, const std::string& device) {
  std::vector<std::string> out;
  for (const LoggedRequest& r : log) {
    if (r.method != "GET" || !r.target.ends_with("&except=" + device)) continue;
    const size_t at = r.target.find("since=") + 6;
    out.push_back(r.target.substr(at, r.target.find('&', at) - at));
  }
  return out;
}

// A relay that answers no cursor is asked from the installation's own
// instant of its last pull, as before there were cursors; once it answers
// one, the next pull asks from that; when it stops, the pull after asks
// from the local instant again.
TEST_F(SyncThroughRelay, ARelayThatSendsNoCursorIsAskedFromTheLastPull) {
  join(a);
  join(b);
  push(a);
  const std::string device = device_of(b);
  const int64_t t = domain::Clock::system().now_ms() + 60'000;
  auto pull_at = [&](int64_t at) {
    b.fx.clock.set(at);
    pull(b);
  };
  relay.faults().drop_cursors(true);
  pull_at(t);
  pull_at(t + 1000);
  relay.faults().drop_cursors(false);
  pull_at(t + 2000);
  const std::string address = relay_url().substr(std::string_view("http://").size());
  const json::Value answer =
      *json::parse(http_call(address, "GET", "/g/" + kGroup + "?since=0", "", {}).body);
  const std::string cursor = std::to_string(*answer.find("cursor")->integer());
  pull_at(t + 3000);
  relay.faults().drop_cursors(true);
  pull_at(t + 4000);
  pull_at(t + 5000);
  EXPECT_EQ(sinces_of(relay.requests(), device),
            (std::vector<std::string>{"0", std::to_string(t), std::to_string(t + 1000), cursor,
                                      cursor, std::to_string(t + 4000)}));
}

// Another relay's cursor means nothing on this one: after a join that
// moves the group to another relay, the first pull asks that relay from
// its start.
TEST_F(SyncThroughRelay, AGroupMovedToAnotherRelayAsksItFromItsStart) {
  join(a);
  join(b);
  a.add_task(sync_task("t", "first", domain::Clock::system().now_ms()));
  push(a);
  pull(b);
  pull(b);
  LoopbackRelay moved;
  const std::string code = "TK1." + kGroup + "." + kKey + "." + moved.url();
  a.ok(a.post("/api/sync/join", join_body(code)));
  b.ok(b.post("/api/sync/join", join_body(code)));
  push(a);
  json::Value stats = pull(b);
  EXPECT_EQ(int_at(stats, "packs"), 1);
  EXPECT_EQ(sinces_of(moved.requests(), device_of(b)), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace tamrisk::testing
