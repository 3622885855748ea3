// What the document and file routes answer alike: a store failure, a
// record as JSON, the stored version a content route answers with (found by
// its id on a read connection that is given back before the version's blob
// is read, so a large read holds no connection) with the data folder its
// blob lives under, and a blob gone missing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/record.h"
#include "routes/content_folder.h"
#include "server/error.h"
#include "server/http.h"
#include "store/pool.h"

namespace tamrisk::routes {

inline server::Response store_failure(const store::StoreError& e) {
  return error::into_response(error::from_store_error(e));
}

template <class T>
server::Response json_record(const T& value) {
  return server::json_response(200, json::encode_text(value));
}

template <class Version>
struct FoundVersion {
  Version version;
  std::filesystem::path folder;
};

// `get` is the store's version look-up of the kind, (connection, id) to a
// result of an optional version. Every failure comes back as its answer.
template <class Get>
auto find_version(const server::AppState& state, const std::string& version_id, Get get)
    -> std::expected<FoundVersion<typename std::invoke_result_t<Get, sqlite::Connection&,
                                                                const std::string&>::value_type::value_type>,
                     server::Response> {
  using Version =
      typename std::invoke_result_t<Get, sqlite::Connection&, const std::string&>::value_type::value_type;
  std::optional<Version> version;
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return std::unexpected(store_failure(conn.error()));
    auto found = get(conn->conn(), version_id);
    if (!found) return std::unexpected(store_failure(found.error()));
    version = std::move(*found);
  }
  if (!version) return std::unexpected(error::into_response(error::ApiError::not_found("没有这一版：" + version_id)));
  auto folder = content_folder(state);
  if (!folder) return std::unexpected(error::into_response(folder.error()));
  return FoundVersion<Version>{std::move(*version), std::move(*folder)};
}

// The answer for a version whose blob is gone from the data folder.
inline server::Response missing_blob(std::string_view hash) {
  return error::into_response(error::ApiError::not_found("blob 丢了：" + std::string(hash)));
}

}  // namespace tamrisk::routes
