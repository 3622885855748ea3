#include "services/inbox/poller.h"

#include <charconv>
#include <vector>

#include "domain/validate_text.h"
#include "platform/credentials_folder.h"
#include "platform/fs.h"
#include "services/inbox/imap_client.h"
#include "services/inbox/log.h"
#include "services/inbox/mime.h"
#include "services/inbox/reply.h"
#include "store/clock.h"
#include "store/mail_reply.h"

namespace tamrisk::inbox {

namespace {

using store::StoreError;

constexpr std::string_view kLoginRefused = "IMAP 登录失败（163 要用授权码，不是登录密码）：";

StoreError failure(std::string text) { return StoreError::message(std::move(text)); }

// Unsigned decimal with an optional "+", as the settings and the cursor file
// are read.
template <class Number>
std::optional<Number> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Credentials {
  std::string user;
  std::string password;
};

std::optional<Credentials> from_environment(const platform::EnvReader& env) {
  auto user = env("TAMRISK_IMAP_USER");
  auto password = env("TAMRISK_IMAP_PASS");
  if (!user || !password || user->empty() || password->empty()) return std::nullopt;
  return Credentials{std::move(*user), std::move(*password)};
}

std::optional<Credentials> from_secrets(const keys::AppSecrets& secrets) {
  auto user = keys::get("imap.user", secrets);
  auto password = keys::get("imap.pass", secrets);
  if (!user || !password) return std::nullopt;
  return Credentials{std::move(*user), std::move(*password)};
}

// Only the first file that reads as text counts, even when it holds too
// little: a half-filled key file is a mistake to show, not to pass over.
std::optional<Credentials> from_key_file(const std::filesystem::path& folder) {
  for (std::string_view name : kKeyFileNames) {
    auto content = platform::fs::read_file(folder / name);
    if (!content || !domain::is_valid_utf8(*content)) continue;
    std::vector<std::string> lines;
    std::string_view rest = *content;
    while (lines.size() < 2 && !rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = domain::trim_white_space(rest.substr(0, end));
      if (!line.empty()) lines.emplace_back(line);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (lines.size() < 2) return std::nullopt;
    return Credentials{std::move(lines[0]), std::move(lines[1])};
  }
  return std::nullopt;
}

std::filesystem::path cursor_path(const std::filesystem::path& data_dir) {
  return data_dir / std::string(kCursorFileName);
}

const keys::AppSecrets& secrets_of(const pool::Store& store) {
  static const keys::AppSecrets none;
  return store.secrets ? *store.secrets : none;
}

struct PassState {
  uint32_t cursor = 0;
  uint32_t highest = 0;
  size_t recorded = 0;
};

// One fetched message. Only a missing read connection for the look-up ends
// the whole pass (its error); every other trouble skips or logs.
Status handle_message(const pool::Store& store, const FetchedMessage& message, PassState& pass) {
  if (!message.uid || *message.uid <= pass.cursor) return {};
  // Raised before anything else can skip the message, so a message that
  // cannot be read is not fetched again and again.
  pass.highest = std::max(pass.highest, *message.uid);
  if (!message.rfc822) return {};
  auto mail = MailMessage::parse(*message.rfc822);
  if (!mail) {
    logger()->warn("解析邮件失败：{}", mail.error());
    return {};
  }
  const std::string subject = header_value(mail->headers(), "Subject");
  const std::string from = header_value(mail->headers(), "From");
  const std::string from_email = sender_address(from);
  const std::string body = mail->body_text().value_or("");
  const ParsedReply parsed = parse_reply(subject, body);

  if (auto recorded = record_reply(store, parsed.token, from_email, subject, body, store::now_ms(store)))
    ++pass.recorded;
  else
    logger()->warn("存回复失败：{}", recorded.error().full_text());

  if (!parsed.token) return {};
  std::vector<domain::InvitationToken> pairs;
  {
    auto conn = TRY(pool::read_conn(store));
    auto found = mail_reply::find_tokens_by_prefix(conn, *parsed.token);
    if (!found || found->empty()) return {};
    pairs = std::move(*found);
  }
  if (parsed.intent == kNoIntent) return {};
  // A failed apply leaves the reply recorded; the inbox shows it.
  if (auto applied = apply_reply(store, pairs.front().token, parsed.intent == kAccept))
    logger()->info("{}", *applied);
  return {};
}

// Servers that keep to the IMAP rules (Dovecot among them) refuse a
// sequence set naming messages beyond the last one, so the first 30 are
// asked for as 1:n when fewer exist, and not at all in an empty mailbox.
std::optional<std::string> first_pass_set(std::optional<uint32_t> exists) {
  if (!exists || *exists >= kFirstPassCount) return std::string(kFirstPassSet);
  if (*exists == 0) return std::nullopt;
  return "1:" + std::to_string(*exists);
}

}  // namespace

std::optional<uint16_t> parse_port(std::string_view text) { return parse_unsigned<uint16_t>(text); }

std::filesystem::path default_key_file(const platform::EnvReader& env) {
  return platform::credentials_folder(env) / std::string(kKeyFileNames.front());
}

std::optional<ImapSettings> settings(const platform::EnvReader& env, const keys::AppSecrets& secrets) {
  std::optional<Credentials> credentials = from_environment(env);
  if (!credentials) credentials = from_secrets(secrets);
  if (!credentials) credentials = from_key_file(platform::credentials_folder(env));
  if (!credentials) return std::nullopt;
  ImapSettings out;
  if (auto host = env("TAMRISK_IMAP_HOST")) out.host = std::move(*host);
  if (auto port = env("TAMRISK_IMAP_PORT")) out.port = parse_port(*port).value_or(kDefaultPort);
  if (auto mailbox = env("TAMRISK_IMAP_MAILBOX")) out.mailbox = std::move(*mailbox);
  out.user = std::move(credentials->user);
  out.password = std::move(credentials->password);
  return out;
}

std::optional<uint32_t> parse_cursor(std::string_view text) {
  return parse_unsigned<uint32_t>(domain::trim_white_space(text));
}

uint32_t read_cursor(const std::filesystem::path& data_dir) {
  auto content = platform::fs::read_file(cursor_path(data_dir));
  if (!content) return 0;
  return parse_cursor(*content).value_or(0);
}

Status save_cursor(const std::filesystem::path& data_dir, uint32_t uid) {
  if (std::error_code ec = platform::fs::write_file(cursor_path(data_dir), std::to_string(uid), false))
    return std::unexpected(StoreError::io(ec.message()).context("写 IMAP 游标失败"));
  return {};
}

std::string sender_address(std::string_view from) {
  size_t open = from.find('<');
  if (open != std::string_view::npos) {
    size_t close = from.find('>', open + 1);
    if (close != std::string_view::npos)
      return std::string(domain::trim_white_space(from.substr(open + 1, close - open - 1)));
  }
  return std::string(domain::trim_white_space(from));
}

void start(pool::Store store, std::filesystem::path data_dir, server::Router& router,
           const platform::EnvReader& env) {
  std::optional<ImapSettings> found = settings(env, secrets_of(store));
  if (!found) {
    logger()->info("没配置 IMAP（TAMRISK_IMAP_USER/PASS 或 {}）—— 邮件回复功能关闭",
                platform::fs::display(default_key_file(env)));
    return;
  }
  logger()->info("邮件回复已启用：{}:{} / {}", found->host, found->port, found->user);
  // SSL_CERT_FILE adds certificates to trust, as it does for the other
  // outside services (a private CA, or a test's own).
  TlsOptions tls;
  if (auto ca_file = env("SSL_CERT_FILE"); ca_file && !ca_file->empty()) tls.ca_file = *ca_file;
  router.on_serve([store = std::move(store), settings = std::move(*found),
                   data_dir = std::move(data_dir), tls = std::move(tls)](server::Runtime& runtime) {
    // Even the first pass blocks, so it too leaves the I/O thread.
    runtime.run_after(std::chrono::milliseconds(0), [store, settings, data_dir, tls, &runtime] {
      run_loop(store, settings, data_dir, runtime, tls);
    });
  });
}

void run_loop(pool::Store store, ImapSettings settings, std::filesystem::path data_dir,
              server::Runtime& runtime, TlsOptions tls) {
  auto passed = poll_once(store, settings, data_dir, tls);
  if (!passed)
    logger()->warn("读邮箱失败：{}", passed.error().full_text());
  else if (*passed > 0)
    logger()->info("收到 {} 封回复邮件", *passed);
  runtime.run_after(kPassInterval, [store = std::move(store), settings = std::move(settings),
                                    data_dir = std::move(data_dir), &runtime, tls = std::move(tls)] {
    run_loop(store, settings, data_dir, runtime, tls);
  });
}

Result<size_t> poll_once(const pool::Store& store, const ImapSettings& settings,
                         const std::filesystem::path& data_dir, const TlsOptions& tls) {
  auto transport = TlsTransport::create(tls);
  if (!transport) return std::unexpected(failure("建 TLS 连接器失败：" + transport.error()));
  if (auto connected = (*transport)->connect(settings.host, settings.port); !connected)
    return std::unexpected(failure("连不上 IMAP：" + connected.error()));
  ImapClient client(std::move(*transport));
  if (auto greeted = client.read_greeting(); !greeted)
    return std::unexpected(failure("连不上 IMAP：" + greeted.error()));
  if (auto logged_in = client.login(settings.user, settings.password); !logged_in)
    return std::unexpected(failure(std::string(kLoginRefused) + logged_in.error()));
  auto selected = client.select(settings.mailbox);
  if (!selected) return std::unexpected(failure(selected.error()));

  PassState pass;
  pass.cursor = read_cursor(data_dir);
  pass.highest = pass.cursor;
  // A range ending in "*" always names the last message, even when its UID
  // is not above the cursor; the UID test of each message skips it then.
  std::expected<std::vector<FetchedMessage>, std::string> fetched;
  if (pass.cursor > 0)
    fetched = client.fetch(std::to_string(uint64_t{pass.cursor} + 1) + ":*", true);
  else if (auto set = first_pass_set(selected->exists))
    fetched = client.fetch(*set, false);
  if (!fetched) return std::unexpected(failure(fetched.error()));
  for (const FetchedMessage& message : *fetched) TRY_STATUS(handle_message(store, message, pass));

  (void)client.logout();
  if (pass.highest > pass.cursor) TRY_STATUS(save_cursor(data_dir, pass.highest));
  return pass.recorded;
}

}  // namespace tamrisk::inbox
