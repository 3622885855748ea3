#include "store/content_rows.h"

#include <cerrno>
#include <utility>

#include "platform/fs.h"
#include "store/row_reader.h"

namespace tamrisk::content_rows {

store::StoreError io_error(const std::error_code& ec, std::string_view context,
                           const std::filesystem::path& path) {
  // A full quota is a full disk to the user.
  const bool full = ec == std::errc::no_space_on_device ||
                    ec == std::error_condition(EDQUOT, std::generic_category());
  return (full ? store::StoreError::disk_full(ec.message()) : store::StoreError::io(ec.message()))
      .context(std::string(context) + platform::fs::display(path));
}

}  // namespace tamrisk::content_rows

namespace tamrisk::files {

store::Result<domain::FileVersion> read_file_row(const sqlite::Statement& row) {
  using V = domain::FileVersion;
  return rows::read_columns(row, &V::id, &V::file_id, &V::blob_hash, &V::size, &V::note,
                            &V::created_at, &V::created_by);
}

store::Result<domain::TaskFile> map_file_list_row(const sqlite::Statement& row) {
  using F = domain::TaskFile;
  return rows::read_columns(row, &F::id, &F::task_id, &F::name, &F::created_at,
                            &F::latest_version_id, &F::latest_size, &F::latest_at, &F::latest_by,
                            &F::version_count);
}

}  // namespace tamrisk::files

namespace tamrisk::doc {

store::Result<domain::DocVersion> read_version_row(const sqlite::Statement& row) {
  using V = domain::DocVersion;
  return rows::read_columns(row, &V::id, &V::doc_id, &V::rev, &V::parent_version_id, &V::blob_hash,
                            &V::size, &V::note, &V::created_at, &V::created_by);
}

store::Result<domain::Doc> map_doc_row(const sqlite::Statement& row) {
  using D = domain::Doc;
  return rows::read_columns(row, &D::id, &D::task_id, &D::name, &D::created_at);
}

}  // namespace tamrisk::doc

namespace tamrisk::mount {

store::Result<domain::Mount> map_mount_row(const sqlite::Statement& row) {
  using M = domain::Mount;
  return rows::read_columns(row, &M::id, &M::path, &M::label, &M::fingerprint, &M::file_count,
                            &M::created_at);
}

}  // namespace tamrisk::mount

namespace tamrisk::content_rows {

namespace {

// Decodes one UTF-8 sequence at the start of `text`; answers the code point
// and its length, or length 0 for an invalid sequence.
std::pair<char32_t, size_t> decode(std::string_view text) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || text.size() < len) return {0, 0};
  char32_t cp = c & (0x3F >> (len - 1));
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return {cp, len};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  while (!text.empty()) {
    auto [cp, len] = decode(text);
    if (len == 0 || !is_white_space(cp)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Walk back to the start of the last sequence.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           text.size() - start < 4)
      --start;
    auto [cp, len] = decode(text.substr(start));
    if (len != text.size() - start || !is_white_space(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace tamrisk::content_rows
