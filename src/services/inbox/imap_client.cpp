#include "services/inbox/imap_client.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace tamrisk::inbox {

namespace {

constexpr size_t kReadChunk = 16384;

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
           return up(x) == up(y);
         });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

template <class Number>
std::optional<Number> parse_number(std::string_view digits) {
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  Number value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The size of the literal that a line announces at its end ("{123}").
std::optional<uint64_t> literal_at_end(std::string_view line) {
  if (!line.ends_with('}')) return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (digits.ends_with('+')) digits.remove_suffix(1);
  return parse_number<uint64_t>(digits);
}

bool needs_literal(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\r' || byte == '\n' || byte >= 0x80;
  });
}

std::string imap_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A cursor over one raw answer, literals inline as "{n}\r\n" + n bytes.
struct Reader {
  std::string_view text;
  size_t pos = 0;

  bool done() const { return pos >= text.size(); }
  char peek() const { return done() ? '\0' : text[pos]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos;
    return true;
  }
  void skip_spaces() {
    while (peek() == ' ') ++pos;
  }
  std::string_view word() {
    size_t start = pos;
    while (!done() && text[pos] != ' ' && text[pos] != '(' && text[pos] != ')') ++pos;
    return text.substr(start, pos - start);
  }
  // An item name such as "UID", "RFC822" or "BODY[HEADER.FIELDS (FROM)]<0>".
  std::string_view item_name() {
    size_t start = pos;
    int depth = 0;
    while (!done()) {
      char c = text[pos];
      if (depth == 0 && (c == ' ' || c == '(' || c == ')')) break;
      if (c == '[') ++depth;
      if (c == ']' && depth > 0) --depth;
      ++pos;
    }
    return text.substr(start, pos - start);
  }
  std::optional<std::string> quoted_string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (!done()) {
      char c = text[pos++];
      if (c == '"') return out;
      if (c == '\\' && !done()) c = text[pos++];
      out += c;
    }
    return std::nullopt;
  }
  std::optional<std::string> literal() {
    if (!take('{')) return std::nullopt;
    size_t close = text.find('}', pos);
    if (close == std::string_view::npos) return std::nullopt;
    auto size = parse_number<uint64_t>(text.substr(pos, close - pos));
    pos = close + 1;
    if (!size || text.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    if (text.size() - pos < *size) return std::nullopt;
    std::string out(text.substr(pos, *size));
    pos += *size;
    return out;
  }
  // A string, a literal or NIL; nothing for NIL or anything else.
  std::optional<std::string> nstring() {
    if (peek() == '"') return quoted_string();
    if (peek() == '{') return literal();
    word();
    return std::nullopt;
  }
  bool skip_value() {
    if (peek() == '"') return quoted_string().has_value();
    if (peek() == '{') return literal().has_value();
    if (take('(')) {
      while (true) {
        skip_spaces();
        if (take(')')) return true;
        if (done() || !skip_value()) return false;
      }
    }
    return !item_name().empty();
  }
};

}  // namespace

