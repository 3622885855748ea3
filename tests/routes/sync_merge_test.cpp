// The merge of change packs and the hand-carried export and import.
#include <gtest/gtest.h>

#include <memory>

#include "json/writer.h"
#include "api/sync_pack.h"
#include "services/sync_merge.h"
#include "store/sqlite.h"
#include "store/tasks.h"
#include "support/sync_instance.h"

namespace tamrisk::testing {
namespace {

// Merges packs of tasks, members and tombstones into a store and checks the counts returned and
// the rows left. Packs are built as text by `pack_of` and go in through `merged_by_road`; the
// parameterised tests run once for each road, and one large test compares the two stores that
// result. Rules belonging to the HTTP routes, such as refusing a bad body or a caller who is not
// the owner, are tested through requests alone. Counts are read with -1 standing for a missing or
// non-integer key, so an absent counter cannot pass for zero.
int64_t int_at(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found && found->integer() ? *found->integer() : -1;
}

// Goes through the API's own writer, so a field the writer leaves out does not reach the merge on
// either road.
std::string pack_of(const std::vector<domain::Task>& tasks,
                    const std::vector<domain::Member>& members = {},
                    const std::vector<domain::Tombstone>& deleted = {}) {
  api::SyncPack pack{tasks, members, deleted};
  json::Value value = json::to_value(pack);
  return json::to_text(value);
}

// Used directly for what holds on the import road alone; `SyncMerge` adds the choice of road. Each
// test gets a new instance and so an empty start.
class SyncImport : public ::testing::Test {
 protected:
  SyncInstance here;
};

// A pack reaches the merge by two roads: decoded whole as an import's body,
// or as a pull opens it, its tasks left in the text and decoded only when
// the stored copy does not keep them. Both must merge alike.
enum class Road { Import, Pulled };

// Both roads end in the same JSON form of the counts, so callers can compare them without knowing
// which was taken. The pulled road does by hand what surrounds a merge: open the pack, take a
// write connection, begin a transaction, merge, commit. A failure returns an empty value, and the
// -1 of `int_at` then fails the count checks too.
json::Value merged_by_road(const SyncInstance& here, Road road, const std::string& pack) {
  if (road == Road::Import) return here.ok(here.post("/api/sync/import", pack));
  auto opened = sync_pack::open(pack);
  EXPECT_TRUE(opened) << opened.error().text();
  if (!opened) return {};
  auto conn = here.fx.db.write();
  // Begun before the merge object so that all of its writes fall inside one transaction.
  auto transaction = sqlite::Transaction::begin(conn.conn());
  EXPECT_TRUE(transaction);
  auto merge = sync_merge::PackMerge::begin(conn);
  EXPECT_TRUE(merge);
  auto stats = merge->merge(*opened);
  EXPECT_TRUE(stats) << (stats ? "" : stats.error().message);
  // Leaves before the commit, so a failed merge is not made permanent.
  if (!stats || !transaction) return {};
  EXPECT_TRUE(transaction->commit());
  return sync_merge::merge_stats_value(*stats);
}

class SyncMerge : public SyncImport, public ::testing::WithParamInterface<Road> {
 protected:
  json::Value import(const std::string& pack) { return merged_by_road(here, GetParam(), pack); }
};

INSTANTIATE_TEST_SUITE_P(Roads, SyncMerge, ::testing::Values(Road::Import, Road::Pulled),
                         [](const auto& info) {
                           // Names the runs after their road; otherwise they would be listed by
                           // number.
                           return std::string(info.param == Road::Import ? "Import" : "Pulled");
                         });

// 1001 beats 1000, so `t1` is overwritten; 1000 against 1000 is no win, so `t2` is skipped. The
// overwrite is also reported as a conflict, with both stamps and the incoming title; the tie is
// not.
TEST_P(SyncMerge, NewerWinsByOneMillisecondAndTiesKeepTheLocalCopy) {
  here.add_task(sync_task("t1", "local", 1000));
  here.add_task(sync_task("t2", "local", 1000));
  // An overwrite raises the stored version by one rather than taking the pack's, so the old value
  // is noted first.
  const int64_t version_before = here.task("t1")->version;
  json::Value stats = import(pack_of({sync_task("t1", "incoming", 1001), sync_task("t2", "tie", 1000)}));
  EXPECT_EQ(int_at(stats, "updated"), 1);
  EXPECT_EQ(int_at(stats, "skipped"), 1);
  ASSERT_EQ(stats.find("conflicts")->as_array().size(), 1u);
  const json::Value& conflict = stats.find("conflicts")->as_array()[0];
  EXPECT_EQ(json::to_text(conflict),
            R"({"id":"t1","incomingUpdatedAt":1001,"localUpdatedAt":1000,"title":"incoming"})");
  EXPECT_EQ(here.task("t1")->title, "incoming");
  // The pack's stamp is kept so a later, newer copy still wins over it.
  EXPECT_EQ(here.task("t1")->updated_at, 1001);
  EXPECT_EQ(here.task("t1")->version, version_before + 1);
  EXPECT_EQ(here.task("t2")->title, "local");
}

TEST_P(SyncMerge, AStoredCopyAsNewOrNewerIsKeptAndACopyTwiceInAPackCountsInOrder) {
  // Each copy is compared with what the copies before it left. With {1001, 1002} both win in turn,
  // giving two updates and the title `copy 1`. With {1002, 1001} the second meets 1002 and is
  // skipped. With {1001, 1001} the second is a tie and is skipped.
  struct Case {
    std::vector<int64_t> incoming;  // updatedAt of each copy in the pack, in order
    int64_t updated, skipped, final_updated_at;
    std::string final_title;
  } cases[] = {
      {{999}, 0, 1, 1000, "local"},
      {{1000}, 0, 1, 1000, "local"},
      {{1001, 1002}, 2, 0, 1002, "copy 1"},
      {{1002, 1001}, 1, 1, 1002, "copy 0"},
      {{1001, 1001}, 1, 1, 1001, "copy 0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The cases share one store, so each uses its own id.
    const std::string id = "twice" + std::to_string(n++);
    here.add_task(sync_task(id, "local", 1000));
    std::vector<domain::Task> copies;
    for (size_t i = 0; i < c.incoming.size(); ++i)
      copies.push_back(sync_task(id, "copy " + std::to_string(i), c.incoming[i]));
    json::Value stats = import(pack_of(copies));
    EXPECT_EQ(int_at(stats, "updated"), c.updated) << id;
    EXPECT_EQ(int_at(stats, "skipped"), c.skipped) << id;
    EXPECT_EQ(here.task(id)->updated_at, c.final_updated_at) << id;
    EXPECT_EQ(here.task(id)->title, c.final_title) << id;
  }
}

// A new task takes its version and stamps from the pack, unlike an overwrite, which counts on from
// the local version. Place and meeting are filled in here so that finding them empty afterwards
// shows they were dropped.
TEST_P(SyncMerge, InsertKeepsThePacksIdentityButNoPlaceOrMeeting) {
  domain::Task incoming = sync_task("new", "brought", 5000);
  incoming.version = 7;
  incoming.place = "Somewhere";
  incoming.lng = 1.5;
  incoming.lat = 2.5;
  incoming.place_fuzzy = true;
  incoming.meeting_url = "https://meet.example/1";
  incoming.meeting_no = "123";
  json::Value stats = import(pack_of({incoming}));
  EXPECT_EQ(int_at(stats, "inserted"), 1);
  auto stored = here.task("new");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->version, 7);
  EXPECT_EQ(stored->created_at, 5000);
  EXPECT_EQ(stored->updated_at, 5000);
  EXPECT_FALSE(stored->place || stored->lng || stored->lat || stored->meeting_url ||
               stored->meeting_no);
  EXPECT_FALSE(stored->place_fuzzy);
  EXPECT_TRUE(stored->participants.empty());
}

// The search must follow the merge in three ways: an overwritten task by its new title and not its
// old one, a new task by title and note, and a task removed by a tombstone not at all.
TEST_P(SyncMerge, SearchFindsTheMergedTextsAndNotTheReplacedOrDeletedOnes) {
  here.add_task(sync_task("t1", "local plan", 1000));
  here.add_task(sync_task("t2", "周会纪要 old", 1000));
  domain::Task brought = sync_task("t3", "周会纪要 new", 1500);
  brought.note = "Budget review";
  import(pack_of({sync_task("t1", "incoming 周会纪要", 2000), brought}, {}, {{"t2", 3000}}));
  auto ids = [&](std::string_view q) {
    auto conn = here.fx.db.read();
    std::vector<std::string> out;
    // Held in a variable first, since looping straight over the value of a temporary result could
    // read a list already destroyed.
    const std::vector<domain::Task> found = tasks::search(conn, q, 50).value();
    for (const domain::Task& t : found) out.push_back(t.id);
    return out;
  };
  EXPECT_EQ(ids("周会纪要"), (std::vector<std::string>{"t1", "t3"}));
  // The match is in the note, and letter case is ignored.
  EXPECT_EQ(ids("budget REVIEW"), (std::vector<std::string>{"t3"}));
  EXPECT_EQ(ids("local plan"), std::vector<std::string>{});
  EXPECT_EQ(ids("old"), std::vector<std::string>{});
}

// New tasks are written several to a statement: ones that fill more than
// one keep their participants, and a later copy or a tombstone of one in
// the same pack still finds it written.
TEST_P(SyncMerge, ManyNewTasksKeepTheirParticipantsAndMeetTheRestOfThePack) {
  here.add_member("m1", "Ann");
  // Fills two whole statements and leaves three rows for a last, shorter one.
  const size_t count = 2 * tasks::kInsertBatch + 3;
  std::vector<domain::Task> pack;
  for (size_t i = 0; i < count; ++i) {
    domain::Task task = sync_task("n" + std::to_string(i), "new " + std::to_string(i), 1000);
    if (i % 7 == 0) task.participants = {"m1"};
    pack.push_back(std::move(task));
  }
  pack.push_back(sync_task("n5", "newer", 2000));
  // The tombstone's stamp of 5 is far older than the task's 1000 and still deletes it: a deletion
  // is not weighed against the task's time.
  json::Value stats = import(pack_of(pack, {}, {{"n6", 5}}));
  // `n5` and `n6` count as inserted as well, since each is written before its later copy or its
  // tombstone is applied.
  EXPECT_EQ(int_at(stats, "inserted"), static_cast<int64_t>(count));
  EXPECT_EQ(int_at(stats, "updated"), 1);
  EXPECT_EQ(int_at(stats, "deleted"), 1);
  for (size_t i = 0; i < count; ++i) {
    const std::string id = "n" + std::to_string(i);
    auto stored = here.task(id);
    if (i == 6) {
      EXPECT_TRUE(here.deleted(id));
      continue;
    }
    ASSERT_TRUE(stored) << id;
    EXPECT_EQ(stored->title, i == 5 ? "newer" : "new " + std::to_string(i)) << id;
    // The extra copy was appended at the end, so the first `count` places in the pack still line
    // up with the ids.
    EXPECT_EQ(stored->participants, pack[i].participants) << id;
  }
}

// A pulled pack's tasks are decoded, and the new ones' rows made, a stretch
// ahead of the writer, decided from the stamps before the stretch before is
// merged. Copies of one task on both sides of a stretch's end, stored
// copies kept, overwritten and deleted, and many new tasks with and without
// participants, meetings and places: the pull's merge leaves the store as
// the import's, which decodes the whole pack first, task for task, listing
// for listing, search for search.
TEST(SyncMergeStretches, APulledPackOfManyStretchesMergesAsTheImportedOne) {
  const size_t stretch = sync_merge::PackMerge::kPreparedStretch;
  // Three full stretches and a part of a fourth, before the copies below are added.
  const size_t count = 3 * stretch + 40;
  auto id_of = [](size_t i) { return "s" + std::to_string(i); };
  std::vector<domain::Task> pack;
  for (size_t i = 0; i < count; ++i) {
    domain::Task task = sync_task(id_of(i), "带来的 " + std::to_string(i), 2000 + static_cast<int64_t>(i));
    task.note = i % 3 ? "" : "note " + std::to_string(i);
    // The starts repeat over 17 values, so many tasks share one and a listing must order them
    // alike on both roads.
    task.start_at = i % 4 ? std::optional<int64_t>(1'000'000 + static_cast<int64_t>(i % 17) * 60'000)
                          : std::nullopt;
    task.status = static_cast<domain::TaskStatus>(i % 4);
    if (i % 5 == 0) task.participants = {"m2", "m1"};
    if (i % 6 == 0) {
      task.place = "Somewhere";
      task.meeting_url = "https://meet.example/" + std::to_string(i);
    }
    pack.push_back(std::move(task));
  }
  // Right after the first stretch, a newer and then an older copy of three
  // of its new tasks: the next stretch is decided before the first is
  // merged, when neither copy is kept yet; merged, the first overwrites and
  // the second is kept.
  std::vector<domain::Task> copies;
  for (size_t i : {size_t{1}, size_t{5}, stretch - 1}) {
    domain::Task newer = pack[i];
    newer.title = "newer " + std::to_string(i);
    // For task 1 the stamps are 2001 in the first stretch, then 12001 and 7001. The last beats
    // 2001 but not 12001, so a decision resting on the stamp from before the newer copy was merged
    // would wrongly overwrite it.
    newer.updated_at += 10'000;
    newer.participants = {"m1"};
    copies.push_back(newer);
    domain::Task older = pack[i];
    older.title = "older " + std::to_string(i);
    older.updated_at += 5'000;
    copies.push_back(older);
  }
  // From here on, positions after the first stretch no longer match the ids, so the checks below
  // go by `id_of`.
  pack.insert(pack.begin() + static_cast<std::ptrdiff_t>(stretch), copies.begin(), copies.end());
  // One tombstone is for a task that arrives in this same pack, the other for a task that only the
  // store holds.
  const std::vector<domain::Tombstone> deleted = {{id_of(7), 9}, {"kept-0", 9}};
  const std::string text = pack_of(pack, {}, deleted);

  auto merged_into = [&](Road road) {
    // Held by pointer so that the whole instance can be handed back and read after the merge.
    auto here = std::make_unique<SyncInstance>();
    here->add_member("m1", "Ann");
    here->add_member("m2", "Bo");
    // Stored copies the pack's copies lose to, win over and tie with.
    for (size_t i = 0; i < count; i += 9) {
      domain::Task local = sync_task(id_of(i), "local " + std::to_string(i), 2000 + static_cast<int64_t>(i));
      // Local stamps against the pack's: even `i` ties, `i` of 9 is 5 - 7 = 2 ms older and is
      // overwritten, `i` of 27 is 5 ms newer and is kept.
      if (i % 2) local.updated_at += 5;
      if (i % 4 == 1) local.updated_at -= 7;
      here->add_task(local);
    }
    here->add_task(sync_task("kept-0", "stays", 1));
    // `std::move` alone moves nothing; the pair takes the pointer once both arguments are ready,
    // so `*here` is still valid while the merge runs.
    return std::pair{std::move(here), json::to_text(merged_by_road(*here, road, text))};
  };
  const auto [imported, imported_stats] = merged_into(Road::Import);
  const auto [pulled, pulled_stats] = merged_into(Road::Pulled);
  EXPECT_EQ(pulled_stats, imported_stats);
  // Every ninth task from 0 is stored already, which is `count / 9 + 1` of them, as `count` is not
  // a multiple of 9: for 100 tasks, 0 to 99 in steps of 9 makes 12. The deleted task 7 still
  // counts as inserted.
  EXPECT_NE(imported_stats.find(R"("inserted":)" + std::to_string(count - count / 9 - 1)),
            std::string::npos)
      << imported_stats;
  // Asks for more than the store can hold, so that the comparison covers the whole list.
  const std::string all = "/api/tasks?limit=" + std::to_string(2 * count);
  const server::Response pulled_list = pulled->get(all);
  EXPECT_EQ(pulled_list.status, 200);
  EXPECT_EQ(pulled_list.body, imported->get(all).body);
  // Words from titles that won, titles that lost, notes and local titles: a search index that
  // differs between the roads would show in one of these.
  for (const std::string query : {"newer", "older", "note", "local"}) {
    const server::Response found = pulled->get("/api/search?q=" + query);
    EXPECT_EQ(found.status, 200) << query;
    EXPECT_EQ(found.body, imported->get("/api/search?q=" + query).body) << query;
  }
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(pulled->task(id_of(i)), imported->task(id_of(i))) << i;
  EXPECT_TRUE(pulled->deleted(id_of(7)));
}

// Missing values are not all treated alike: an incoming task without a start leaves the local
// start of 50'000 in place, while its empty participant list replaces the local one.
TEST_P(SyncMerge, OverwriteKeepsALocalStartOnNullAndEmptiesParticipants) {
  here.add_member("m1", "Ann");
  domain::Task local = sync_task("t", "local", 1000);
  local.start_at = 50'000;
  here.add_task(local);
  {
    auto conn = here.fx.db.write();
    ASSERT_TRUE(tasks::replace_participants(conn, "t", {"m1"}));
  }
  json::Value stats = import(pack_of({sync_task("t", "incoming", 2000)}));
  EXPECT_EQ(int_at(stats, "updated"), 1);
  EXPECT_EQ(here.task("t")->start_at, 50'000);
  EXPECT_TRUE(here.task("t")->participants.empty());
}

// A deletion here outlasts any stamp: the copy of `gone` is far newer and is still skipped. Of the
// three tombstones, `gone` is deleted already and `unknown` is not stored, so `live` alone is
// counted.
TEST_P(SyncMerge, DeletedHereStaysDeletedAndTombstonesApplyOnce) {
  here.add_task(sync_task("gone", "x", 1000));
  here.remove("gone");
  here.add_task(sync_task("live", "x", 1000));
  json::Value first = import(pack_of({sync_task("gone", "revived?", 999'999'999)}, {},
                                     {{"gone", 5}, {"live", 5}, {"unknown", 5}}));
  EXPECT_EQ(int_at(first, "skipped"), 1);
  EXPECT_EQ(int_at(first, "deleted"), 1);
  EXPECT_TRUE(here.deleted("gone"));
  EXPECT_TRUE(here.deleted("live"));
  // Sending the same tombstone again finds the task already deleted and counts nothing.
  json::Value again = import(pack_of({}, {}, {{"live", 5}}));
  EXPECT_EQ(int_at(again, "deleted"), 0);
}

// A member already stored is left as it is, even when deleted here and live in the pack under
// another name. Otherwise an old pack could rename people or bring them back.
TEST_P(SyncMerge, MembersAreOnlyEverAdded) {
  here.add_member("known", "Local name", /*deleted=*/true);
  domain::Member renamed{"known", "Pack name", domain::MemberKind::Agent, "#000000", false, false};
  // Both closing flags are true in the pack, yet the member must arrive as not deleted.
  domain::Member stranger{"fresh", "Bo", domain::MemberKind::Human, "#48CA80", true, true};
  import(pack_of({}, {renamed, stranger}));
  auto conn = here.fx.db.read();
  auto known = members::get(conn, "known").value();
  ASSERT_TRUE(known);
  EXPECT_EQ(known->display_name, "Local name");
  EXPECT_TRUE(known->deleted);
  auto fresh = members::get(conn, "fresh").value();
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->deleted);
}

TEST_P(SyncMerge, EmptyPackAnswersZerosAndTheNote) {
  // Written by hand because `pack_of` builds from all three lists; here the keys for members and
  // deletions are absent, and that must be accepted.
  json::Value stats = import(R"({"tasks":[]})");
  EXPECT_EQ(json::to_text(stats),
            R"({"conflicts":[],"deleted":0,"inserted":0,"note":")" + std::string(sync_merge::kMergeNote) +
                R"(","skipped":0,"updated":0})");
}

// The task with the empty title comes last, after two good ones and beside a good member. None of
// these may be stored, so the refusal has to cover the whole pack, not just the bad entry.
TEST_F(SyncImport, OneBadTaskRefusesTheWholePack) {
  domain::Member member{"m9", "Cy", domain::MemberKind::Human, "#F4BE40", true, false};
  auto response = here.post("/api/sync/import",
                            pack_of({sync_task("a", "one", 1), sync_task("b", "two", 1),
                                     sync_task("c", "", 1)},
                                    {member}));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, R"({"error":"标题不能为空"})");
  EXPECT_FALSE(here.task("a"));
  EXPECT_FALSE(here.task("b"));
  auto conn = here.fx.db.read();
  EXPECT_FALSE(members::get(conn, "m9").value());
}

