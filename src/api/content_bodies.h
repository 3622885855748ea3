// Request bodies of documents, mounts, calendar subscriptions and booking:
// NewDoc, NewDocVersion, NewMount, NewSource, BookReq, NewLink. Form only;
// trimming, ranges and prefixes are the handlers' checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace tamrisk::api {

// Gives the requests for documents, mounts, calendar sources and bookings their records, each tied
// to its JSON keys by a Describe specialization below. The row's Input mode alone decides whether
// a key may be missing; the type or initializer of the member does not.
struct NewDoc {
  std::string name;
  bool operator==(const NewDoc&) const = default;
};

// Only the text is required. A missing note becomes an empty text, while a missing parent stays
// distinguishable as an absent optional.
struct NewDocVersion {
  std::string text;
  std::string note;
  std::optional<std::string> parent_version_id;
  bool operator==(const NewDocVersion&) const = default;
};

// Every field has a default: {} and [] both read (and open the picker).
struct NewMount {
  std::string path;
  std::string label;
  bool pick = false;
  bool operator==(const NewMount&) const = default;
};

struct NewSource {
  std::optional<std::string> name;
  std::string url;
  std::optional<std::string> color;
  bool operator==(const NewSource&) const = default;
};

// The start time and name are required. The "= 0" only gives a fresh record a defined value; it
// does not let a request leave out startAt.
struct BookReq {
  int64_t start_at = 0;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> note;
  bool operator==(const BookReq&) const = default;
};

struct NewLink {
  std::string title;
  // Signed and optional, as days_ahead is: absent differs from 0, and a negative number still
  // decodes, so range checks must handle all three.
  std::optional<int64_t> duration_min;
  std::optional<int64_t> days_ahead;
  bool operator==(const NewLink&) const = default;
};

}  // namespace tamrisk::api

namespace tamrisk::json {

template <>
struct Describe<api::NewDoc> {
  static constexpr std::string_view name = "NewDoc";
  static constexpr auto fields = std::to_array({field<&api::NewDoc::name>("name")});
};

template <>
struct Describe<api::NewDocVersion> {
  using T = api::NewDocVersion;
  static constexpr std::string_view name = "NewDocVersion";
  // The key parentVersionId is spelled as in the DocVersion answer. The shortest array is ["x"],
  // which leaves the note empty and the parent absent.
  static constexpr auto fields = std::to_array({
      field<&T::text>("text"),
      field<&T::note>("note", Input::Defaulted),
      field<&T::parent_version_id>("parentVersionId", Input::Defaulted),
  });
};

template <>
struct Describe<api::NewMount> {
  using T = api::NewMount;
  static constexpr std::string_view name = "NewMount";
  static constexpr auto fields = std::to_array({
      field<&T::path>("path", Input::Defaulted),
      field<&T::label>("label", Input::Defaulted),
      field<&T::pick>("pick", Input::Defaulted),
  });
};

template <>
struct Describe<api::NewSource> {
  using T = api::NewSource;
  static constexpr std::string_view name = "NewSource";
  // The required url stands between two optional rows. In an object it can come alone, but an
  // array needs all three places: [null, "u", null].
  static constexpr auto fields = std::to_array({
      field<&T::name>("name", Input::Optional),
      field<&T::url>("url"),
      field<&T::color>("color", Input::Optional),
  });
};

template <>
struct Describe<api::BookReq> {
  using T = api::BookReq;
  static constexpr std::string_view name = "BookReq";
  static constexpr auto fields = std::to_array({
      field<&T::start_at>("startAt"),
      field<&T::name>("name"),
      field<&T::email>("email", Input::Optional),
      field<&T::note>("note", Input::Optional),
  });
};

template <>
struct Describe<api::NewLink> {
  using T = api::NewLink;
  static constexpr std::string_view name = "NewLink";
  // These rows are Optional, not Defaulted, so ["x"] is too short for an array, while {"title":
  // "x"} reads with both numbers absent.
  static constexpr auto fields = std::to_array({
      field<&T::title>("title"),
      field<&T::duration_min>("durationMin", Input::Optional),
      field<&T::days_ahead>("daysAhead", Input::Optional),
  });
};

}  // namespace tamrisk::json
