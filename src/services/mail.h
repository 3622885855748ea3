// Sending one invitation mail through the Resend e-mail API, directly or
// through the API proxy (services/api_proxy.h): one POST of a JSON body with
// "Authorization: Bearer <key>", one attempt, no retry. The key comes from
// mail::api_key (services/credentials.h); a caller without a key sends
// nothing.
//
// The outcome is a value, never an error: sent (any 2xx), unreachable (no
// answer: bad address, no connection, time-out) or refused (any other status,
// with the first 160 characters of the answer's text). The senders show the
// failures with the texts below and still succeed themselves. The subject's
// control characters become blanks, so no header can be smuggled into the
// mail; the key never reaches a log or a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "services/api_proxy.h"

namespace tamrisk::mail {

inline constexpr std::string_view kSender = "Tamrisk <invite@tamrisk.app>";
inline constexpr std::string_view kResendHost = "https://api.resend.com";
inline constexpr std::string_view kProxyPath = "/v1/resend/emails";
inline constexpr size_t kExcerptChars = 160;
// A refusal's answer is read this far at most; only its start is shown.
inline constexpr size_t kRefusalReadLimit = 64 * 1024;

struct OutgoingMail {
  std::string recipient;
  std::string subject;
  std::string html;
  std::optional<std::string> text;  // none for the sign-up invitation
};

struct MailOutcome {
  enum class Kind { Sent, Unreachable, Refused };
  Kind kind = Kind::Sent;
  long status = 0;      // refused only
  std::string excerpt;  // refused only: the answer's first 160 characters

  bool sent() const { return kind == Kind::Sent; }
};

// The proxy's "/v1/resend/emails" when the proxy is on, else Resend's own
// "/emails" (on TAMRISK_RESEND_BASE when that is set).
std::string api_url(const platform::EnvReader& env = platform::process_env);

// The JSON request body: from, to (one address), subject, html, text.
std::string request_body(const OutgoingMail& mail);
// Control characters (CR, LF and the other C0 ones, DEL) become blanks.
std::string clean_subject(std::string_view subject);

MailOutcome send(const http::Client& client, std::string_view key, const OutgoingMail& mail,
                 const platform::EnvReader& env = platform::process_env);

inline constexpr std::string_view kUnreachable = "连不上邮件服务（网络不通？）";
// The failure text of the task-invitation and join-request mails:
// kUnreachable, or "邮件服务拒了这封信：" + status + " " + excerpt.
std::string invitation_failure(const MailOutcome& outcome);
// The failure text of the sign-up mail: kUnreachable, or
// "邮件服务返回 " + status + "：" + excerpt.
std::string signup_failure(const MailOutcome& outcome);

}  // namespace tamrisk::mail
