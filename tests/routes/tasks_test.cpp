// The task list, creation, deletion and search on the assembled router: the
// defaults and checks of a new task, the list's two modes and its bounds, who
// sees and who may delete what, and the literal matching of search.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/repeat.h"
#include "support/task_api.h"

namespace tamrisk::routes {
namespace {

using domain::Visibility;
using testing::TaskApi;
using testing::TaskDraft;
using testing::repeat;

// In milliseconds: 30 × 60 × 1000. The ranged list treats a task without an end as lasting this
// long, so one starting exactly this far before the range ends on its lower bound and is left out.
constexpr int64_t kHalfHour = 1'800'000;

// GoogleTest builds a new fixture object for every test. The exact counts and the "nothing stored"
// checks below rely on no tasks being carried over from another test.
class Tasks : public TaskApi, public ::testing::Test {};

TEST_F(Tasks, CreateWithEmptyBodyTakesEveryDefault) {
  auto r = call("POST", "/api/tasks", "{}", bob);
  ASSERT_EQ(r.status, 200) << r.body;
  auto task = task_of(r);
  EXPECT_EQ(task.title, "新活动");
  EXPECT_EQ(task.status, domain::TaskStatus::Todo);
  EXPECT_EQ(task.kind, domain::TaskKind::Task);
  EXPECT_EQ(task.origin, domain::TaskOrigin::Me);
  EXPECT_EQ(task.visibility, Visibility::Shared);
  EXPECT_FALSE(task.all_day);
  EXPECT_EQ(task.note, "");
  // One check for both times: it fails if either of them was given a default.
  EXPECT_FALSE(task.start_at || task.end_at);
  EXPECT_EQ(task.version, 1);
  EXPECT_EQ(task.created_at, task.updated_at);
  EXPECT_EQ(task.created_by, bob_id());
  EXPECT_EQ(task.id.size(), 36u);
  // Absent values are written as null, never left out, except the optional few.
  EXPECT_NE(r.body.find(R"("meetingNo":null)"), std::string::npos);
  // recurringRule is one of the optional few: with no value its key is missing from the body,
  // whereas meetingNo above appears as null.
  EXPECT_EQ(r.body.find("recurringRule"), std::string::npos);
  // Comparing the whole task shows that the answer describes what was stored, including the
  // defaults filled in on the way.
  EXPECT_EQ(stored(task.id), task);
}

TEST_F(Tasks, CreateChecksTitleAndTimes) {
  struct Case {
    std::string body;
    int status;
    // Holds the expected title when status is 200 and the expected error text otherwise. Blank
    // titles are refused, yet an accepted title keeps its outer spaces. The limit counts
    // characters, not bytes: 500 of 字 take 1500 bytes in UTF-8 and still pass, while 501 fail. An
    // end equal to the start is accepted; one millisecond less, 999 against 1000, is not.
    std::string error_or_title;
  } cases[] = {
      {R"({"title":""})", 400, "标题不能为空"},
      {R"({"title":"   "})", 400, "标题不能为空"},
      {R"({"title":"　"})", 400, "标题不能为空"},  // ideographic space
      {R"({"title":")" + repeat("字", 501) + "\"}", 400, "标题过长（上限 500 字）"},
      {R"({"title":")" + repeat("字", 500) + "\"}", 200, repeat("字", 500)},
      {R"({"title":null})", 200, "新活动"},
      {R"({"title":"  spaced  "})", 200, "  spaced  "},
      {R"({"startAt":1000,"endAt":999})", 400, "结束时间早于开始时间"},
      {R"({"title":"same","startAt":1000,"endAt":1000})", 200, "same"},
      {R"({"title":"end only","endAt":5})", 200, "end only"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/tasks", c.body, alice);
    // An ASSERT, because the next line picks its parser by the expected status and would read the
    // wrong kind of body after a mismatch.
    ASSERT_EQ(r.status, c.status) << c.body << " → " << r.body;
    EXPECT_EQ(c.status == 200 ? task_of(r).title : error_of(r), c.error_or_title) << c.body;
  }
  // Only the accepted ones were stored.
  EXPECT_EQ(tasks_of(call("GET", "/api/tasks", {}, alice)).size(), 5u);
}

TEST_F(Tasks, CreateRefusalsOfTheBodyReader) {
  struct Case {
    std::string body;
    std::string content_type;
    // 415 is for a wrong content type and 400 for text that is not JSON. 422 is for valid JSON
    // that does not fit the task: an unknown kind, a null note, a string for a flag, or a key
    // given twice. A null title, in contrast, is accepted and takes the default.
    int status;
  } cases[] = {
      {"{}", "text/plain", 415},
      {"{", "application/json", 400},
      {R"({"kind":"party"})", "application/json", 422},
      {R"({"note":null})", "application/json", 422},
      {R"({"allDay":"yes"})", "application/json", 422},
      {R"({"title":"a","title":"b"})", "application/json", 422},
  };
  for (const auto& c : cases) {
    // Built by hand rather than through call() so that each case can set its own content type.
    server::Request request;
    request.method = "POST";
    // There is no query string, so the target and the path are the same text.
    request.target = request.path = "/api/tasks";
    // A valid token takes the request past the guard, so the status comes from the reading of the
    // body.
    request.headers.set("Authorization", "Bearer " + alice);
    request.headers.set("Content-Type", c.content_type);
    request.body = c.body;
    auto r = router->handle(request);
    EXPECT_EQ(r.status, c.status) << c.body << " → " << r.body;
  }
  EXPECT_TRUE(tasks_of(call("GET", "/api/tasks", {}, alice)).empty());
}

TEST_F(Tasks, ParticipantsAreWrittenButNotEchoed) {
  add_member("m1");
  add_member("m2");
  // m1 is named twice on purpose: the stored list below holds it once.
  auto r = call("POST", "/api/tasks", R"({"title":"p","participants":["m1","m2","m1"]})", alice);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find("participants"), std::string::npos);
  auto listed = tasks_of(call("GET", "/api/tasks", {}, alice));
  // An ASSERT, because the next line indexes the first element.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].participants, (std::vector<std::string>{"m1", "m2"}));
}

