// The list finders over lists already read.
#include <gtest/gtest.h>

#include "api/finders.h"
#include "store/task_invite.h"
#include "support/sample_people.h"

namespace tamrisk {
namespace {

using domain::MemberKind;
using testing::sample_members;

// Checks the lookups over lists already in memory: members and users by exact name or id, agents
// picked out in list order, and the short form of a token. Names match letter for letter, without
// trimming or case folding, and an empty list gives no result.
TEST(Finders, LiveMemberByExactName) {
  EXPECT_TRUE(routes::any_live_member_named(sample_members(), "Ann"));
  // The sample list has two live members named Ann, m1 and m2; the finder answers m1.
  EXPECT_EQ(routes::find_live_member_named(sample_members(), "Ann")->id, "m1");
  for (std::string_view miss : {"ann", " Ann", "Ann ", "old bot", ""}) {
    EXPECT_FALSE(routes::any_live_member_named(sample_members(), miss)) << miss;
    EXPECT_FALSE(routes::find_live_member_named(sample_members(), miss)) << miss;
  }
  EXPECT_FALSE(routes::any_live_member_named({}, "Ann"));
}

TEST(Finders, LiveAgentsKeepListOrder) {
  auto agents = routes::live_agent_members(sample_members());
  ASSERT_EQ(agents.size(), 2u);
  EXPECT_EQ(agents[0].id, "m2");
  EXPECT_EQ(agents[1].id, "m3");
  EXPECT_TRUE(routes::live_agent_members({}).empty());
}

TEST(Finders, UsersByIdAndByName) {
  // Two users share the name "Bo", and a third differs by case alone, so a folded comparison would
  // find three.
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

TEST(Finders, TokenShortIsTheFirstTwelveCharacters) {
  EXPECT_EQ(task_invite::token_short("0123456789abcdef0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(task_invite::token_short("abc"), "abc");
  EXPECT_EQ(task_invite::token_short(""), "");
  // The cut counts characters, not bytes: 14 characters of three UTF-8 bytes come back as 12,
  // which is 36 bytes. Cutting at 12 bytes would leave four.
  EXPECT_EQ(task_invite::token_short("令牌令牌令牌令牌令牌令牌令牌"), "令牌令牌令牌令牌令牌令牌");
}

}  // namespace
}  // namespace tamrisk
