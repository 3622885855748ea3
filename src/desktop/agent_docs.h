// The agent documents (AGENTS.md, docs/agent-api.md, docs/agent-guide.md),
// written at every start beside the program, or into the per-user local
// application folder when the program's folder cannot take them or is the
// `bin` folder of an installation prefix, which is not the program's own.
// Each file is written only when its content differs. Every failure is
// absorbed.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "appconfig/embedded.h"

namespace tamrisk::main {

// The folder that received the documents, or nothing.
std::optional<std::filesystem::path> write_agent_docs(const std::optional<std::filesystem::path>& program_dir,
                                                      const std::optional<std::filesystem::path>& fallback_dir,
                                                      std::span<const embedded::File> documents);

}  // namespace tamrisk::main
