// The IMAP command reader over a scripted transport: what it sends for each
// command (quoted strings and literals), how it reads answers with literals,
// and the texts of its failures.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "services/inbox/imap_client.h"

namespace tamrisk::inbox {
namespace {

// Answers each receive with the next scripted chunk; an empty script is a
// closed connection. Everything sent is kept.
struct ScriptedTransport final : Transport {
  std::expected<void, std::string> send(std::string_view bytes) override {
    sent->append(bytes);
    return {};
  }
  // Hands out at most capacity bytes of the front chunk and leaves the rest for the next call, so
  // chunk borders in the script are the longest reads the client gets, never joined ones.
  // Returning 0 is how a closed connection looks to the client.
  std::expected<size_t, std::string> receive(char* buffer, size_t capacity) override {
    if (script.empty()) return 0;
    std::string& next = script.front();
    size_t n = std::min(capacity, next.size());
    std::copy_n(next.data(), n, buffer);
    next.erase(0, n);
    if (next.empty()) script.pop_front();
    return n;
  }
  std::deque<std::string> script;
  // Shared, because the transport itself moves into the client; the test keeps its own handle to
  // read what was sent.
  std::shared_ptr<std::string> sent = std::make_shared<std::string>();
};

struct Session {
  explicit Session(std::deque<std::string> script) {
    auto transport = std::make_unique<ScriptedTransport>();
    transport->script = std::move(script);
    // Must come before the move below, after which the local pointer to the transport is empty.
    sent = transport->sent;
    client = std::make_unique<ImapClient>(std::move(transport));
  }
  std::shared_ptr<std::string> sent;
  std::unique_ptr<ImapClient> client;
};

TEST(ImapClient, LoginQuotesPlainTextAndSendsLiteralsForEightBitText) {
  Session plain({"* OK ready\r\n", "A1 OK done\r\n"});
  ASSERT_TRUE(plain.client->read_greeting());
  ASSERT_TRUE(plain.client->login("me@x", "pa\"ss\\word"));
  // Inside a quoted string the quote and the backslash each get a backslash in front; the tag A1
  // is the first the client hands out.
  EXPECT_EQ(*plain.sent, "A1 LOGIN \"me@x\" \"pa\\\"ss\\\\word\"\r\n");

  // Text outside ASCII cannot go in a quoted string, so it is sent as a literal: the byte count in
  // braces, then the bytes. The two characters take 3 bytes each in UTF-8, hence {6}. The script's
  // "+" line is the server's permission to send them.
  Session literal({"* OK ready\r\n", "+ go on\r\n", "A1 OK done\r\n"});
  ASSERT_TRUE(literal.client->read_greeting());
  ASSERT_TRUE(literal.client->login("me@x", "密码"));
  EXPECT_EQ(*literal.sent, "A1 LOGIN \"me@x\" {6}\r\n密码\r\n");

  Session refused({"* OK ready\r\n", "A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"});
  ASSERT_TRUE(refused.client->read_greeting());
  auto failed = refused.client->login("me@x", "wrong");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "IMAP 服务器拒绝了 LOGIN：NO [AUTHENTICATIONFAILED] Authentication failed.");