// The ids are checked before anything is kept: one unknown id among valid ones refuses the whole
// task. An empty assigneeId counts as an id that matches nobody, not as "no assignee", so its
// error ends right after the colon.
TEST_F(Tasks, UnknownMemberIdsStoreNothing) {
  add_member("m1");
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"title":"a","participants":["m1","ghost"]})", "成员不存在：ghost"},
      {R"({"title":"b","assigneeId":"nobody"})", "成员不存在：nobody"},
      {R"({"title":"c","assigneeId":"","participants":["m1"]})", "成员不存在："},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/tasks", c.body, alice);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(error_of(r), c.error);
  }
  // Counting the tasks afterwards catches a task row written before its member ids were found to
  // be unknown.
  EXPECT_TRUE(tasks_of(call("GET", "/api/tasks", {}, alice)).empty());
}

TEST_F(Tasks, GuardDecidesBeforeTheHandlers) {
  struct Case {
    // The token "__vera" stands for the viewer's real token and is swapped in by the loop; an
    // empty token means a caller who is not signed in.
    std::string method, target, body, token;
    // Signed-out callers get 401 even for reading, and a viewer gets 403 for every writing method
    // here while both reads pass. No task "x" exists, so the 403 on its paths shows that the role
    // is checked before the task is looked up.
    int status;
  } cases[] = {
      {"GET", "/api/tasks", "", "", 401},
      {"POST", "/api/tasks", "{}", "", 401},
      {"POST", "/api/tasks", "{}", "__vera", 403},
      {"GET", "/api/tasks", "", "__vera", 200},
      {"GET", "/api/search?q=x", "", "__vera", 200},
      {"DELETE", "/api/tasks/x", "", "__vera", 403},
      {"PATCH", "/api/tasks/x", "{}", "__vera", 403},
      {"POST", "/api/tasks/x/detach", R"({"startAt":1})", "__vera", 403},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.target, c.body, c.token == "__vera" ? vera : c.token);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
  }
  EXPECT_TRUE(tasks_of(call("GET", "/api/tasks", {}, alice)).empty());
}

