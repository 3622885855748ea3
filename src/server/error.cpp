#include "server/error.h"

#include <spdlog/spdlog.h>

#include "json/writer.h"

namespace tamrisk::error {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 507: return "Insufficient Storage";
    default: return "";
  }
}

server::Response into_response(const ApiError& error) {
  int status = error.status();
  if (error.logged())
    spdlog::error("接口失败：{} status={} {}", error.message, status, reason_phrase(status));
  std::string body = "{\"error\":";
  json::write_string(body, error.message);
  body += '}';
  return server::json_response(status, std::move(body));
}

}  // namespace tamrisk::error
