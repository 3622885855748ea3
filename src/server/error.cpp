/*
 * Turns an error into its JSON answer, logging it on the way when logged() says so.
 */
#include "server/error.h"

#include <spdlog/spdlog.h>

#include "json/writer.h"
#include "server/reason_phrase.h"

namespace tamrisk::error {

server::Response into_response(const ApiError& error) {
  int status = error.status();
  if (error.logged())
    spdlog::error("接口失败：{} status={} {}", error.message, status, server::reason_phrase(status));
  std::string body = "{\"error\":";
  // Supplies the quotes around the message too; the literals here add none.
  json::write_string(body, error.message);
  body += '}';
  return server::json_response(status, std::move(body));
}

}  // namespace tamrisk::error
