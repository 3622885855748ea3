// Files carried inside the program, built from the source tree by
// cmake/embed.cmake: each table is a fixed list of (path, bytes) that lives for
// the whole process and is never changed. Paths keep the form the table was
// declared with ("/index.html" for the web interface, "docs/agent-api.md" for
// the agent documents).
#pragma once

#include <span>
#include <string_view>

namespace tamrisk::embedded {

struct File {
  std::string_view path;
  std::string_view bytes;
};

// The permission catalogue's data file (one entry).
std::span<const File> permission_catalogue_file();
// The web interface's files, in path order.
std::span<const File> web_assets();
// AGENTS.md, docs/agent-api.md and docs/agent-guide.md.
std::span<const File> agent_documents();

}  // namespace tamrisk::embedded
