// Documents of a task, found by (task, name), each with numbered revisions
// 1, 2, 3 ... whose texts live in the blob store.
//
// A document is never renamed or removed here and revisions accumulate for
// ever. create_or_get and add_version want the store's write connection; the
// readers may run on a read connection and see only committed revisions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/doc.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::doc {

using store::Result;

// The document of that task and name, created when missing; an existing one
// keeps its own id, creation time and creator.
Result<domain::Doc> create_or_get(sqlite::Connection& conn, std::string_view task_id,
                                  std::string_view name,
                                  const std::optional<std::string>& created_by);

// A revision's text as the blob store holds it.
struct StoredText {
  std::string hash;
  int64_t size = 0;
};

// Puts the text into the blob store: the slow, flushed half of a save, which
// needs no connection, so callers run it before they take the writer. A
// revision row never names a blob that is not there, while a blob without a
// row costs only disk space.
Result<StoredText> store_text(const std::filesystem::path& data_dir, std::string_view text);

// Adds the stored text as the next revision in one transaction; none when it
// equals the latest revision's text (nothing is written then).
Result<std::optional<domain::DocVersion>> add_version(
    sqlite::Connection& conn, std::string_view doc_id, const StoredText& text,
    std::string_view note, const std::optional<std::string>& parent_version_id,
    const std::optional<std::string>& created_by);

// The task's documents, oldest first, with their latest revision and time.
Result<std::vector<domain::Doc>> list_for_task(sqlite::Connection& conn, std::string_view task_id);
// Whether the document is there; false also when the lookup fails. Its
// revisions are not read: a document's latest time is found by reading
// every one of them.
bool exists(sqlite::Connection& conn, std::string_view doc_id);
// Highest revision first.
Result<std::vector<domain::DocVersion>> list_versions(sqlite::Connection& conn,
                                                      std::string_view doc_id);
Result<std::optional<domain::DocVersion>> get_version(sqlite::Connection& conn,
                                                      std::string_view version_id);
// The revision's text, invalid UTF-8 replaced by U+FFFD; none when its blob
// is missing.
Result<std::optional<std::string>> version_text(const std::filesystem::path& data_dir,
                                                const domain::DocVersion& version);
// The document with latest_rev / latest_at filled in from its revisions; a
// failed read leaves them as they were.
domain::Doc latest_rev_and_time(sqlite::Connection& conn, domain::Doc doc);

}  // namespace tamrisk::doc
