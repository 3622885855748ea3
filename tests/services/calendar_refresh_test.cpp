/*
 * Checks what refreshing a calendar source returns and what it leaves in the store, with a
 * loopback server playing the remote site. The fixture adds one source and keeps a copy of it;
 * each test sets a url on that copy, passes it to the refresh and then reads the stored row back.
 * A good feed sets the sync time, a failed fetch is recorded as the last error, and a feed that
 * arrives but cannot be read changes neither. The clock is fixed, so the sync time can be compared
 * exactly.
 */
#include "services/calendar_refresh.h"

#include "domain/validate_text.h"
#include "store/ics.h"
#include "store/tasks_fixture.h"
#include "support/loopback_server.h"

namespace tamrisk::testing {
namespace {

using domain::CalendarSource;
using domain::ImportStats;

constexpr std::string_view kOneEventFeed =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMMARY:x\r\n"
    "DTSTART:20240315\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The refresh job borrows the write connection itself, so these tests hold
// none while it runs.
class RefreshTest : public ::testing::Test {
 protected:
  RefreshTest() {
    // The connection is a local of the constructor and is given back when it ends, before a test
    // starts its refresh.
    auto conn = db.write();
    source = ics::add_source(conn, "s", "", "#9A9CFE").value();
    options.rules.forbidden = [](const ics::IpAddress& ip) {
      return ip != ics::IpAddress::v4(127, 0, 0, 1) && ics::is_forbidden_address(ip);
    };
  }
  CalendarSource stored() {
    auto conn = db.read();
    // Taking the front is enough because the constructor adds the only source.
    return ics::list_sources(conn).value().front();
  }

  TempStore db{domain::Clock::fixed(kNow)};
  CalendarSource source;
  ics::FetchOptions options;
};

TEST_F(RefreshTest, ImportsTheFetchedFeed) {
  LoopbackServer server([](const std::string&) {
    return LoopbackServer::answer("200 OK", std::string(kOneEventFeed));
  });
  source.url = server.url("/feed.ics");
  auto stats = ics::refresh_calendar_source(db.store, source, options);
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(*stats, (ImportStats{1, 1, 0, 0}));
  EXPECT_EQ(stored().last_sync_at, kNow);
}

TEST_F(RefreshTest, FailedFetchIsRecordedAndAnsweredAsBadGateway) {
  // The long path makes any message that names the url longer than 500 characters, which the last
  // step of this test needs.
  std::string path = "/" + std::string(600, 'p');
  LoopbackServer server([](const std::string&) { return LoopbackServer::answer("404 Not Found", ""); });
  // The refusal depends on the address alone, so the server's 404 plays no part in this first
  // step.
  source.url = "http://127.0.0.2" + path;
  auto refused = ics::refresh_calendar_source(db.store, source, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), error::ApiError::bad_gateway("不允许订阅本机 / 链路本地地址：127.0.0.2"));
  EXPECT_EQ(stored().last_error, "不允许订阅本机 / 链路本地地址：127.0.0.2");

  source.url = server.url(path);
  auto missing = ics::refresh_calendar_source(db.store, source, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, error::ApiError::Kind::BadGateway);
  EXPECT_TRUE(missing.error().message.starts_with("服务端返回 404 Not Found"));

  source.url = "http://127.0.0.1:1" + path;  // nothing listens: a failed request naming the url
  auto unreachable = ics::refresh_calendar_source(db.store, source, options);
  ASSERT_FALSE(unreachable);
  EXPECT_GT(unreachable.error().message.size(), 600u);
  // The caller gets the whole message, but the stored copy is cut to 500. The cut counts Unicode
  // scalars, as the text can hold Chinese characters of several bytes.
  EXPECT_EQ(domain::count_scalars(*stored().last_error), 500u);
}

TEST_F(RefreshTest, UnreadableFeedIsInternalAndLeavesTheSource) {
  // The answer is a 200, so the fetch itself succeeds, but the calendar and event are never
  // closed. The failure therefore comes from reading the feed, which is Internal and not
  // BadGateway.
  LoopbackServer server([](const std::string&) {
    return LoopbackServer::answer("200 OK", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n");
  });
  source.url = server.url("/feed.ics");
  auto refused = ics::refresh_calendar_source(db.store, source, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, error::ApiError::Kind::Internal);
  EXPECT_EQ(stored().last_error, std::nullopt);
  EXPECT_EQ(stored().last_sync_at, std::nullopt);
}

}  // namespace
}  // namespace tamrisk::testing
