// The IMAP reply poller: a background job of the running server that reads
// the mailbox of invitation replies over implicit TLS, hands every message
// it has not handled before to the reply reader (services/inbox/reply.h),
// and remembers the highest UID it handled in the cursor file `.imap-uid` of
// the data folder. It only reads: fetching the full text marks a message as
// seen on the server; nothing is flagged, moved or deleted by us.
//
// start() reads the settings once, at router-building time, and when there
// are any places the loop among the router's start tasks: it begins only
// once the server serves. Passes run one after the other on the server's
// worker pool, each 60 s after the previous one ended; a failed pass only
// logs. A pass blocks (network, files, store) and sets no time-out of its
// own, so a server that stops answering holds the pass until the connection
// breaks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "server/router.h"
#include "server/runtime.h"
#include "services/inbox/tls_transport.h"
#include "store/keys.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::inbox {

using store::Result;
using store::Status;

inline constexpr std::string_view kDefaultHost = "imap.163.com";
inline constexpr uint16_t kDefaultPort = 993;
inline constexpr std::string_view kDefaultMailbox = "INBOX";
// Tried in this order, in the credentials folder.
inline constexpr std::array<std::string_view, 2> kKeyFileNames = {"imap-163.txt", "imap.txt"};
inline constexpr std::string_view kCursorFileName = ".imap-uid";
inline constexpr std::chrono::seconds kPassInterval{60};
// The first pass without a cursor looks at this many messages at most.
inline constexpr uint32_t kFirstPassCount = 30;
inline constexpr std::string_view kFirstPassSet = "1:30";

struct ImapSettings {
  std::string host{kDefaultHost};
  uint16_t port = kDefaultPort;
  std::string mailbox{kDefaultMailbox};
  std::string user;
  std::string password;

  bool operator==(const ImapSettings&) const = default;
};

// TAMRISK_IMAP_HOST / _PORT / _MAILBOX over the defaults; the user and
// password from, in turn: TAMRISK_IMAP_USER and TAMRISK_IMAP_PASS (both
// non-empty), the stored secrets "imap.user" and "imap.pass" (both present),
// the first readable key file (its first two non-blank lines, trimmed).
// Nothing when no source gives both.
std::optional<ImapSettings> settings(const platform::EnvReader& env,
                                     const keys::AppSecrets& secrets);

// Decimal digits with an optional leading "+", untrimmed, 0..65535.
std::optional<uint16_t> parse_port(std::string_view text);
// The first key file, as the start-up names it when IMAP is off.
std::filesystem::path default_key_file(const platform::EnvReader& env = platform::process_env);

// The cursor file's content, trimmed: an unsigned 32-bit decimal number with
// an optional "+"; anything else is no cursor.
std::optional<uint32_t> parse_cursor(std::string_view text);
// 0 (no cursor) when the file is missing, unreadable or not a number.
uint32_t read_cursor(const std::filesystem::path& data_dir);
// Writes the UID as the whole file; fails with "写 IMAP 游标失败".
Status save_cursor(const std::filesystem::path& data_dir, uint32_t uid);

// Logs whether mail replies are on; when they are, adds the loop to the
// router's start tasks. Never fails.
void start(pool::Store store, std::filesystem::path data_dir, server::Router& router,
           const platform::EnvReader& env = platform::process_env);

// One pass now, then the next kPassInterval after it ended, forever.
void run_loop(pool::Store store, ImapSettings settings, std::filesystem::path data_dir,
              server::Runtime& runtime, TlsOptions tls = {});

// One pass: connect, log in, select, fetch what is above the cursor, record
// (and, when clear, apply) each reply, log out, move the cursor. Answers how
// many replies were recorded.
Result<size_t> poll_once(const pool::Store& store, const ImapSettings& settings,
                         const std::filesystem::path& data_dir, const TlsOptions& tls = {});

// The address of a From value: what stands between its first "<" and the
// first ">" after it, else the whole value; trimmed.
std::string sender_address(std::string_view from);

}  // namespace tamrisk::inbox
