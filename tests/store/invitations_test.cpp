// Task invitations, join requests and mail replies, and the invitation list
// with its replies.
#include <gtest/gtest.h>

#include <regex>

#include "domain/clock.h"
#include "json/writer.h"
#include "store/auth.h"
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

constexpr int64_t T = 1'700'000'000'000;
constexpr int64_t kWeek = 604'800'000;

TEST(TaskInvites, CreateReusesThePendingInvitationUntilDecided) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto first = task_invite::create(conn, "task-1", "b@x", people.invitee, people.inviter, T);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_TRUE(std::regex_match(first->token, std::regex("[0-9a-f]{32}")));

  // Eight days later, still pending: answered unchanged, old expiry and all.
  auto again = *task_invite::create(conn, "task-1", "other@x", people.invitee, "someone",
                                    T + 8 * 86'400'000);
  EXPECT_EQ(again.id, first->id);
  EXPECT_EQ(again.token, first->token);
  auto stored = **task_invite::find_by_token(conn, first->token);
  EXPECT_EQ(stored.expires_at, T + kWeek);
  EXPECT_EQ(stored.email, "b@x");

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
  EXPECT_EQ(invite, (domain::TaskInvite{created.id, "task-1", "b@x", people.invitee,
                                        people.inviter, "Ann", created.token.substr(0, 12), "Bo",
                                        T, T + kWeek, "pending"}));
  EXPECT_FALSE(*task_invite::find_by_token(conn, created.token.substr(0, 12)));

  exec(conn, "DELETE FROM user");
  invite = **task_invite::find_by_token(conn, created.token);
  EXPECT_EQ(invite.invited_by_name, "（已删除的账号）");
  EXPECT_EQ(invite.invitee_name, "");

  exec(conn, "UPDATE task_invite SET token = 'abc'");
  EXPECT_EQ((**task_invite::find_by_token(conn, "abc")).token_short, "abc");
}

TEST(TaskInvites, DecideOnceAndOnlyFromPending) {
  domain::ManualClock clock;
  TempStore db(clock);
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto created = *task_invite::create(conn, "t", "b@x", people.invitee, people.inviter, T);
  clock.set(T + 5);
  EXPECT_TRUE(*task_invite::decide(conn, created.id, "accepted"));
  clock.set(T + 9);
  EXPECT_FALSE(*task_invite::decide(conn, created.id, "declined"));
  EXPECT_EQ(scalar_text(conn, "SELECT status || '@' || decided_at FROM task_invite"),
            "accepted@" + std::to_string(T + 5));
  EXPECT_FALSE(*task_invite::decide(conn, "missing", "accepted"));

  auto other = *task_invite::create(conn, "t2", "b@x", people.invitee, people.inviter, T);
  EXPECT_TRUE(*task_invite::decide(conn, other.id, "revoked"));
}

TEST(TaskInvites, InviteeReadsOnlyOwnInvitations) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto created = *task_invite::create(conn, "t", "b@x", people.invitee, people.inviter, T);
  EXPECT_TRUE(*task_invite::find_for_user(conn, created.id, people.invitee));
  EXPECT_FALSE(*task_invite::find_for_user(conn, created.id, people.inviter));
}

TEST(TaskInvites, PendingListJoinsTasksNewestTwenty) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  exec(conn, "INSERT INTO task (id, title, start_at, all_day, status, origin, created_at, "
             "updated_at) VALUES ('real', 'Standup', 123, 1, 'todo', 'me', 0, 0)");
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(task_invite::create(conn, "gone-" + std::to_string(i), "b@x", people.invitee,
                                    people.inviter, T + i));
  ASSERT_TRUE(task_invite::create(conn, "real", "b@x", people.invitee, people.inviter, T + 100));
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
  EXPECT_EQ(pending.back().task_id, "gone-6");
  EXPECT_TRUE(task_invite::list_pending_for_user(conn, people.inviter)->empty());
}

