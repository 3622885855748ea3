// libFuzzer target over the mail path of invitation replies: raw MIME bytes
// in, the parsed reply out. Parsing either reads a message or refuses it
// with a reason; every decoded text is valid UTF-8; the reply reader never
// fails and answers one of its three intents.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "domain/validate_text.h"
#include "services/inbox/mime.h"
#include "services/inbox/reply.h"

using namespace tamrisk;

namespace {

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

void check_reply(std::string_view subject, std::string_view body) {
  const auto reply = inbox::parse_reply(subject, body);
  if (reply.intent != inbox::kAccept && reply.intent != inbox::kDecline && reply.intent != inbox::kNoIntent)
    std::abort();
  if (reply.token && reply.token->size() < 8) std::abort();
  (void)inbox::strip_quoted(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto message = inbox::MailMessage::parse(raw);
  if (!message) {
    if (message.error().empty()) std::abort();
    check_reply("", raw);
    return 0;
  }
  for (const auto& header : message->headers())
    if (!valid_utf8(header.name) || !valid_utf8(header.value)) std::abort();
  const std::string subject = inbox::header_value(message->headers(), "Subject");
  const auto body = message->body_text();
  if (body && !valid_utf8(*body)) std::abort();
  check_reply(subject, body.value_or(""));
  return 0;
}
