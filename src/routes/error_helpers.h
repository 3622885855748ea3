// Small error mappings of single handler steps, each with its fixed message,
// and the free-space query the upload runs before storing a file. Kept here so
// every message of the server's error answers has one home.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "server/api_error.h"
#include "store/store_error.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

// A detached occurrence that cannot be read back after it was written.
template <class T>
ApiResult<T> map_detach_readback(std::optional<T> readback) {
  if (!readback) return std::unexpected(ApiError::internal("副本写进去了但读不回来"));
  return std::move(*readback);
}

ApiResult<std::string> require_member_id(const std::optional<std::string>& member_id);
std::string map_mail_sim_err(std::string_view error);
ApiError map_err_to_internal(const store::StoreError& error);  // outermost message only
ApiError map_err_to_internal_b(std::string_view client_error);
ApiError map_inbox_query_err(std::string_view database_error);
ApiError map_inbox_query_err_b(std::string_view database_error);
ApiError map_inbox_query_err_c(std::string_view database_error);
ApiError map_sign_err(const store::StoreError& error);
ApiError map_relay_err(const store::StoreError& error);
ApiError map_open_dir_err(std::string_view os_error);
ApiError map_sqlite_err_to_internal(std::string_view database_error);
ApiError map_sqlite_err_to_internal_b(std::string_view database_error);
ApiError map_json_err_to_internal(std::string_view json_error);

std::string public_base_or_local(const std::optional<std::string>& base);
std::optional<std::string> http_url_of_host(const std::optional<std::string>& host);
// The value when every byte is visible ASCII (32 to 126) or a tab.
std::optional<std::string> header_value_text(std::optional<std::string_view> value);
std::string first_present_string(const std::optional<std::string>& first,
                                 const std::optional<std::string>& second);
std::optional<std::string> json_province(const std::optional<std::string>& given,
                                         const json::Value& object);

// Bytes the current user may still write on the volume holding `path`;
// nothing when the query fails.
std::optional<uint64_t> disk_free_bytes(const std::filesystem::path& path);

}  // namespace tamrisk::routes