// Who sees which task, for the owner, another editor and a viewer: the rule
// holds for every role, and a private task without a creator is everyone's.
TEST_F(Tasks, ListShowsWhatEachCallerMaySee) {
  // The starts rise in the order of insertion, so the expected titles can be written in that same
  // order, and all of them lie inside the range 0 to 100 used below.
  put(TaskDraft().titled("alice private").at(10).seen(Visibility::Private).made_by(alice_id()));
  put(TaskDraft().titled("alice shared").at(20).seen(Visibility::Shared).made_by(alice_id()));
  put(TaskDraft().titled("bob public").at(30).seen(Visibility::Public).made_by(bob_id()));
  // No made_by here: this is the private task without a creator that all three callers see.
  put(TaskDraft().titled("nobody private").at(40).seen(Visibility::Private));
  put(TaskDraft().titled("bob private").at(50).seen(Visibility::Private).made_by(bob_id()));
  using V = std::vector<std::string>;
  struct Case {
    std::string token;
    V titles;
  } cases[] = {
      {alice, V{"alice private", "alice shared", "bob public", "nobody private"}},
      {bob, V{"alice shared", "bob public", "nobody private", "bob private"}},
      {vera, V{"alice shared", "bob public", "nobody private"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles_of(call("GET", "/api/tasks", {}, c.token)), c.titles);
    EXPECT_EQ(titles_of(call("GET", "/api/tasks?from=0&to=100", {}, c.token)), c.titles);
    // Only the number of hits is compared, since search lists the latest start first and the
    // titles here are in rising order. Alice and Bob each expect two private titles, Vera one.
    EXPECT_EQ(titles_of(call("GET", "/api/search?q=private", {}, c.token)).size(),
              std::ranges::count_if(c.titles, [](auto& t) { return t.ends_with("private"); }));
  }
}

TEST_F(Tasks, DeleteFollowsVisibilityThenTheCreatorRule) {
  struct Case {
    Visibility visibility;
    std::string creator;  // "alice", "bob" or "" for none
    std::string caller;   // "alice", "bob", "vera"
    // A private task of someone else answers 404, so its existence is not given away; a visible
    // one answers 403. Without a creator any editor may delete it. The viewer is refused even
    // then, with the text about read-only members rather than the one about creators.
    int status;
    std::string error;
  } cases[] = {
      {Visibility::Private, "alice", "alice", 200, ""},
      {Visibility::Private, "alice", "bob", 404, "任务不存在："},
      {Visibility::Shared, "alice", "bob", 403, "只有创建人能删这条活动"},
      {Visibility::Public, "bob", "alice", 403, "只有创建人能删这条活动"},  // the owner too
      {Visibility::Shared, "bob", "bob", 200, ""},
      {Visibility::Private, "", "bob", 200, ""},
      {Visibility::Shared, "", "alice", 200, ""},
      {Visibility::Shared, "", "vera", 403, "你是只读成员，不能修改日程"},
  };
  // An unknown name, here the empty one, gives no id, which makes a task without a creator.
  auto id_of = [&](const std::string& who) -> std::optional<std::string> {
    if (who == "alice") return alice_id();
    if (who == "bob") return bob_id();
    return std::nullopt;
  };
  auto token_of = [&](const std::string& who) { return who == "alice" ? alice : who == "bob" ? bob : vera; };
  for (const auto& c : cases) {
    // Each case gets its own task, so a deletion in one row cannot affect the next.
    auto id = put(TaskDraft().seen(c.visibility).made_by(id_of(c.creator)));
    auto r = call("DELETE", "/api/tasks/" + id, {}, token_of(c.caller));
    EXPECT_EQ(r.status, c.status) << c.creator << " by " << c.caller;
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"({"ok":true})");
      EXPECT_FALSE(stored(id));
    } else {
      // The "not found" text ends with the task's id, which is known only after put(), so the
      // table holds just the part before it.
      EXPECT_EQ(error_of(r), c.error == "任务不存在：" ? c.error + id : c.error);
      // A refusal must also leave the task in place, whatever its status.
      EXPECT_TRUE(stored(id));
    }
  }
}