TEST(JoinRequests, OnePendingRequestPerAccount) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto first = join_request::create(conn, "b@x", people.invitee, people.inviter, T);
  ASSERT_TRUE(first);
  auto second = *join_request::create(conn, "b@x", people.invitee, "another-member", T + 1);
  EXPECT_EQ(second, *first);
  auto token = *join_request::token_of(conn, *first);
  ASSERT_TRUE(token);
  EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{32}")));

  auto sent = *join_request::list_sent_by(conn, people.inviter);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (domain::JoinRequest{*first, "b@x", people.invitee, people.inviter, "Ann", T,
                                          "pending", token->substr(0, 12)}));
  EXPECT_TRUE(join_request::list_sent_by(conn, "another-member")->empty());

  auto found = **join_request::find_by_token(conn, *token);
  EXPECT_EQ(found.request, sent[0]);
  EXPECT_EQ(found.expires_at, T + kWeek);
  EXPECT_EQ(**join_request::find_by_id(conn, *first), sent[0]);
  EXPECT_EQ(join_request::list_pending_for_user(conn, people.invitee)->size(), 1u);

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
  exec(conn, "INSERT INTO join_request (id, email, user_id, requested_by, created_at) "
             "VALUES ('legacy', 'c@x', 'u-c', 'gone-user', 5)");
  auto legacy = **join_request::find_by_id(conn, "legacy");
  EXPECT_EQ(legacy.token_short, "");
  EXPECT_EQ(legacy.requested_by_name, "（已删除的账号）");
  EXPECT_FALSE(*join_request::token_of(conn, "legacy"));
  EXPECT_FALSE(*join_request::token_of(conn, "missing"));
  EXPECT_FALSE(*join_request::find_by_token(conn, ""));

  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(join_request::create(conn, "x@x", "target-" + std::to_string(i), people.inviter, T + i));
  auto sent = *join_request::list_sent_by(conn, people.inviter);
  ASSERT_EQ(sent.size(), 50u);
  EXPECT_EQ(sent.front().user_id, "target-59");
  EXPECT_EQ(sent.back().user_id, "target-10");
}

TEST(MailReplies, PrefixFindsTaskInvitationsBeforeJoinRequests) {
  TempStore db;
  auto conn = db.write();
  exec(conn, "INSERT INTO task_invite (id, task_id, email, user_id, invited_by, token, created_at, "
             "expires_at, status) VALUES ('i1', 't', 'e', 'u', 'v', 'abcdef0123456789aaaa', 0, 0, "
             "'declined')");
  exec(conn, "INSERT INTO join_request (id, email, user_id, requested_by, created_at, token) "
             "VALUES ('j1', 'e', 'u', 'v', 0, 'abcdef01ffff'), ('j2', 'e', 'u2', 'v', 0, NULL)");
  using Pair = domain::InvitationToken;
  EXPECT_EQ(*mail_reply::find_tokens_by_prefix(conn, "abcdef012345"),
            (std::vector<Pair>{{"abcdef0123456789aaaa", "task"}}));
  EXPECT_EQ(*mail_reply::find_tokens_by_prefix(conn, "ABCDEF01"),
            (std::vector<Pair>{{"abcdef0123456789aaaa", "task"}, {"abcdef01ffff", "join"}}));
  EXPECT_TRUE(mail_reply::find_tokens_by_prefix(conn, "0000")->empty());
  // Nothing that is not hex may reach LIKE: these would match every token.
  for (std::string_view wild : {"", "%", "_", "abc%", "a_c", "abcdef01 ", "ａｂｃ"})
    EXPECT_TRUE(mail_reply::find_tokens_by_prefix(conn, wild)->empty()) << wild;
}

TEST(MailReplies, InsertKeepsEveryReplyAndListsTheNewestTwoHundred) {
  TempStore db;
  auto conn = db.write();
  auto id = mail_reply::insert(conn, "", "unknown", "x@y", "Re: hi", "body", "body\n> quoted", T,
                               "none", T + 1);
  ASSERT_TRUE(id) << id.error().full_text();
  auto only = *mail_reply::list_recent(conn);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0], (domain::MailReply{*id, "", "", "unknown", "x@y", "Re: hi", "body", T, "none"}));
  EXPECT_EQ(scalar_text(conn, "SELECT raw_body FROM mail_reply"), "body\n> quoted");

  for (int i = 0; i < 250; ++i)
    ASSERT_TRUE(mail_reply::insert(conn, "0123456789abcdef", "task", "x@y", "s", "b", "b", T + 10 + i,
                                   "accept", T));
  auto replies = *mail_reply::list_recent(conn);
  ASSERT_EQ(replies.size(), 200u);
  EXPECT_EQ(replies.front().received_at, T + 259);
  EXPECT_EQ(replies.back().received_at, T + 60);
  EXPECT_EQ(replies.front().token_short, "0123456789ab");
}

}  // namespace
}  // namespace tamrisk
