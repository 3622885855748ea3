// The list finders and the JSON lists with replies that need no database.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "store/finders.h"
#include "store/task_invite.h"

namespace tamrisk {
namespace {

using domain::MemberKind;

// The colour and the flag before deleted are the same for all members, so results can differ only
// by id, name, kind and deletion.
domain::Member member(std::string id, std::string name, MemberKind kind, bool deleted) {
  return {std::move(id), std::move(name), kind, "#2383E2", true, deleted};
}

// The order matters. A deleted member stands before two live ones of the same name, so a search
// that forgot the deleted flag would stop at m0, and the two live ones show that the first in the
// list wins.
std::vector<domain::Member> sample_members() {
  return {
      member("m0", "Ann", MemberKind::Human, true),    // deleted namesake first
      member("m1", "Ann", MemberKind::Human, false),
      member("m2", "Ann", MemberKind::Agent, false),
      member("m3", "bot", MemberKind::Agent, false),
      member("m4", "old bot", MemberKind::Agent, true),
  };
}

TEST(Finders, LiveMemberByExactName) {
  EXPECT_TRUE(routes::any_live_member_named(sample_members(), "Ann"));
  EXPECT_EQ(routes::find_live_member_named(sample_members(), "Ann")->id, "m1");
  // Names are compared exactly, without folding case or trimming. "old bot" exists but is deleted,
  // so it is a miss like the others.
  for (std::string_view miss : {"ann", " Ann", "Ann ", "old bot", ""}) {
    EXPECT_FALSE(routes::any_live_member_named(sample_members(), miss)) << miss;
    EXPECT_FALSE(routes::find_live_member_named(sample_members(), miss)) << miss;
  }
  EXPECT_FALSE(routes::any_live_member_named({}, "Ann"));
}

TEST(Finders, LiveAgentsKeepListOrder) {
  // Of the three agents m4 is deleted, leaving m2 and m3 in the order of the input.
  auto agents = routes::live_agent_members(sample_members());
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0].id, "m2");
  EXPECT_EQ(agents[1].id, "m3");
  EXPECT_TRUE(routes::live_agent_members({}).empty());
}

TEST(Finders, UsersByIdAndByName) {
  // Two users share a name while the third differs from them only in case, so a search by name can
  // give several users and must not fold case.
  std::vector<domain::User> users = {{"u1", "a@x", "Bo", false, "editor"},
                                     {"u2", "b@x", "Bo", false, "viewer"},
                                     {"u3", "c@x", "bo", true, "owner"}};
  EXPECT_EQ(routes::find_user_by_id(users, "u2")->email, "b@x");
  EXPECT_FALSE(routes::find_user_by_id(users, "U2"));
  auto named = routes::users_named(users, "Bo");
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].id, "u1");
  EXPECT_EQ(named[1].id, "u2");
  EXPECT_TRUE(routes::users_named(users, "Bo ").empty());
  EXPECT_FALSE(routes::find_user_by_id({}, "u1"));
}

TEST(Finders, MemberJsonListsLiveMembersWithSortedKeys) {
  // Compared as text, so the key order and the set of keys are both fixed: a field added to the
  // output makes this fail. The deleted m0 and m4 are left out.
  EXPECT_EQ(json::to_text(routes::member_to_json(sample_members())),
            R"([{"id":"m1","kind":"human","name":"Ann"},{"id":"m2","kind":"agent","name":"Ann"},)"
            R"({"id":"m3","kind":"agent","name":"bot"}])");
  EXPECT_EQ(json::to_text(routes::member_to_json({})), "[]");
}

// Derives the short token and the kind from the token, so an empty token gives an empty short one
// and the kind "unknown".
domain::MailReply reply(std::string id, std::string token, int64_t at) {
  domain::MailReply r;
  r.id = std::move(id);
  r.token = token;
  r.token_short = token.substr(0, 12);
  r.kind = token.empty() ? "unknown" : "join";
  r.from_email = "x@y";
  r.subject = "Re";
  r.body = "好";
  r.received_at = at;
  r.action = "accept";
  return r;
}

TEST(Finders, JoinRequestsCarryTheirRepliesNewestFirst) {
  // A request record holds only the first twelve characters of its token. The legacy one has none,
  // so its short token is empty.
  domain::JoinRequest with_token{"j1", "a@x", "u1", "u2", "Bo", 5, "pending", "0123456789ab"};
  domain::JoinRequest legacy{"j2", "b@x", "u3", "u2", "Bo", 4, "pending", ""};
  std::vector<domain::MailReply> replies = {
      reply("r2", "0123456789abcdef0123456789abcdef", 20),
      reply("r0", "", 15),  // matched nothing: must not land on the legacy request
      reply("r1", "0123456789abffff", 10),
  };
  json::Value list = routes::join_requests_with_replies_to_json({with_token, legacy}, replies);
  ASSERT_EQ(list.as_array().size(), 2u);
  // A reference into list, which has to stay alive while first is used.
  const json::Array& first = list.as_array()[0].find("replies")->as_array();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].find("id")->as_string(), "r2");
  EXPECT_EQ(first[1].find("id")->as_string(), "r1");
  EXPECT_EQ(first[0].find("token"), nullptr);  // the full token stays on the server
  EXPECT_TRUE(list.as_array()[1].find("replies")->as_array().empty());

  // A request without replies still carries an empty array, so a client need not handle a missing
  // key.
  EXPECT_EQ(json::to_text(list.as_array()[1]),
            R"({"createdAt":4,"email":"b@x","id":"j2","replies":[],"requestedBy":"u2",)"
            R"("requestedByName":"Bo","status":"pending","tokenShort":"","userId":"u3"})");
  EXPECT_EQ(json::to_text(first[1]),
            R"({"action":"accept","body":"好","fromEmail":"x@y","id":"r1","kind":"join",)"
            R"("receivedAt":10,"subject":"Re","tokenShort":"0123456789ab"})");
  EXPECT_EQ(json::to_text(routes::join_requests_with_replies_to_json({}, replies)), "[]");
}

TEST(Finders, AuditAndPendingObjectsHaveSortedKeys) {
  EXPECT_EQ(json::to_text(routes::audit_entries_to_json(
                {{"a1", "m1", "（已删除的 agent）", "tasks:patch", "t1", true, "title", 7}})),
            R"([{"action":"tasks:patch","at":7,"id":"a1","memberId":"m1",)"
            R"("memberName":"（已删除的 agent）","note":"title","ok":true,"target":"t1"}])");
  // A missing start is written as null and not left out, so every invitation object has the same
  // keys.
  EXPECT_EQ(json::to_text(routes::pending_invites_to_json(
                {{"i1", "t1", "", std::nullopt, false, "Bo"}})),
            R"([{"allDay":false,"id":"i1","invitedBy":"Bo","startAt":null,"taskId":"t1",)"
            R"("title":""}])");
}

TEST(Finders, TokenShortIsTheFirstTwelveCharacters) {
  EXPECT_EQ(task_invite::token_short("0123456789abcdef0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(task_invite::token_short("abc"), "abc");
  EXPECT_EQ(task_invite::token_short(""), "");
  // Characters are counted, not bytes: fourteen of three bytes each are cut to twelve, which is 36
  // bytes. Cutting after twelve bytes would leave only four.
  EXPECT_EQ(task_invite::token_short("令牌令牌令牌令牌令牌令牌令牌"), "令牌令牌令牌令牌令牌令牌");
}

}  // namespace
}  // namespace tamrisk
