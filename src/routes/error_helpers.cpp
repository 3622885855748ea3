/*
 * Turns the failure of one handler step into an ApiError, either passing the given text on or
 * putting a fixed prefix before it, and settles optional inputs to a value, a default or nothing.
 * The functions share no state, so handlers may call them in any order.
 */
#include "routes/error_helpers.h"

#include <sys/statvfs.h>

namespace tamrisk::routes {

ApiResult<std::string> require_member_id(const std::optional<std::string>& member_id) {
  if (!member_id) return std::unexpected(ApiError::bad_request("internal 邀请要给 memberId"));
  return *member_id;
}

std::string map_mail_sim_err(std::string_view error) { return "动作没生效：" + std::string(error); }

ApiError map_err_to_internal(const store::StoreError& error) {
  return ApiError::internal(error.short_text());
}

ApiError map_err_to_internal_b(std::string_view client_error) {
  return ApiError::internal(std::string(client_error));
}

ApiError map_inbox_query_err(std::string_view e) { return ApiError::internal("查事件失败：" + std::string(e)); }
ApiError map_inbox_query_err_b(std::string_view e) { return map_inbox_query_err(e); }
ApiError map_inbox_query_err_c(std::string_view e) { return map_inbox_query_err(e); }

ApiError map_sign_err(const store::StoreError& error) {
  return ApiError::internal("设备私钥签名失败：" + error.full_text());
}

// Unlike its neighbours this one answers bad_request, so the caller is told the request failed
// rather than the server, and full_text is passed on without a prefix.
ApiError map_relay_err(const store::StoreError& error) {
  return ApiError::bad_request(error.full_text());
}

ApiError map_open_dir_err(std::string_view os_error) {
  return ApiError::internal("打开目录失败：" + std::string(os_error));
}

ApiError map_sqlite_err_to_internal(std::string_view e) { return ApiError::internal(std::string(e)); }
ApiError map_sqlite_err_to_internal_b(std::string_view e) { return ApiError::internal(std::string(e)); }
ApiError map_json_err_to_internal(std::string_view e) { return ApiError::internal(std::string(e)); }

std::string public_base_or_local(const std::optional<std::string>& base) {
  return base ? *base : std::string("http://127.0.0.1:8787");
}

std::optional<std::string> http_url_of_host(const std::optional<std::string>& host) {
  if (!host) return std::nullopt;
  return "http://" + *host;
}

std::optional<std::string> header_value_text(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  // The unsigned type matters: where char is signed, a byte of 128 or more would be negative. One
  // such byte, as in any non-ASCII UTF-8 text, drops the whole value, while an empty value passes
  // as an empty string.
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  return std::string(*value);
}

std::string first_present_string(const std::optional<std::string>& first,
                                 const std::optional<std::string>& second) {
  // Presence decides, not content: a present but empty first string still wins over the second.
  if (first) return *first;
  if (second) return *second;
  return {};
}

std::optional<std::string> json_province(const std::optional<std::string>& given,
                                         const json::Value& object) {
  if (given) return given;
  const json::Value* province = object.find("province");
  if (!province || !province->is_string()) return std::nullopt;
  return province->as_string();
}

std::optional<uint64_t> disk_free_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize, so 1000 units of 4096 make 4,096,000 bytes. Both factors
  // are widened before the multiplication.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace tamrisk::routes
