// Task invitations, join requests and mail replies, and the invitation list
// with its replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "domain/clock.h"
#include "json/writer.h"
#include "store/auth.h"
#include "store/inbox_events.h"
#include "store/join_request.h"
#include "store/mail_reply.h"
#include "store/task_invite.h"
#include "support/sample_people.h"
#include "support/test_sql.h"
#include "support/test_store.h"

namespace tamrisk {
namespace {

using testing::TempStore;
using testing::exec;
using testing::scalar_text;
using testing::two_users;

// A fixed base instant in milliseconds. Tests add small steps to it, so the order of rows does not
// hang on the real clock.
constexpr int64_t T = 1'700'000'000'000;
// Seven days in milliseconds (7 × 86,400,000), the life of an invitation and of a join request.
constexpr int64_t kWeek = 604'800'000;

TEST(TaskInvites, CreateReusesThePendingInvitationUntilDecided) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto first = task_invite::create(conn, "task-1", "b@x", people.invitee, people.inviter, T);
  ASSERT_TRUE(first) << first.error().full_text();
  // 32 lower-case hex digits. The look-up of tokens by prefix accepts hex only, so a token in
  // another alphabet could not be found from a mail.
  EXPECT_TRUE(std::regex_match(first->token, std::regex("[0-9a-f]{32}")));

  // Eight days later, still pending: answered unchanged, old expiry and all.
  auto again = *task_invite::create(conn, "task-1", "other@x", people.invitee, "someone",
                                    T + 8 * 86'400'000);
  EXPECT_EQ(again.id, first->id);
  EXPECT_EQ(again.token, first->token);
  // Two layers are taken off: the result, which may hold an error, and the optional, which is
  // empty when no invitation has the token.
  auto stored = **task_invite::find_by_token(conn, first->token);
  // The expiry is not renewed, so after eight days the caller gets back an invitation that is
  // already past it. Address and inviter of the second call are ignored as well.
  EXPECT_EQ(stored.expires_at, T + kWeek);
  EXPECT_EQ(stored.email, "b@x");

  // Only a pending invitation is reused. Once it is declined, the next create makes a new row with
  // a new token, and the old one stays as history.
  EXPECT_TRUE(*task_invite::decide(conn, first->id, "declined"));
  auto second = *task_invite::create(conn, "task-1", "b@x", people.invitee, people.inviter, T + 1);
  EXPECT_NE(second.id, first->id);
  EXPECT_NE(second.token, first->token);
  auto listed = *task_invite::list_for_task(conn, "task-1");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, second.id);
  EXPECT_EQ(listed[1].status, "declined");
}

TEST(TaskInvites, RecordCarriesNamesAndTheShortTokenOnly) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto created = *task_invite::create(conn, "task-1", "b@x", people.invitee, people.inviter, T);
  auto invite = **task_invite::find_by_token(conn, created.token);
  // The record carries twelve characters of the token where the row has all 32. The full token
  // comes only from create.
  EXPECT_EQ(invite, (domain::TaskInvite{created.id, "task-1", "b@x", people.invitee,
                                        people.inviter, "Ann", created.token.substr(0, 12), "Bo",
                                        T, T + kWeek, "pending"}));
  // The short token is for display and opens nothing: the look-up needs the full one.
  EXPECT_FALSE(*task_invite::find_by_token(conn, created.token.substr(0, 12)));

  // Invitations outlive the accounts they name. A missing inviter is shown by a placeholder, a
  // missing invitee by an empty name.
  exec(conn, "DELETE FROM user");
  invite = **task_invite::find_by_token(conn, created.token);
  EXPECT_EQ(invite.invited_by_name, "（已删除的账号）");
  EXPECT_EQ(invite.invitee_name, "");

  // A token shorter than twelve characters is its own short form.
  exec(conn, "UPDATE task_invite SET token = 'abc'");
  EXPECT_EQ((**task_invite::find_by_token(conn, "abc")).token_short, "abc");
}

