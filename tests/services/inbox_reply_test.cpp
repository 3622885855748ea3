// Reading mail replies: receipt codes, quote stripping, intents, the MIME
// texts a reply is judged by, and recording and applying replies on a store.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "domain/validate_text.h"
#include "services/inbox/mime.h"
#include "services/inbox/reply.h"
#include "store/auth.h"
#include "store/join_request.h"
#include "store/mail_reply.h"
#include "store/members.h"
#include "store/task_invite.h"
#include "store/tasks.h"
#include "support/sample_people.h"
#include "support/test_sql.h"
#include "support/test_store.h"
#include "store/tasks_fixture.h"

namespace tamrisk::inbox {
namespace {

using testing::LogCapture;
using testing::TempStore;
using testing::scalar_i64;
using testing::scalar_text;

// The code is what stands between the marker and the next "]", trimmed of blanks, and it must be
// hexadecimal throughout with at least eight digits. There is no upper length: the 34 digits in
// the table come back whole. If the first marker holds no proper code the answer is empty, even
// when a good one follows.
TEST(ReplyToken, FirstMarkerOnlyTrimmedHexOfEightOrMore) {
  struct Case {
    std::string text;
    std::optional<std::string> code;
  } cases[] = {
      {"回执编号 [tamrisk:  0123456789ab  ]", "0123456789ab"},
      {"[tamrisk:\u30000123456789ab\u3000]", "0123456789ab"},  // ideographic spaces
      {"[tamrisk:ABCDEF12]", "ABCDEF12"},                       // case kept
      {"[tamrisk:0123456789abcdef0123456789abcdef99]", "0123456789abcdef0123456789abcdef99"},
      {"[tamrisk:1234567]", std::nullopt},                      // seven digits
      {"[TAMRISK:0123456789ab]", std::nullopt},                 // marker in capitals
      {"[tamrisk:0123456789ab", std::nullopt},                  // no "]"
      {"[tamrisk:0123 4567 89ab]", std::nullopt},
      {"[tamrisk:xyz] then [tamrisk:0123456789ab]", std::nullopt},  // only the first counts
      {"no marker at all", std::nullopt},
      {"", std::nullopt},
  };
  // EXPECT lets the remaining cases run after a failure, and the text names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(reply_token(c.text), c.code) << c.text;
}

// A line that looks like the start of quoted mail ends the reply, together with what follows it.
// The table pairs patterns with near misses: ">" counts after leading blanks but not in the middle
// of a line, "wrote:" must end its line, and 18 hyphens cut while 17 do not. What remains is
// trimmed at both ends, but blank lines and indents inside it stay.
TEST(StripQuoted, DropsEverythingFromTheFirstQuoteLine) {
  struct Case {
    std::string body;
    std::string kept;
  } cases[] = {
      {"好的\r\n在 2024年1月1日，张三 写道：\r\n> 不参加也没关系", "好的"},
      {"可以\n   > quoted after spaces", "可以"},
      {"a > b\nstill here", "a > b\nstill here"},
      {"yes\nOn Mon, Ann wrote:\nold", "yes"},
      {"yes\nOn Mon, Ann wrote: \nold", "yes\nOn Mon, Ann wrote: \nold"},  // trailing blank
      {"行\n-----原始邮件-----\n旧信", "行"},
      {"行\n------------------\n旧信", "行"},
      {"行\n-----------------\n旧信", "行\n-----------------\n旧信"},  // 17 hyphens
      {"ok\nFrom: someone\nold", "ok"},
      {"ok\n发件人: 某人\nold", "ok"},
      {"ok\n发件人：某人\nold", "ok"},
      {"ok\n在这里写道\nold", "ok\n在这里写道\nold"},  // no blank after 在
      {"\n\n  first\n\n  second  \n\n", "first\n\n  second"},
      {"> all quoted", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_quoted(c.body), c.kept) << c.body;
}

TEST(StripQuoted, CutsToTwelveHundredCharacters) {
  // 1300 characters of 3 bytes each make 3900 bytes; the cut keeps 1200 characters, which is 3600
  // bytes. A limit counted in bytes would keep only 400 of them.
  std::string chinese;
  for (int i = 0; i < 1300; ++i) chinese += "好";
  std::string kept = strip_quoted(chinese);
  EXPECT_EQ(kept.size(), 1200u * 3);  // characters, not bytes
  // Mixes one-byte and three-byte characters: 1199 letters leave room for exactly one more
  // character, so the first "好" stays whole and the second goes.
  EXPECT_EQ(strip_quoted(std::string(1199, 'a') + "好好"), std::string(1199, 'a') + "好");
}

// A text is an acceptance if it holds only positive words and a refusal if it holds only negative
// ones; with both kinds or neither, no intent is read. That is why "好的，但是时间冲突" gives none:
// guessing wrong would decide an invitation for good. The spellings OK, ok and Ok count, oK does
// not.
TEST(ReplyIntent, WordListsDecide) {
  struct Case {
    std::string text;
    std::string_view intent;
  } cases[] = {
      {"不参加", kNoIntent},  // holds the positive "参加" too
      {"不行", kNoIntent},
      {"抱歉，去不了", kDecline},
      {"没空", kDecline},
      {"好的，我去", kAccept},
      {"OK", kAccept},
      {"ok", kAccept},
      {"Ok", kAccept},
      {"oK", kNoIntent},
      {"不可以", kAccept},  // "不" + "可以" holds no negative word
      {"好的，但是时间冲突", kNoIntent},
      {"下周见", kNoIntent},
      {"", kNoIntent},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_intent(c.text), c.intent) << c.text;
}

// Latin words count only standing alone, not inside other letters; the
// words the mails ask for ("加入" or "不了", "参加" or "去不了") and the
// buttons' "婉拒" are read; a reply holding both kinds still says nothing.
TEST(ReplyIntent, LatinWordsStandAloneAndTheMailsOwnWordsCount) {
  // A neighbour that is a letter, accented ones included, spoils the word: "look", "Okay" and
  // "okéy" say nothing. Punctuation, line ends and Chinese characters do not, so "收到ok" is an
  // acceptance. One free-standing "ok" is enough, even with "look" on the next line.
  struct Case {
    std::string text;
    std::string_view intent;
  } cases[] = {
      {"Sorry, I can't — look at my calendar", kNoIntent},
      {"look", kNoIntent},
      {"I'll book another day", kNoIntent},
      {"the token expired", kNoIntent},
      {"Okay", kNoIntent},
      {"cookies", kNoIntent},
      {"okéy", kNoIntent},
      {"ok", kAccept},
      {"OK!", kAccept},
      {"Ok, see you", kAccept},
      {"(ok)", kAccept},
      {"ok好的", kAccept},
      {"收到ok", kAccept},
      {"ok\nlook", kAccept},
      {"加入", kAccept},
      {"不了", kDecline},
      {"不了，谢谢", kDecline},
      {"婉拒", kDecline},
      {"加入？算了，不了", kNoIntent},
      {"参加", kAccept},
      {"去不了", kDecline},
      {"OK，但是时间冲突", kNoIntent},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_intent(c.text), c.intent) << c.text;
}

// Code and intent come from different texts. The code is searched in the full body and, failing
// that, in the subject, while the intent is read from the body after the quoted part is gone.
TEST(ParseReply, CodeFromBodyBeforeSubjectIntentFromStrippedBodyOnly) {
  EXPECT_EQ(parse_reply("Re: [tamrisk:aaaaaaaa]", "没空"),
            (ParsedReply{"aaaaaaaa", std::string(kDecline)}));
  // Both texts carry a code and the body's wins. The subject's "好的" is not read as an answer,
  // since a subject is often left over from the mail being answered.
  EXPECT_EQ(parse_reply("Re: [tamrisk:aaaaaaaa] 好的", "[tamrisk:bbbbbbbb]"),
            (ParsedReply{"bbbbbbbb", std::string(kNoIntent)}));
  // The code sits in the quoted line and is still found. The "不参加" beside it must not count, or
  // the plain "好的" above would become unclear.
  EXPECT_EQ(parse_reply("x", "好的\n> 回执编号 [tamrisk:cccccccc] 不参加"),
            (ParsedReply{"cccccccc", std::string(kAccept)}));
  // Empty input is valid and gives neither a code nor an intent.
  EXPECT_EQ(parse_reply("", ""), (ParsedReply{std::nullopt, std::string(kNoIntent)}));
}

TEST(HeaderValue, FirstMatchIgnoringAsciiCase) {
  // Holds the same name twice in different case, so that "Subject" must return the first entry and
  // not the one whose spelling fits exactly.
  std::vector<MailHeader> headers = {{"subject", "first"}, {"Subject", "second"}, {"FROM", "a@x"}};
  EXPECT_EQ(header_value(headers, "Subject"), "first");
  EXPECT_EQ(header_value(headers, "From"), "a@x");
  // A missing header reads as an empty string, so callers cannot tell it from a header that is
  // present but empty.
  EXPECT_EQ(header_value(headers, "To"), "");
}

TEST(MailMessage, HeadersAndSinglePartBodiesAreDecoded) {
  const std::string raw =
      "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.com>\r\n"
      "Subject: =?GB2312?B?u9i4tA==?= [tamrisk:0123456789ab]\r\n"
      "Content-Type: text/plain; charset=gb2312\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "usO1xKOsztK74cil\r\n";  // "好的，我会去" in GB2312
  auto mail = MailMessage::parse(raw);
  ASSERT_TRUE(mail) << mail.error();
  // The encoded word is decoded from GB2312 to UTF-8 and the plain text after it is kept, which
  // lets the code be found in a subject that is only partly encoded.
  EXPECT_EQ(header_value(mail->headers(), "subject"), "回复 [tamrisk:0123456789ab]");
  EXPECT_EQ(header_value(mail->headers(), "From"), "张三 <zhang@example.com>");
  // No line break at the end: in base64 the break after the last line belongs to the encoding, not
  // to the text.
  EXPECT_EQ(mail->body_text(), "好的，我会去");

  auto qp = MailMessage::parse(
      "Subject: x\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n=E5=A5=BD=E7=9A=84\r\n");
  ASSERT_TRUE(qp);
  // In quoted-printable a line break is part of the content, so here it stays. Callers that want
  // bare words have to trim it themselves, as strip_quoted does.
  EXPECT_EQ(qp->body_text(), "好的\r\n");
}

// The search goes down into nested multiparts in document order. It passes over the HTML part
// although that comes first, takes the inner plain text, and never gets to the attachment, which
// is plain text too.
TEST(MailMessage, MultipartBodyIsTheFirstPlainTextPart) {
  const std::string raw =
      "Subject: x\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
      "\r\n"
      "--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
      "\r\n"
      "--inner\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "\r\n"
      "<p>不参加</p>\r\n"
      "--inner\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "5aW955qE\r\n"  // "好的"
      "--inner--\r\n"
      "--outer\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Disposition: attachment; filename=a.txt\r\n"
      "\r\n"
      "attachment\r\n"
      "--outer--\r\n";
  auto mail = MailMessage::parse(raw);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->body_text(), "好的");
  // Joins the steps a real reply goes through. The HTML part says "不参加", so choosing the wrong
  // part would change the outcome.
  EXPECT_EQ(reply_intent(strip_quoted(*mail->body_text())), kAccept);

  // Without a plain text part the raw text below the header stands in.
  auto html_only = MailMessage::parse(
      "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/html\r\n\r\n<p>hi</p>\r\n--b--\r\n");
  ASSERT_TRUE(html_only);
  // The boundary lines and the part's header are included, since nothing below the top header is
  // taken apart in this case.
  EXPECT_EQ(html_only->body_text(), "--b\r\nContent-Type: text/html\r\n\r\n<p>hi</p>\r\n--b--\r\n");
}

TEST(MailMessage, UndeclaredEightBitBytesBecomeValidText) {
  // The bytes FF and FE occur in no UTF-8 text, and the mail names no charset. The test asks only
  // for valid UTF-8 with the readable part kept, and leaves open what takes the place of the bad
  // bytes.
  auto mail = MailMessage::parse("Subject: \xff\xfe\r\n\r\nbody \xff\r\n");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(domain::is_valid_utf8(header_value(mail->headers(), "Subject")));
  ASSERT_TRUE(mail->body_text());
  EXPECT_TRUE(domain::is_valid_utf8(*mail->body_text()));
  EXPECT_NE(mail->body_text()->find("body"), std::string::npos);
}

// A store with two accounts, a task with one participant, and a pending
// invitation of "Bo" to it and a pending join request to Bo.
class Applying : public ::testing::Test {
 protected:
  // Only Ann is a member at the start. Bo has an account and two open requests but no member row,
  // so tests can watch whether applying a reply creates one.
  void SetUp() override {
    auto conn = db.write();
    people = testing::two_users(conn, testing::kNow);
    ASSERT_TRUE(members::insert(conn, testing::member("m-ann", "Ann", domain::MemberKind::Human, false)));
    domain::Task task = testing::make_task("task-1", "Dinner");
    ASSERT_TRUE(tasks::insert(conn, task));
    ASSERT_TRUE(tasks::set_participants(conn, "task-1", {"m-ann"}));
    invite = *task_invite::create(conn, "task-1", "b@x", people.invitee, people.inviter, testing::kNow);
    auto join_id = *join_request::create(conn, "b@x", people.invitee, people.inviter, testing::kNow);
    // Two stars: the outer one unwraps the result, the inner one the optional token of that
    // request.
    join_token = **join_request::token_of(conn, join_id);
  }

