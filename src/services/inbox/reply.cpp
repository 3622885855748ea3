#include "services/inbox/reply.h"

#include <algorithm>
#include <array>
#include <span>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "domain/validate_text.h"
#include "services/invitations.h"
#include "services/inbox/log.h"
#include "store/clock.h"
#include "store/join_request.h"
#include "store/mail_reply.h"
#include "store/members.h"
#include "store/task_invite.h"
#include "store/tasks.h"

namespace tamrisk::inbox {

namespace {

using store::StoreError;

constexpr std::string_view kMarker = "[tamrisk:";

// Chinese words are searched as plain substrings (the language puts no
// space between words); a Latin word counts only where no Latin letter
// touches it, so "ok" is not read out of "look" or "token". Several negative
// phrases contain a positive word ("不参加" holds "参加"), so such a reply
// alone comes out as no intent: that is the rule, not an accident of the
// lists. The mails ask for "参加" or "去不了", "加入" or "不了", and their
// buttons say "婉拒": a reply in the mail's own words must be read.
constexpr std::array<std::string_view, 15> kNegativeWords = {
    "去不了", "不去了", "不参加", "参加不了", "没法参加", "不能参加", "没空", "没有空",
    "不行",   "抱歉",   "下次",   "改期",     "冲突",     "不了",     "婉拒"};
constexpr std::array<std::string_view, 15> kPositiveWords = {
    "参加", "会去", "我去", "可以", "没问题", "好的", "好",      "行",
    "同意", "加入", "ok",   "OK",   "Ok",     "收到", "不见不散"};

// Lines that begin a quoted earlier mail, tested on the line without its
// leading white space.
struct QuoteTest {
  std::string_view starts_with;
  std::string_view ends_with;  // "" when only the start counts
  std::string_view contains;   // "" when only the start counts
};
constexpr std::array<QuoteTest, 8> kQuoteStarts = {{
    {">", "", ""},
    {"-----原始邮件", "", ""},
    {"------------------", "", ""},
    {"From:", "", ""},
    {"发件人:", "", ""},
    {"发件人：", "", ""},
    {"On ", "wrote:", ""},
    {"在 ", "", "写道"},
}};

bool is_latin_letter(UChar32 c) {
  if (c < 0 || !u_isalpha(c)) return false;
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(c, &status) == USCRIPT_LATIN && U_SUCCESS(status);
}

bool is_ascii_word(std::string_view word) {
  return std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The word occurs in the text; a Latin one with no Latin letter right before
// or after it.
bool contains_word(std::string_view text, std::string_view word) {
  const bool latin = is_ascii_word(word);
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if (!latin) return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    UChar32 before = U_SENTINEL, after = U_SENTINEL;
    if (auto i = static_cast<int32_t>(at); i > 0) U8_PREV(bytes, 0, i, before);
    if (auto i = static_cast<int32_t>(at + word.size()); i < length) U8_NEXT(bytes, i, length, after);
    if (!is_latin_letter(before) && !is_latin_letter(after)) return true;
  }
  return false;
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return contains_word(text, w); });
}

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view trim_start(std::string_view line) {
  std::string_view trimmed = domain::trim_white_space(line);
  if (trimmed.empty()) return {};
  return line.substr(static_cast<size_t>(trimmed.data() - line.data()));
}

bool starts_quote(std::string_view probe) {
  if (probe.empty()) return false;
  for (const QuoteTest& test : kQuoteStarts) {
    if (!probe.starts_with(test.starts_with)) continue;
    if (!test.ends_with.empty() && !probe.ends_with(test.ends_with)) continue;
    if (!test.contains.empty() && probe.find(test.contains) == std::string_view::npos) continue;
    return true;
  }
  return false;
}

StoreError failure(std::string text) { return StoreError::message(std::move(text)); }

std::string already_decided(std::string_view status) {
  return "已经是 " + std::string(status) + " 状态，未重复处理";
}

Result<std::optional<domain::InvitationToken>> first_invitation(const pool::Store& store,
                                                                std::string_view code) {
  auto conn = TRY(pool::read_conn(store));
  auto pairs = TRY(mail_reply::find_tokens_by_prefix(conn, code));
  if (pairs.empty()) return std::nullopt;
  return std::move(pairs.front());
}

Result<std::string> apply_task_reply(pool::PooledConn& conn, std::string_view token, bool accept) {
  auto found = TRY(task_invite::find_by_token(conn, token));
  if (!found) return std::unexpected(failure("活动邀请不存在"));
  const domain::TaskInvite& invite = *found;
  if (invite.status != "pending") return already_decided(invite.status);
  if (!accept) {
    TRY(task_invite::decide(conn, invite.id, "declined"));
    return std::string("对方通过邮件回复婉拒了");
  }
  std::string name = TRY(invitations::invitee_name(conn, invite.user_id, invite.email));
  TRY(invitations::accept_task_invite(conn, invite, name));
  return "「" + name + "」通过邮件回复参加了活动";
}

