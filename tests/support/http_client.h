// A plain HTTP/1.1 client over 127.0.0.1 for black-box tests of a running
// server: one request per connection ("Connection: close"), the whole answer
// read until the server closes, a chunked body joined. Never leaves the
// loopback address. Every black-box test speaks through this one client.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback.h"

namespace tamrisk::testing {

// The head's header fields by lower-case name (the last of a repeated one).
inline std::map<std::string, std::string> header_fields(std::string_view head) {
  std::map<std::string, std::string> fields;
  const size_t first = head.find("\r\n");
  for (size_t at = first == std::string_view::npos ? head.size() : first + 2; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      fields[std::move(name)] = std::string(value);
    }
    at = end + 2;
  }
  return fields;
}

struct HttpReply {
  int status = 0;  // 0 when nothing answered
  std::string head;
  std::string body;

  // A header's value (name in any case), "" when absent.
  std::string header(std::string_view name) const {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto fields = header_fields(head);
    auto found = fields.find(lower);
    return found == fields.end() ? std::string() : found->second;
  }
};

// The data of a chunked body, its chunk sizes and trailers taken out.
inline std::string join_chunks(std::string_view payload) {
  std::string joined;
  for (size_t at = 0;;) {
    const size_t line_end = payload.find("\r\n", at);
    if (line_end == std::string_view::npos) break;
    const size_t size = std::stoul(std::string(payload.substr(at, line_end - at)), nullptr, 16);
    if (size == 0) break;
    joined += payload.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return joined;
}

// `address` is "127.0.0.1:port"; `headers` are extra "Name: value" lines.
inline HttpReply http_call(const std::string& address, const std::string& method, const std::string& target,
                           const std::string& body = {}, const std::vector<std::string>& headers = {}) {
  HttpReply reply;
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  const int fd = connect_loopback(port);
  if (fd < 0) return reply;
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  // A server killed while the request goes out fails the call, not the test
  // program (SIGPIPE).
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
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
  std::string coding = reply.header("transfer-encoding");
  for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (coding == "chunked") reply.body = join_chunks(reply.body);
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
