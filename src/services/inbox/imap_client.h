// ImapClient: the few IMAP4rev1 commands the reply poller needs, spoken over
// a Transport: the greeting, LOGIN (user and password sent as quoted strings,
// or as literals when they hold 8-bit bytes or line ends), SELECT, FETCH or
// UID FETCH of "(UID RFC822)", and LOGOUT. Commands are tagged "A1", "A2",
// ...; untagged answers other than FETCH are read and passed over.
//
// Every failure is a text: a NO or BAD answer names the command and quotes
// the server; a broken connection says so. After a failure the session is
// not to be used further. One thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/inbox/tls_transport.h"

namespace tamrisk::inbox {

// One FETCH answer in the server's order: its UID and full text when the
// answer carried them.
struct FetchedMessage {
  uint32_t sequence = 0;
  std::optional<uint32_t> uid;
  std::optional<std::string> rfc822;
};

// What SELECT reported: the number of messages, when the server said it.
struct SelectedMailbox {
  std::optional<uint32_t> exists;
};

class ImapClient {
 public:
  using Outcome = std::expected<void, std::string>;

  explicit ImapClient(std::unique_ptr<Transport> transport);

  // "* OK" or "* PREAUTH"; "* BYE" or anything else fails.
  Outcome read_greeting();
  Outcome login(std::string_view user, std::string_view password);
  std::expected<SelectedMailbox, std::string> select(std::string_view mailbox);
  // FETCH (or UID FETCH when by_uid) of `set` with "(UID RFC822)".
  std::expected<std::vector<FetchedMessage>, std::string> fetch(std::string_view set, bool by_uid);
  Outcome logout();

  // One answer of the server (with its literals), as raw text: a FETCH
  // answer for the parser below, exposed for tests.
  static std::optional<FetchedMessage> parse_fetch(std::string_view response);

 private:
  struct Argument {
    std::string text;
    bool is_string = false;  // quoted or literal; otherwise sent as it is
  };
  std::expected<std::vector<std::string>, std::string> command(std::string_view name,
                                                               const std::vector<Argument>& arguments);
  std::expected<std::string, std::string> read_line();
  std::expected<std::string, std::string> read_response();
  std::expected<void, std::string> fill();

  std::unique_ptr<Transport> transport_;
  std::string buffer_;
  unsigned next_tag_ = 1;
  std::string goodbye_;  // the text of an untagged BYE, for the error that follows
};

}  // namespace tamrisk::inbox
