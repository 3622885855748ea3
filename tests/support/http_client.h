// A plain HTTP/1.1 client over 127.0.0.1 for black-box tests of a running
// server: one request per connection ("Connection: close"), the whole answer
// read until the server closes. Never leaves the loopback address.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/loopback.h"

namespace tamrisk::testing {

struct HttpReply {
  int status = 0;  // 0 when nothing answered
  std::string head;
  std::string body;
};

// `address` is "127.0.0.1:port"; `headers` are extra "Name: value" lines.
inline HttpReply http_call(const std::string& address, const std::string& method, const std::string& target,
                           const std::string& body = {}, const std::vector<std::string>& headers = {}) {
  HttpReply reply;
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  const int fd = connect_loopback(port);
  if (fd < 0) return reply;
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  if (!body.empty() || method == "POST")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) raw.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  const size_t split = raw.find("\r\n\r\n");
  if (raw.size() < 12 || split == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  reply.head = raw.substr(0, split);
  reply.body = raw.substr(split + 4);
  return reply;
}

// A JSON POST, signed in when `token` is given.
inline HttpReply http_json(const std::string& address, const std::string& method, const std::string& target,
                           const std::string& json, const std::string& token = {}) {
  std::vector<std::string> headers;
  if (!json.empty()) headers.push_back("Content-Type: application/json");
  if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
  return http_call(address, method, target, json, headers);
}

}  // namespace tamrisk::testing
