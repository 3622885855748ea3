// JSON forms of the content and calendar answers: Doc, DocVersion,
// TaskFile, FileVersion, DirEntry, Mount, CalendarSource, ImportStats (and
// Agenda, in api/task_json.h). Written in the text form: keys in declaration
// order, every key always present, none as null. DirEntry is also written in
// the value form (sorted keys: dir, name, size) for GET /api/mounts/{id}/entries,
// and ImportStats only in it (inserted, removed, seen, updated).
#pragma once

#include <array>

#include "domain/calendar_source.h"
#include "domain/doc.h"
#include "domain/file.h"
#include "domain/mount.h"
#include "json/record.h"

namespace tamrisk::json {

// Maps the stored content and calendar records to the JSON keys clients see. The records
// themselves live in the domain headers; only the key names and their order are set here, and the
// writer walks each table to produce an answer. Since the text form follows row order, moving a
// row changes the bytes sent, and renaming a key breaks clients even though the C++ still
// compiles. None of the rows names an Input mode, unlike the optional rows of the request bodies.
template <>
struct Describe<domain::Doc> {
  using T = domain::Doc;
  static constexpr std::string_view name = "Doc";
  // The last two rows describe the newest version, so a list of documents can show it without a
  // DocVersion for each.
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::task_id>("taskId"),
      field<&T::name>("name"),
      field<&T::created_at>("createdAt"),
      field<&T::latest_rev>("latestRev"),
      field<&T::latest_at>("latestAt"),
  });
};

template <>
struct Describe<domain::DocVersion> {
  using T = domain::DocVersion;
  static constexpr std::string_view name = "DocVersion";
  // docId ties a version to its Doc, and parentVersionId names the version it was based on. The
  // content is not in the answer, only its blobHash and size.
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::doc_id>("docId"),
      field<&T::rev>("rev"),
      field<&T::parent_version_id>("parentVersionId"),
      field<&T::blob_hash>("blobHash"),
      field<&T::size>("size"),
      field<&T::note>("note"),
      field<&T::created_at>("createdAt"),
      field<&T::created_by>("createdBy"),
  });
};

template <>
struct Describe<domain::TaskFile> {
  using T = domain::TaskFile;
  static constexpr std::string_view name = "TaskFile";
  // A file points at its newest version by id, where a Doc gives a revision number instead. The
  // latest* values and versionCount sum up the FileVersion records.
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::task_id>("taskId"),
      field<&T::name>("name"),
      field<&T::created_at>("createdAt"),
      field<&T::latest_version_id>("latestVersionId"),
      field<&T::latest_size>("latestSize"),
      field<&T::latest_at>("latestAt"),
      field<&T::latest_by>("latestBy"),
      field<&T::version_count>("versionCount"),
  });
};

template <>
struct Describe<domain::FileVersion> {
  using T = domain::FileVersion;
  static constexpr std::string_view name = "FileVersion";
  // Close to DocVersion but without rev and parentVersionId, so the JSON of a file version says
  // nothing about its number or what it was based on.
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::file_id>("fileId"),
      field<&T::blob_hash>("blobHash"),
      field<&T::size>("size"),
      field<&T::note>("note"),
      field<&T::created_at>("createdAt"),
      field<&T::created_by>("createdBy"),
  });
};

template <>
struct Describe<domain::DirEntry> {
  using T = domain::DirEntry;
  static constexpr std::string_view name = "DirEntry";
  // Row order shows only in the text form, which gives name, dir, size. The value form sorts its
  // keys, so the same entry comes out there as dir, name, size.
  static constexpr auto fields = std::to_array({
      field<&T::name>("name"),
      field<&T::dir>("dir"),
      field<&T::size>("size"),
  });
};

template <>
struct Describe<domain::Mount> {
  using T = domain::Mount;
  static constexpr std::string_view name = "Mount";
  // The entries are written inside the mount itself, after its own fields, so the answer grows
  // with the number of entries it holds.
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::path>("path"),
      field<&T::label>("label"),
      field<&T::fingerprint>("fingerprint"),
      field<&T::file_count>("fileCount"),
      field<&T::created_at>("createdAt"),
      field<&T::entries>("entries"),
  });
};

template <>
struct Describe<domain::CalendarSource> {
  using T = domain::CalendarSource;
  static constexpr std::string_view name = "CalendarSource";
  // The url goes out in full with the rest, so whoever can read this answer can also read the
  // subscription address.
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::name>("name"),
      field<&T::url>("url"),
      field<&T::color>("color"),
      field<&T::enabled>("enabled"),
      field<&T::last_sync_at>("lastSyncAt"),
      field<&T::last_error>("lastError"),
  });
};

template <>
struct Describe<domain::ImportStats> {
  using T = domain::ImportStats;
  static constexpr std::string_view name = "ImportStats";
  // Moving these rows would not change today's answers, as the value form sorts the keys. Renaming
  // a key would change both its name and its place.
  static constexpr auto fields = std::to_array({
      field<&T::seen>("seen"),
      field<&T::inserted>("inserted"),
      field<&T::updated>("updated"),
      field<&T::removed>("removed"),
  });
};

}  // namespace tamrisk::json