TEST(TaskInvites, DecideOnceAndOnlyFromPending) {
  // Declared before the store, which is built on it. decide takes no time argument, so the instant
  // it records comes from this clock.
  domain::ManualClock clock;
  TempStore db(clock);
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto created = *task_invite::create(conn, "t", "b@x", people.invitee, people.inviter, T);
  clock.set(T + 5);
  EXPECT_TRUE(*task_invite::decide(conn, created.id, "accepted"));
  clock.set(T + 9);
  EXPECT_FALSE(*task_invite::decide(conn, created.id, "declined"));
  // Status and time are read together to show that the refused second decision changed neither of
  // them.
  EXPECT_EQ(scalar_text(conn, "SELECT status || '@' || decided_at FROM task_invite"),
            "accepted@" + std::to_string(T + 5));
  // An unknown id gives false, the same answer as an invitation already decided, and not an error.
  EXPECT_FALSE(*task_invite::decide(conn, "missing", "accepted"));

  auto other = *task_invite::create(conn, "t2", "b@x", people.invitee, people.inviter, T);
  // "revoked" is allowed for task invitations, whereas join_request::decide refuses that word.
  EXPECT_TRUE(*task_invite::decide(conn, other.id, "revoked"));
}

TEST(TaskInvites, InviteeReadsOnlyOwnInvitations) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto created = *task_invite::create(conn, "t", "b@x", people.invitee, people.inviter, T);
  EXPECT_TRUE(*task_invite::find_for_user(conn, created.id, people.invitee));
  // The inviter gets nothing here although the invitation exists, so a caller cannot tell a
  // foreign id from an unknown one.
  EXPECT_FALSE(*task_invite::find_for_user(conn, created.id, people.inviter));
}

TEST(TaskInvites, PendingListJoinsTasksNewestTwenty) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  // The only task row in this test. The other invitations name tasks that do not exist and must
  // still be listed, with an empty title and no start.
  exec(conn, "INSERT INTO task (id, title, start_at, all_day, status, origin, created_at, "
             "updated_at) VALUES ('real', 'Standup', 123, 1, 'todo', 'me', 0, 0)");
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(task_invite::create(conn, "gone-" + std::to_string(i), "b@x", people.invitee,
                                    people.inviter, T + i));
  ASSERT_TRUE(task_invite::create(conn, "real", "b@x", people.invitee, people.inviter, T + 100));
  // The newest invitation of all, but decided, so it must neither appear nor use up one of the
  // twenty places.
  auto decided = *task_invite::create(conn, "real-2", "b@x", people.invitee, people.inviter, T + 200);
  ASSERT_TRUE(task_invite::decide(conn, decided.id, "declined"));

  auto pending = *task_invite::list_pending_for_user(conn, people.invitee);
  ASSERT_EQ(pending.size(), 20u);
  EXPECT_EQ(pending[0].task_id, "real");
  EXPECT_EQ(pending[0].title, "Standup");
  EXPECT_EQ(pending[0].start_at, 123);
  EXPECT_TRUE(pending[0].all_day);
  EXPECT_EQ(pending[0].invited_by, "Ann");
  EXPECT_EQ(pending[1].task_id, "gone-24");
  EXPECT_EQ(pending[1].title, "");
  EXPECT_FALSE(pending[1].start_at);
  EXPECT_FALSE(pending[1].all_day);
  // After "real" come 19 others, counting down from gone-24 to gone-6.
  EXPECT_EQ(pending.back().task_id, "gone-6");
  EXPECT_TRUE(task_invite::list_pending_for_user(conn, people.inviter)->empty());
}

