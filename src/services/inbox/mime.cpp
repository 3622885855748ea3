#include "services/inbox/mime.h"

#include <gmime/gmime.h>

#include <mutex>

#include "platform/fs.h"
#include "services/inbox/gmime_on_demand.h"

namespace tamrisk::inbox {

struct MailMessage::Parsed {
  GMimeMessage* message = nullptr;
  std::string raw;
  ~Parsed() {
    if (message) g_object_unref(message);
  }
};

namespace {

void init_gmime_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Owns a g_malloc'ed text.
struct GText {
  char* text = nullptr;
  ~GText() { g_free(text); }
};

std::string utf8(const char* text) { return text ? platform::fs::lossy_utf8(text) : std::string(); }

bool is_plain_text_body(GMimeObject* object) {
  if (!GMIME_IS_TEXT_PART(object)) return false;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type && g_mime_content_type_is_type(type, "text", "plain") &&
         !g_mime_part_is_attachment(GMIME_PART(object));
}

// Depth first; a mail attached inside (message/rfc822) is someone else's
// words, so it is not searched.
GMimeTextPart* first_plain_text(GMimeObject* object) {
  if (is_plain_text_body(object)) return GMIME_TEXT_PART(object);
  if (!GMIME_IS_MULTIPART(object)) return nullptr;
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  const int count = g_mime_multipart_get_count(multipart);
  for (int i = 0; i < count; ++i)
    if (GMimeTextPart* found = first_plain_text(g_mime_multipart_get_part(multipart, i))) return found;
  return nullptr;
}

std::optional<std::string> text_of(GMimeTextPart* part) {
  GText text{g_mime_text_part_get_text(part)};
  if (!text.text) return std::nullopt;
  return utf8(text.text);
}

// The content with its transfer encoding undone; no character set to apply.
std::optional<std::string> decoded_bytes(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return std::nullopt;
  GMimeStream* stream = g_mime_stream_mem_new();
  std::optional<std::string> out;
  if (g_mime_data_wrapper_write_to_stream(content, stream) >= 0) {
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    out = platform::fs::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len));
  }
  g_object_unref(stream);
  return out;
}

// Everything after the blank line that ends the top-level header.
std::string raw_body(std::string_view raw) {
  size_t crlf = raw.find("\r\n\r\n");
  size_t lf = raw.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return {};
  size_t start = (lf != std::string_view::npos && (crlf == std::string_view::npos || lf < crlf))
                     ? lf + 2
                     : crlf + 4;
  return platform::fs::lossy_utf8(raw.substr(start));
}

}  // namespace

std::expected<MailMessage, std::string> MailMessage::parse(std::string_view raw) {
  if (auto missing = gmime_missing()) return std::unexpected(*missing);
  init_gmime_once();
  auto parsed = std::make_unique<Parsed>();
  parsed->raw = std::string(raw);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  parsed->message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!parsed->message) return std::unexpected("MIME 解析器读不出这封邮件的信头");

  std::vector<MailHeader> headers;
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(parsed->message));
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    headers.push_back({utf8(g_mime_header_get_name(header)), utf8(g_mime_header_get_value(header))});
  }
  return MailMessage(std::move(parsed), std::move(headers));
}

MailMessage::MailMessage(std::unique_ptr<Parsed> parsed, std::vector<MailHeader> headers)
    : parsed_(std::move(parsed)), headers_(std::move(headers)) {}
MailMessage::MailMessage(MailMessage&&) noexcept = default;
MailMessage& MailMessage::operator=(MailMessage&&) noexcept = default;
MailMessage::~MailMessage() = default;

std::optional<std::string> MailMessage::body_text() const {
  GMimeObject* top = g_mime_message_get_mime_part(parsed_->message);
  if (!top) return raw_body(parsed_->raw);
  if (GMIME_IS_MULTIPART(top)) {
    if (GMimeTextPart* plain = first_plain_text(top)) return text_of(plain);
    return raw_body(parsed_->raw);
  }
  if (GMIME_IS_TEXT_PART(top)) return text_of(GMIME_TEXT_PART(top));
  if (GMIME_IS_PART(top)) return decoded_bytes(GMIME_PART(top));
  return raw_body(parsed_->raw);
}

}  // namespace tamrisk::inbox
