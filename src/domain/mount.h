// Local folders mounted into the workspace for browsing, and the entries of a
// folder listing.
//
// A Mount read back from the store carries an empty entries list; only the
// record answered by a new mount holds the folder's top-level entries.
// DirEntry.dir is true only for a real folder: links and junctions are not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamrisk::domain {

struct DirEntry {
  std::string name;
  bool dir = false;
  int64_t size = 0;

  bool operator==(const DirEntry&) const = default;
};

struct Mount {
  std::string id;
  std::string path;
  std::string label;
  std::string fingerprint;
  int64_t file_count = 0;
  int64_t created_at = 0;
  std::vector<DirEntry> entries;

  bool operator==(const Mount&) const = default;
};

// The summary of a folder taken when it is mounted.
struct FolderScan {
  std::vector<DirEntry> entries;  // top level, in entry order
  std::string fingerprint;        // 16 lower-case hex digits
  uint64_t file_count = 0;        // entries at every depth, capped at 20,000
};

// One folder inside a mount: its path relative to the mount root ("/"
// separated, empty for the root) and its entries in entry order.
struct MountListing {
  std::string path;
  std::vector<DirEntry> entries;
};

}  // namespace tamrisk::domain