TEST(JoinRequests, OnePendingRequestPerAccount) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto first = join_request::create(conn, "b@x", people.invitee, people.inviter, T);
  ASSERT_TRUE(first);
  // A different member asks for the same account while a request is pending and gets the id of the
  // first. No second row is made, and the requester does not change.
  auto second = *join_request::create(conn, "b@x", people.invitee, "another-member", T + 1);
  EXPECT_EQ(second, *first);
  auto token = *join_request::token_of(conn, *first);
  ASSERT_TRUE(token);
  EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{32}")));

  auto sent = *join_request::list_sent_by(conn, people.inviter);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (domain::JoinRequest{*first, "b@x", people.invitee, people.inviter, "Ann", T,
                                          "pending", token->substr(0, 12)}));
  // The second asker therefore has nothing in the list of sent requests, although create gave back
  // an id.
  EXPECT_TRUE(join_request::list_sent_by(conn, "another-member")->empty());

  auto found = **join_request::find_by_token(conn, *token);
  // The look-up by token wraps the same record as the lists and adds the expiry, which the record
  // itself does not carry.
  EXPECT_EQ(found.request, sent[0]);
  EXPECT_EQ(found.expires_at, T + kWeek);
  EXPECT_EQ(**join_request::find_by_id(conn, *first), sent[0]);
  EXPECT_EQ(join_request::list_pending_for_user(conn, people.invitee)->size(), 1u);

  // Deciding ends the reuse, so the next create gives a new id and a new token.
  ASSERT_TRUE(*join_request::decide(conn, *first, "accepted"));
  auto third = *join_request::create(conn, "b@x", people.invitee, people.inviter, T + 2);
  EXPECT_NE(third, *first);
  EXPECT_NE(**join_request::token_of(conn, third), *token);
}

TEST(JoinRequests, DecideAdmitsTwoWordsAndOnlyOnce) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto id = *join_request::create(conn, "b@x", people.invitee, people.inviter, T);
  // An unknown word is an error, even "pending" and a capitalized form, while a request already
  // decided or missing gives plain false. A caller can thus tell a bad argument from a decision
  // that came too late.
  for (std::string_view bad : {"revoked", "Accepted", "", "pending"}) {
    auto refused = join_request::decide(conn, id, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().full_text(), "状态只能是 accepted / declined");
  }
  EXPECT_TRUE(*join_request::decide(conn, id, "declined"));
  EXPECT_FALSE(*join_request::decide(conn, id, "accepted"));
  EXPECT_EQ((**join_request::find_by_id(conn, id)).status, "declined");
  EXPECT_FALSE(*join_request::decide(conn, "missing", "accepted"));
  EXPECT_TRUE(join_request::list_pending_for_user(conn, people.invitee)->empty());
}

TEST(JoinRequests, LegacyRowsAndDeletedRequesters) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  // Stored without a token, so the column is NULL, and with a requester that has no account.
  exec(conn, "INSERT INTO join_request (id, email, user_id, requested_by, created_at) "
             "VALUES ('legacy', 'c@x', 'u-c', 'gone-user', 5)");
  auto legacy = **join_request::find_by_id(conn, "legacy");
  EXPECT_EQ(legacy.token_short, "");
  EXPECT_EQ(legacy.requested_by_name, "（已删除的账号）");
  EXPECT_FALSE(*join_request::token_of(conn, "legacy"));
  EXPECT_FALSE(*join_request::token_of(conn, "missing"));
  // The row without a token must not be found by an empty one; otherwise a blank token would open
  // a legacy request.
  EXPECT_FALSE(*join_request::find_by_token(conn, ""));

  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(join_request::create(conn, "x@x", "target-" + std::to_string(i), people.inviter, T + i));
  auto sent = *join_request::list_sent_by(conn, people.inviter);
  // The list stops at fifty: of the targets 0 to 59 the newest, 59 down to 10, are kept.
  ASSERT_EQ(sent.size(), 50u);
  EXPECT_EQ(sent.front().user_id, "target-59");
  EXPECT_EQ(sent.back().user_id, "target-10");
}

