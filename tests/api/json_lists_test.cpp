// The JSON lists of members, invitations and join requests with their
// replies, and the audit and pending-invitation listings.
#include "api/json_lists.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "json/writer.h"
#include "store/auth.h"
#include "store/mail_reply.h"
#include "store/task_invite.h"
#include "support/sample_people.h"
#include "support/test_store.h"

namespace tamrisk {
namespace {

using domain::MemberKind;
using testing::TempStore;
using testing::sample_members;
using testing::two_users;

// Checks the JSON text and structure of the list answers: members, join requests and invitations
// with their mail replies, audit entries and pending invitations. Join requests get their replies
// from a list passed in, while the invitation listing reads them from the store through the
// connection. This base time in milliseconds stamps the stored rows, and small offsets from it
// decide which replies are newest. Whole texts are compared in places, so key order and the
// treatment of empty values are part of what is held.
constexpr int64_t T = 1'700'000'000'000;

TEST(JsonLists, MemberJsonListsLiveMembersWithSortedKeys) {
  EXPECT_EQ(json::to_text(api::member_to_json(sample_members())),
            R"([{"id":"m1","kind":"human","name":"Ann"},{"id":"m2","kind":"agent","name":"Ann"},)"
            R"({"id":"m3","kind":"agent","name":"bot"}])");
  EXPECT_EQ(json::to_text(api::member_to_json({})), "[]");
}

// Builds a reply whose short token and kind follow from the token, so a row in a test cannot
// disagree with itself.
domain::MailReply reply(std::string id, std::string token, int64_t at) {
  domain::MailReply r;
  r.id = std::move(id);
  // Copied, not moved, because the next two lines still read `token`.
  r.token = token;
  // substr stops at the end of a shorter string, so an empty token gives an empty short one.
  r.token_short = token.substr(0, 12);
  r.kind = token.empty() ? "unknown" : "join";
  r.from_email = "x@y";
  r.subject = "Re";
  r.body = "好";
  r.received_at = at;
  r.action = "accept";
  return r;
}

TEST(JsonLists, JoinRequestsCarryTheirRepliesNewestFirst) {
  domain::JoinRequest with_token{"j1", "a@x", "u1", "u2", "Bo", 5, "pending", "0123456789ab"};
  domain::JoinRequest legacy{"j2", "b@x", "u3", "u2", "Bo", 4, "pending", ""};
  // r2 and r1 have different full tokens, but both start with 0123456789ab, the short token of the
  // first request; that prefix is what joins them to it. They are passed newest first, at 20 and
  // 10.
  std::vector<domain::MailReply> replies = {
      reply("r2", "0123456789abcdef0123456789abcdef", 20),
      reply("r0", "", 15),  // matched nothing: must not land on the legacy request
      reply("r1", "0123456789abffff", 10),
  };
  json::Value list = api::join_requests_with_replies_to_json({with_token, legacy}, replies);
  ASSERT_EQ(list.as_array().size(), 2u);
  const json::Array& first = list.as_array()[0].find("replies")->as_array();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].find("id")->as_string(), "r2");
  EXPECT_EQ(first[1].find("id")->as_string(), "r1");
  EXPECT_EQ(first[0].find("token"), nullptr);  // the full token stays on the server
  EXPECT_TRUE(list.as_array()[1].find("replies")->as_array().empty());

  // The empty short token and the empty reply list are still written, so a reader finds the same
  // keys on both kinds of request.
  EXPECT_EQ(json::to_text(list.as_array()[1]),
            R"({"createdAt":4,"email":"b@x","id":"j2","replies":[],"requestedBy":"u2",)"
            R"("requestedByName":"Bo","status":"pending","tokenShort":"","userId":"u3"})");
  EXPECT_EQ(json::to_text(first[1]),
            R"({"action":"accept","body":"好","fromEmail":"x@y","id":"r1","kind":"join",)"
            R"("receivedAt":10,"subject":"Re","tokenShort":"0123456789ab"})");
  // The requests drive the list: replies without a request produce no entry.
  EXPECT_EQ(json::to_text(api::join_requests_with_replies_to_json({}, replies)), "[]");
}

TEST(JsonLists, AuditAndPendingObjectsHaveSortedKeys) {
  EXPECT_EQ(json::to_text(api::audit_entries_to_json(
                {{"a1", "m1", "（已删除的 agent）", "tasks:patch", "t1", true, "title", 7}})),
            R"([{"action":"tasks:patch","at":7,"id":"a1","memberId":"m1",)"
            R"("memberName":"（已删除的 agent）","note":"title","ok":true,"target":"t1"}])");
  // A missing start is written as null and an empty title as "", rather than dropping the key.
  EXPECT_EQ(json::to_text(api::pending_invites_to_json(
                {{"i1", "t1", "", std::nullopt, false, "Bo"}})),
            R"([{"allDay":false,"id":"i1","invitedBy":"Bo","startAt":null,"taskId":"t1",)"
            R"("title":""}])");
}

TEST(InviteLists, EachInvitationCarriesItsRepliesFromTheNewestTwoHundred) {
  TempStore db;
  auto conn = db.write();
  auto people = two_users(conn, T);
  auto a = *task_invite::create(conn, "task-1", "b@x", people.invitee, people.inviter, T);
  auto b = *task_invite::create(conn, "task-2", "b@x", people.invitee, people.inviter, T + 1);
  // The oldest reply, at T + 1, has the right token and would show if the limit were counted per
  // invitation.
  ASSERT_TRUE(mail_reply::insert(conn, a.token, "task", "b@x", "old", "", "", T + 1, "none", T));
  // These carry no token and match neither invitation, yet they use up places in the newest 200.
  // With the reply at T + 500 there are 202 rows, so the window holds that one and the noise from
  // T + 11 to T + 209.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(mail_reply::insert(conn, "", "unknown", "z@z", "noise", "", "", T + 10 + i, "none", T));
  ASSERT_TRUE(mail_reply::insert(conn, a.token, "task", "b@x", "yes", "ok", "ok", T + 500, "accept", T));

  auto invites = *task_invite::list_for_task(conn, "task-1");
  auto both = *task_invite::list_for_task(conn, "task-2");
  // task-1 goes first, so index 0 below is invitation `a` and index 1 is `b`.
  invites.insert(invites.end(), both.begin(), both.end());
  json::Value list = api::invites_with_replies_to_json(invites, conn);
  ASSERT_EQ(list.as_array().size(), 2u);
  const json::Value& first = list.as_array()[0];
  const json::Array& replies = first.find("replies")->as_array();
  ASSERT_EQ(replies.size(), 1u);  // the older one fell out of the newest 200
  EXPECT_EQ(replies[0].find("subject")->as_string(), "yes");
  EXPECT_TRUE(list.as_array()[1].find("replies")->as_array().empty());
  EXPECT_EQ(list.as_array()[1].find("id")->as_string(), b.id);

  std::string text = json::to_text(first);
  // The closing quote in the pattern matters: without it `tokenShort` would match as well.
  EXPECT_EQ(text.find("\"token\""), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"createdAt":)")) << text;
  // `replies` is merged into its sorted place, right after `inviteeName`, not appended at the end.
  EXPECT_NE(text.find(R"("inviteeName":"Bo","replies":[{"action":"accept","body":"ok",)"),
            std::string::npos)
      << text;
  EXPECT_EQ(json::to_text(api::invites_with_replies_to_json({}, conn)), "[]");
}

}  // namespace
}  // namespace tamrisk