ImapClient::ImapClient(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

std::expected<void, std::string> ImapClient::fill() {
  char chunk[kReadChunk];
  auto received = transport_->receive(chunk, sizeof chunk);
  if (!received) return std::unexpected("IMAP 连接读失败：" + received.error());
  if (*received == 0) {
    std::string text = "IMAP 服务器断开了连接";
    if (!goodbye_.empty()) text += "：" + goodbye_;
    return std::unexpected(text);
  }
  buffer_.append(chunk, *received);
  return {};
}

std::expected<std::string, std::string> ImapClient::read_line() {
  size_t end;
  while ((end = buffer_.find('\n')) == std::string::npos) {
    if (auto filled = fill(); !filled) return std::unexpected(filled.error());
  }
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::expected<std::string, std::string> ImapClient::read_response() {
  auto line = read_line();
  if (!line) return line;
  std::string response = std::move(*line);
  // A line that ends in a literal announcement is followed by that many raw
  // bytes and then the rest of the same answer. Only the line text is
  // looked at, never the literal's bytes.
  for (auto size = literal_at_end(response); size;) {
    response += "\r\n";
    while (buffer_.size() < *size) {
      if (auto filled = fill(); !filled) return std::unexpected(filled.error());
    }
    response.append(buffer_, 0, *size);
    buffer_.erase(0, *size);
    auto rest = read_line();
    if (!rest) return rest;
    size = literal_at_end(*rest);
    response += *rest;
  }
  return response;
}

std::expected<std::vector<std::string>, std::string> ImapClient::command(
    std::string_view name, const std::vector<Argument>& arguments) {
  const std::string tag = fmt::format("A{}", next_tag_++);
  std::vector<std::string> untagged;
  std::string refused_prefix = "IMAP 服务器拒绝了 " + std::string(name) + "：";

  // Reads until the tagged end of this command (or, with `continuation`,
  // until the server asks for a literal's bytes).
  auto await = [&](bool continuation) -> std::expected<bool, std::string> {
    while (true) {
      auto response = read_response();
      if (!response) return std::unexpected(response.error());
      std::string_view text = *response;
      if (text.starts_with("+")) {
        if (continuation) return true;
        continue;
      }
      if (text.starts_with("* ")) {
        if (istarts_with(text.substr(2), "BYE")) goodbye_ = std::string(text.substr(2));
        untagged.push_back(std::move(*response));
        continue;
      }
      if (!text.starts_with(tag + " ")) continue;
      std::string_view status = text.substr(tag.size() + 1);
      if (istarts_with(status, "OK")) {
        if (continuation) return std::unexpected(refused_prefix + "服务器没要字面量就结束了命令");
        return false;
      }
      return std::unexpected(refused_prefix + std::string(status));
    }
  };

  std::string line = tag + " " + std::string(name);
  for (const Argument& argument : arguments) {
    if (!argument.is_string) {
      line += " " + argument.text;
      continue;
    }
    if (argument.text.find('\0') != std::string::npos)
      return std::unexpected(std::string(name) + " 的参数里有 NUL 字节，IMAP 送不了");
    if (!needs_literal(argument.text)) {
      line += ' ';
      line += imap_quoted(argument.text);
      continue;
    }
    line += fmt::format(" {{{}}}\r\n", argument.text.size());
    if (auto sent = transport_->send(line); !sent) return std::unexpected("IMAP 连接写失败：" + sent.error());
    auto asked = await(true);
    if (!asked) return std::unexpected(asked.error());
    line = argument.text;
  }
  line += "\r\n";
  if (auto sent = transport_->send(line); !sent) return std::unexpected("IMAP 连接写失败：" + sent.error());
  if (auto done = await(false); !done) return std::unexpected(done.error());
  return untagged;
}

ImapClient::Outcome ImapClient::read_greeting() {
  auto greeting = read_response();
  if (!greeting) return std::unexpected(greeting.error());
  std::string_view text = *greeting;
  if (istarts_with(text, "* OK") || istarts_with(text, "* PREAUTH")) return {};
  if (istarts_with(text, "* BYE")) return std::unexpected("IMAP 服务器拒绝了连接：" + std::string(text.substr(2)));
  return std::unexpected("不像 IMAP 服务器的问候：" + std::string(text.substr(0, 100)));
}

ImapClient::Outcome ImapClient::login(std::string_view user, std::string_view password) {
  auto done = command("LOGIN", {{std::string(user), true}, {std::string(password), true}});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<SelectedMailbox, std::string> ImapClient::select(std::string_view mailbox) {
  auto done = command("SELECT", {{std::string(mailbox), true}});
  if (!done) return std::unexpected(done.error());
  SelectedMailbox selected;
  for (const std::string& response : *done) {
    Reader reader{response};
    if (!reader.take('*') || !reader.take(' ')) continue;
    auto count = parse_number<uint32_t>(reader.word());
    reader.skip_spaces();
    if (count && iequals_ascii(reader.word(), "EXISTS")) selected.exists = count;
  }
  return selected;
}

std::expected<std::vector<FetchedMessage>, std::string> ImapClient::fetch(std::string_view set,
                                                                          bool by_uid) {
  auto done = command(by_uid ? "UID FETCH" : "FETCH", {{std::string(set), false}, {"(UID RFC822)", false}});
  if (!done) return std::unexpected(done.error());
  std::vector<FetchedMessage> out;
  for (const std::string& response : *done)
    if (auto message = parse_fetch(response)) out.push_back(std::move(*message));
  return out;
}

ImapClient::Outcome ImapClient::logout() {
  auto done = command("LOGOUT", {});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::optional<FetchedMessage> ImapClient::parse_fetch(std::string_view response) {
  Reader reader{response};
  if (!reader.take('*') || !reader.take(' ')) return std::nullopt;
  auto sequence = parse_number<uint32_t>(reader.word());
  if (!sequence) return std::nullopt;
  reader.skip_spaces();
  if (!iequals_ascii(reader.word(), "FETCH")) return std::nullopt;
  reader.skip_spaces();
  if (!reader.take('(')) return std::nullopt;
  FetchedMessage message;
  message.sequence = *sequence;
  while (true) {
    reader.skip_spaces();
    if (reader.take(')') || reader.done()) break;
    std::string_view name = reader.item_name();
    if (name.empty()) break;
    reader.skip_spaces();
    if (iequals_ascii(name, "UID")) {
      message.uid = parse_number<uint32_t>(reader.word());
    } else if (iequals_ascii(name, "RFC822") || iequals_ascii(name, "BODY[]")) {
      message.rfc822 = reader.nstring();
    } else if (!reader.skip_value()) {
      break;
    }
  }
  return message;
}

}  // namespace tamrisk::inbox