TEST(MailReplies, PrefixFindsTaskInvitationsBeforeJoinRequests) {
  TempStore db;
  auto conn = db.write();
  // The invitation is already declined and still found: the look-up by prefix does not consider
  // the status, so a late reply can be matched too.
  exec(conn, "INSERT INTO task_invite (id, task_id, email, user_id, invited_by, token, created_at, "
             "expires_at, status) VALUES ('i1', 't', 'e', 'u', 'v', 'abcdef0123456789aaaa', 0, 0, "
             "'declined')");
  exec(conn, "INSERT INTO join_request (id, email, user_id, requested_by, created_at, token) "
             "VALUES ('j1', 'e', 'u', 'v', 0, 'abcdef01ffff'), ('j2', 'e', 'u2', 'v', 0, NULL)");
  using Pair = domain::InvitationToken;
  // Twelve characters, as in a short token. The join token shares only the first eight, so the
  // invitation alone matches.
  EXPECT_EQ(*mail_reply::find_tokens_by_prefix(conn, "abcdef012345"),
            (std::vector<Pair>{{"abcdef0123456789aaaa", "task"}}));
  // The prefix is compared without regard to case. Eight characters fit both tokens, and the
  // invitation comes first.
  EXPECT_EQ(*mail_reply::find_tokens_by_prefix(conn, "ABCDEF01"),
            (std::vector<Pair>{{"abcdef0123456789aaaa", "task"}, {"abcdef01ffff", "join"}}));
  // A hex prefix without a match gives an empty list, not an error. The row j2 with its NULL token
  // matches nothing either.
  EXPECT_TRUE(mail_reply::find_tokens_by_prefix(conn, "0000")->empty());
  // Nothing that is not hex may reach LIKE: these would match every token.
  for (std::string_view wild : {"", "%", "_", "abc%", "a_c", "abcdef01 ", "ａｂｃ"})
    EXPECT_TRUE(mail_reply::find_tokens_by_prefix(conn, wild)->empty()) << wild;
}

TEST(MailReplies, InsertKeepsEveryReplyAndListsTheNewestTwoHundred) {
  TempStore db;
  auto conn = db.write();
  // A mail that matched no invitation is stored as well, with an empty token and the kind
  // "unknown".
  auto id = mail_reply::insert(conn, "", "unknown", "x@y", "Re: hi", "body", "body\n> quoted", T,
                               "none", T + 1);
  ASSERT_TRUE(id) << id.error().full_text();
  auto only = *mail_reply::list_recent(conn);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0], (domain::MailReply{*id, "", "", "unknown", "x@y", "Re: hi", "body", T, "none"}));
  // The raw text stays in the database only; the record in the list carries the body without the
  // quoted part.
  EXPECT_EQ(scalar_text(conn, "SELECT raw_body FROM mail_reply"), "body\n> quoted");

  for (int i = 0; i < 250; ++i)
    ASSERT_TRUE(mail_reply::insert(conn, "0123456789abcdef", "task", "x@y", "s", "b", "b", T + 10 + i,
                                   "accept", T));
  auto replies = *mail_reply::list_recent(conn);
  ASSERT_EQ(replies.size(), 200u);
  EXPECT_EQ(replies.front().received_at, T + 259);
  // The 250 replies run from T + 10 to T + 259, so the newest 200 end at T + 60. The earlier reply
  // at T falls out with the rest.
  EXPECT_EQ(replies.back().received_at, T + 60);
  EXPECT_EQ(replies.front().token_short, "0123456789ab");
}

