// The calendar feeds of one fixed calendar, byte for byte against the files
// in tests/data/feeds: the export over its default and a given window and a
// share link's whole-calendar and one-task feeds. The calendar holds every
// kind of row the writer treats apart: series with and without an RRULE form,
// their detached and skipped occurrences, series that began before the
// window, all-day rows, rows that start together, texts to escape and fold,
// a blank note, a row without an end or a length, and rows the feeds must
// leave out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "domain/clock.h"
#include "store/tasks.h"
#include "support/file_bytes.h"
#include "support/local_zone.h"
#include "support/task_api.h"

namespace tamrisk::routes {
namespace {

using domain::Visibility;
using testing::local_instant;

constexpr int64_t kNow = 1'750'000'000'000;  // 2025-06-15, a Sunday
constexpr int64_t kHour = 3'600'000;
// Central European time with its summer time, written out so the feeds do
// not depend on the machine's zone database.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

struct Row {
  const char* id;
  std::string title;
  std::string note;
  std::optional<int64_t> start, end;
  const char* rule = nullptr;
  bool all_day = false;
  Visibility visibility = Visibility::Shared;
  enum Creator { Bob, Alice, Nobody } creator = Bob;
};

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The first line where two feeds part, for the failure message.
std::string first_difference(const std::string& want, const std::string& got) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line == std::string::npos ? 0 : line + 1;
  return "want: " + want.substr(from, 120) + "\n got: " + got.substr(from, 120);
}

class FeedBytes : public testing::TaskApi, public ::testing::Test {
 protected:
  FeedBytes() {
    clock.set(kNow);
    const int64_t monday = local_instant(2025, 6, 2, 10);
    const Row rows[] = {
        {"feed-01-weekly", "周会", "每周一", monday, monday + kHour, "weekly:1"},
        // Two rows that start with the series, stored after it.
        {"feed-02-tie", "同时开始", "", monday, monday + kHour / 2},
        {"feed-03-tie", "也同时开始", "", monday, monday + kHour},
        {"feed-04-escapes", "周会; 议程, 反斜杠\\ 完", "第一行\r\n第二行\n第三行; 带, 逗号\\",
         local_instant(2025, 6, 3, 9), local_instant(2025, 6, 3, 10)},
        {"feed-05-long", repeated("长", 30) + "x" + repeated("标题", 20),
         "a" + repeated("é", 40) + repeated("汉", 60) + repeated("word ", 30),
         local_instant(2025, 6, 4, 9), local_instant(2025, 6, 4, 11)},
        {"feed-06-blank-note", "说明是空白", " \n\t", local_instant(2025, 6, 5, 12), std::nullopt},
        {"feed-07-instant", "瞬间", "", local_instant(2025, 6, 6, 12), local_instant(2025, 6, 6, 12)},
        {"feed-08-all-day", "两天", "", local_instant(2025, 6, 7), local_instant(2025, 6, 8), nullptr, true},
        {"feed-09-birthday", "生日", "", local_instant(2023, 7, 20), local_instant(2023, 7, 20), "yearly:7-20", true},
        {"feed-10-month-end", "月底", "", local_instant(2025, 1, 31, 9), local_instant(2025, 1, 31, 9) + kHour / 2,
         "monthly:31"},
        {"feed-11-unreadable", "读不懂", "", local_instant(2025, 6, 8, 8), local_instant(2025, 6, 8, 9), "every full moon"},
        {"feed-12-alice-private", "别人的私事", "", local_instant(2025, 6, 9, 8), local_instant(2025, 6, 9, 9), nullptr,
         false, Visibility::Private, Row::Alice},
        {"feed-13-bob-private", "我的私事", "", local_instant(2025, 6, 9, 10), local_instant(2025, 6, 9, 11), nullptr,
         false, Visibility::Private},
        {"feed-14-ended", "早结束了", "", local_instant(2023, 1, 2, 8), local_instant(2023, 1, 2, 9), "ivl:1:d::after:3"},
        {"feed-15-daily", "晨跑", "", local_instant(2024, 1, 1, 7), local_instant(2024, 1, 1, 7) + kHour / 4, "daily:1"},
        {"feed-16-long-row", "长任务", "", local_instant(2024, 6, 1, 9), local_instant(2024, 7, 1, 9)},
        {"feed-17-wide-series", "十天", "", local_instant(2024, 6, 10, 9), local_instant(2024, 6, 20, 9), "weekly:2"},
        {"feed-18-open", "无主", "", local_instant(2025, 6, 10, 9), local_instant(2025, 6, 10, 10), nullptr, false,
         Visibility::Private, Row::Nobody},
        {"feed-19-no-start", "没时间", "", std::nullopt, std::nullopt},
        {"feed-20-deleted", "删了", "", local_instant(2025, 6, 11, 9), local_instant(2025, 6, 11, 10)},
    };
    // Members the list names, made in the reverse of their order.
    add_member("member-b");
    add_member("member-a");
    auto conn = db.write();
    for (const Row& r : rows) {
      domain::Task task;
      task.id = r.id;
      task.title = r.title;
      task.note = r.note;
      task.start_at = r.start;
      task.end_at = r.end;
      task.all_day = r.all_day;
      task.visibility = r.visibility;
      if (r.creator == Row::Bob) task.created_by = bob_id();
      if (r.creator == Row::Alice) task.created_by = alice_id();
      if (r.rule) task.recurring_rule = r.rule;
      task.created_at = task.updated_at = 1;
      EXPECT_TRUE(tasks::insert(conn, task).has_value()) << r.id;
    }
    EXPECT_TRUE(tasks::soft_delete(conn, "feed-20-deleted").has_value());
    // The weekly meeting: one Monday detached and moved to its Tuesday, the
    // next deleted, and a skip that is no occurrence of the rule.
    domain::Task copy = *tasks::get(conn, "feed-01-weekly").value();
    copy.id = "feed-21-moved";
    copy.recurring_rule.reset();
    copy.recurrence_parent = "feed-01-weekly";
    copy.recurrence_occurrence = local_instant(2025, 6, 16, 10);
    copy.start_at = local_instant(2025, 6, 17, 15);
    copy.end_at = *copy.start_at + kHour;
    EXPECT_TRUE(tasks::insert(conn, copy).has_value());
    for (int64_t at : {local_instant(2025, 6, 16, 10), local_instant(2025, 6, 23, 10), local_instant(2025, 6, 24, 10)})
      EXPECT_TRUE(tasks::skip_occurrence(conn, "feed-01-weekly", at, 1).has_value());
    EXPECT_TRUE(tasks::skip_occurrence(conn, "feed-15-daily", local_instant(2025, 6, 12, 7), 1).has_value());
    EXPECT_TRUE(tasks::skip_occurrence(conn, "feed-09-birthday", local_instant(2025, 7, 20), 1).has_value());
    // What only the task list shows: participants (given out of their
    // order), a place with its coordinates, a meeting, a colour.
    EXPECT_TRUE(tasks::set_participants(conn, "feed-04-escapes", {"member-b", "member-a"}).has_value());
    EXPECT_TRUE(tasks::set_participants(conn, "feed-01-weekly", {"member-a"}).has_value());
    EXPECT_TRUE(tasks::set_participants(conn, "feed-13-bob-private", {"member-b"}).has_value());
    EXPECT_TRUE(tasks::set_place(conn, "feed-05-long", "会议室 \"三\"", 116.397128, 39.9, true).has_value());
    EXPECT_TRUE(tasks::set_meeting(conn, "feed-03-tie", "123 456 789", "https://meet.example/x?a=1&b=2").has_value());
    EXPECT_TRUE(sqlite::run(conn.conn(), "UPDATE task SET color = '#FF0000', listing = NULL WHERE id = 'feed-02-tie'").has_value());
  }

