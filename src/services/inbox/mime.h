// MailMessage: one received mail as the MIME parser reads it. Header values
// come decoded (encoded words and character sets resolved to UTF-8), in the
// mail's order. body_text is the text a reader sees: for a single-part mail
// its content with the transfer encoding and character set resolved; for a
// multipart mail the first text/plain part, depth first, that is not an
// attachment, and the raw text below the top-level header when there is
// none. Texts are always valid UTF-8 (undecodable bytes become U+FFFD).
//
// A MailMessage owns its parse; it is movable, not copyable, and any thread
// may parse its own messages at the same time.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::inbox {

struct MailHeader {
  std::string name;
  std::string value;
};

class MailMessage {
 public:
  // Fails with the parser's reason when the bytes hold no message at all.
  static std::expected<MailMessage, std::string> parse(std::string_view raw);

  MailMessage(MailMessage&&) noexcept;
  MailMessage& operator=(MailMessage&&) noexcept;
  ~MailMessage();

  const std::vector<MailHeader>& headers() const { return headers_; }
  // Nothing when no text could be decoded.
  std::optional<std::string> body_text() const;

  struct Parsed;

 private:
  MailMessage(std::unique_ptr<Parsed> parsed, std::vector<MailHeader> headers);

  std::unique_ptr<Parsed> parsed_;
  std::vector<MailHeader> headers_;
};

}  // namespace tamrisk::inbox
