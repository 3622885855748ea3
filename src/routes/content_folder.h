// The data folder as the content routes need it: documents, files and work
// copies all live below it, so a server started without one answers these
// routes with an error instead of touching some other place.
#pragma once

#include <filesystem>

#include "server/app_state.h"
#include "server/api_error.h"

namespace tamrisk::routes {

inline error::ApiResult<std::filesystem::path> content_folder(const server::AppState& state) {
  if (!state.data_dir) return std::unexpected(error::ApiError::internal("没有数据目录"));
  return *state.data_dir;
}

}  // namespace tamrisk::routes
