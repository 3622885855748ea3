#include "services/mail.h"

#include "json/writer.h"

namespace tamrisk::mail {

std::string api_url(const platform::EnvReader& env) {
  if (api_proxy::enabled(env)) return api_proxy::url_for(kProxyPath, env);
  return api_proxy::direct_base("TAMRISK_RESEND_BASE", kResendHost, env) + "/emails";
}

std::string clean_subject(std::string_view subject) {
  std::string out(subject);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string request_body(const OutgoingMail& mail) {
  std::string out = "{\"from\":";
  json::write_string(out, kSender);
  out += ",\"to\":[";
  json::write_string(out, mail.recipient);
  out += "],\"subject\":";
  json::write_string(out, clean_subject(mail.subject));
  out += ",\"html\":";
  json::write_string(out, mail.html);
  if (mail.text) {
    out += ",\"text\":";
    json::write_string(out, *mail.text);
  }
  out += '}';
  return out;
}

MailOutcome send(const http::Client& client, std::string_view key, const OutgoingMail& mail,
                 const platform::EnvReader& env) {
  http::Request request;
  request.method = "POST";
  request.url = api_url(env);
  request.headers = {{"Authorization", "Bearer " + std::string(key)},
                     {"Content-Type", "application/json"}};
  request.body = request_body(mail);
  request.body_limit = kRefusalReadLimit;
  request.cut_long_body = true;
  request.skip_success_body = true;
  auto answer = client.send(request);
  if (!answer) return {MailOutcome::Kind::Unreachable, 0, {}};
  if (answer->status >= 200 && answer->status <= 299) return {MailOutcome::Kind::Sent, answer->status, {}};
  return {MailOutcome::Kind::Refused, answer->status, api_proxy::first_chars(answer->text(), kExcerptChars)};
}

std::string invitation_failure(const MailOutcome& outcome) {
  if (outcome.kind != MailOutcome::Kind::Refused) return std::string(kUnreachable);
  return "邮件服务拒了这封信：" + api_proxy::status_text(outcome.status) + " " + outcome.excerpt;
}

std::string signup_failure(const MailOutcome& outcome) {
  if (outcome.kind != MailOutcome::Kind::Refused) return std::string(kUnreachable);
  return "邮件服务返回 " + api_proxy::status_text(outcome.status) + "：" + outcome.excerpt;
}

}  // namespace tamrisk::mail
