// Documents of a task and their numbered revisions. A revision's text lives in
// the blob store; the record names it only by its content address.
//
// Doc.latest_rev / latest_at are 0 until the document operations fill them in
// from the document's revisions (0 and 0 for a document without revisions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk::domain {

struct Doc {
  std::string id;
  std::string task_id;
  std::string name;
  int64_t created_at = 0;
  int64_t latest_rev = 0;
  int64_t latest_at = 0;

  bool operator==(const Doc&) const = default;
};

struct DocVersion {
  std::string id;
  std::string doc_id;
  int64_t rev = 0;
  std::optional<std::string> parent_version_id;
  std::string blob_hash;
  int64_t size = 0;
  std::string note;
  int64_t created_at = 0;
  std::optional<std::string> created_by;

  bool operator==(const DocVersion&) const = default;
};

}  // namespace tamrisk::domain