TEST_F(Tasks, DeleteIsSoftAndOnlyOnce) {
  add_member("m1");
  auto id = put(TaskDraft().with({"m1"}));
  EXPECT_EQ(call("DELETE", "/api/tasks/" + id, {}, bob).status, 200);
  auto again = call("DELETE", "/api/tasks/" + id, {}, bob);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(error_of(again), "任务不存在：" + id);
  // The route answers 404 the second time as it would for an id that never existed. Only the store
  // can tell that the row is still there and marked as deleted.
  auto conn = db.read();
  EXPECT_TRUE(tasks::is_deleted(conn, id).value());
  EXPECT_TRUE(tasks_of(call("GET", "/api/tasks", {}, bob)).empty());
  EXPECT_TRUE(tasks_of(call("GET", "/api/search?q=t", {}, bob)).empty());
}

TEST_F(Tasks, UnrangedListOrdersByStartWithLimit) {
  put(TaskDraft().titled("late").at(300));
  // No start at all. Between -5 and 300 it sorts as if it began at 0.
  put(TaskDraft().titled("none"));
  put(TaskDraft().titled("early").at(-5));
  using V = std::vector<std::string>;
  struct Case {
    std::string query;
    // A limit of 0 gives an empty list, while -1 means no limit. A single bound does not make a
    // ranged list, so the row with to=1 and limit=1 still follows the unranged order and limit.
    V titles;
  } cases[] = {
      {"", V{"early", "none", "late"}},  // a missing start counts as 0
      {"?limit=2", V{"early", "none"}},
      {"?limit=0", V{}},
      {"?limit=-1", V{"early", "none", "late"}},
      {"?from=0", V{"early", "none", "late"}},  // one bound alone is ignored
      {"?to=1&limit=1", V{"early"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(titles_of(call("GET", "/api/tasks" + c.query, {}, alice)), c.titles) << c.query;
  // A limit that is not a number is refused rather than ignored.
  auto bad = call("GET", "/api/tasks?limit=ten", {}, alice);
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with("Failed to deserialize query string"));
}

// An unranged list of several MiB is written into room the size of the last
// list, or in pieces joined at the end when it outgrows that room: both
// answer the same text.
TEST_F(Tasks, ALargeUnrangedListAnswersTheSameWhetherItFitsTheLastListsRoomOrNot) {
  // 512 × 1024 bytes, so twelve visible tasks come to about 6 MiB of notes alone.
  const std::string note(512 << 10, 'n');
  std::vector<std::string> titles;
  auto add = [&](int i) {
    titles.push_back("big " + std::to_string(i));
    // The number at the end of each note lets the check below notice pieces that were swapped,
    // lost or repeated. Starts rising from 1000 keep the list in the order of titles.
    put(TaskDraft().titled(titles.back()).noted(note + std::to_string(i)).at(1000 + i));
    // Not the caller's to see: left out of every piece.
    put(TaskDraft().titled("hidden").at(1000 + i).seen(Visibility::Private).made_by(bob_id()));
  };
  for (int i = 0; i < 12; ++i) add(i);
  // This small list comes first on purpose: it leaves little room as the size of the last list, so
  // the next call outgrows it. The call after that finds room of the right size.
  ASSERT_EQ(titles_of(call("GET", "/api/tasks?limit=1", {}, alice)).size(), 1u);
  const auto in_pieces = call("GET", "/api/tasks?limit=-1", {}, alice);
  const auto in_room = call("GET", "/api/tasks?limit=-1", {}, alice);
  EXPECT_EQ(titles_of(in_pieces), titles);
  EXPECT_EQ(in_room.body, in_pieces.body);
  const auto listed = tasks_of(in_room);
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].note, note + std::to_string(i));
  // A thirteenth task makes the list longer than the last one, so the room is outgrown again, this
  // time by about half a MiB.
  add(12);
  EXPECT_EQ(titles_of(call("GET", "/api/tasks?limit=-1", {}, alice)), titles);
}