Result<std::string> apply_join_reply(pool::PooledConn& conn, std::string_view token, bool accept) {
  auto found = TRY(join_request::find_by_token(conn, token));
  if (!found) return std::unexpected(failure("工作区邀请不存在"));
  const domain::JoinRequest& request = found->request;
  if (request.status != "pending") return already_decided(request.status);
  if (!accept) {
    TRY(join_request::decide(conn, request.id, "declined"));
    return std::string("对方通过邮件回复婉拒了加入");
  }
  std::string name = TRY(invitations::invitee_name(conn, request.user_id, request.email));
  TRY(member_for_name(conn, name));
  TRY(join_request::decide(conn, request.id, "accepted"));
  return "「" + name + "」通过邮件回复加入了工作区";
}

}  // namespace

std::string header_value(const std::vector<MailHeader>& headers, std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const MailHeader& header : headers) {
    if (header.name.size() == name.size() &&
        std::ranges::equal(header.name, name, [&](char a, char b) { return lower(a) == lower(b); }))
      return header.value;
  }
  return {};
}

std::optional<std::string> reply_token(std::string_view text) {
  size_t marker = text.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view after = text.substr(marker + kMarker.size());
  size_t close = after.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view code = domain::trim_white_space(after.substr(0, close));
  if (code.size() < 8 || !std::ranges::all_of(code, is_ascii_hex)) return std::nullopt;
  return std::string(code);
}

std::string strip_quoted(std::string_view body) {
  std::string kept;
  bool first = true;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = body.substr(start, last ? std::string_view::npos : end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (starts_quote(trim_start(line))) break;
    if (!first) kept += '\n';
    kept += line;
    first = false;
    if (last) break;
    start = end + 1;
  }
  return std::string(domain::first_scalars(domain::trim_white_space(kept), kKeptReplyChars));
}

std::string_view reply_intent(std::string_view text) {
  const bool positive = contains_any(text, kPositiveWords);
  const bool negative = contains_any(text, kNegativeWords);
  if (positive && !negative) return kAccept;
  if (negative && !positive) return kDecline;
  return kNoIntent;
}

ParsedReply parse_reply(std::string_view subject, std::string_view body) {
  ParsedReply parsed;
  parsed.token = reply_token(body);
  if (!parsed.token) parsed.token = reply_token(subject);
  parsed.intent = std::string(reply_intent(strip_quoted(body)));
  return parsed;
}

Result<std::optional<std::string>> record_reply(const pool::Store& store,
                                                const std::optional<std::string>& code,
                                                std::string_view from_email, std::string_view subject,
                                                std::string_view body, int64_t received_at) {
  const std::string kept = strip_quoted(body);
  const std::string_view intent = reply_intent(kept);
  const int64_t created_at = store::now_ms(store);
  domain::InvitationToken invitation{"", "unknown"};
  if (code) {
    if (auto found = TRY(first_invitation(store, *code))) invitation = std::move(*found);
  }
  std::string id;
  {
    auto conn = TRY(pool::write_conn(store));
    id = TRY(mail_reply::insert(conn, invitation.token, invitation.kind, from_email, subject, kept,
                                body, received_at, intent, created_at));
  }
  if (invitation.token.empty()) {
    logger()->info("收到一封认不出回执编号的邮件（{}），已存下正文", from_email);
    return std::nullopt;
  }
  if (intent == kNoIntent) logger()->info("回复里没有明确动作（{}），正文已存", from_email);
  return id;
}

Result<std::string> apply_reply(const pool::Store& store, std::string_view token, bool accept) {
  auto found = TRY(first_invitation(store, token));
  if (!found) return std::unexpected(failure("找不到这个回执编号对应的邀请"));
  if (found->kind != "task" && found->kind != "join") return std::string("这条回复没对上具体邀请");
  auto conn = TRY(pool::write_conn(store));
  // Read, member, participants and decision stand or fall together, as on
  // the answer pages.
  auto tx = TRY(sqlite::Transaction::begin(conn.conn()));
  std::string outcome = TRY(found->kind == "task" ? apply_task_reply(conn, found->token, accept)
                                                  : apply_join_reply(conn, found->token, accept));
  TRY_STATUS(tx.commit());
  return outcome;
}

Result<std::string> member_for_name(pool::PooledConn& conn, std::string_view name) {
  return members::find_or_create_named(conn, name);
}

}  // namespace tamrisk::inbox
