// What the document and file routes share: the data folder their blobs live
// under (a server started without one answers these routes with an error
// instead of touching some other place), the stored version a content route
// answers with (found by its id on a read connection that is given back
// before the version's blob is read, so a large read holds no connection),
// and the refusal of a blob gone missing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "server/app_state.h"
#include "server/messages.h"
#include "server/api_error.h"
#include "store/pool.h"

namespace tamrisk::routes {

inline error::ApiResult<std::filesystem::path> content_folder(const server::AppState& state) {
  if (!state.data_dir) return std::unexpected(error::ApiError::internal(messages::kNoDataFolder));
  return *state.data_dir;
}

template <class Version>
struct FoundVersion {
  Version version;
  std::filesystem::path folder;
};

// `get` is the store's version look-up of the kind, (connection, id) to a
// result of an optional version.
template <class Get>
auto find_version(const server::AppState& state, const std::string& version_id, Get get)
    -> error::ApiResult<FoundVersion<typename std::invoke_result_t<
        Get, sqlite::Connection&, const std::string&>::value_type::value_type>> {
  using Version =
      typename std::invoke_result_t<Get, sqlite::Connection&, const std::string&>::value_type::value_type;
  std::optional<Version> version;
  {
    auto conn = TRY(pool::read_conn(state.store));
    version = TRY(get(conn.conn(), version_id));
  }
  if (!version)
    return std::unexpected(error::ApiError::not_found(messages::version_not_found(version_id)));
  return FoundVersion<Version>{std::move(*version), TRY(content_folder(state))};
}

// The refusal for a version whose blob is gone from the data folder.
inline error::ApiError missing_blob(std::string_view hash) {
  return error::ApiError::not_found(messages::blob_missing(hash));
}

}  // namespace tamrisk::routes
