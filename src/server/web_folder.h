// WebFolder: serves the files of the web user interface's folder for GET and
// HEAD (any other method: 405 with "allow: GET,HEAD"). The request path is
// percent-decoded and must stay inside the root: a "..", a drive or a
// backslash component, or a symbolic link that leads outside, counts as not
// found. A folder path ending in "/" serves its "index.html"; without the "/"
// it is redirected (307). Files are streamed, with Last-Modified conditions
// (304, 412) and single byte ranges (206; several ranges or an unsatisfiable
// one: 416). Whatever names nothing is answered with the root's "index.html"
// and status 404. An empty root serves nothing (never the current folder).
//
// Immutable after construction; safe to use from many threads.
#pragma once

#include <filesystem>
#include <string_view>

#include "server/http.h"

namespace tamrisk::server {

class WebFolder {
 public:
  explicit WebFolder(std::filesystem::path root);
  ~WebFolder();
  WebFolder(const WebFolder&) = delete;
  WebFolder& operator=(const WebFolder&) = delete;

  Response serve(const Request& request) const;
  // The root's index page with status 404 (an empty body when it is missing).
  Response not_found() const;

  const std::filesystem::path& root() const { return root_; }

 private:
  // Opens a path below the root, never outside it (-1 and errno otherwise).
  int open_inside(const std::filesystem::path& relative) const;

  std::filesystem::path root_;
  int root_fd_ = -1;  // the root as opened at construction, when it existed
};

// Content type by file extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view file_name);
std::string http_date(int64_t unix_seconds);
std::optional<int64_t> parse_http_date(std::string_view text);

}  // namespace tamrisk::server
