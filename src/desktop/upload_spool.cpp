#include "desktop/upload_spool.h"

#include <system_error>

#include "server/http.h"

namespace tamrisk::main {

namespace fs = std::filesystem;

SpoolSweep sweep_upload_spool(const fs::path& spool_folder) {
  SpoolSweep sweep;
  std::error_code ec;
  // Stepped with error codes: a folder that changes or fails mid-way ends
  // the sweep instead of throwing.
  for (fs::directory_iterator it(spool_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!entry.path().filename().string().starts_with(server::SpooledBody::kFilePrefix)) continue;
    // symlink_status: a link is judged as itself, never by what it points at.
    std::error_code status_ec;
    if (!fs::is_regular_file(entry.symlink_status(status_ec)) || status_ec) continue;
    std::error_code removed_ec;
    if (fs::remove(entry.path(), removed_ec) && !removed_ec)
      ++sweep.removed;
    else
      ++sweep.failed;
  }
  return sweep;
}

}  // namespace tamrisk::main