  Session nul({"* OK ready\r\n"});
  ASSERT_TRUE(nul.client->read_greeting());
  // The length is passed explicitly, since the string would otherwise end at the NUL. Such a
  // password is refused before anything is written; the empty record of sent bytes shows that not
  // even the user name went out.
  EXPECT_FALSE(nul.client->login("me", std::string("a\0b", 3)));
  EXPECT_EQ(*nul.sent, "");
}

// PREAUTH is accepted like OK. BYE, an answer from some other protocol and a connection that
// closes without a word all count as failures.
TEST(ImapClient, GreetingsOtherThanOkFail) {
  struct Case {
    std::deque<std::string> script;
    bool ok;
  } cases[] = {
      {{"* OK IMAP4rev1\r\n"}, true},
      {{"* PREAUTH hi\r\n"}, true},
      {{"* BYE too many connections\r\n"}, false},
      {{"HTTP/1.1 400 Bad Request\r\n"}, false},
      {{}, false},
  };
  for (auto& c : cases) {
    // Passes a copy of the script, because the message after the check still reads the first chunk
    // from the case.
    Session session(c.script);
    EXPECT_EQ(session.client->read_greeting().has_value(), c.ok) << (c.script.empty() ? "" : c.script[0]);
  }
}

TEST(ImapClient, FetchReadsLiteralsAcrossChunksAndItemsInAnyOrder) {
  // The text contains a literal header and a closing bracket of its own. A reader that takes
  // exactly the announced number of bytes passes over them; one that searches for the end of the
  // answer would stop early.
  const std::string first = "Subject: a\r\n\r\n{3}\r\n) body";  // looks like syntax, is text
  const std::string second = "Subject: b\r\n\r\nhi";
  const std::string answer =
      "* 3 EXISTS\r\n"
      "* 1 FETCH (UID 7 RFC822 {" + std::to_string(first.size()) + "}\r\n" + first + " FLAGS (\\Seen))\r\n"
      "* 2 FETCH (FLAGS (\\Seen) RFC822 {" + std::to_string(second.size()) + "}\r\n" + second + " UID 9)\r\n"
      "* 3 FETCH (FLAGS (\\Seen))\r\n"
      "* 4 FETCH (UID 12 RFC822 NIL)\r\n"
      "A1 OK Fetch completed.\r\n";
  std::deque<std::string> script;
  // Cuts the answer into pieces of 5 bytes, so line ends, byte counts and literals get split
  // across reads and have to be put together again.
  for (size_t i = 0; i < answer.size(); i += 5) script.push_back(answer.substr(i, 5));
  Session session(script);
  // The flag chooses between FETCH, which counts messages by position, and UID FETCH, which the
  // next test asks for.
  auto fetched = session.client->fetch("1:30", false);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*session.sent, "A1 FETCH 1:30 (UID RFC822)\r\n");
  // Four FETCH answers give four entries, while the EXISTS line gives none. An answer without UID
  // or text keeps its place with both fields empty, and a NIL text leaves the UID usable.
  ASSERT_EQ(fetched->size(), 4u);
  EXPECT_EQ((*fetched)[0].uid, 7u);
  EXPECT_EQ((*fetched)[0].rfc822, first);
  EXPECT_EQ((*fetched)[1].uid, 9u);
  EXPECT_EQ((*fetched)[1].rfc822, second);
  EXPECT_EQ((*fetched)[2].uid, std::nullopt);
  EXPECT_EQ((*fetched)[2].rfc822, std::nullopt);
  EXPECT_EQ((*fetched)[3].uid, 12u);
  EXPECT_EQ((*fetched)[3].rfc822, std::nullopt);
}

// Tags count up within a session, A1 then A2, and each scripted answer carries the tag of its
// command. A refusal is reported with the name of the command and the server's own words.
TEST(ImapClient, UidFetchSelectAndLostConnections) {
  Session session({"* 1 EXISTS\r\n* OK [UIDVALIDITY 1]\r\nA1 OK [READ-WRITE] Select completed.\r\n",
                   "A2 BAD Error in IMAP command FETCH: Invalid messageset\r\n"});
  auto selected = session.client->select("INBOX");
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->exists, 1u);
  auto fetched = session.client->fetch("5:*", true);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "IMAP 服务器拒绝了 UID FETCH：BAD Error in IMAP command FETCH: Invalid messageset");
  EXPECT_EQ(*session.sent, "A1 SELECT \"INBOX\"\r\nA2 UID FETCH 5:* (UID RFC822)\r\n");

  // The literal announces 100 bytes and the script ends after 9. The partial text must not come
  // back as a message.
  Session cut({"* 1 FETCH (UID 3 RFC822 {100}\r\nonly part"});
  auto broken = cut.client->fetch("1:30", false);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "IMAP 服务器断开了连接");

  // A BYE before the end is reported with its text, unlike the silent close above.
  Session bye({"* BYE shutting down\r\n"});
  auto gone = bye.client->select("INBOX");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "IMAP 服务器断开了连接：BYE shutting down");
}

TEST(ImapClient, ParseFetchOfOddButValidAnswers) {
  // Keywords are matched without regard to case, BODY[] counts as the whole message just as RFC822
  // does, and the escapes of a quoted string are undone.
  auto quoted = ImapClient::parse_fetch("* 5 fetch (uid 44 BODY[] \"a \\\"q\\\" b\")");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->sequence, 5u);
  EXPECT_EQ(quoted->uid, 44u);
  EXPECT_EQ(quoted->rfc822, "a \"q\" b");
  // A named section is not the whole message, so its literal is read past and not kept; the UID
  // behind it must still be found. RFC822.SIZE must not be mistaken for RFC822 either.
  auto sections = ImapClient::parse_fetch(
      "* 6 FETCH (BODY[HEADER.FIELDS (FROM)] {2}\r\nhi UID 45 RFC822.SIZE 10)");
  ASSERT_TRUE(sections);
  EXPECT_EQ(sections->uid, 45u);
  EXPECT_FALSE(sections->rfc822);
  EXPECT_FALSE(ImapClient::parse_fetch("* 3 EXISTS"));
  EXPECT_FALSE(ImapClient::parse_fetch("* OK done"));
  // Larger than 4294967295, the highest UID that IMAP's 32 bits allow. The number is dropped
  // instead of being cut down to some other message's UID.
  EXPECT_FALSE(ImapClient::parse_fetch("* 1 FETCH (UID 99999999999)")->uid);
}

}  // namespace
}  // namespace tamrisk::inbox