// The two live tasks meet their own stamps and are skipped as ties, and the tombstone of `t3`
// finds it deleted already. The exported text goes back in unchanged, so the import must also
// accept its extra keys.
TEST_P(SyncMerge, ExportFedBackChangesNothing) {
  here.add_task(sync_task("t1", "one", 1000));
  here.add_task(sync_task("t2", "two", 1000));
  here.add_task(sync_task("t3", "three", 1000));
  here.remove("t3");
  json::Value exported = here.ok(here.get("/api/sync/export"));
  EXPECT_EQ(exported.find("format")->as_string(), "tamrisk-sync");
  EXPECT_EQ(int_at(exported, "version"), 1);
  EXPECT_GT(int_at(exported, "exportedAt"), 0);
  EXPECT_EQ(exported.find("deviceId"), nullptr);
  EXPECT_EQ(exported.find("deleted")->as_array().size(), 1u);
  json::Value stats = import(json::to_text(exported));
  EXPECT_EQ(int_at(stats, "skipped"), 2);
  EXPECT_EQ(int_at(stats, "inserted") + int_at(stats, "updated") + int_at(stats, "deleted"), 0);
}

// A caller without a session gets 401, and one signed in who is not the owner gets 403, on both
// routes.
TEST(SyncExportImport, OnlyTheSignedInOwner) {
  ApiFixture fresh;
  for (const auto& [method, path] : {std::pair{"GET", "/api/sync/export"},
                                      std::pair{"POST", "/api/sync/import"}}) {
    // The method is compared as a string because comparing two `const char*` would compare
    // addresses. The body is a valid pack, so the refusal can only be about who is asking.
    auto anonymous = fresh.call(method, path, method == std::string("POST") ? R"({"tasks":[]})" : "");
    EXPECT_EQ(anonymous.status, 401) << path;
    EXPECT_EQ(anonymous.body, R"({"error":"先登录"})") << path;
  }
  SyncInstance team;
  std::string editor = team.fx.sign_up("editor@example.com", false, "editor");
  for (const auto& [method, path] : {std::pair{"GET", "/api/sync/export"},
                                      std::pair{"POST", "/api/sync/import"}}) {
    auto refused = team.fx.call(method, path, method == std::string("POST") ? R"({"tasks":[]})" : "",
                                editor);
    EXPECT_EQ(refused.status, 403) << path;
    EXPECT_EQ(refused.body, R"({"error":"只有工作区的主人能做这件事"})") << path;
  }
}

}  // namespace
}  // namespace tamrisk::testing