  void expect_file(const std::string& name, const server::Response& answer) {
    ASSERT_EQ(answer.status, 200) << name << ": " << answer.body;
    const std::filesystem::path want_path =
        std::filesystem::path(TAMRISK_SOURCE_DIR) / "tests" / "data" / "feeds" / name;
    const std::string want = testing::file_bytes(want_path.string());
    if (want == answer.body) return;
    const std::filesystem::path got_path = std::filesystem::path(::testing::TempDir()) / name;
    std::ofstream(got_path, std::ios::binary) << answer.body;
    ADD_FAILURE() << name << " differs from " << want_path << " (written to " << got_path << ")\n"
                  << first_difference(want, answer.body);
  }

  // The list as text, the members' random ids put as names.
  std::string listed(const std::string& target, const std::string& token) {
    auto answer = call("GET", target, {}, token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::string text = answer.body;
    for (const auto& [id, name] : {std::pair{alice_id(), "ALICE"}, std::pair{bob_id(), "BOB"}})
      for (size_t at; (at = text.find(id)) != std::string::npos;) text.replace(at, id.size(), name);
    return text;
  }

  std::string share_feed(const std::string& body) {
    auto link = call("POST", "/api/share", body, bob);
    EXPECT_EQ(link.status, 200) << link.body;
    auto value = json::parse(link.body);
    if (!value || !value->find("icsPath")) return {};
    return value->find("icsPath")->as_string();
  }

  testing::LocalZone zone{kZone};
};

TEST_F(FeedBytes, TheExportAndTheShareFeedsWriteTheCalendarAsBefore) {
  expect_file("export.ics", call("GET", "/api/export.ics", {}, bob));
  const std::string june = "?from=" + std::to_string(local_instant(2025, 6, 1)) +
                           "&to=" + std::to_string(local_instant(2025, 7, 1));
  expect_file("export-june.ics", call("GET", "/api/export.ics" + june, {}, bob));
  expect_file("share-all.ics", call("GET", share_feed(R"({"scope":"all"})"), {}, ""));
  expect_file("share-task.ics",
              call("GET", share_feed(R"({"scope":"task","taskId":"feed-01-weekly"})"), {}, ""));
}

// The task list of a range as its two readers see it: the owner of the
// private rows and another member.
TEST_F(FeedBytes, TheTaskListOfARangeIsWrittenAsBefore) {
  const std::string june = "/api/tasks?from=" + std::to_string(local_instant(2025, 6, 1)) +
                           "&to=" + std::to_string(local_instant(2025, 7, 1));
  for (const auto& [file, token] : {std::pair{"tasks-june-bob.json", bob}, std::pair{"tasks-june-alice.json", alice}}) {
    server::Response answer;
    answer.body = listed(june, token);
    expect_file(file, answer);
  }
}

}  // namespace
}  // namespace tamrisk::routes