  // Opens a new read connection on each call and so sees the state after the last write.
  std::string invite_status() {
    auto conn = db.read();
    return (*task_invite::find_by_token(conn, invite.token))->status;
  }
  // Sorted: the store keeps no order among participants.
  std::vector<std::string> participants() {
    auto conn = db.read();
    auto ids = (*tasks::get(conn, "task-1"))->participants;
    std::ranges::sort(ids);
    return ids;
  }
  // Leaves out deleted rows and returns the rest as a list, so a test can catch a duplicate as
  // well as a missing member.
  std::vector<domain::Member> live_members_named(std::string_view name) {
    auto conn = db.read();
    std::vector<domain::Member> out;
    auto listed = *members::list(conn);
    for (auto& m : listed)
      if (!m.deleted && m.display_name == name) out.push_back(m);
    return out;
  }

  TempStore db;
  testing::People people;
  domain::CreatedTaskInvite invite;
  std::string join_token;
};

TEST_F(Applying, RecordStoresEveryReplyAndAnswersAnIdOnlyForAKnownCode) {
  LogCapture log;
  const std::string code = task_invite::token_short(invite.token);
  // The code appears only in the quoted line, which gives the stripped body and the raw body
  // different contents to compare below.
  const std::string body = "好的\n> 回执编号 [tamrisk:" + code + "]";
  // The result has two layers: the outer one says whether storing worked, the inner one holds an
  // id only if the code led to a request. Callers must check both before they apply a reply.
  auto known = record_reply(db.store, code, "b@x", "Re: 邀请", body, 42);
  ASSERT_TRUE(known) << known.error().full_text();
  ASSERT_TRUE(*known);

  auto unknown = record_reply(db.store, std::string("ffffffffffff"), "c@x", "s", "收到", 43);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  auto none = record_reply(db.store, std::nullopt, "d@x", "s", "hello", 44);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A known code gives an id even when the words say nothing clear. Whether a decision follows
  // depends on the stored action, which is "none" here.
  auto unclear = record_reply(db.store, code, "e@x", "s", "再说吧", 45);
  ASSERT_TRUE(unclear && *unclear);

  auto conn = db.read();
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM mail_reply"), 4);
  // Picks a row by sender, which works because the four replies above use four different
  // addresses.
  auto row = [&](const std::string& column, const std::string& from) {
    return scalar_text(conn, "SELECT " + column + " FROM mail_reply WHERE from_email = '" + from + "'");
  };
  // The reply brought the short code, but the row holds the full token of the invitation it was
  // matched to.
  EXPECT_EQ(row("token", "b@x"), invite.token);
  EXPECT_EQ(row("kind", "b@x"), "task");
  EXPECT_EQ(row("body", "b@x"), "好的");
  EXPECT_EQ(row("raw_body", "b@x"), body);
  EXPECT_EQ(row("action", "b@x"), "accept");
  EXPECT_EQ(row("subject", "b@x"), "Re: 邀请");
  EXPECT_EQ(scalar_i64(conn, "SELECT received_at FROM mail_reply WHERE from_email = 'b@x'"), 42);
  // A code that matches nothing is not stored as a token; the row looks the same as one for a mail
  // without any code.
  EXPECT_EQ(row("token", "c@x"), "");
  EXPECT_EQ(row("kind", "c@x"), "unknown");
  EXPECT_EQ(row("kind", "d@x"), "unknown");
  EXPECT_EQ(row("action", "e@x"), "none");
  EXPECT_EQ(log.count("收到一封认不出回执编号的邮件（c@x），已存下正文"), 1u);
  EXPECT_EQ(log.count("收到一封认不出回执编号的邮件（d@x），已存下正文"), 1u);
  EXPECT_EQ(log.count("回复里没有明确动作（e@x），正文已存"), 1u);
  EXPECT_EQ(invite_status(), "pending");  // recording decides nothing
}

TEST_F(Applying, AcceptAddsTheInviteeOnceAndDecidesOnce) {
  // Applies by the short code here and by the full token further down; both must lead to the same
  // invitation.
  auto applied = apply_reply(db.store, task_invite::token_short(invite.token), true);
  ASSERT_TRUE(applied) << applied.error().full_text();
  EXPECT_EQ(*applied, "「Bo」通过邮件回复参加了活动");
  EXPECT_EQ(invite_status(), "accepted");
  auto bo = live_members_named("Bo");
  ASSERT_EQ(bo.size(), 1u);
  // The new member's id is made up on insertion, so the expected list is put together from the row
  // found and then sorted like the actual one.
  std::vector<std::string> expected{"m-ann", bo[0].id};
  std::ranges::sort(expected);
  EXPECT_EQ(participants(), expected);

  // Asks for the opposite decision on purpose. The call still succeeds, but it only reports the
  // state already reached, so a late change of mind by mail has no effect.
  auto again = apply_reply(db.store, invite.token, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "已经是 accepted 状态，未重复处理");
  EXPECT_EQ(invite_status(), "accepted");
}

TEST_F(Applying, AcceptReusesALiveNamesakeAlreadyTakingPart) {
  {
    auto conn = db.write();
    // The namesake is an agent, while a member created from a reply is human. Reuse goes by the
    // name and ignores the kind.
    ASSERT_TRUE(members::insert(conn, testing::member("m-bo", "Bo", domain::MemberKind::Agent, false)));
    // Bo already takes part, so accepting has to leave the list as it is and not add him twice.
    ASSERT_TRUE(tasks::set_participants(conn, "task-1", {"m-bo", "m-ann"}));
  }
  ASSERT_TRUE(apply_reply(db.store, invite.token, true));
  EXPECT_EQ(live_members_named("Bo").size(), 1u);
  EXPECT_EQ(participants(), (std::vector<std::string>{"m-ann", "m-bo"}));
}

TEST_F(Applying, AcceptForADeletedTaskKeepsItsParticipants) {
  {
    auto conn = db.write();
    // The invitation outlives the task's soft deletion and can still be answered.
    ASSERT_TRUE(tasks::soft_delete(conn, "task-1"));
  }
  auto applied = apply_reply(db.store, invite.token, true);
  ASSERT_TRUE(applied) << applied.error().full_text();
  EXPECT_EQ(*applied, "「Bo」通过邮件回复参加了活动");
  EXPECT_EQ(invite_status(), "accepted");
  // The member is created all the same; only the step that adds it to the task is left out.
  EXPECT_EQ(live_members_named("Bo").size(), 1u);
  auto conn = db.read();
  // Reads the table itself, so the check does not depend on what tasks::get returns for a deleted
  // task.
  EXPECT_EQ(scalar_text(conn, "SELECT group_concat(member_id) FROM task_participant WHERE task_id = 'task-1'"),
            "m-ann");
}

TEST_F(Applying, DeclineAndTheNameOfAVanishedAccount) {
  auto declined = apply_reply(db.store, invite.token, false);
  ASSERT_TRUE(declined);
  EXPECT_EQ(*declined, "对方通过邮件回复婉拒了");
  EXPECT_EQ(invite_status(), "declined");
  // Declining must not create a member, in contrast to the acceptance further down.
  EXPECT_TRUE(live_members_named("Bo").empty());

  // A past expiry changes nothing, and an invitee whose account is gone is
  // named by the invitation's address.
  {
    auto conn = db.write();
    // Touches the whole table, which holds just the one request from SetUp. The time 1 lies far in
    // the past, and no account has the id 'gone'.
    testing::exec(conn, "UPDATE join_request SET expires_at = 1, user_id = 'gone'");
  }
  auto joined = apply_reply(db.store, join_token.substr(0, 12), true);
  ASSERT_TRUE(joined) << joined.error().full_text();
  EXPECT_EQ(*joined, "「b@x」通过邮件回复加入了工作区");
  // The address takes the place of the name in the new member row too, not only in the message.
  EXPECT_EQ(live_members_named("b@x").size(), 1u);
  auto again = apply_reply(db.store, join_token, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "已经是 accepted 状态，未重复处理");
}

TEST_F(Applying, JoinDeclineAndUnknownCodes) {
  auto declined = apply_reply(db.store, join_token, false);
  ASSERT_TRUE(declined);
  EXPECT_EQ(*declined, "对方通过邮件回复婉拒了加入");
  auto conn = db.read();
  // Looking the token up by the id of the only row still gives the old value after the decision,
  // which is what lets a repeated reply be recognised.
  EXPECT_EQ(**join_request::token_of(conn, scalar_text(conn, "SELECT id FROM join_request")), join_token);
  EXPECT_EQ(scalar_text(conn, "SELECT status FROM join_request"), "declined");

  auto unknown = apply_reply(db.store, "ffffffffffff", true);
  ASSERT_FALSE(unknown);
  // An unknown code is an error here, although record_reply stores the same kind of mail without
  // complaint. Apply only after recording has given an id.
  EXPECT_EQ(unknown.error().full_text(), "找不到这个回执编号对应的邀请");
}

// The colour is chosen by the number of member rows modulo 4, deleted ones included. Five people
// and one agent make 6 rows, so index 2 is taken; counting only the four live rows would give
// index 0.
TEST(MemberForName, NewMemberColourCountsDeletedRows) {
  TempStore db;
  auto conn = db.write();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(members::insert(conn, testing::member("m" + std::to_string(i), "P" + std::to_string(i),
                                                      domain::MemberKind::Human, false)));
  ASSERT_TRUE(members::soft_delete(conn, "m4", testing::kNow));
  ASSERT_TRUE(members::insert(conn, testing::member("agent", "Cy", domain::MemberKind::Agent, false)));
  ASSERT_TRUE(members::soft_delete(conn, "agent", testing::kNow));
  // Six rows now (two deleted); the deleted "Cy" is not reused.
  auto id = member_for_name(conn, "Cy");
  ASSERT_TRUE(id);
  EXPECT_NE(*id, "agent");
  auto made = **members::get(conn, *id);
  EXPECT_EQ(made.color, "#48CA80");  // 6 mod 4 = 2
  // The new member does not inherit the deleted namesake's kind.
  EXPECT_EQ(made.kind, domain::MemberKind::Human);
  EXPECT_TRUE(made.visible);
  // The second call finds the row just made. Without that, each reply from the same person would
  // add another member.
  EXPECT_EQ(*member_for_name(conn, "Cy"), *id);
  EXPECT_EQ(*member_for_name(conn, "P1"), "m1");
}

// Five rows with one deleted: 5 mod 4 = 1 gives the second colour, while counting the four live
// rows would give 4 mod 4 = 0 and the first. Together with the test above this pins two places of
// the palette.
TEST(MemberForName, FiveRowsOneDeletedGiveTheSecondColour) {
  TempStore db;
  auto conn = db.write();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(members::insert(conn, testing::member("m" + std::to_string(i), "P" + std::to_string(i),
                                                      domain::MemberKind::Human, false)));
  ASSERT_TRUE(members::soft_delete(conn, "m2", testing::kNow));
  auto id = member_for_name(conn, "P2");  // only a deleted one bears the name
  ASSERT_TRUE(id);
  EXPECT_NE(*id, "m2");
  EXPECT_EQ((**members::get(conn, *id)).color, "#8E70C6");
}

}  // namespace
}  // namespace tamrisk::inbox
