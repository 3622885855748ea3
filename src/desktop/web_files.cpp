/*
 * Puts a table of embedded files on disk below one folder. Each target's parent folder is made
 * first, then the bytes are compared with what is there and written only on a difference. The
 * first failure ends the walk and leaves the files already written in place.
 */
#include "desktop/web_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/fs.h"

namespace tamrisk::main {
namespace fs = std::filesystem;
namespace {

bool write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so an error that shows only then still reaches the state tested
  // below.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

bool write_if_changed(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // Comparing sizes first spares reading a file that must differ; one that cannot be read is
  // written anew.
  if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == bytes.size() && !ec) {
    if (auto current = platform::fs::read_file(path); current && *current == bytes) return true;
  }
  return write_all(path, bytes);
}

std::expected<WebFolder, std::string> write_web_assets(const Environment& env, const fs::path& data_dir,
                                                       std::span<const embedded::File> files) {
  if (auto web = env.get("TAMRISK_WEB")) return WebFolder{*web, false};
  fs::path folder = data_dir / "web";
  for (const auto& file : files) {
    // Joining an absolute path would discard `folder`, so "/a/b.js" is cut to "a/b.js".
    std::string_view relative = file.path;
    while (relative.starts_with('/')) relative.remove_prefix(1);
    fs::path target = folder / fs::path(relative);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("创建前端资源目录失败 " + target.parent_path().string() + "：" + ec.message());
    if (!write_if_changed(target, file.bytes))
      return std::unexpected("释放前端资源失败 " + target.string() + "：" + std::strerror(errno));
  }
  return WebFolder{folder.string(), true};
}

}  // namespace tamrisk::main
