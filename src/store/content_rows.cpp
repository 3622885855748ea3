#include "store/content_rows.h"

#include <utility>

namespace tamrisk::files {

store::Result<domain::FileVersion> read_file_row(const sqlite::Statement& row) {
  domain::FileVersion v;
  v.id = TRY(row.get_text(0));
  v.file_id = TRY(row.get_text(1));
  v.blob_hash = TRY(row.get_text(2));
  v.size = TRY(row.get_i64(3));
  v.note = TRY(row.get_text(4));
  v.created_at = TRY(row.get_i64(5));
  v.created_by = TRY(row.get_opt_text(6));
  return v;
}

store::Result<domain::TaskFile> map_file_list_row(const sqlite::Statement& row) {
  domain::TaskFile f;
  f.id = TRY(row.get_text(0));
  f.task_id = TRY(row.get_text(1));
  f.name = TRY(row.get_text(2));
  f.created_at = TRY(row.get_i64(3));
  f.latest_version_id = TRY(row.get_opt_text(4));
  f.latest_size = TRY(row.get_opt_i64(5));
  f.latest_at = TRY(row.get_opt_i64(6));
  f.latest_by = TRY(row.get_opt_text(7));
  f.version_count = TRY(row.get_i64(8));
  return f;
}

}  // namespace tamrisk::files

namespace tamrisk::doc {

store::Result<domain::DocVersion> read_version_row(const sqlite::Statement& row) {
  domain::DocVersion v;
  v.id = TRY(row.get_text(0));
  v.doc_id = TRY(row.get_text(1));
  v.rev = TRY(row.get_i64(2));
  v.parent_version_id = TRY(row.get_opt_text(3));
  v.blob_hash = TRY(row.get_text(4));
  v.size = TRY(row.get_i64(5));
  v.note = TRY(row.get_text(6));
  v.created_at = TRY(row.get_i64(7));
  v.created_by = TRY(row.get_opt_text(8));
  return v;
}

store::Result<domain::Doc> map_doc_row(const sqlite::Statement& row) {
  domain::Doc d;
  d.id = TRY(row.get_text(0));
  d.task_id = TRY(row.get_text(1));
  d.name = TRY(row.get_text(2));
  d.created_at = TRY(row.get_i64(3));
  return d;
}

}  // namespace tamrisk::doc

namespace tamrisk::mount {

store::Result<domain::Mount> map_mount_row(const sqlite::Statement& row) {
  domain::Mount m;
  m.id = TRY(row.get_text(0));
  m.path = TRY(row.get_text(1));
  m.label = TRY(row.get_text(2));
  m.fingerprint = TRY(row.get_text(3));
  m.file_count = TRY(row.get_i64(4));
  m.created_at = TRY(row.get_i64(5));
  return m;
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
