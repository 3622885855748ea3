// The HTTP answer of an ApiError: the kind's status with {"error": message}.
// Errors of the server's own making (BadGateway, InsufficientStorage,
// Internal) are written to the log with "接口失败：" and the message; the
// caller's mistakes are not.
#pragma once

#include "server/http.h"
#include "server/api_error.h"

namespace tamrisk::error {

server::Response into_response(const ApiError& error);

}  // namespace tamrisk::error