TEST_F(Tasks, RangedListBoundsAreStrict) {
  const int64_t from = 1'000'000'000, to = 2'000'000'000;
  struct Case {
    std::string title;
    // A task is listed when it starts before `to` and ends after `from`, touching neither. A
    // missing end counts as half an hour after the start: from 20 minutes before the range it
    // reaches 10 minutes into it, from 30 minutes before it only touches it. Without a start a
    // task is not listed, even if its end lies inside.
    std::optional<int64_t> start, end;
    bool listed;
  } cases[] = {
      {"ends at from", from - 100, from, false},
      {"ends just after from", from - 100, from + 1, true},
      {"starts at to", to, to + 100, false},
      {"starts just before to", to - 1, to + 100, true},
      {"no end, 20 min before", from - 20 * 60'000, std::nullopt, true},
      {"no end, 30 min before", from - kHalfHour, std::nullopt, false},
      {"no start", std::nullopt, from + 10, false},
      {"inside", from + 10, from + 20, true},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    put(TaskDraft().titled(c.title).at(c.start, c.end));
    if (c.listed) expected.push_back(c.title);
  }
  auto listed = titles_of(call("GET", "/api/tasks?from=" + std::to_string(from) + "&to=" + std::to_string(to) + "&limit=1", {}, alice));
  // Both sides are sorted because this test is about which tasks are listed, not in what order.
  std::ranges::sort(listed);
  std::ranges::sort(expected);
  EXPECT_EQ(listed, expected);  // the limit has no effect on a ranged list
}

// Where no waiting is allowed (an I/O thread answering the request itself),
// only a range of about a month is read; every other list goes to a thread
// that may take its time.
TEST_F(Tasks, OnlyAShortRangeIsReadWhereNoWaitingIsAllowed) {
  put(TaskDraft().titled("in June").at(100, 200));
  constexpr int64_t kDay = 86'400'000;
  const struct Case {
    std::string query;
    // The longest range read on the spot is exactly 44 days; one millisecond more is not. The row
    // from -5 shows that the length counts, not the position. The row from INT64_MIN to INT64_MAX
    // has a length that does not fit into int64_t, so a plain subtraction must not make it look
    // short.
    bool read_there;
  } cases[] = {
      {"?from=0&to=" + std::to_string(44 * kDay), true},
      {"?from=-5&to=" + std::to_string(44 * kDay - 5), true},
      {"?from=0&to=" + std::to_string(44 * kDay + 1), false},
      {"?from=" + std::to_string(INT64_MIN) + "&to=" + std::to_string(INT64_MAX), false},
      {"", false},
      {"?limit=5", false},
  };
  for (const Case& c : cases) {
    // Lives for one turn of the loop, so the ban on waiting covers just this call and not the
    // put() above.
    pool::NoWaiting here;
    if (c.read_there) {
      EXPECT_EQ(titles_of(call("GET", "/api/tasks" + c.query, {}, alice)),
                std::vector<std::string>{"in June"})
          << c.query;
    } else {
      // The refusal leaves call() as an exception, not as an HTTP answer, so that the caller can
      // repeat the request on another thread.
      EXPECT_THROW(call("GET", "/api/tasks" + c.query, {}, alice), pool::WouldWait) << c.query;
    }
  }
}

// A series stored before the range still reaches the month view, after the
// range's own rows; one already in the range is not listed twice.
TEST_F(Tasks, RangedListAddsSeriesThatBeganEarlier) {
  put(TaskDraft().titled("weekly since last year").at(100, 200).repeating("FREQ=WEEKLY"));
  // Both inside the range and repeating, so it qualifies twice; it must appear once, among the
  // range's own rows.
  put(TaskDraft().titled("daily in range").at(150'000'000, 151'000'000).repeating("FREQ=DAILY"));
  put(TaskDraft().titled("plain").at(150'500'000));
  // Begins after the range ends at 200'000'000, so it has no occurrence in it.
  put(TaskDraft().titled("series after range").at(300'000'000).repeating("FREQ=DAILY"));
  // Same start as the private and the deleted series, but without a rule: an old task is brought
  // in only if it repeats.
  put(TaskDraft().titled("old plain").at(100));
  put(TaskDraft().titled("private series").at(100).seen(Visibility::Private).made_by(alice_id()).repeating("FREQ=DAILY"));
  auto deleted = put(TaskDraft().titled("deleted series").at(100).repeating("FREQ=DAILY"));
  ASSERT_EQ(call("DELETE", "/api/tasks/" + deleted, {}, alice).status, 200);
  using V = std::vector<std::string>;
  // The weekly series comes last although its start, 100, is the earliest: the range's own rows go
  // first. Bob gets neither the private series nor the deleted one.
  EXPECT_EQ(titles_of(call("GET", "/api/tasks?from=100000000&to=200000000", {}, bob)),
            (V{"daily in range", "plain", "weekly since last year"}));
  EXPECT_EQ(titles_of(call("GET", "/api/tasks?from=100000000&to=200000000", {}, alice)),
            (V{"daily in range", "plain", "weekly since last year", "private series"}));
  // The unranged list stays as it is.
  EXPECT_EQ(tasks_of(call("GET", "/api/tasks", {}, bob)).size(), 5u);
}

TEST_F(Tasks, CreationWithoutAccountsRecordsNoCreator) {
  // A separate fixture, used without any token: creating and listing work here although no one is
  // signed in.
  testing::ApiFixture bare;
  auto r = bare.call("POST", "/api/tasks", R"({"title":"first","visibility":"private"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find("createdBy"), std::string::npos);
  // Without a creator a private task is everyone's, also later.
  auto listed = bare.call("GET", "/api/tasks");
  EXPECT_EQ(titles_of(listed), std::vector<std::string>{"first"});
}

TEST_F(Tasks, SearchMatchesLiterally) {
  put(TaskDraft().titled("budget 50% done").at(10));
  // Would also be found by "50%" if the percent sign acted as a wildcard; "axb" below plays the
  // same part for the underscore, and "path C:docs" for the backslash.
  put(TaskDraft().titled("budget 500").at(20));
  put(TaskDraft().titled("a_b").at(30));
  put(TaskDraft().titled("axb").at(40));
  put(TaskDraft().titled(R"(path C:\docs)").at(50));
  put(TaskDraft().titled("path C:docs").at(60));
  put(TaskDraft().titled("quiet").noted("the Needle is here").at(70));
  put(TaskDraft().titled("会议纪要").at(80));
  using V = std::vector<std::string>;
  struct Case {
    // Written as it goes into the URL, so %25 is a percent sign and %20 a space. Leading spaces
    // are dropped before matching, and a query of nothing but spaces finds nothing instead of
    // everything.
    std::string q;
    V titles;
  } cases[] = {
      {"50%25", V{"budget 50% done"}},
      {"a_b", V{"a_b"}},
      {R"(C:\docs)", V{R"(path C:\docs)"}},
      {"%25", V{"budget 50% done"}},
      {"_", V{"a_b"}},
      {"needle", V{"quiet"}},      // the note, case folded for A to Z
      {"%20%20budget%20", V{"budget 500", "budget 50% done"}},  // latest start first
      {"纪要", V{"会议纪要"}},
      {"", V{}},
      {"%20%20", V{}},
  };
  for (const auto& c : cases) {
    std::string target = "/api/search?q=" + c.q;
    // Sends each backslash in its escaped form. After a replacement `at` points to the new percent
    // sign, so the search goes on from there and ends when no backslash is left.
    for (size_t at = 0; (at = target.find('\\', at)) != std::string::npos;) target.replace(at, 1, "%5C");
    EXPECT_EQ(titles_of(call("GET", target, {}, bob)), c.titles) << c.q;
  }
  // Leaving q out altogether is answered like an empty q, not refused.
  EXPECT_EQ(titles_of(call("GET", "/api/search", {}, bob)), V{});
}

TEST_F(Tasks, SearchLimitIsHeldWithinOneToTwoHundred) {
  // 201 tasks with starts 0 to 200, and one more without a start, give 202 matches: enough to go
  // over the upper limit of 200.
  for (int i = 0; i < 201; ++i) put(TaskDraft().titled("many").at(i));
  put(TaskDraft().titled("many without start"));
  struct Case {
    std::string limit;
    size_t count;
  } cases[] = {{"0", 1}, {"-7", 1}, {"3", 3}, {"1000", 200}};
  for (const auto& c : cases)
    EXPECT_EQ(tasks_of(call("GET", "/api/search?q=many&limit=" + c.limit, {}, bob)).size(), c.count)
        << c.limit;
  // Without a limit the answer holds 50.
  EXPECT_EQ(tasks_of(call("GET", "/api/search?q=many", {}, bob)).size(), 50u);
  auto top = tasks_of(call("GET", "/api/search?q=many&limit=1", {}, bob));
  // With the latest start first, 200 leads; the task without a start must not come before it.
  EXPECT_EQ(top.at(0).start_at, 200);
}

}  // namespace
}  // namespace tamrisk::routes
