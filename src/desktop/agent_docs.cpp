#include "desktop/agent_docs.h"

#include "desktop/web_files.h"

namespace tamrisk::main {
namespace fs = std::filesystem;
namespace {

std::string_view document(std::span<const embedded::File> documents, std::string_view path) {
  for (const auto& file : documents)
    if (file.path == path) return file.bytes;
  return {};
}

// A program in a `bin` folder is installed under a prefix (/usr/bin,
// /usr/local/bin, ~/.local/bin) and shares that folder with every other
// program there: it is not the program's own, and an installed program
// writes nothing under its prefix while it runs, whether or not it could
// (root can). The prefix carries its own copy in share/doc/tamrisk.
bool own_folder(const fs::path& dir) { return dir.filename() != "bin"; }

}  // namespace

std::optional<fs::path> write_agent_docs(const std::optional<fs::path>& program_dir,
                                         const std::optional<fs::path>& fallback_dir,
                                         std::span<const embedded::File> documents) {
  auto agents = document(documents, "AGENTS.md");
  auto api = document(documents, "docs/agent-api.md");
  auto guide = document(documents, "docs/agent-guide.md");
  std::error_code ec;
  if (program_dir && own_folder(*program_dir)) {
    const fs::path& dir = *program_dir;
    if (write_if_changed(dir / "AGENTS.md", agents) && (fs::create_directories(dir / "docs", ec), !ec) &&
        write_if_changed(dir / "docs" / "agent-api.md", api)) {
      // The guide's outcome is not examined: the two others say where to look.
      write_if_changed(dir / "docs" / "agent-guide.md", guide);
      return dir;
    }
  }
  if (!fallback_dir) return std::nullopt;
  ec.clear();
  fs::create_directories(*fallback_dir / "docs", ec);
  if (ec) return std::nullopt;
  write_if_changed(*fallback_dir / "AGENTS.md", agents);
  write_if_changed(*fallback_dir / "docs" / "agent-api.md", api);
  write_if_changed(*fallback_dir / "docs" / "agent-guide.md", guide);
  return *fallback_dir;
}

}  // namespace tamrisk::main
