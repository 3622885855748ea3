/*
 * Tries the sources in a fixed order and returns the first key found; with the proxy on, its token
 * ends the search at once.
 */
#include "services/mail_keys.h"

#include "services/api_proxy.h"

namespace tamrisk::mail {

std::optional<std::string> api_key(const credentials::Sources& sources) {
  if (api_proxy::enabled(sources.env)) return api_proxy::token(sources.env);
  if (auto key = sources.setting("TAMRISK_RESEND_KEY")) return key;
  if (auto key = sources.secret("resend.key")) return key;
  auto file = credentials::detail::read_key_file(
      credentials::key_file_path(sources, "TAMRISK_RESEND_KEY_FILE", credentials::kResendKeyFile));
  if (!file) return std::nullopt;
  for (const std::string& line : file->lines)
    if (line.starts_with("re_")) return line;
  // Runs only when no line starts with "re_"; a colon, ASCII or full-width, rules a line out.
  for (const std::string& line : file->lines)
    if (!credentials::detail::contains(line, ":") && !credentials::detail::contains(line, "："))
      return line;
  return std::nullopt;
}

}  // namespace tamrisk::mail