// The lists an account polls (its pending invitations, its inbox) and the
// invitation pages' look-ups give what a reading of every row gives, told
// one by one below: the rows that match, newest first, those of the same
// instant in the order they were stored (a reply's newest stored first, as
// its index reads), cut at each list's length. The rows are stored out of
// the order of their ids and instants, with many instants shared, so that
// a cut falls inside a run of equal instants.
TEST(Invitations, EachListGivesTheRowsAReadingOfEveryRowGives) {
  TempStore db;
  auto conn = db.write();
  // The last sender occurs in no row, as rows use index i % 3. All its lists must come back empty.
  const std::vector<std::string> senders{"sender-a", "sender-b", "sender-c", "nobody"};
  const std::vector<std::string> users{"user-a", "user-b", "user-c"};
  const std::vector<std::string> statuses{"pending", "accepted", "declined"};
  struct Invite {
    std::string id, task_id, email, user_id, invited_by, token, status;
    int64_t created_at;
    std::optional<int64_t> decided_at;
  };
  struct Join {
    std::string id, email, requested_by, status;
    std::optional<std::string> token;
    int64_t created_at;
    std::optional<int64_t> decided_at;
  };
  struct Reply {
    std::string token, kind, body;
    int64_t received_at;
  };
  // Both helpers write a missing value as SQL NULL. Text is quoted without escaping, which
  // suffices because the values built here contain no quote.
  auto sql_int = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "NULL"; };
  auto sql_text = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; };

  // In the order stored: a permutation of the ids.
  std::vector<Invite> invites;
  constexpr int kInvites = 150;
  for (int k = 0; k < kInvites; ++k) {
    // 37 shares no factor with 150, so each i comes up exactly once, in a scattered order: 0, 37,
    // 74, 111, 148, 35 and so on. The vector keeps this order, which is also the order of the
    // inserts.
    const int i = (k * 37) % kInvites;
    const std::string status = statuses[(i / 2) % 3];
    std::optional<int64_t> decided;
    // Where i is a multiple of 17 a decided invitation keeps no decision time. Such a row must not
    // turn up among the decisions whatever the starting instant is.
    if (status != "pending" && i % 17 != 0) decided = T + (i * 7 % 11) * 1000;
    // With i % 9 only nine instants exist for 150 rows, so most comparisons by time end in a tie.
    invites.push_back({"ti-" + std::to_string(i), "task-" + std::to_string(i % 7),
                       "e" + std::to_string(i) + "@x", users[i % 3], senders[i % 3],
                       "tok-i-" + std::to_string(i), status, T + (i % 9) * 1000, decided});
  }
  std::vector<Join> joins;
  constexpr int kJoins = 130;
  for (int k = 0; k < kJoins; ++k) {
    // The same scattering for the join requests: 41 and 130 share no factor.
    const int i = (k * 41) % kJoins;
    const std::string status = statuses[(i / 3) % 3];
    std::optional<int64_t> decided;
    if (status != "pending") decided = T + (i * 5 % 9) * 1000;
    // A few tokens twice, and a legacy row without one.
    std::optional<std::string> token = "jt-" + std::to_string(i % 125);
    // Request 23 is the only one to use jt-23, so after this no request has that token.
    if (i == 23) token.reset();
    joins.push_back({"jr-" + std::to_string(i), "j" + std::to_string(i) + "@x", senders[i % 3],
                     status, token, T + (i % 8) * 1000, decided});
  }
  std::vector<Reply> replies;
  for (int i = 0; i < 80; ++i) {
    const bool to_task = i % 2 == 1;
    // Odd replies answer invitations and even ones join requests. Where i % 10 is 4 the token is
    // that of a join request but the stored kind is "task"; such a reply must not reach the
    // requester.
    replies.push_back({to_task ? "tok-i-" + std::to_string(i * 3 % kInvites)
                               : "jt-" + std::to_string(i * 3 % 125),
                       // Some replies to a join request are stored as of a task.
                       to_task || i % 10 == 4 ? "task" : "join", "r" + std::to_string(i),
                       T + (i % 10) * 1000});
  }
  // The inserts follow the order of the vectors. The expected lists take that order for equal
  // instants, so storing the rows in another order would break the comparison.
  for (const Invite& v : invites)
    exec(conn, "INSERT INTO task_invite (id, task_id, email, user_id, invited_by, token, created_at, "
               "expires_at, status, decided_at) VALUES ('" + v.id + "', '" + v.task_id + "', '" +
                   v.email + "', '" + v.user_id + "', '" + v.invited_by + "', '" + v.token + "', " +
                   std::to_string(v.created_at) + ", " + std::to_string(T + kWeek) + ", '" +
                   v.status + "', " + sql_int(v.decided_at) + ")");
  for (const Join& j : joins)
    exec(conn, "INSERT INTO join_request (id, email, user_id, requested_by, created_at, status, token, "
               "expires_at, decided_at) VALUES ('" + j.id + "', '" + j.email + "', 'someone', '" +
                   j.requested_by + "', " + std::to_string(j.created_at) + ", '" + j.status + "', " +
                   sql_text(j.token) + ", " + std::to_string(T + kWeek) + ", " +
                   sql_int(j.decided_at) + ")");
  for (const Reply& r : replies)
    ASSERT_TRUE(mail_reply::insert(conn, r.token, r.kind, "from@x", "s", r.body, r.body,
                                   r.received_at, "accept", T));

  // Newest first by `key`, equal keys in the order stored, at most `most`.
  auto newest = [](auto rows, auto key, size_t most) {
    // The sort has to be stable, because equal keys must keep the order in which the rows were
    // passed in. A plain sort may swap them, and the expected list would then be arbitrary inside
    // each run of ties.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& a, const auto& b) { return key(a) > key(b); });
    // Cut only after sorting, so that the oldest rows fall away and not the last ones stored.
    if (rows.size() > most) rows.resize(most);
    return rows;
  };
  // Copies the matching rows in their given order. newest depends on this for its ties.
  auto where = [](const auto& rows, auto keep) {
    std::remove_cvref_t<decltype(rows)> out;
    for (const auto& row : rows)
      if (keep(row)) out.push_back(row);
    return out;
  };

  for (const std::string& user : users) {
    // user-a and user-b have 25 pending invitations each, over three instants. The two newer
    // instants hold 8 each, so the cut at 20 takes 4 of the 9 at the oldest one and shows whether
    // ties follow the order of storage. user-c has none pending.
    std::vector<std::string> expected;
    for (const Invite& v : newest(where(invites, [&](const Invite& v) {
                                    return v.user_id == user && v.status == "pending";
                                  }),
                                  [](const Invite& v) { return v.created_at; }, 20))
      expected.push_back(v.id);
    std::vector<std::string> listed;
    const auto pending = task_invite::list_pending_for_user(conn, user).value();
    for (const auto& p : pending) listed.push_back(p.id);
    EXPECT_EQ(listed, expected) << user;
  }

  using Decision = std::pair<int64_t, std::string>;  // decided at, email
  using ReplyRow = std::tuple<int64_t, std::string, std::optional<std::string>>;  // body, task
  for (const std::string& sender : senders) {
    // A sender here has 43 or 44 requests, below the limit of 50, so this comparison is about
    // selection and order and not about the cut.
    std::vector<std::string> sent;
    for (const Join& j : newest(where(joins, [&](const Join& j) { return j.requested_by == sender; }),
                                [](const Join& j) { return j.created_at; }, 50))
      sent.push_back(j.id);
    std::vector<std::string> listed;
    const auto sent_by = join_request::list_sent_by(conn, sender).value();
    for (const auto& j : sent_by) listed.push_back(j.id);
    EXPECT_EQ(listed, sent) << sender;

    // 0 takes in everything, and T + 3000 falls exactly on instants that occur. T + 6500 lies
    // between two instants, and T + 20000 is later than every row, so the feed must be empty.
    for (const int64_t since : {int64_t{0}, T + 3000, T + 6500, T + 20'000}) {
      // Strictly later: a row decided exactly at since is left out, so polling with the last seen
      // instant does not deliver it twice. A row without a decision time never counts.
      const auto decided_after = [&](const std::optional<int64_t>& at) { return at && *at > since; };
      std::vector<Decision> task_decided, join_decided;
      // where has already dropped rows without a decision time, so the key can read decided_at
      // without checking it.
      for (const Invite& v : newest(where(invites, [&](const Invite& v) {
                                      return v.invited_by == sender && decided_after(v.decided_at);
                                    }),
                                    [](const Invite& v) { return *v.decided_at; }, 50))
        task_decided.emplace_back(*v.decided_at, v.email);
      for (const Join& j : newest(where(joins, [&](const Join& j) {
                                    return j.requested_by == sender && decided_after(j.decided_at);
                                  }),
                                  [](const Join& j) { return *j.decided_at; }, 50))
        join_decided.emplace_back(*j.decided_at, j.email);
      // A reply joined to the invitation and to each join request its token
      // names, as the statement joins them.
      std::vector<std::pair<int64_t, ReplyRow>> answered;  // newest stored first below
      // Walks backwards, so the reply stored last comes first among equal instants, and the stable
      // sort in newest keeps it so. The other lists walk forwards.
      for (auto r = replies.rbegin(); r != replies.rend(); ++r) {
        if (r->received_at <= since) continue;
        std::optional<Invite> invite;
        // Invitation tokens are unique in this data, so at most one row matches here. Join tokens
        // can repeat and are therefore collected in a list.
        for (const Invite& v : invites)
          if (v.token == r->token) invite = v;
        std::vector<std::optional<Join>> named;
        for (const Join& j : joins)
          if (j.token == r->token) named.push_back(j);
        // Adds one empty entry when no join request has the token, as an outer join does. Without
        // it a reply to an invitation would yield no row at all.
        if (named.empty()) named.emplace_back();
        // A reply is due to the sender of the invitation its token names. Through a join request
        // it is due only if its kind is "join" as well.
        for (const auto& j : named)
          if ((invite && invite->invited_by == sender) ||
              (r->kind == "join" && j && j->requested_by == sender))
            answered.push_back({r->received_at, {r->received_at, r->body,
                                                 invite ? std::optional(invite->task_id) : std::nullopt}});
      }
      std::vector<ReplyRow> reply_rows;
      // With since at 0, sender-a is due 58 replies. The cut at 50 drops the five of the oldest
      // instant and three of the eight at the next one, so it falls inside a run of ties.
      for (const auto& [at, row] : newest(answered, [](const auto& a) { return a.first; }, 50))
        reply_rows.push_back(row);

      const inbox_events::Feed feed = inbox_events::read(conn, sender, since).value();
      std::vector<Decision> got_task, got_join;
      std::vector<ReplyRow> got_replies;
      // The decision lists carry no id here, so they are compared by time and address. Each row
      // has an address of its own, which makes a wrong order among ties visible.
      for (const auto& d : feed.task_decisions) got_task.emplace_back(d.decided_at, *d.email);
      for (const auto& d : feed.join_decisions) got_join.emplace_back(d.decided_at, *d.email);
      for (const auto& r : feed.replies) got_replies.emplace_back(r.received_at, *r.body, r.task_id);
      // The message prints since relative to T, so the step used, such as 3000, can be read
      // directly.
      EXPECT_EQ(got_task, task_decided) << sender << " since " << since - T;
      EXPECT_EQ(got_join, join_decided) << sender << " since " << since - T;
      EXPECT_EQ(got_replies, reply_rows) << sender << " since " << since - T;
    }
  }

  // A token names the first request stored with it.
  for (int i = 0; i < 126; ++i) {
    const std::string token = "jt-" + std::to_string(i);
    std::optional<std::string> first;
    // Takes the first match in the order stored, not the lowest id. The token jt-1 belongs to jr-1
    // and jr-126, and jr-126 was stored earlier, so that one is expected.
    for (const Join& j : joins)
      if (!first && j.token == token) first = j.id;
    const auto found = join_request::find_by_token(conn, token).value();
    // Two tokens in this range have no request, jt-23 and jt-125; for them both sides are empty.
    EXPECT_EQ(found ? std::optional(found->request.id) : std::nullopt, first) << token;
  }
  // A pending invitation is sent again rather than a second one made.
  for (int t = 0; t < 7; ++t)
    for (const std::string& user : users) {
      const std::string task = "task-" + std::to_string(t);
      std::optional<std::string> first;
      // Several pending invitations can exist for one task and user, as the rows were written
      // directly. create must then settle on the one stored first.
      for (const Invite& v : invites)
        if (!first && v.task_id == task && v.user_id == user && v.status == "pending") first = v.id;
      // Without a pending invitation create would make a new one, and there would be nothing to
      // compare. This passes over user-c, who has none pending for any task.
      if (!first) continue;
      EXPECT_EQ(task_invite::create(conn, task, "again@x", user, "sender-a", T).value().id, *first)
          << task << " " << user;
    }
}

}  // namespace
}  // namespace tamrisk
